// qnget -c after a download was killed (kill -9) at a random moment: the file comes out
// identical, fetching only what was missing; a resource that changed meanwhile starts over.
// Segments are not split here: a split asks for bytes a running request asked for already, and
// the counts below want one request a byte.

#include "tests/cli/run_qnget.h"
#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/process.h"

#include <gmock/gmock.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace qn::test {
namespace {

// The bytes that requests asked for, for a resource of Size fetched in four segments: "Range:
// bytes=a-b" (or "a-") asks for its range; a request without one is the information's, whose
// answer serves the first segment when nothing of it is stored yet.
int64_t BytesAskedFor(const std::vector<std::string>& Heads, size_t From, int64_t Size) {
    static const std::string Prefix = "Range: bytes=";
    int64_t Total = 0;
    for (size_t I = From; I < Heads.size(); ++I) {
        const size_t At = Heads[I].find(Prefix);
        if (At == std::string::npos) {
            Total += Size / 4;
            continue;
        }
        char* End = nullptr;
        const long long First = std::strtoll(Heads[I].c_str() + At + Prefix.size(), &End, 10);
        const long long Last = *End == '-' && std::isdigit(static_cast<unsigned char>(End[1]))
                                   ? std::strtoll(End + 1, nullptr, 10)
                                   : Size - 1;
        Total += Last - First + 1;
    }
    return Total;
}

TEST(QngetContinueTest, KilledDownloadsGoOnToIdenticalFiles) {
    const unsigned Seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Random(Seed);
    FaultServer Faults;
    constexpr int64_t Size = 3 << 20;
    // 4 connections of 512 KiB/s: about 1.5 s for the whole file.
    const std::string Url = Faults.Url("/size/3145728?rate=524288");
    int Resumes = 0;
    for (int Round = 0; Round < 4; ++Round) {
        TempFolder Dir("qn-continue");
        const int KillAt = std::uniform_int_distribution<int>(500, 1400)(Random);
        SCOPED_TRACE("killed after " + std::to_string(KillAt) + " ms");
        const QngetResult Killed =
            RunQnget(Dir.Path(), {"-x", "4", "--no-dynamic-segments", Url}, KillAt);
        if (Killed.Exit == 0) continue; // finished before the kill: nothing to go on with
        EXPECT_EQ(Killed.Exit, 128 + SIGKILL);
        std::string Left;
        for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
            Left += " " + Entry.path().filename().string() + " (" +
                    std::to_string(Entry.is_regular_file() ? Entry.file_size() : 0) + ")";
        SCOPED_TRACE("left:" + Left);
        const size_t Before = Faults.RequestHeaders().size();
        const QngetResult Resumed =
            RunQnget(Dir.Path(), {"-c", "-x", "4", "--no-dynamic-segments", Url});
        ASSERT_EQ(Resumed.Exit, 0) << Resumed.Err;
        const std::string Bytes = ReadWholeFile(Dir / "3145728");
        ASSERT_EQ(Bytes.size(), static_cast<size_t>(Size));
        EXPECT_TRUE(Bytes == MakeContent(Size));
        // Never more than the file; less whenever the killed run had written a plan with bytes
        // in it (a few times a second, so a run killed early may have none yet).
        const int64_t Asked = BytesAskedFor(Faults.RequestHeaders(), Before, Size);
        EXPECT_LE(Asked, Size);
        if (Asked < Size) ++Resumes;
    }
    EXPECT_GE(Resumes, 1);
}

TEST(QngetContinueTest, AFileServedWithoutAContentTypeGoesOnToo) {
    // Content-Length and byte ranges, but no Content-Type: qnget trusts the length, so the file
    // goes in segments and a later -c fetches only what is missing.
    FaultServer Faults;
    TempFolder Dir("qn-continue");
    constexpr int64_t Size = 3 << 20;
    const std::string Url = Faults.Url("/size/3145728?rate=262144&untyped=1");
    const size_t First = Faults.RequestHeaders().size();
    ASSERT_EQ(RunQnget(Dir.Path(), {"-x", "4", "--no-dynamic-segments", Url}, 1500).Exit,
              128 + SIGKILL);
    EXPECT_GE(Faults.RequestHeaders().size() - First, 4u) << "four segments";
    const size_t Before = Faults.RequestHeaders().size();
    const QngetResult Resumed = RunQnget(Dir.Path(), {"-c", "-x", "4", "--no-dynamic-segments", Url});
    ASSERT_EQ(Resumed.Exit, 0) << Resumed.Err;
    EXPECT_TRUE(ReadWholeFile(Dir / "3145728") == MakeContent(Size));
    const int64_t Asked = BytesAskedFor(Faults.RequestHeaders(), Before, Size);
    EXPECT_GT(Asked, 0) << "ranges, not the whole file in one piece";
    EXPECT_LT(Asked, Size);
}

TEST(QngetContinueTest, AChangedResourceStartsOver) {
    FaultServer Faults;
    TempFolder Dir("qn-continue");
    constexpr int64_t Size = 3 << 20;
    const std::string Url = Faults.Url("/versioned/3145728?rate=1048576");
    const QngetResult Killed = RunQnget(Dir.Path(), {"-x", "4", "--no-dynamic-segments", Url}, 400);
    ASSERT_EQ(Killed.Exit, 128 + SIGKILL);
    Faults.SetVersion(1);
    const QngetResult Again = RunQnget(Dir.Path(), {"-c", "-x", "4", "--no-dynamic-segments", Url});
    ASSERT_EQ(Again.Exit, 0) << Again.Err;
    const std::string Bytes = ReadWholeFile(Dir / "3145728");
    ASSERT_EQ(Bytes.size(), static_cast<size_t>(Size));
    EXPECT_TRUE(Bytes == FaultServer::VersionContent(0, Size, 1));
}

TEST(QngetContinueTest, WithoutContinueAnInterruptedDownloadGoesOnByItself) {
    FaultServer Faults;
    TempFolder Dir("qn-continue");
    constexpr int64_t Size = 3 << 20;
    // 1 MiB/s in all: killed after about 1.5 MiB, with a plan written.
    const std::string Url = Faults.Url("/size/3145728?rate=262144");
    ASSERT_EQ(RunQnget(Dir.Path(), {"-x", "4", "--no-dynamic-segments", Url}, 1500).Exit,
              128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(Dir / "3145728.qnresume"));
    const size_t Before = Faults.RequestHeaders().size();
    const QngetResult Again = RunQnget(Dir.Path(), {"-x", "4", "--no-dynamic-segments", Url});
    ASSERT_EQ(Again.Exit, 0) << Again.Err;
    EXPECT_TRUE(ReadWholeFile(Dir / "3145728") == MakeContent(Size));
    const int64_t Asked = BytesAskedFor(Faults.RequestHeaders(), Before, Size);
    EXPECT_LT(Asked, Size) << "only what was missing";
    EXPECT_GT(Asked, 0);
    // Nothing else was left beside it.
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
        if (Entry.path().filename() != ".home") Names.push_back(Entry.path().filename());
    EXPECT_EQ(Names, std::vector<std::string>{"3145728"});
}

} // namespace
} // namespace qn::test
