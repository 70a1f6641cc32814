// Workers against real servers on loopback: whole files and segments, retries that go on at the
// first missing byte, answers that must never reach the file, stops, certificates, credentials.

#include "engine/download_threader.h"

#include "tests/servers/apache_server.h"
#include "tests/servers/black_hole.h"
#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/ftp_server.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"

#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace qn::test {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// A worker with its events recorded, run to its end on this thread's message queue.
struct Worker {
    TqnMemoryStream Stream;
    std::unique_ptr<TqnDownLoadThreader> Threader;
    std::vector<TqnProcessStatus> Statuses;
    std::vector<int64_t> Positions;
    std::vector<int32_t> Errors;
    int InfoEvents = 0;
    int64_t InfoSize = -1;

    explicit Worker(const std::string& Url, bool InfoOnly = false) {
        Threader = std::make_unique<TqnDownLoadThreader>(Url, InfoOnly, &Stream);
        Threader->TimeOut = 5000;
        Threader->TryCount = 3;
        Threader->ReconnectAfter = 100;
        Threader->OnStatusChanged = [this](TqnCustomThreader*, TqnProcessStatus S) {
            Statuses.push_back(S);
        };
        Threader->OnError = [this](TqnCustomThreader*, const std::string&, int32_t Code) {
            Errors.push_back(Code);
        };
        Threader->OnGetResourceInfo = [this](TqnCustomThreader*, TqnResourceInfo* Info) {
            ++InfoEvents;
            InfoSize = Info->Size();
        };
        Threader->OnDataItemProceed = [this](TqnCustomThreader*, TqnResourceInfo*, int64_t Position,
                                             const char*, int32_t) {
            Positions.push_back(Position);
        };
    }
    // A segment of a resource whose information (and validators) the item already has.
    void Segment(TqnResourceInfo* Info, int64_t Pos, int64_t Size) {
        Threader->SetResourceInfo(Info);
        Threader->ResourcePos = Pos;
        Threader->ResourceSize = Size;
    }
    TqnProcessStatus Run() {
        Threader->Start();
        Threader->WaitFor();
        return Threader->Status();
    }
    std::string Bytes(int64_t From, int64_t Count) {
        if (Stream.Size() < From + Count) return "(stream of " + std::to_string(Stream.Size()) + ")";
        return std::string(reinterpret_cast<const char*>(Stream.Memory()) + From, Count);
    }
};

// One event per chunk stored, at the position after it: rising by at most a batch, ending at End.
void ExpectChunks(const std::vector<int64_t>& Positions, int64_t Start, int64_t End,
                  int64_t Batch) {
    ASSERT_FALSE(Positions.empty());
    int64_t Last = Start;
    for (int64_t Position : Positions) {
        EXPECT_GT(Position, Last);
        EXPECT_LE(Position - Last, Batch);
        Last = Position;
    }
    EXPECT_EQ(Last, End);
}

// Information as an item keeps it from its first request of the fault server's /size/<n>.
std::unique_ptr<TqnResourceInfo> FaultInfo(uint64_t Size) {
    auto Info = std::make_unique<TqnResourceInfo>();
    Info->SetSize(static_cast<int64_t>(Size));
    Info->SetAllowsRanges(true);
    Info->SetETag("\"qn-" + std::to_string(Size) + "\"");
    Info->SetLastModifiedText(FaultServer::LastModified);
    return Info;
}

// The Range and If-Range lines of every request the fault server saw for paths with Needle.
std::vector<std::string> RangesAsked(const FaultServer& Faults, const std::string& Needle) {
    std::vector<std::string> Ranges;
    for (const std::string& Head : Faults.RequestHeaders()) {
        if (Head.find(Needle) == std::string::npos) continue;
        std::string Lines;
        for (const char* Name : {"Range: ", "If-Range: "}) {
            size_t At = Head.find(std::string("\n") + Name);
            if (At == std::string::npos) continue;
            Lines += Head.substr(At + 1, Head.find('\r', At) - At - 1) + ";";
        }
        Ranges.push_back(Lines);
    }
    return Ranges;
}

class DownloadThreaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Nginx = std::make_unique<NginxServer>();
        Nginx->AddFile("/files/data.bin", 300000);
    }
    static void TearDownTestSuite() { Nginx.reset(); }
    static std::unique_ptr<NginxServer> Nginx;
};
std::unique_ptr<NginxServer> DownloadThreaderTest::Nginx;

TEST_F(DownloadThreaderTest, AWholeFileWithItsInformationAndEvents) {
    Worker W(Nginx->Url(NginxServer::Http, "/files/data.bin"));
    W.Threader->BatchSize = 65536;
    ASSERT_EQ(W.Run(), psSuccess) << W.Threader->LastError();
    EXPECT_EQ(W.Bytes(0, 300000), MakeContent(300000));
    EXPECT_EQ(W.Stream.Size(), 300000);
    EXPECT_EQ(W.InfoEvents, 1);
    EXPECT_EQ(W.InfoSize, 300000);
    ExpectChunks(W.Positions, 0, 300000, 65536);
    EXPECT_EQ(W.Statuses, (std::vector<TqnProcessStatus>{psProcess, psSuccess}));
    TqnResourceInfo* Info = W.Threader->ResourceInfo();
    EXPECT_TRUE(Info->AllowsRanges());
    EXPECT_FALSE(Info->ETag().empty());
    EXPECT_FALSE(Info->LastModifiedText().empty());

    Worker InfoOnly(Nginx->Url(NginxServer::Http, "/files/data.bin"), true);
    EXPECT_EQ(InfoOnly.Run(), psSuccess);
    EXPECT_TRUE(InfoOnly.Positions.empty());
    EXPECT_EQ(InfoOnly.InfoSize, 300000);
}

TEST_F(DownloadThreaderTest, ASegmentAsksForItsRangeOfTheSameResource) {
    FaultServer Faults;
    auto Info = FaultInfo(20000);
    Worker W(Faults.Url("/size/20000"));
    W.Segment(Info.get(), 3, 10000);
    W.Threader->BatchSize = 8192;
    // The user's own lines never decide which bytes come back.
    W.Threader->RequestHeader()->Add("Range: bytes=0-");
    W.Threader->RequestHeader()->Add("If-None-Match: \"x\"");
    W.Threader->RequestHeader()->Add("X-User: kept");
    ASSERT_EQ(W.Run(), psSuccess) << W.Threader->LastError();
    EXPECT_EQ(W.Bytes(3, 10000), MakeContent(3, 10000));
    ExpectChunks(W.Positions, 3, 3 + 10000, 8192);
    EXPECT_THAT(RangesAsked(Faults, "/size/20000"),
                ::testing::ElementsAre("Range: bytes=3-10002;If-Range: \"qn-20000\";"));
    EXPECT_THAT(Faults.LastRequestHeaders(), HasSubstr("X-User: kept"));
    EXPECT_THAT(Faults.LastRequestHeaders(), ::testing::Not(HasSubstr("If-None-Match")));
}

