#pragma once

#include "platform/internet/internet_objects.h"

namespace qn::internet {

// An HTTP or HTTPS request: the request header lines and options gathered before the send, and
// the final response header after it.
class HttpRequest : public Transfer {
public:
    HttpRequest(std::shared_ptr<InternetObject> Parent, std::string Verb, std::string ObjectName,
                std::string Version, std::string Referrer, std::string Accept, uint32_t Flags,
                uintptr_t Context);

    bool AddHeaders(const std::string& Text, uint32_t Modifiers);
    bool Send(const std::string& ExtraHeaders, const void* Optional, uint32_t OptionalLength);
    bool QueryInfo(uint32_t InfoLevel, void* Buffer, uint32_t* BufferLength, uint32_t* Index);
    uint32_t SetFilePointer(int32_t Distance, int32_t* DistanceHigh, uint32_t MoveMethod);

    bool Secure() const { return (FFlags & INTERNET_FLAG_SECURE) != 0; }
    Credentials Login; // set by options, under StateLock; overrides the connection's
    // The URL the final answer came from; under StateLock.
    const std::string& EffectiveUrl() const { return FEffectiveUrl; }

private:
    bool OnHeaderLine(const std::string& Line) override;
    bool InvalidAnswer(CURLcode Code) const override;
    bool MayBeFollowedUp(int Status) const;
    void TakeFinalHeader(std::vector<std::string> Block);
    // The value of the Index-th field of that name in the final response header.
    bool FieldValue(const std::string& Name, uint32_t Index, std::string& Value) const;

    static constexpr size_t MaxHeaderBlock = 256 * 1024;

    const std::string FVerb, FObjectName, FVersion, FReferrer, FAccept;
    const uint32_t FFlags;
    std::vector<std::string> FHeaders; // "Name: value"
    std::string FBody;                 // optional data of the current send

    // Response: the header block being received, a block that is final unless libcurl goes on
    // (a redirect or an authentication round), and the final one.
    std::vector<std::string> FBlock;
    size_t FBlockBytes = 0;
    bool FOversized = false; // a header block beyond what any server needs
    int FBlockStatus = 0;
    std::vector<std::string> FCandidate;
    bool FHasCandidate = false;
    bool FFinalKnown = false;
    // What queries read, under StateLock.
    bool FSent = false;
    std::vector<std::string> FFinal; // status line first
    int FStatusCode = 0;
    std::string FStatusText, FVersionText;
    std::string FEffectiveUrl;
    bool FServerCredentials = false;
    std::string FAuthKey; // where and as whom the login goes, for KnownServerAuth
    static unsigned long KnownServerAuth(const std::string& Key);
    static void RememberServerAuth(const std::string& Key, unsigned long Scheme);
    bool FProxyCredentials = false;
};

} // namespace qn::internet
