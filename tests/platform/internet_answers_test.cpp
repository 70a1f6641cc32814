// What the client makes of answers that are odd but real: folded header lines, answers that no
// client can read, and the texts of the codes it reports.

#include "tests/platform/internet_test_support.h"

#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/ftp_server.h"

#include <gmock/gmock.h>

#include <cerrno>

namespace qn::test {
namespace {

TEST(InternetAnswersTest, FoldedHeaderLinesContinueTheFieldAbove) {
    FaultServer Faults;
    OpenRequest Get(Faults.Port(), "/folded/300");
    ASSERT_TRUE(Get.Send()) << GetLastError();
    EXPECT_EQ(Get.Header(HTTP_QUERY_CONTENT_LENGTH), "300");
    EXPECT_EQ(Get.Header(HTTP_QUERY_CONTENT_TYPE), "text/plain; charset=utf-8");
    EXPECT_EQ(Get.Header(HTTP_QUERY_CONTENT_DISPOSITION), "attachment; filename=\"a b.bin\"");
    char Name[64] = "X-Note";
    uint32_t Length = sizeof Name;
    ASSERT_TRUE(HttpQueryInfo(Get.Request, HTTP_QUERY_CUSTOM, Name, &Length, nullptr));
    EXPECT_STREQ(Name, "first Content-Length: 5");
    EXPECT_THAT(Get.Header(HTTP_QUERY_RAW_HEADERS_CRLF),
                ::testing::HasSubstr("\r\nX-Note: first Content-Length: 5\r\n"));
    std::string Body;
    ASSERT_TRUE(ReadAll(Get.Request, Body));
    EXPECT_EQ(Body, MakeContent(300));
}

TEST(InternetAnswersTest, AnswersNoClientCanReadAreInvalidServerResponses) {
    FaultServer Faults;
    for (int Kind : {1, 2, 3, 4}) {
        SCOPED_TRACE(Kind);
        OpenRequest Get(Faults.Port(), "/bad-head/" + std::to_string(Kind));
        EXPECT_FALSE(Get.Send());
        EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_SERVER_RESPONSE);
    }
}

TEST(InternetAnswersTest, ThePlatformsOwnCodesHaveTheirOwnTexts) {
    struct Case {
        uint32_t Code;
        const char* Text;
    } Cases[] = {
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_NO_MORE_FILES, "There are no more files."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        {ERROR_CANCELLED, "The operation was canceled by the user."},
        {ENOENT, "No such file or directory"}, // other numbers stay errno values
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(FormatSystemMessage(C.Code, true), C.Text) << C.Code;
        EXPECT_EQ(FormatSystemMessage(C.Code, false), C.Text) << C.Code;
    }

    // As a user meets them: a missing FTP file, and a method that is no method.
    FtpServer Ftp;
    HINTERNET Session = InternetOpen("qn-tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET Connection = InternetConnect(Session, "127.0.0.1", static_cast<INTERNET_PORT>(Ftp.Port()),
                                           nullptr, nullptr, INTERNET_SERVICE_FTP, 0, 0);
    WIN32_FIND_DATA Entry;
    EXPECT_EQ(FtpFindFirstFile(Connection, "/missing.bin", &Entry, 0, 0), nullptr);
    EXPECT_EQ(FormatSystemMessage(GetLastError(), true), "There are no more files.");
    HINTERNET Http = InternetConnect(Session, "127.0.0.1", 80, nullptr, nullptr,
                                     INTERNET_SERVICE_HTTP, 0, 0);
    EXPECT_EQ(HttpOpenRequest(Http, "GET X", "/", nullptr, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(FormatSystemMessage(GetLastError(), true), "The parameter is incorrect.");
    InternetCloseHandle(Session);
}

} // namespace
} // namespace qn::test