TEST_F(DownloadThreaderTest, ARetryGoesOnAtTheFirstMissingByte) {
    struct Case {
        const char* Name;
        std::string Path;
    } Cases[] = {
        {"reset", "/reset/30000/100000?faults=1"},
        {"closed early", "/close/30000/100000?faults=1"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        FaultServer Faults;
        auto Info = FaultInfo(100000);
        Worker W(Faults.Url(C.Path));
        W.Segment(Info.get(), 0, 100000);
        ASSERT_EQ(W.Run(), psSuccess) << W.Threader->LastError();
        EXPECT_EQ(W.Bytes(0, 100000), MakeContent(100000));
        auto Ranges = RangesAsked(Faults, C.Path.substr(0, C.Path.find('?')));
        ASSERT_EQ(Ranges.size(), 2u);
        EXPECT_EQ(Ranges[0], "Range: bytes=0-99999;If-Range: \"qn-100000\";");
        // The second asks for the rest, from the first byte the first did not store.
        long long First = -1, Last = -1;
        ASSERT_EQ(std::sscanf(Ranges[1].c_str(), "Range: bytes=%lld-%lld", &First, &Last), 2)
            << Ranges[1];
        EXPECT_GT(First, 0);
        EXPECT_LE(First, 30000);
        EXPECT_EQ(Last, 99999);
        EXPECT_NE(std::find(W.Positions.begin(), W.Positions.end(), First), W.Positions.end());
    }
}

TEST_F(DownloadThreaderTest, AnswersThatAreNotTheRangeAskedForWriteNothing) {
    struct Case {
        const char* Name;
        std::string Path;
        int64_t Pos;
        int32_t Code;
    } Cases[] = {
        {"200 instead of 206", "/no-ranges/20000", 5000, RangeIgnoredCode},
        {"a Content-Range that lies", "/wrong-range/20000", 5000, RangeIgnoredCode},
        {"a 304", "/status/304", 0, 304},
        {"a 404", "/status/404", 0, 404},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        FaultServer Faults;
        auto Info = FaultInfo(20000);
        Worker W(Faults.Url(C.Path));
        W.Segment(Info.get(), C.Pos, 10000);
        EXPECT_EQ(W.Run(), psFailed);
        EXPECT_EQ(W.Threader->LastErrorCode(), C.Code);
        EXPECT_EQ(W.Stream.Size(), 0) << "nothing written";
        // The server's own mistakes are not tried again; a status is, like any failure.
        EXPECT_EQ(Faults.RequestCount(), C.Code == RangeIgnoredCode ? 1 : 3);
    }
}

TEST_F(DownloadThreaderTest, AWholeAnswerFillsOnlyTheFirstSegmentOfTheSameResource) {
    FaultServer Faults;
    // /no-ranges answers 200 with the fault server's Last-Modified and no tag.
    auto Same = FaultInfo(20000);
    Same->SetETag("");
    Worker W(Faults.Url("/no-ranges/20000"));
    W.Segment(Same.get(), 0, 5000);
    ASSERT_EQ(W.Run(), psSuccess) << W.Threader->LastError();
    EXPECT_EQ(W.Stream.Size(), 5000);
    EXPECT_EQ(W.Bytes(0, 5000), MakeContent(5000));
    EXPECT_THAT(RangesAsked(Faults, "/no-ranges/")[0],
                HasSubstr(std::string("If-Range: ") + FaultServer::LastModified));

    auto Changed = FaultInfo(20000);
    Changed->SetETag("W/\"weak\""); // never sent
    Changed->SetLastModifiedText("Thu, 02 Jan 2025 00:00:00 GMT");
    Worker V(Faults.Url("/no-ranges/20000"));
    V.Segment(Changed.get(), 0, 5000);
    EXPECT_EQ(V.Run(), psFailed);
    EXPECT_EQ(V.Threader->LastErrorCode(), ResourceChangedCode);
    EXPECT_EQ(V.Stream.Size(), 0);
    EXPECT_THAT(RangesAsked(Faults, "/no-ranges/").back(), ::testing::Not(HasSubstr("W/")));
}

TEST_F(DownloadThreaderTest, TimeOutsUseEveryTryWithPausesBetween) {
    FaultServer Faults;
    Worker W(Faults.Url("/stall-header"));
    W.Threader->TimeOut = 300;
    W.Threader->TryCount = 3;
    W.Threader->ReconnectAfter = 400;
    auto Start = Clock::now();
    EXPECT_EQ(W.Run(), psFailed);
    const double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    EXPECT_EQ(Faults.RequestCount(), 3);
    EXPECT_EQ(W.Errors, (std::vector<int32_t>{RequestTimeoutCode}));
    EXPECT_GE(Seconds, 0.8); // two pauses
}

TEST_F(DownloadThreaderTest, ASilenceAfterDataEndsTheReadOnTime) {
    // Two seconds of data, then nothing: the time-out counts from the last byte, however fast
    // the bytes before it came.
    FaultServer Faults;
    Worker W(Faults.Url("/stall-body/300000/600000?rate=150000"));
    W.Threader->TimeOut = 1000;
    W.Threader->TryCount = 1;
    Clock::time_point LastData{};
    auto Reported = W.Threader->OnDataItemProceed;
    W.Threader->OnDataItemProceed = [&](TqnCustomThreader* Sender, TqnResourceInfo* Info,
                                        int64_t Position, const char* Data, int32_t Size) {
        Reported(Sender, Info, Position, Data, Size);
        LastData = Clock::now();
    };
    EXPECT_EQ(W.Run(), psFailed);
    const double Late = std::chrono::duration<double>(Clock::now() - LastData).count();
    ASSERT_FALSE(W.Positions.empty());
    EXPECT_EQ(W.Positions.back(), 300000);
    EXPECT_EQ(W.Errors, (std::vector<int32_t>{RequestTimeoutCode}));
    EXPECT_LT(Late, 3.5) << "rather than the seven seconds of an averaged speed";
}

TEST_F(DownloadThreaderTest, StopEndsAPauseAConnectAndARead) {
    FaultServer Faults;
    BlackHole Hole;
    struct Case {
        const char* Name;
        std::string Url;
        int DelayMs;
    } Cases[] = {
        {"during a pause", Faults.Url("/stall-header"), 600},
        {"during a connect", "http://127.0.0.1:" + std::to_string(Hole.Port()) + "/", 400},
        {"during a read", Faults.Url("/stall-body/1000/100000"), 400},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Worker W(C.Url);
        W.Threader->TimeOut = 300;
        W.Threader->TryCount = 5;
        W.Threader->ReconnectAfter = 30000;
        if (C.Url.find("stall-header") == std::string::npos) W.Threader->TimeOut = 30000;
        auto Stopping = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(C.DelayMs));
            W.Threader->Stop();
        });
        auto Start = Clock::now();
        EXPECT_EQ(W.Run(), psTerminated);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - Start).count(), 5.0);
        EXPECT_TRUE(W.Errors.empty());
    }
}

