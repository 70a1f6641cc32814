#include "tests/servers/ftp_server.h"

#include "tests/servers/content.h"
#include "tests/servers/selftest/curl.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

TEST(FtpServer, ServesFilesPassiveAndActiveToUserAndAnonymous) {
    FtpServer Server;
    std::string Path = Server.AddFile("/pub/data.bin", 150000);
    struct Case {
        std::string Url;
        std::vector<std::string> Arguments;
        const char* Command; // what the log shows the data connection was set up with
    } Cases[] = {
        {Server.UserUrl(Path), {}, "<- EPSV"},
        {Server.Url(Path), {}, "<- EPSV"},
        {Server.UserUrl(Path), {"--ftp-port", "-"}, "<- EPRT"},
        {Server.UserUrl(Path), {"--ftp-port", "-", "--disable-eprt"}, "<- PORT"},
        {Server.UserUrl(Path), {"--range", "100000-"}, "<- REST 100000"},
    };
    for (const auto& C : Cases) {
        auto Arguments = C.Arguments;
        Arguments.push_back(C.Url);
        SCOPED_TRACE(testing::PrintToString(Arguments));
        size_t LogBefore = Server.Log().size();
        CurlResult Result = Curl(Arguments);
        EXPECT_EQ(Result.Exit, 0);
        uint64_t From = C.Command == std::string("<- REST 100000") ? 100000 : 0;
        EXPECT_EQ(Result.Body, MakeContent(From, 150000 - From));
        EXPECT_NE(Server.Log().find(C.Command, LogBefore), std::string::npos);
    }
}

TEST(FtpServer, AnswersSizeAndRefusesWrongPasswordsAndMissingFiles) {
    FtpServer Server;
    std::string Path = Server.AddFile("/a.bin", 12345);
    CurlResult Head = Curl({"--head", Server.UserUrl(Path)});
    EXPECT_EQ(Head.Exit, 0);
    EXPECT_NE(Head.Body.find("Content-Length: 12345"), std::string::npos) << Head.Body;
    EXPECT_NE(Head.Body.find("Last-Modified:"), std::string::npos) << Head.Body;
    EXPECT_EQ(Curl({"--user", "alice:wrong", Server.Url(Path)}).Exit, 67); // login denied
    EXPECT_EQ(Curl({Server.Url("/missing.bin")}).Exit, 78);                // no such file
}

} // namespace
} // namespace qn::test
