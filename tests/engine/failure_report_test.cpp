/*
 * Feeds a table of raw error texts, numeric codes and known facts to DescribeFailure, then
 * compares the cause and the wording it returns with the values in each row. The rows run through
 * one loop and share no state, so a new kind of failure needs only a new row. No server or
 * download is started: the facts a transfer would have gathered are written into the row by hand.
 */
#include "engine/custom_threader.h"
#include "engine/failure_report.h"
#include "inet/internet_error.h"
#include "platform/internet/internet_client.h"

#include <gmock/gmock.h>

#include <array>
#include <netdb.h>

namespace qn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(FailureReport, EveryErrorInAUsersWordsWithItsCause) {
    // The raw FTP text wraps the server's reply in this prefix. Only the reply may come out,
    // without its line end: "550 No such file or directory.\r\n" becomes "550 No such file or
    // directory."
    const std::string Ftp =
        std::string("An extended error was returned from the server; ") + SAdditionalInfo + ": ";
    // Facts: host, local file, status text, detail, hint.
    using Facts = std::array<std::string, 5>;
    // Rows are filled by position, so the order of these fields matters.
    struct Case {
        // Rows with the text "x" show that the code alone decides the outcome; rows with code 0
        // must be told apart by their text.
        std::string Text;
        int32_t Code;
        // Strings left out at the end of a row are empty, meaning that fact is unknown. It can
        // change the result for one code: 12002 with the resolver's message as detail is a failed
        // lookup, without it a timeout.
        Facts Known;
        TqnFailureCause Cause;
        std::string Said;
    };
    const Case Cases[] = {
        {"HTTP resource access error occured, code = 404", 404, Facts{"", "", "Not Found"},
         fcServerAnswer, "404 Not Found"},
        // The server's own phrase first, the registered one when it sends none.
        {"HTTP resource access error occured, code = 503", 503, Facts{"", "", "Busy"},
         fcServerAnswer, "503 Busy"},
        {"HTTP resource access error occured, code = 503",
         503,
         {},
         fcServerAnswer,
         "503 Service Unavailable"},
        {"HTTP resource access error occured, code = 401",
         401,
         {},
         fcAuthentication,
         "401 Unauthorized"},
        {"HTTP resource access error occured, code = 407",
         407,
         {},
         fcAuthentication,
         "407 Proxy Authentication Required"},
        {"HTTP resource access error occured, code = 304", 304, {}, fcProtocol, "304 Not Modified"},
        {"x", 12007, Facts{"nowhere.invalid"}, fcNetwork,
         "Could not resolve host: nowhere.invalid"},
        {"x", 12002, Facts{"h.example", "", "", gai_strerror(EAI_AGAIN)}, fcNetwork,
         std::string("Could not resolve host: h.example (") + gai_strerror(EAI_AGAIN) + ")"},
        {"x", 12029, Facts{"127.0.0.1", "", "", "Connection refused"}, fcNetwork,
         "Connection refused: 127.0.0.1"},
        {"x", 12029, Facts{"127.0.0.1"}, fcNetwork, "Could not connect: 127.0.0.1"},
        {SRequestTimeout, RequestTimeoutCode, {}, fcNetwork, "Connection timed out"},
        {"x", 12002, {}, fcNetwork, "Connection timed out"},
        {"x", 12031, {}, fcNetwork, "Connection reset by the server"},
        {"x", 12045, Facts{"", "", "", "self-signed certificate", "use -k to accept any"}, fcTls,
         "The server's certificate is not trusted (self-signed certificate): use -k to accept any"},
        {"x", 12038, Facts{"localhost"}, fcTls,
         "The server's certificate is for another name than localhost"},
        {"x", 12157, Facts{"", "", "", "wrong version number"}, fcTls,
         "The secure connection failed: wrong version number"},
        {"x", 12156, {}, fcProtocol, "Too many redirects (a loop?)"},
        {"x", 12152, {}, fcProtocol, "The server's answer cannot be read"},
        {SRangeIgnored, RangeIgnoredCode, {}, fcProtocol, SRangeIgnored},
        {Ftp + "550 No such file or directory.\r\n",
         12003,
         {},
         fcServerAnswer,
         "550 No such file or directory."},
        {Ftp + "421 Too many connections", 12003, {}, fcServerAnswer, "421 Too many connections"},
        {"The login request was refused by the server; Additional info: 530 Login incorrect.",
         12015,
         {},
         fcAuthentication,
         "Login refused: 530 Login incorrect."},
        // Files here: the system's words and the file.
        {"FileCreate error: 13", 0, Facts{"", "/data/f"}, fcLocalFile,
         "Permission denied: /data/f"},
        {"CreateFileMapping error: 28", 0,
         Facts{"", "/data/f", "", "No space left on device: /data/f~"}, fcLocalFile,
         "No space left on device: /data/f~"},
        // The engine's own plain texts stay as they are.
        {"The download ended with bytes missing",
         0,
         {},
         fcGeneric,
         "The download ended with bytes missing"},
    };
    for (const Case& C : Cases) {
        // Many rows share the text "x", so the code is needed to find the one that failed.
        SCOPED_TRACE(C.Text + " / " + std::to_string(C.Code));
        // Built anew for each row, so no fact carries over from the row before.
        TqnFailureFacts Given;
        // The indexes follow the order listed at Facts; a change there must be repeated in these
        // five lines.
        Given.Host = C.Known[0];
        Given.LocalFile = C.Known[1];
        Given.StatusText = C.Known[2];
        Given.Detail = C.Known[3];
        Given.UntrustedHint = C.Known[4];
        const TqnFailure F = DescribeFailure(C.Text, C.Code, Given);
        EXPECT_EQ(F.Cause, C.Cause);
        EXPECT_EQ(F.Text, C.Said);
        // No client error number reaches a user.
        EXPECT_THAT(F.Text, Not(HasSubstr("120")));
        // The raw HTTP texts end in "code = 404" and the like. The exact comparison above would
        // accept such words if a row expected them; this check does not.
        EXPECT_THAT(F.Text, Not(HasSubstr("code")));
    }
}

} // namespace
} // namespace qn