TEST_F(DownloadThreaderTest, TwoItemsShareOneConnectionToTwoHosts) {
    FaultServer Faults;
    TqnInternetConnection Shared;
    Worker A(Nginx->Url(NginxServer::Http, "/files/data.bin"));
    Worker B(Faults.Url("/size/250000"));
    A.Threader->SetConnection(&Shared);
    B.Threader->SetConnection(&Shared);
    A.Threader->KeepConnection = B.Threader->KeepConnection = true;
    A.Threader->Start();
    B.Threader->Start();
    A.Threader->WaitFor();
    B.Threader->WaitFor();
    EXPECT_EQ(A.Threader->Status(), psSuccess) << A.Threader->LastError();
    EXPECT_EQ(B.Threader->Status(), psSuccess) << B.Threader->LastError();
    EXPECT_EQ(A.Bytes(0, 300000), MakeContent(300000));
    EXPECT_EQ(B.Bytes(0, 250000), MakeContent(250000));
}

TEST_F(DownloadThreaderTest, FtpInformationAndDataFromTheFirstMissingByte) {
    FtpServer Ftp;
    Ftp.AddFile("/pub/file.bin", 120000);
    Worker W(Ftp.Url("/pub/file.bin"));
    W.Threader->PassiveFTPMode = true;
    W.Threader->ResourcePos = 20000; // an earlier run stored the first 20 000 bytes
    ASSERT_EQ(W.Run(), psSuccess) << W.Threader->LastError();
    EXPECT_EQ(W.InfoSize, 120000);
    EXPECT_EQ(W.Stream.Size(), 120000);
    EXPECT_EQ(W.Bytes(20000, 100000), MakeContent(20000, 100000));
    EXPECT_THAT(Ftp.Log(), HasSubstr("REST 20000"));

    // The URL's escapes name the server's file: "%20" is a blank, "%2520" a "%20".
    Ftp.AddFile("/pub/a b%20.bin", 3000);
    Worker Escaped(Ftp.Url("/pub/a%20b%2520.bin"));
    Escaped.Threader->PassiveFTPMode = true;
    ASSERT_EQ(Escaped.Run(), psSuccess) << Escaped.Threader->LastError();
    EXPECT_EQ(Escaped.InfoSize, 3000);
    EXPECT_EQ(Escaped.Bytes(0, 3000), MakeContent(3000));
}

