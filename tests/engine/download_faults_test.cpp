// Downloads proved against faults: randomized runs against the fault server, stops at random
// moments, and a load of many items at once. Every run ends with a file identical to the source,
// or with a failure and no file — and never a byte in the partial file that is not the source's.
// Each test prints its seed; QN_FAULT_SEED repeats a run, QN_FAULT_RUNS makes a longer soak.

#include "engine/multi_downloader.h"
#include "engine/resume_file.h"

#include "tests/servers/content.h"
#include "tests/engine/pump_messages.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"
#include "util/file_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace qn::test {
namespace {

uint32_t Seed() {
    const char* Given = std::getenv("QN_FAULT_SEED");
    return Given ? static_cast<uint32_t>(std::strtoul(Given, nullptr, 10))
                 : static_cast<uint32_t>(std::random_device{}());
}

int Runs(int Default) {
    const char* Given = std::getenv("QN_FAULT_RUNS");
    return Given ? std::atoi(Given) : Default;
}

// Where Bytes differs from Source, other than at bytes never written (zero); -1 when nowhere.
// Exact demands every byte.
int64_t FirstForeign(const std::string& Bytes, const std::string& Source, bool Exact) {
    for (size_t I = 0; I < Bytes.size(); ++I)
        if (I >= Source.size() || (Bytes[I] != Source[I] && (Exact || Bytes[I] != 0)))
            return static_cast<int64_t>(I);
    return -1;
}

// The same against the source of Version.
int64_t FirstForeignByte(const std::string& Bytes, int Version, bool Exact) {
    return FirstForeign(Bytes, FaultServer::VersionContent(0, Bytes.size(), Version), Exact);
}

int CountEntries(const std::string& Folder) {
    int Count = 0;
    if (DIR* Dir = opendir(Folder.c_str())) {
        while (readdir(Dir)) ++Count;
        closedir(Dir);
    }
    return Count;
}

int MappingsOf(const std::string& Folder) {
    std::ifstream Maps("/proc/self/maps");
    int Count = 0;
    for (std::string Line; std::getline(Maps, Line);)
        if (Line.find(Folder) != std::string::npos) ++Count;
    return Count;
}

// Where a byte that the resume file claims is stored differs from Source; -1 when nowhere.
int64_t FirstFalseClaim(const TqnResumePlan& Plan, const std::string& Bytes,
                        const std::string& Source) {
    for (const TqnResumePlan::Segment& Part : Plan.Segments) {
        if (Part.Pos + Part.Stored > static_cast<int64_t>(Bytes.size())) return Part.Pos;
        for (int64_t I = Part.Pos; I < Part.Pos + Part.Stored; ++I)
            if (I >= static_cast<int64_t>(Source.size()) ||
                Bytes[static_cast<size_t>(I)] != Source[static_cast<size_t>(I)])
                return I;
    }
    return -1;
}

// The source a download of Size content bytes stores, coded or not.
std::string SourceOf(uint64_t Size, bool Coded) {
    return Coded ? FaultServer::CodedContent(Size) : FaultServer::VersionContent(0, Size, 0);
}

// Stops an item once it has stored a number of bytes, from the coalesced progress reports (no
// handler of every chunk, so the workers store as the client hands the bytes over).
struct StopperAt : TqnControlNotifier {
    using TqnControlNotifier::TqnControlNotifier;
    int64_t StopAfter = -1;
    void DoResourceStateChanged(TqnInternetItem* Item) override {
        if (StopAfter >= 0 && Item->IsBusy() &&
            Item->ResourceState()->BytesProceed() >= StopAfter)
            Item->Stop();
    }
};

void Configure(TqnZovazAzidEdadaz& Control, const std::string& Folder) {
    Control.SetLocalFolder(Folder);
    Control.SetTryCount(3);
    Control.SetReconnectAfter(20);
    Control.SetTimeOut(1000);
}

TEST(DownloadFaultsTest, RandomFaultsEndInAnIdenticalFileOrAFailure) {
    const uint32_t TheSeed = Seed();
    std::printf("fault matrix seed %u (QN_FAULT_SEED=%u repeats it)\n", TheSeed, TheSeed);
    std::mt19937 Random(TheSeed);
    FaultServer Faults;
    TempFolder Folder("qn-fault-matrix");
    TqnZovazAzidEdadaz Control;
    Configure(Control, Folder.Path());

    int Identical = 0, Failed = 0, Injected = 0, CodedIdentical = 0;
    const int Total = Runs(200);
    for (int Run = 0; Run < Total; ++Run) {
        const uint64_t Size = 20000 + Random() % 280000;
        const uint64_t Cut = Random() % Size;
        const int Faulty = 1 + static_cast<int>(Random() % 3);
        const std::string Tail = std::to_string(Cut) + "/" + std::to_string(Size) +
                                 "?faults=" + std::to_string(Faulty);
        const std::string Kinds[] = {
            "/reset/" + Tail,
            "/close/" + Tail, // a length that lies: fewer bytes than announced
            "/size/" + std::to_string(Size),
            "/ignore-ranges/" + std::to_string(Size),
            "/wrong-range/" + std::to_string(Size),
            "/status/503",
            "/no-length/" + std::to_string(Size),
            "/versioned/" + std::to_string(Size),
            "/stall-body/" + std::to_string(Cut) + "/" + std::to_string(Size) + "?faults=1",
        };
        // Stalls cost a time-out each: they are the rarest.
        const size_t Kind = Random() % 40 == 0 ? 8 : Random() % 8;
        // A third of the runs of the kinds that can get a gzip-coded body, which is stored as
        // it comes and decoded from its first byte on as far as it is stored.
        const bool Coded = (Kind <= 2 || Kind == 8) && Random() % 3 == 0;
        std::string Path = Kinds[Kind];
        if (Coded) Path += Path.find('?') == std::string::npos ? "?coded=1" : "&coded=1";
        Injected += Kind != 2 && Kind != 6 && Kind != 7;
        SCOPED_TRACE("seed " + std::to_string(TheSeed) + " run " + std::to_string(Run) + " " + Path);

        // A resource that changes on the server while it is fetched.
        int Version = 0;
        const bool Changing = Kind == 7 && Random() % 2;
        if (Kind == 7) Faults.SetVersion(0);
        // Only a run that changes the resource hears of every chunk; the others store the bytes
        // as the client hands them over.
        Control.OnDataItemProceed = nullptr;
        if (Changing)
            Control.OnDataItemProceed = [&](TqnMultiInternetControl*, TqnInternetItem*,
                                            TqnResourceInfo*, TqnResourceStateItem*, const char*,
                                            int32_t) {
                if (Version == 0) Faults.SetVersion(Version = 1 + Run % 200);
            };

        // Half the runs split segments as workers finish, and keep a resume file.
        const bool Dynamic = Random() % 2;
        Control.SetDynamicSegments(Dynamic);
        Control.SetMinSegmentSize(4096);
        Control.SetResumeFiles(Dynamic ? rfWrite : rfNone);

        TqnDownLoadItem* Item = Control.DownLoadList()->Add();
        Item->SetURL(Faults.Url(Path));
        Item->SetLocalFile(Folder / ("run" + std::to_string(Run)));
        Item->SetThreadCount(1 + static_cast<int>(Random() % 5));
        Item->Start(false);

        // A changing resource is whole in one version, the first or the new one.
        auto Foreign = [&](const std::string& Bytes, bool Exact) {
            const int64_t First = FirstForeignByte(Bytes, 0, Exact);
            return First == -1 || Version == 0 ? First : FirstForeignByte(Bytes, Version, Exact);
        };
        const std::string Final = Item->LocalFile();
        // A coded body is decoded as it comes; nothing of that outlives the run.
        EXPECT_FALSE(FileExists(Final + "~~"));
        if (Item->Status() == psSuccess || Item->Status() == psErrors) {
            ++Identical;
            CodedIdentical += Coded;
            const std::string Bytes = ReadWholeFile(Final);
            ASSERT_EQ(Bytes.size(), Size);
            ASSERT_EQ(Foreign(Bytes, true), -1);
            EXPECT_FALSE(FileExists(Final + "~"));
            EXPECT_FALSE(FileExists(ResumeFileName(Final)));
        } else {
            ++Failed;
            EXPECT_EQ(Item->Status(), psFailed) << Item->Errors()->Text();
            EXPECT_FALSE(FileExists(Final));
            EXPECT_GE(Item->Errors()->Count(), 1);
            const std::string Sibling = ReadWholeFile(Final + "~");
            ASSERT_EQ(Coded ? FirstForeign(Sibling, SourceOf(Size, true), false)
                            : Foreign(Sibling, false),
                      -1);
            // A resume file left behind claims only bytes of the source (a resource that
            // changed leaves none: its plan was dropped).
            if (auto Plan = ReadResumeFile(ResumeFileName(Final)); Plan && !Changing) {
                ASSERT_EQ(FirstFalseClaim(*Plan, Sibling, SourceOf(Size, Coded)), -1);
            }
        }
        Control.DownLoadList()->Delete(0);
        std::remove(Final.c_str());
        std::remove((Final + "~").c_str());
        std::remove(ResumeFileName(Final).c_str());
    }
    std::printf("fault matrix: %d runs, %d with faults injected, %d files identical (%d of them "
                "gzip-coded), %d failures reported\n",
                Total, Injected, Identical, CodedIdentical, Failed);
    EXPECT_GT(Identical, Total / 2);
}

TEST(DownloadFaultsTest, StopsAtRandomMomentsResumeToIdenticalFiles) {
    const uint32_t TheSeed = Seed();
    std::printf("stop and resume seed %u\n", TheSeed);
    std::mt19937 Random(TheSeed);
    FaultServer Faults;
    TempFolder Folder("qn-stop-resume");
    TqnZovazAzidEdadaz Control;
    Configure(Control, Folder.Path());
    Control.SetMinSegmentSize(4096);
    Control.SetResumeFiles(rfResume);
    StopperAt Stopper(&Control);
    const int Total = Runs(100);
    int FromFile = 0;
    for (int Run = 0; Run < Total; ++Run) {
        const uint64_t Size = 100000 + Random() % 400000;
        const int64_t StopAfter = static_cast<int64_t>(Random() % Size);
        // Every other run goes on as a new process would: from the resume file alone.
        const bool AsNewProcess = Run % 2;
        Control.SetDynamicSegments(Random() % 2);
        // Every third run's body is gzip-coded: its plan counts coded bytes, decoded as they come.
        const bool Coded = Random() % 3 == 0;
        const std::string Source = SourceOf(Size, Coded);
        SCOPED_TRACE("seed " + std::to_string(TheSeed) + " run " + std::to_string(Run) +
                     (Coded ? " coded" : ""));
        // Half the runs store the bytes as the client hands them over and hear of them a few
        // times a second: they go slower, so that a stop still lands before the end.
        const bool Coalesced = Random() % 2;
        const std::string Url = Faults.Url("/size/" + std::to_string(Size) +
                                           (Coalesced ? "?rate=400000" : "?rate=4000000") +
                                           (Coded ? "&coded=1" : ""));
        const std::string Local = Folder / ("stopped" + std::to_string(Run));
        const int Threads = 1 + static_cast<int>(Random() % 5);
        auto Add = [&] {
            TqnDownLoadItem* Item = Control.DownLoadList()->Add();
            Item->SetURL(Url);
            Item->SetLocalFile(Local);
            Item->SetThreadCount(Threads);
            return Item;
        };
        TqnDownLoadItem* Item = Add();
        Stopper.StopAfter = Coalesced ? StopAfter : -1;
        if (!Coalesced)
            Control.OnDataItemProceed = [&](TqnMultiInternetControl*, TqnInternetItem* I,
                                            TqnResourceInfo*, TqnResourceStateItem*, const char*,
                                            int32_t) {
                if (I->ResourceState()->BytesProceed() >= StopAfter) I->Stop();
            };
        Item->Start(false);
        Stopper.StopAfter = -1;
        Control.OnDataItemProceed = nullptr;
        if (Item->Status() != psSuccess) {
            ASSERT_EQ(Item->Status(), psTerminated) << Item->Errors()->Text();
            // What was decoded of a coded body goes with the stop; a resumed run decodes anew.
            EXPECT_FALSE(FileExists(Local + "~~"));
            const std::optional<TqnResumePlan> Plan = ReadResumeFile(ResumeFileName(Local));
            ASSERT_TRUE(Plan) << "segments " << Item->ResourceState()->Count() << ", stored "
                              << Item->ResourceState()->BytesProceed() << " of " << Size
                              << ", sibling " << FileExists(Local + "~") << ", stop after "
                              << StopAfter << ", errors " << Item->Errors()->Text() << [&] {
                                     std::string T;
                                     for (int I = 0; I < Item->ResourceState()->Count(); ++I) {
                                         auto* S = Item->ResourceState()->Items(I);
                                         T += " [" + std::to_string(S->ResourcePos()) + "+" +
                                              std::to_string(S->ResourceSize()) + ":" +
                                              std::to_string(S->BytesProceed()) + "]";
                                     }
                                     return T;
                                 }();
            ASSERT_EQ(FirstFalseClaim(*Plan, ReadWholeFile(Local + "~"), Source), -1);
            if (AsNewProcess) {
                Control.DownLoadList()->Delete(0);
                Item = Add();
                // Where the file says a segment goes on, a request for the rest must begin.
                std::string Expected;
                for (const TqnResumePlan::Segment& Part : Plan->Segments)
                    if (Part.Stored > 0 && Part.Stored < Part.Size)
                        Expected = "Range: bytes=" + std::to_string(Part.Pos + Part.Stored) + "-";
                const size_t Before = Faults.RequestHeaders().size();
                Item->Start(false);
                const std::vector<std::string> Requests = Faults.RequestHeaders();
                if (!Expected.empty()) {
                    ++FromFile;
                    EXPECT_TRUE(std::any_of(Requests.begin() + Before, Requests.end(),
                                            [&](const std::string& Head) {
                                                return Head.find(Expected) != std::string::npos;
                                            }))
                        << Expected;
                }
            } else {
                Item->Start(false);
            }
        }
        ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
        const std::string Bytes = ReadWholeFile(Item->LocalFile());
        ASSERT_EQ(Bytes.size(), Size);
        ASSERT_EQ(FirstForeignByte(Bytes, 0, true), -1);
        EXPECT_FALSE(FileExists(ResumeFileName(Local)));
        // However the segments were split, they cover the resource once, each byte stored once.
        TqnResumePlan Final;
        Final.Size = static_cast<int64_t>(Source.size());
        for (int I = 0; I < Item->ResourceState()->Count(); ++I) {
            const TqnResourceStateItem* S = Item->ResourceState()->Items(I);
            Final.Segments.push_back({S->ResourcePos(), S->ResourceSize(), S->BytesProceed()});
        }
        ASSERT_TRUE(Final.IsSound()) << Final.ToText();
        ASSERT_EQ(Item->ResourceState()->BytesProceed(), static_cast<int64_t>(Source.size()));
        std::remove(Item->LocalFile().c_str());
        Control.DownLoadList()->Delete(0);
    }
    std::printf("stop and resume: %d runs went on from a resume file\n", FromFile);
}

TEST(DownloadFaultsTest, ACodedDownloadDeletedWhileItIsDecodedLeavesNoDecodedFile) {
    FaultServer Faults;
    TempFolder Folder("qn-coded-deleted");
    TqnZovazAzidEdadaz Control;
    Configure(Control, Folder.Path());
    TqnDownLoadItem* Item = Control.DownLoadList()->Add();
    Item->SetURL(Faults.Url("/size/2000000?rate=400000&coded=1"));
    const std::string Local = Folder / "deleted";
    Item->SetLocalFile(Local);
    Item->SetThreadCount(3);
    Item->Start(true);
    // Decoded bytes stand beside the coded ones while the body still comes.
    auto Decoded = [&] {
        struct stat Info{};
        return ::stat((Local + "~~").c_str(), &Info) == 0 ? Info.st_size : 0;
    };
    ASSERT_TRUE(PumpUntil([&] { return Decoded() > 0; }));
    EXPECT_TRUE(Item->IsBusy());
    Control.DownLoadList()->Delete(0);
    EXPECT_FALSE(FileExists(Local + "~~"));
    EXPECT_FALSE(FileExists(Local));
}

TEST(DownloadFaultsTest, ManyItemsAtOnceLeaveNothingBehind) {
    NginxServer Nginx;
    const int Count = Runs(200);
    for (int I = 0; I < Count; ++I)
        Nginx.AddFile("/files/f" + std::to_string(I) + ".bin", 20000 + I * 997);
    TempFolder Folder("qn-load");
    const int FilesBefore = CountEntries("/proc/self/fd");
    const int ThreadsBefore = CountEntries("/proc/self/task");
    {
        TqnZovazAzidEdadaz Control;
        Configure(Control, Folder.Path());
        Control.SetMaxStartedItems(50);
        int MostStarted = 0;
        Control.OnStatusChanged = [&](TqnMultiInternetControl* C, TqnInternetItem*,
                                      TqnProcessStatus) {
            MostStarted = std::max(MostStarted, C->StartedCount());
        };
        for (int I = 0; I < Count; ++I)
            Control.DownLoadList()->Add()->SetURL(
                Nginx.Url(NginxServer::Http, "/files/f" + std::to_string(I) + ".bin"));
        Control.Start(nullptr, true);
        ASSERT_TRUE(PumpUntil([&] { return !Control.IsBusy(); }, 120));
        EXPECT_LE(MostStarted, 50);
        for (int I = 0; I < Count; ++I) {
            TqnDownLoadItem* Item = Control.DownLoadList()->Items(I);
            ASSERT_EQ(Item->Status(), psSuccess) << Item->URL() << Item->Errors()->Text();
            const std::string Bytes = ReadWholeFile(Item->LocalFile());
            ASSERT_EQ(Bytes, MakeContent(20000 + static_cast<uint64_t>(I) * 997)) << I;
        }
        EXPECT_EQ(MappingsOf(Folder.Path()), 0);
    }
    // Workers free themselves just after their last report: give them a moment to be gone.
    PumpUntil([&] { return CountEntries("/proc/self/task") <= ThreadsBefore; }, 10);
    EXPECT_LE(CountEntries("/proc/self/task"), ThreadsBefore);
    EXPECT_LE(CountEntries("/proc/self/fd"), FilesBefore);
}

} // namespace
} // namespace qn::test
