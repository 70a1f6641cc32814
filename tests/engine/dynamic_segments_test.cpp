// Dynamic segments: a worker that has finished takes the upper half of the largest part still to
// fetch, and no byte is ever fetched and written by two workers.

#include "engine/multi_downloader.h"

#include "util/file_names.h"

#include "tests/engine/download_checks.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/ftp_server.h"
#include "tests/servers/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <vector>

namespace qn::test {
namespace {

struct Piece {
    int64_t Pos, Size, Stored;
};

// The plan as it ended, in the order of the bytes.
std::vector<Piece> PlanOf(TqnInternetItem* Item) {
    std::vector<Piece> Plan;
    for (int I = 0; I < Item->ResourceState()->Count(); ++I) {
        const TqnResourceStateItem* S = Item->ResourceState()->Items(I);
        Plan.push_back({S->ResourcePos(), S->ResourceSize(), S->BytesProceed()});
    }
    std::sort(Plan.begin(), Plan.end(), [](const Piece& A, const Piece& B) { return A.Pos < B.Pos; });
    return Plan;
}

struct Outcome {
    TqnDownLoadItem* Item;
    int64_t Reported = 0; // the sizes of every chunk the workers stored
};

class DynamicSegmentsTest : public ::testing::Test {
protected:
    // A download of Size bytes in four segments whose first is slow: its range begins before
    // byte 1, and it goes at Rate bytes per second.
    Outcome Download(bool Dynamic, int64_t Size, int Rate, int FastRate = 0) {
        return DownloadFrom(Faults.Url("/size/" + std::to_string(Size) +
                                       "?rate=" + std::to_string(Rate) + "&slow-below=1" +
                                       (FastRate ? "&fast-rate=" + std::to_string(FastRate) : "")),
                            Dynamic);
    }
    Outcome DownloadFrom(const std::string& Url, bool Dynamic) {
        Control.SetLocalFolder(Folder.Path());
        Control.SetDynamicSegments(Dynamic);
        Control.SetMinSegmentSize(32 * 1024);
        Control.SetReconnectAfter(50);
        Outcome R{Control.DownLoadList()->Add()};
        Control.OnDataItemProceed = [&R](TqnMultiInternetControl*, TqnInternetItem*,
                                         TqnResourceInfo*, TqnResourceStateItem*, const char*,
                                         int32_t Size) { R.Reported += Size; };
        R.Item->SetURL(Url);
        R.Item->SetLocalFile(Folder / "file.bin");
        R.Item->SetThreadCount(4);
        R.Item->Start(false);
        return R;
    }