TEST_F(DownloadThreaderTest, FtpSegmentsStoreTheirOwnBytesOrFailForGood) {
    FtpServer Ftp;
    FtpServer NoRest(FtpServer::NoRestart);
    Ftp.AddFile("/pub/file.bin", 120000);
    NoRest.AddFile("/pub/file.bin", 120000);
    struct Case {
        const char* Name;
        FtpServer* Server;
        int64_t Planned; // the size the item's information has
        int64_t Pos, Count;
        TqnProcessStatus Status;
        int32_t Error;
    } Cases[] = {
        {"a middle segment", &Ftp, 120000, 30000, 40000, psSuccess, 0},
        {"the last segment", &Ftp, 120000, 90000, 30000, psSuccess, 0},
        {"the first segment, REST refused", &NoRest, 120000, 0, 40000, psSuccess, 0},
        {"a later segment, REST refused", &NoRest, 120000, 30000, 40000, psFailed,
         RangeIgnoredCode},
        {"a file that changed size", &Ftp, 100000, 30000, 40000, psFailed, ResourceChangedCode},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TqnResourceInfo Info;
        Info.SetSize(C.Planned);
        Info.SetAllowsRanges(true);
        Worker W(C.Server->Url("/pub/file.bin"));
        W.Threader->PassiveFTPMode = true;
        W.Segment(&Info, C.Pos, C.Count);
        ASSERT_EQ(W.Run(), C.Status) << W.Threader->LastError();
        if (C.Status == psSuccess) {
            // Its bytes, at their place, and none past its end.
            EXPECT_EQ(W.Stream.Size(), C.Pos + C.Count);
            EXPECT_TRUE(W.Bytes(C.Pos, C.Count) == MakeContent(C.Pos, C.Count));
        } else {
            EXPECT_EQ(W.Threader->LastErrorCode(), C.Error);
            EXPECT_EQ(W.Stream.Size(), 0);
        }
    }
}

TEST_F(DownloadThreaderTest, CertificatesCredentialsAndSchemes) {
    ScopedEnvironmentVariable Trust("SSL_CERT_FILE", Nginx->Certificates().CaFile());
    {
        Worker Strict(Nginx->Url(NginxServer::ExpiredHttps, "/files/data.bin"));
        EXPECT_EQ(Strict.Run(), psFailed);
        EXPECT_EQ(Strict.Threader->LastErrorCode(),
                  static_cast<int32_t>(ERROR_INTERNET_SEC_CERT_DATE_INVALID));
        Worker Relaxed(Nginx->Url(NginxServer::ExpiredHttps, "/files/data.bin"));
        Relaxed.Threader->CertificateFlags = {cfIgnoreDateInvalid};
        EXPECT_EQ(Relaxed.Run(), psSuccess) << Relaxed.Threader->LastError();
        EXPECT_EQ(Relaxed.Bytes(0, 300000), MakeContent(300000));
    }
    {
        ApacheServer Apache;
        const std::string Url = "http://" + std::string(ApacheServer::User) + ":wonder%20land@127.0.0.1:" +
                                std::to_string(Apache.Port()) + "/digest/index.html";
        Worker Digest(Url);
        EXPECT_EQ(Digest.Run(), psSuccess) << Digest.Threader->LastError();
        Worker Wrong("http://alice:wrong@127.0.0.1:" + std::to_string(Apache.Port()) +
                     "/digest/index.html");
        Wrong.Threader->TryCount = 1;
        EXPECT_EQ(Wrong.Run(), psFailed);
        EXPECT_EQ(Wrong.Threader->LastErrorCode(), 401);
        EXPECT_EQ(Wrong.Stream.Size(), 0);
    }
    {
        Worker File("file:///etc/hostname");
        EXPECT_EQ(File.Run(), psFailed);
        EXPECT_EQ(File.Threader->LastErrorCode(), UnsupportedSchemeCode);
    }
}

} // namespace
} // namespace qn::test
