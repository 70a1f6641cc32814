// qnget and FTP servers (pyftpdlib and vsftpd) in segments: one login per segment, each part
// from its first missing byte (REST), a kill -9 that -c goes on from, a server that refuses
// REST, and a file that changed on the server between a stop and its resume.

#include "tests/cli/run_qnget.h"
#include "tests/servers/content.h"
#include "tests/servers/ftp_server.h"
#include "tests/servers/process.h"
#include "tests/servers/vsftpd_server.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>

namespace qn::test {
namespace {

// One of the two servers, with a file at Path: its URL, its log, and a way to put other bytes
// in the file.
struct Side {
    std::string Name;
    std::function<std::string()> Log;
    std::string Url;
    std::string File; // the file on the disk
};

// Each server kind, serving Size content bytes as "data.bin".
struct Servers {
    std::unique_ptr<FtpServer> Py;
    std::unique_ptr<VsftpdServer> Vs;
    std::vector<Side> Sides;

    Servers(uint64_t Size, int BytesPerSecond = 0, bool NoRestart = false) {
        Py = std::make_unique<FtpServer>(NoRestart ? FtpServer::NoRestart : 0, BytesPerSecond);
        Py->AddFile("/data.bin", Size);
        Sides.push_back({"pyftpdlib", [this] { return Py->Log(); }, Py->Url("/data.bin"),
                         Py->Root() + "/data.bin"});
        Vs = std::make_unique<VsftpdServer>(VsftpdServer::Options{BytesPerSecond, NoRestart});
        WriteContentFile(Vs->Root() + "/data.bin", Size);
        // vsftpd has no chroot: the URL names the file from the file system's root.
        Sides.push_back({"vsftpd", [this] { return Vs->Log(); }, Vs->Url(Vs->Root() + "/data.bin"),
                         Vs->Root() + "/data.bin"});
    }
};

// The client's commands of a log with that verb (pyftpdlib logs "<- REST 10", vsftpd
// "\"REST 10\""), with their argument.
std::vector<std::string> Commands(const std::string& Log, const std::string& Verb) {
    const std::regex Line("(<- |\")" + Verb + "( ([^\"\\r\\n]*))?");
    std::vector<std::string> Found;
    for (auto It = std::sregex_iterator(Log.begin(), Log.end(), Line); It != std::sregex_iterator();
         ++It)
        Found.push_back((*It)[3].str());
    return Found;
}

// The offsets the transfers were started at with REST, 0 left out (libcurl asks "REST 0" to
// learn whether the server can restart, without a transfer).
std::multiset<int64_t> Restarts(const std::string& Log) {
    std::multiset<int64_t> Offsets;
    for (const std::string& Argument : Commands(Log, "REST"))
        if (const int64_t Offset = std::stoll(Argument); Offset > 0) Offsets.insert(Offset);
    return Offsets;
}

size_t DataConnections(const std::string& Log) {
    return Commands(Log, "EPSV").size() + Commands(Log, "PASV").size() +
           Commands(Log, "EPRT").size() + Commands(Log, "PORT").size();
}

// Where each unfinished segment of a resume file goes on: its first missing byte.
std::multiset<int64_t> MissingFrom(const std::string& ResumeFile) {
    const nlohmann::json Plan = nlohmann::json::parse(ReadWholeFile(ResumeFile));
    std::multiset<int64_t> Starts;
    for (const auto& Part : Plan.at("segments")) {
        const int64_t Pos = Part.at("pos"), Size = Part.at("size"), Stored = Part.at("stored");
        if (Stored < Size) Starts.insert(Pos + Stored);
    }
    return Starts;
}

TEST(QngetFtpSegmentsTest, FourLoginsFetchFourPartsEachFromItsFirstByte) {
    constexpr int64_t Size = (4 << 20) + 3;
    Servers S(Size);
    for (const Side& Server : S.Sides) {
        SCOPED_TRACE(Server.Name);
        TempFolder Dir("qn-ftp-segments");
        const QngetResult R = RunQnget(Dir.Path(), {"-x", "4", "--no-dynamic-segments", Server.Url});
        ASSERT_EQ(R.Exit, 0) << R.Err;
        EXPECT_TRUE(ReadWholeFile(Dir / "data.bin") == MakeContent(Size));
        const std::string Log = Server.Log();
        // Four transfers, and not one more: the size and date came from SIZE and MDTM.
        EXPECT_EQ(Commands(Log, "RETR").size(), 4u) << Log;
        EXPECT_EQ(DataConnections(Log), 4u) << Log;
        EXPECT_EQ(Commands(Log, "MDTM").size(), 1u) << Log;
        EXPECT_EQ(Restarts(Log), (std::multiset<int64_t>{Size / 4, 2 * (Size / 4), 3 * (Size / 4)}))
            << Log;
        EXPECT_EQ(Commands(Log, "USER").size(), 5u) << "a login for each part and the look";
    }
}

TEST(QngetFtpSegmentsTest, ContinueAfterAKillFetchesOnlyWhatIsMissing) {
    constexpr int64_t Size = 3 << 20;
    // 192 KiB/s a connection: four of them take four seconds for the file.
    Servers S(Size, 192 * 1024);
    for (const Side& Server : S.Sides) {
        SCOPED_TRACE(Server.Name);
        TempFolder Dir("qn-ftp-continue");
        const QngetResult Killed =
            RunQnget(Dir.Path(), {"-x", "4", "--no-dynamic-segments", Server.Url}, 2000);
        ASSERT_EQ(Killed.Exit, 128 + SIGKILL) << Killed.Err;
        ASSERT_TRUE(std::filesystem::exists(Dir / "data.bin.qnresume"));
        const std::multiset<int64_t> Missing = MissingFrom(Dir / "data.bin.qnresume");
        ASSERT_FALSE(Missing.empty());
        const size_t LogBefore = Server.Log().size();
        const QngetResult Resumed =
            RunQnget(Dir.Path(), {"-c", "-x", "4", "--no-dynamic-segments", Server.Url});
        ASSERT_EQ(Resumed.Exit, 0) << Resumed.Err;
        EXPECT_TRUE(ReadWholeFile(Dir / "data.bin") == MakeContent(Size));
        // A transfer for each unfinished segment, each from the byte its plan stopped at.
        const std::string Log = Server.Log().substr(LogBefore);
        EXPECT_EQ(Commands(Log, "RETR").size(), Missing.size()) << Log;
        std::multiset<int64_t> Expected = Missing;
        Expected.erase(0); // a segment with nothing stored yet starts without REST
        EXPECT_EQ(Restarts(Log), Expected) << Log;
        EXPECT_GT(*Expected.begin(), 0);
    }
}

// Whether the log tells of a transfer of Size bytes that ran to its end.
bool SentWhole(const Side& Server, const std::string& Log, int64_t Size) {
    const std::string Whole = Server.Name == "pyftpdlib"
                                  ? "completed=1 bytes=" + std::to_string(Size) + " "
                                  : "OK DOWNLOAD: Client \"127.0.0.1\", \"" + Server.File + "\", " +
                                        std::to_string(Size) + " bytes";
    return Log.find(Whole) != std::string::npos;
}

TEST(QngetFtpSegmentsTest, AServerThatRefusesRestGivesTheFileInOnePiece) {
    constexpr int64_t Size = (2 << 20) + 11;
    // 384 KiB/s: more than five seconds for the file over one connection.
    Servers S(Size, 384 * 1024, true);
    for (const Side& Server : S.Sides) {
        SCOPED_TRACE(Server.Name);
        TempFolder Dir("qn-ftp-no-rest");
        // Four segments are planned; the refused REST of the later ones leaves one, from byte
        // 0. Killed during it, the run leaves a plan that -c cannot go on from at its byte:
        // the file begins anew and comes out whole.
        const QngetResult Killed = RunQnget(Dir.Path(), {"-x", "4", Server.Url}, 3000);
        ASSERT_EQ(Killed.Exit, 128 + SIGKILL) << Killed.Err;
        EXPECT_FALSE(Restarts(Server.Log()).empty()) << "REST was tried";
        EXPECT_TRUE(std::filesystem::exists(Dir / "data.bin.qnresume"));
        const size_t LogBefore = Server.Log().size();
        const QngetResult R = RunQnget(Dir.Path(), {"-c", "-x", "4", Server.Url});
        ASSERT_EQ(R.Exit, 0) << R.Err;
        EXPECT_TRUE(ReadWholeFile(Dir / "data.bin") == MakeContent(Size));
        EXPECT_TRUE(SentWhole(Server, Server.Log().substr(LogBefore), Size)) << Server.Log();
    }
}

TEST(QngetFtpSegmentsTest, AFileThatChangedBeforeTheResumeStartsOver) {
    constexpr int64_t Size = 3 << 20;
    struct Change {
        const char* Name;
        int64_t NewSize;
    } Changes[] = {{"another size", Size + 1000}, {"the same size, another date", Size}};
    for (const Change& C : Changes) {
        SCOPED_TRACE(C.Name);
        Servers S(Size, 192 * 1024);
        for (const Side& Server : S.Sides) {
            SCOPED_TRACE(Server.Name);
            TempFolder Dir("qn-ftp-changed");
            ASSERT_EQ(
                RunQnget(Dir.Path(), {"-x", "4", "--no-dynamic-segments", Server.Url}, 2000).Exit,
                128 + SIGKILL);
            ASSERT_TRUE(std::filesystem::exists(Dir / "data.bin.qnresume"));
            // Other bytes, written an hour later than the first ones.
            const std::string Bytes = MakeContent(7, static_cast<uint64_t>(C.NewSize));
            std::ofstream(Server.File, std::ios::binary | std::ios::trunc) << Bytes;
            struct stat Was {};
            ASSERT_EQ(::stat(Server.File.c_str(), &Was), 0);
            utimbuf Times{Was.st_mtime + 3600, Was.st_mtime + 3600};
            ASSERT_EQ(::utime(Server.File.c_str(), &Times), 0);
            const size_t LogBefore = Server.Log().size();
            const QngetResult Again =
                RunQnget(Dir.Path(), {"-c", "-x", "4", "--no-dynamic-segments", Server.Url});
            ASSERT_EQ(Again.Exit, 0) << Again.Err;
            EXPECT_TRUE(ReadWholeFile(Dir / "data.bin") == Bytes);
            // Every part from its segment's start: none goes on from the old plan.
            const std::string Log = Server.Log().substr(LogBefore);
            const int64_t Part = C.NewSize / 4;
            EXPECT_EQ(Restarts(Log), (std::multiset<int64_t>{Part, 2 * Part, 3 * Part})) << Log;
        }
    }
}

} // namespace
} // namespace qn::test