    FaultServer Faults;
    TempFolder Folder{"qn-dynamic"};
    TqnZovazAzidEdadaz Control;
};

TEST_F(DynamicSegmentsTest, FinishedWorkersSplitTheSlowSegmentAndNoByteIsWrittenTwice) {
    // Alone, the slow segment would take four seconds.
    const int64_t Size = 2 << 20;
    Outcome R = Download(true, Size, 128 * 1024);
    ASSERT_EQ(R.Item->Status(), psSuccess) << R.Item->Errors()->Text();
    EXPECT_TRUE(HoldsContent(R.Item->LocalFile(), static_cast<uint64_t>(Size)));
    // Each byte was stored by exactly one worker: the chunks add up to the resource.
    EXPECT_EQ(R.Reported, Size);

    const std::vector<Piece> Plan = PlanOf(R.Item);
    EXPECT_GT(Plan.size(), 4u) << "no segment was split";
    int64_t Next = 0;
    for (const Piece& P : Plan) {
        EXPECT_EQ(P.Pos, Next) << "the segments overlap or leave a gap";
        EXPECT_GT(P.Size, 0);
        EXPECT_EQ(P.Stored, P.Size);
        Next = P.Pos + P.Size;
    }
    EXPECT_EQ(Next, Size);
    // The slow worker asked for its whole quarter but stopped at its cut: the first segment
    // ends well before it.
    EXPECT_LT(Plan.front().Size, Size / 8);
}

TEST_F(DynamicSegmentsTest, ASlowTailTooSmallToSplitGoesToAFasterWorker) {
    // The first quarter at 16 KiB/s, the others at 512 KiB/s: once splits would leave less than
    // the 32 KiB a split must, the slow worker's rest is taken over by a worker that finished,
    // and the slow one stops where it stands.
    const int64_t Size = 1 << 20;
    Outcome R = Download(true, Size, 16 * 1024, 512 * 1024);
    ASSERT_EQ(R.Item->Status(), psSuccess) << R.Item->Errors()->Text();
    EXPECT_TRUE(HoldsContent(R.Item->LocalFile(), static_cast<uint64_t>(Size)));
    EXPECT_EQ(R.Reported, Size) << "a byte was stored twice, or not at all";
    const std::vector<Piece> Plan = PlanOf(R.Item);
    int64_t Next = 0;
    for (const Piece& P : Plan) {
        EXPECT_EQ(P.Pos, Next) << "the segments overlap or leave a gap";
        EXPECT_EQ(P.Stored, P.Size);
        Next = P.Pos + P.Size;
    }
    EXPECT_EQ(Next, Size);
    // Splitting alone leaves the slow worker at least 32 KiB of its own at the end.
    EXPECT_LT(Plan.front().Size, 32 * 1024);
}

TEST_F(DynamicSegmentsTest, WithoutThemThePlanKeepsItsSegments) {
    const int64_t Size = 1 << 20;
    Outcome R = Download(false, Size, 1024 * 1024);
    ASSERT_EQ(R.Item->Status(), psSuccess) << R.Item->Errors()->Text();
    EXPECT_TRUE(HoldsContent(R.Item->LocalFile(), static_cast<uint64_t>(Size)));
    EXPECT_EQ(PlanOf(R.Item).size(), 4u);
    EXPECT_EQ(R.Reported, Size);
}

// What pyftpdlib sent for each transfer, by the byte it started at (REST, else 0), in the order
// the transfers ended.
std::vector<std::pair<int64_t, int64_t>> FtpTransfers(const std::string& Log) {
    static const std::regex Line(R"((\S+)-\[[^\]]*\] (<- REST (\d+)|RETR .* bytes=(\d+)))");
    std::map<std::string, int64_t> StartOf; // by session: where its next transfer starts
    std::vector<std::pair<int64_t, int64_t>> Sent;
    for (auto It = std::sregex_iterator(Log.begin(), Log.end(), Line); It != std::sregex_iterator();
         ++It) {
        const std::string Session = (*It)[1];
        if ((*It)[3].matched) {
            StartOf[Session] = std::stoll((*It)[3]);
        } else {
            Sent.emplace_back(StartOf[Session], std::stoll((*It)[4]));
            StartOf[Session] = 0;
        }
    }
    return Sent;
}

TEST_F(DynamicSegmentsTest, OverFtpACutTransferStopsAtItsCutAndNoByteIsWrittenTwice) {
    // A transfer from byte 0 goes at 128 KiB/s, the others at full speed: the first quarter
    // alone would take four seconds.
    const int64_t Size = 2 << 20;
    FtpServer Ftp(FtpServer::SlowFromStart, 128 * 1024);
    Ftp.AddFile("/data.bin", Size);
    Outcome R = DownloadFrom(Ftp.Url("/data.bin"), true);
    ASSERT_EQ(R.Item->Status(), psSuccess) << R.Item->Errors()->Text();
    EXPECT_TRUE(HoldsContent(R.Item->LocalFile(), static_cast<uint64_t>(Size)));
    EXPECT_EQ(R.Reported, Size) << "a byte was stored twice, or not at all";
    const std::vector<Piece> Plan = PlanOf(R.Item);
    EXPECT_GT(Plan.size(), 4u) << "no segment was split";
    int64_t Next = 0;
    std::set<int64_t> Starts;
    for (const Piece& P : Plan) {
        EXPECT_EQ(P.Pos, Next) << "the segments overlap or leave a gap";
        EXPECT_EQ(P.Stored, P.Size);
        Next = P.Pos + P.Size;
        Starts.insert(P.Pos);
    }
    EXPECT_EQ(Next, Size);
    EXPECT_LT(Plan.front().Size, Size / 8);
    // Each piece was a transfer of its own from its first byte, and the cut one was ended at
    // the server too: it sent far less than the quarter it was started for.
    const auto Sent = FtpTransfers(Ftp.Log());
    std::set<int64_t> Started;
    for (const auto& [Start, Bytes] : Sent) {
        Started.insert(Start);
        if (Start == 0) EXPECT_LT(Bytes, Size / 8) << Ftp.Log();
    }
    EXPECT_EQ(Started, Starts) << Ftp.Log();
}

TEST_F(DynamicSegmentsTest, ASegmentTooSmallToHalveIsNotSplit) {
    // Four segments of 48 KiB: a half would be smaller than the 32 KiB a split must leave.
    const int64_t Size = 4 * 48 * 1024;
    Outcome R = Download(true, Size, 64 * 1024);
    ASSERT_EQ(R.Item->Status(), psSuccess) << R.Item->Errors()->Text();
    EXPECT_TRUE(HoldsContent(R.Item->LocalFile(), static_cast<uint64_t>(Size)));
    EXPECT_EQ(PlanOf(R.Item).size(), 4u);
}

} // namespace
} // namespace qn::test
