#include "demo/demo_server.h"

#include "tests/servers/process.h"
#include "tests/servers/selftest/curl.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace qn::test {
namespace {

std::string Sha256(const std::string& Data) {
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned Length = 0;
    EVP_Digest(Data.data(), Data.size(), Digest, &Length, EVP_sha256(), nullptr);
    std::string Hex;
    char Two[3];
    for (unsigned I = 0; I < Length; ++I) {
        std::snprintf(Two, sizeof Two, "%02x", Digest[I]);
        Hex += Two;
    }
    return Hex;
}

uint16_t PortOf(const std::string& BaseUrl) {
    return static_cast<uint16_t>(std::stoi(BaseUrl.substr(BaseUrl.rfind(':') + 1)));
}

// Small files, one not a whole number of 8-byte words, and no rate limit: the tests are about
// what is served, not how fast.
TqnDemoOptions SmallOptions(uint64_t Seed = 7) {
    TqnDemoOptions Options;
    Options.Seed = Seed;
    Options.RateBytesPerSecond = 0;
    Options.Sizes = {1000003, 64 * 1024};
    return Options;
}

TEST(DemoServer, ServesEachFileWithTheSizeAndSha256ItPublishes) {
    TqnDemoServer Server(SmallOptions());
    ASSERT_EQ(Server.Files().size(), 2u);
    EXPECT_EQ(Server.BaseUrl(), "http://127.0.0.1:" + std::to_string(Server.Port()) + "/");
    std::string Sums;
    for (size_t I = 0; I < Server.Files().size(); ++I) {
        const TqnDemoFile& File = Server.Files()[I];
        EXPECT_EQ(File.Url, Server.BaseUrl() + "files/" + File.Name);
        CurlResult Got = Curl({File.Url});
        ASSERT_EQ(Got.Status, 200) << File.Url;
        ASSERT_EQ(Got.Body.size(), File.Size);
        EXPECT_EQ(Sha256(Got.Body), File.Sha256);
        for (uint64_t Offset : {uint64_t{0}, uint64_t{7}, uint64_t{8}, File.Size - 1})
            EXPECT_EQ(static_cast<unsigned char>(Got.Body[Offset]),
                      TqnDemoServer::ContentByte(7, I, Offset))
                << File.Name << " at " << Offset;
        Sums += File.Sha256 + "  " + File.Name + "\n";
    }
    EXPECT_EQ(Server.Files()[0].Name, "demo-1000003.bin");
    EXPECT_EQ(Server.Files()[1].Name, "demo-64K.bin");
    EXPECT_EQ(Curl({Server.ChecksumsUrl()}).Body, Sums);
    CurlResult News = Curl({Server.NewsUrl()});
    EXPECT_EQ(News.Status, 200);
    EXPECT_NE(News.Body.find("href=\"files/demo-64K.bin\""), std::string::npos) << News.Body;
}

TEST(DemoServer, AnswersByteRangesWithValidators) {
    TqnDemoServer Server(SmallOptions());
    const TqnDemoFile& File = Server.Files()[0];
    CurlResult Got = Curl({"--range", "500000-500999", File.Url});
    EXPECT_EQ(Got.Status, 206);
    ASSERT_EQ(Got.Body.size(), 1000u);
    for (uint64_t I = 0; I < 1000; ++I)
        ASSERT_EQ(static_cast<unsigned char>(Got.Body[I]),
                  TqnDemoServer::ContentByte(7, 0, 500000 + I))
            << I;
    // A resume checks these before it trusts what it has.
    EXPECT_NE(Got.Headers.find("ETag:"), std::string::npos) << Got.Headers;
    EXPECT_NE(Got.Headers.find("Last-Modified:"), std::string::npos) << Got.Headers;
}

TEST(DemoServer, TheSeedAloneDecidesTheContent) {
    std::vector<std::string> First, Again, Other;
    {
        TqnDemoServer Server(SmallOptions(7));
        for (const auto& File : Server.Files()) First.push_back(File.Sha256);
    }
    {
        TqnDemoServer Server(SmallOptions(7));
        for (const auto& File : Server.Files()) Again.push_back(File.Sha256);
    }
    {
        TqnDemoServer Server(SmallOptions(8));
        for (const auto& File : Server.Files()) Other.push_back(File.Sha256);
    }
    EXPECT_EQ(First, Again);
    EXPECT_NE(First[0], Other[0]);
    EXPECT_NE(First[1], Other[1]);
}

TEST(DemoServer, GoingAwayStopsNginxAndRemovesItsFolder) {
    std::string Folder;
    int Port = 0;
    {
        TqnDemoServer Server(SmallOptions());
        Folder = Server.Folder();
        Port = Server.Port();
        ASSERT_TRUE(std::filesystem::exists(Folder + "/htdocs/SHA256SUMS"));
        ASSERT_TRUE(WaitForPort(Port, std::chrono::seconds(1)));
    }
    EXPECT_FALSE(std::filesystem::exists(Folder));
    EXPECT_FALSE(WaitForPort(Port, std::chrono::milliseconds(100)));
}

TEST(DemoServer, TwoFilesOfOneSizeAreRefusedAndLeaveNothingBehind) {
    TempFolder Temp("qn-demo-temp");
    ScopedEnvironmentVariable Tmpdir("TMPDIR", Temp.Path());
    TqnDemoOptions Options = SmallOptions();
    Options.Sizes = {4096, 4096};
    EXPECT_THROW(TqnDemoServer{Options}, EqnDemoServerError);
    EXPECT_TRUE(std::filesystem::is_empty(Temp.Path()));
}

// qndemo-server as a script runs it: a pipe on its standard input, its lines read back.
class DemoServerProgram {
public:
    explicit DemoServerProgram(std::vector<std::string> Arguments) {
        int In[2], Out[2];
        if (::pipe2(In, O_CLOEXEC) != 0 || ::pipe2(Out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        Arguments.insert(Arguments.begin(), QN_DEMO_SERVER);
        std::vector<char*> Argv;
        for (auto& A : Arguments) Argv.push_back(A.data());
        Argv.push_back(nullptr);
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(In[0], 0);
            ::dup2(Out[1], 1);
            ::close(In[0]), ::close(In[1]), ::close(Out[0]), ::close(Out[1]);
            ::execv(Argv[0], Argv.data());
            std::_Exit(127);
        }
        ::close(In[0]);
        ::close(Out[1]);
        FInput = In[1];
        FOutput = Out[0];
    }
    ~DemoServerProgram() {
        CloseInput();
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        ::close(FOutput);
    }
    // Everything it printed up to "ready" or its end.
    std::string ReadUntilReady() {
        std::string Text;
        char C;
        while (Text.find("ready\n") == std::string::npos && ::read(FOutput, &C, 1) == 1) Text += C;
        return Text;
    }
    void CloseInput() {
        if (FInput >= 0) ::close(FInput);
        FInput = -1;
    }
    int Signal(int Number) { return ::kill(FPid, Number); }
    // The exit code, or 128 + the signal that ended it.
    int Wait() {
        int Status = 0;
        ::waitpid(FPid, &Status, 0);
        FPid = -1;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    }

private:
    pid_t FPid = -1;
    int FInput = -1;
    int FOutput = -1;
};

struct Listed {
    std::string Base;
    std::vector<std::string> Files;
};

Listed ReadListing(const std::string& Text) {
    Listed Result;
    std::istringstream Lines(Text);
    std::string Kind, Value;
    while (Lines >> Kind) {
        if (Kind == "ready") break;
        std::getline(Lines, Value);
        Value.erase(0, 1);
        if (Kind == "base") Result.Base = Value;
        if (Kind == "file") Result.Files.push_back(Value);
    }
    return Result;
}

TEST(DemoServerProgram, ListsItsFilesAndStopsWhenItsInputClosesOrOnASignal) {
    for (int Stop : {0, SIGTERM, SIGINT}) {
        SCOPED_TRACE(Stop);
        DemoServerProgram Program(
            {"--seed", "7", "--rate", "0", "--size", "1000003", "--size", "64K"});
        Listed Listing = ReadListing(Program.ReadUntilReady());
        ASSERT_FALSE(Listing.Base.empty());
        TqnDemoServer Same(SmallOptions(7));
        ASSERT_EQ(Listing.Files.size(), 2u);
        for (size_t I = 0; I < 2; ++I) {
            const TqnDemoFile& File = Same.Files()[I];
            EXPECT_EQ(Listing.Files[I], Listing.Base + "files/" + File.Name + " " +
                                            std::to_string(File.Size) + " " + File.Sha256);
        }
        EXPECT_EQ(Curl({Listing.Base + "files/demo-64K.bin"}).Status, 200);
        if (Stop == 0)
            Program.CloseInput();
        else
            Program.Signal(Stop);
        EXPECT_EQ(Program.Wait(), 0);
        EXPECT_FALSE(WaitForPort(PortOf(Listing.Base), std::chrono::milliseconds(100)));
    }
}

TEST(DemoServerProgram, BadArgumentsAreUsageErrors) {
    for (std::vector<std::string> Arguments : {std::vector<std::string>{"--size"},
                                               {"--size", "12Q"},
                                               {"--rate", "-1"},
                                               {"--bogus"},
                                               {"--seed", "99999999999999999999999"}}) {
        DemoServerProgram Program(Arguments);
        EXPECT_EQ(Program.Wait(), 2) << Arguments[0];
    }
}

} // namespace
} // namespace qn::test
