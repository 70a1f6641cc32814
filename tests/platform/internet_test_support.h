#pragma once

#include "platform/internet/internet_client.h"
#include "platform/last_error.h"

#include <gtest/gtest.h>

#include <string>

namespace qn::test {

// The handles of one request, closed in reverse order when the object goes.
struct OpenRequest {
    HINTERNET Session = nullptr, Connection = nullptr, Request = nullptr;

    OpenRequest(int Port, const std::string& Path, uint32_t Flags = INTERNET_FLAG_RELOAD,
                uint32_t AccessType = INTERNET_OPEN_TYPE_DIRECT, const char* Proxy = nullptr,
                const char* Bypass = nullptr, const char* Host = "127.0.0.1") {
        Session = InternetOpen("qn-tests", AccessType, Proxy, Bypass, 0);
        Connection = InternetConnect(Session, Host, static_cast<INTERNET_PORT>(Port), nullptr,
                                     nullptr, INTERNET_SERVICE_HTTP, 0, 0);
        if (Connection)
            Request = HttpOpenRequest(Connection, "GET", Path.c_str(), nullptr, nullptr, nullptr,
                                      Flags, 0);
    }
    ~OpenRequest() {
        if (Request) InternetCloseHandle(Request);
        if (Connection) InternetCloseHandle(Connection);
        if (Session) InternetCloseHandle(Session);
    }
    OpenRequest(const OpenRequest&) = delete;
    OpenRequest& operator=(const OpenRequest&) = delete;

    bool Send(const std::string& Headers = "") {
        if (!Headers.empty())
            HttpAddRequestHeaders(Request, Headers.c_str(), -1, HTTP_ADDREQ_FLAG_ADD_IF_NEW);
        return HttpSendRequest(Request, nullptr, 0, nullptr, 0);
    }
    uint32_t StatusCode() const {
        uint32_t Code = 0, Length = sizeof Code;
        return HttpQueryInfo(Request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &Code,
                             &Length, nullptr)
                   ? Code
                   : 0;
    }
    std::string Header(uint32_t Level) const {
        uint32_t Length = 0;
        HttpQueryInfo(Request, Level, nullptr, &Length, nullptr);
        std::string Text(Length, '\0');
        if (!HttpQueryInfo(Request, Level, Text.data(), &Length, nullptr)) return "";
        Text.resize(Length);
        return Text;
    }
};

// Reads a handle to its end in chunks of ChunkSize; false (with the last error kept) on failure.
inline bool ReadAll(HINTERNET Handle, std::string& Body, uint32_t ChunkSize = 64 * 1024) {
    std::string Chunk(ChunkSize, '\0');
    for (;;) {
        uint32_t Read = 0;
        if (!InternetReadFile(Handle, Chunk.data(), ChunkSize, &Read)) return false;
        if (Read == 0) return true;
        EXPECT_LE(Read, ChunkSize);
        Body.append(Chunk.data(), Read);
    }
}

} // namespace qn::test
