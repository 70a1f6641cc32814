// What "saved" means after a power cut: the data, then the file's name, are on the disk before
// qnget says so; and what a cut between the last two steps leaves is recognised by qnget -c,
// for plain files and for files decoded from a gzip-coded body.

#include "tests/cli/run_qnget.h"
#include "tests/servers/content.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"
#include "util/file_names.h"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

namespace qn::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DurabilityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Nginx = std::make_unique<NginxServer>(1 << 20);
        Nginx->AddFile("/files/a.bin", 300000);
        std::string Text;
        for (int I = 0; I < 20000; ++I) Text += "line " + std::to_string(I) + " of the page\n";
        PageText = Text;
        // Served gzip-coded from a file of its own (gzip_static), with byte ranges.
        Nginx->AddText("/files/page.txt", Text);
        Nginx->AddText("/files/page.txt.gz",
                       RunAndCapture({"sh", "-c", "gzip -c '" + Nginx->Root() + "/files/page.txt'"}));
    }
    static void TearDownTestSuite() { Nginx.reset(); }
    static std::unique_ptr<NginxServer> Nginx;
    static std::string PageText;

    TempFolder Dir{"qn-durable"};
    QngetResult Run(std::vector<std::string> Args) { return RunQnget(Dir.Path(), Args); }
    static std::string Url(const std::string& Path) { return Nginx->Url(NginxServer::Http, Path); }
};
std::unique_ptr<NginxServer> DurabilityTest::Nginx;
std::string DurabilityTest::PageText;

TEST_F(DurabilityTest, SavedIsSaidOnlyOnceTheDataAndTheNameAreFlushed) {
    TempFolder Logs("qn-durable-log");
    const std::string Log = Logs / "calls";
    QngetCall Call;
    Call.Folder = Dir.Path();
    Call.Args = {"-x", "3", Url("/files/a.bin")};
    Call.Environment = {{"LD_PRELOAD", QN_DURABILITY_RECORDER},
                        {"QN_DURABILITY_LOG", Log},
                        {"ASAN_OPTIONS", "detect_leaks=1:verify_asan_link_order=0"}};
    const QngetResult Result = RunQnget(Call);
    ASSERT_EQ(Result.Exit, 0) << Result.Err;
    std::vector<std::string> Calls;
    std::istringstream Lines(ReadWholeFile(Log));
    for (std::string Line; std::getline(Lines, Line);) Calls.push_back(Line);
    auto First = [&](const std::string& Text) {
        for (size_t I = 0; I < Calls.size(); ++I)
            if (Calls[I].find(Text) != std::string::npos) return static_cast<int>(I);
        return -1;
    };
    const std::string File = Dir / "a.bin";
    const int DataFlushed = First("fdatasync " + File + "~");
    const int Renamed = First("rename " + File + "~ " + File);
    const int Said = First("saved");
    SCOPED_TRACE(ReadWholeFile(Log));
    ASSERT_GE(DataFlushed, 0);
    ASSERT_GT(Renamed, DataFlushed);
    // The folder's flush after the rename: the one that makes the name last.
    int FlushAfterRename = -1;
    for (size_t I = static_cast<size_t>(Renamed); I < Calls.size() && FlushAfterRename < 0; ++I)
        if (Calls[I].rfind("fsync " + Dir.Path() + " ", 0) == 0) FlushAfterRename = static_cast<int>(I);
    ASSERT_GT(FlushAfterRename, Renamed);
    EXPECT_GT(Said, FlushAfterRename);
}

TEST_F(DurabilityTest, AResumeFileBesideACompleteFileGoesWhenFound) {
    ASSERT_EQ(Run({Url("/files/a.bin")}).Exit, 0);
    // Cut between the rename and the plan's removal: the plan is still there.
    const std::string Plan = "{\"version\":2,\"url\":\"" + Url("/files/a.bin") +
                             "\",\"size\":300000,\"etag\":\"\",\"lastModified\":\"\","
                             "\"compressed\":false,\"segments\":[{\"pos\":0,\"size\":300000,"
                             "\"stored\":0,\"crc\":0}]}";
    std::ofstream(Dir / "a.bin.qnresume") << Plan;
    const QngetResult Result = Run({"-c", Url("/files/a.bin")});
    ASSERT_EQ(Result.Exit, 0) << Result.Err;
    EXPECT_THAT(Result.Out + Result.Err, HasSubstr("already complete"));
    EXPECT_FALSE(FileExists(Dir / "a.bin.qnresume"));
    // A plan of another size is not this file's: it stays.
    std::ofstream(Dir / "a.bin.qnresume") << "{\"version\":2,\"size\":5}";
    ASSERT_EQ(Run({"-c", Url("/files/a.bin")}).Exit, 0);
    EXPECT_TRUE(FileExists(Dir / "a.bin.qnresume"));
}

TEST_F(DurabilityTest, ACompleteFileDecodedFromACodedBodyIsNotFetchedAgain) {
    QngetResult Result = Run({Url("/files/page.txt")});
    ASSERT_EQ(Result.Exit, 0) << Result.Err;
    ASSERT_EQ(ReadWholeFile(Dir / "page.txt"), PageText);
    const size_t Before = Nginx->AccessLog().size();
    Result = Run({"-c", Url("/files/page.txt")});
    ASSERT_EQ(Result.Exit, 0) << Result.Err;
    EXPECT_THAT(Result.Out + Result.Err, HasSubstr("already complete"));
    EXPECT_EQ(ReadWholeFile(Dir / "page.txt"), PageText);
    // Only the information was asked for: no range of the body.
    EXPECT_THAT(Nginx->AccessLog().substr(Before), Not(HasSubstr(" 206 ")));
}

} // namespace
} // namespace qn::test
