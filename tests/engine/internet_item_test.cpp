// Items and controls against real servers on loopback: segments served in parallel, failed
// segments taken over, stop and resume, the start queue, the order of events, observers, and a
// resource that changes on the server.

#include "tests/engine/test_control.h"
#include "tests/engine/pump_messages.h"

#include "http/http_request.h"

#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/nginx_server.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace qn::test {
namespace {

using ::testing::ElementsAre;

// Every public event of a control, as text, in order.
struct EventLog {
    std::vector<std::string> Events;
    int MaxWorkers = 0;
    std::map<TqnInternetItem*, int> Completed;

    explicit EventLog(TestControl& C) {
        C.OnIsBusyChanged = [this](TqnCustomInternetControl* S) {
            Events.push_back(S->IsBusy() ? "busy" : "idle");
        };
        C.OnStatusChanged = [this](TqnMultiInternetControl*, TqnInternetItem*, TqnProcessStatus S) {
            static const char* Names[] = {"unknown", "success", "failed",
                                          "errors",  "process", "terminated"};
            Events.push_back(std::string("status ") + Names[S]);
        };
        C.OnUrlParsing = [this](TqnMultiInternetControl*, TqnInternetItem*, TqnUrlParser*) {
            Events.push_back("url");
        };
        C.OnGetResourceInfo = [this](TqnMultiInternetControl*, TqnInternetItem*, TqnResourceInfo*) {
            Events.push_back("info");
        };
        C.OnError = [this](TqnMultiInternetControl*, TqnInternetItem*, const std::string&,
                           int32_t Code) { Events.push_back("error " + std::to_string(Code)); };
        C.OnDataItemProceed = [this](TqnMultiInternetControl*, TqnInternetItem* Item,
                                     TqnResourceInfo*, TqnResourceStateItem*, const char*,
                                     int32_t) {
            MaxWorkers = std::max(MaxWorkers, Item->ThreaderCount());
            if (Events.empty() || Events.back() != "data") Events.push_back("data");
        };
        C.OnProcessCompleted = [this](TqnMultiInternetControl*, TqnInternetItem* Item) {
            Events.push_back("completed");
            ++Completed[Item];
        };
    }
    size_t Find(const std::string& Event) const {
        return static_cast<size_t>(std::find(Events.begin(), Events.end(), Event) - Events.begin());
    }
};

// An observer that adds up what it is told.
struct CountingNotifier : TqnControlNotifier {
    using TqnControlNotifier::TqnControlNotifier;
    int StateChanges = 0;
    std::vector<TqnProcessStatus> Statuses;
    int64_t Bytes = 0;
    std::vector<TqnInternetItem*> Deleted;
    bool ControlGone = false;

    void DoResourceStateChanged(TqnInternetItem*) override { ++StateChanges; }
    void DoStatusChanged(TqnInternetItem*, TqnProcessStatus S) override { Statuses.push_back(S); }
    void DoDataItemProceed(TqnInternetItem*, TqnResourceInfo*, TqnResourceStateItem*, const char*,
                           int32_t Size) override {
        Bytes += Size;
    }
    void DoItemDeleted(TqnInternetItem* Item) override { Deleted.push_back(Item); }
    void DoControlDestroyed() override { ControlGone = true; }
};

// The first byte of every Range the fault server was asked for on paths with Needle.
std::vector<int64_t> RangeStarts(const FaultServer& Faults, const std::string& Needle) {
    std::vector<int64_t> Starts;
    for (const std::string& Head : Faults.RequestHeaders()) {
        if (Head.find(Needle) == std::string::npos) continue;
        const size_t At = Head.find("\nRange: bytes=");
        if (At != std::string::npos) Starts.push_back(std::stoll(Head.substr(At + 14)));
    }
    return Starts;
}

void QuickRetries(TestControl& C) {
    C.SetTimeOut(5000);
    C.SetReconnectAfter(50);
}

class InternetItemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Nginx = std::make_unique<NginxServer>(256 * 1024);
        Nginx->AddFile("/files/one.bin", 1000000);
    }
    static void TearDownTestSuite() { Nginx.reset(); }
    static std::unique_ptr<NginxServer> Nginx;
};
std::unique_ptr<NginxServer> InternetItemTest::Nginx;

TEST_F(InternetItemTest, SegmentsAreServedInParallelAndEndByteIdentical) {
    TestControl Control;
    EventLog Log(Control);
    CountingNotifier Notifier(&Control);
    TestItem* Item = Control.Add(Nginx->Url(NginxServer::Http, "/slow/files/one.bin"));
    Item->SetThreadCount(4);
    Item->Start(false); // returns once the run has ended

    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_FALSE(Item->IsBusy());
    EXPECT_FALSE(Control.IsBusy());
    EXPECT_EQ(Item->Bytes(), MakeContent(1000000));
    ASSERT_EQ(Item->ResourceState()->Count(), 4);
    for (int I = 0; I < 4; ++I) {
        EXPECT_EQ(Item->ResourceState()->Items(I)->Status(), psSuccess);
        EXPECT_EQ(Item->ResourceState()->Items(I)->BytesProceed(),
                  Item->ResourceState()->Items(I)->ResourceSize());
    }
    EXPECT_EQ(Log.MaxWorkers, 4); // at 256 KiB/s per connection they overlap
    EXPECT_EQ(Item->ResourceInfo()->Size(), 1000000);
    EXPECT_FALSE(Item->HttpResponseHeader()->Text().empty());

    // The order of events: busy, running, the URL, the information, the data, the end.
    const auto& E = Log.Events;
    ASSERT_GE(E.size(), 7u);
    EXPECT_EQ(E[0], "busy");
    EXPECT_EQ(E[1], "status process");
    EXPECT_LT(Log.Find("url"), Log.Find("info"));
    EXPECT_LT(Log.Find("info"), Log.Find("data"));
    EXPECT_THAT(std::vector<std::string>(E.end() - 3, E.end()),
                ElementsAre("status success", "idle", "completed"));
    EXPECT_EQ(Log.Find("error"), E.size());

    // Observers hear the same, after the public events.
    EXPECT_EQ(Notifier.Bytes, 1000000);
    EXPECT_GT(Notifier.StateChanges, 4);
    EXPECT_EQ(Notifier.Statuses.back(), psSuccess);
}

TEST_F(InternetItemTest, AFailedSegmentIsTakenOverByAWorkerThatFinished) {
    FaultServer Faults;
    TestControl Control;
    QuickRetries(Control);
    Control.SetTryCount(1);
    EventLog Log(Control);
    // The information and then one segment's request are cut after 1000 bytes; the others go
    // slowly enough to end after it.
    const std::string Path = "/reset/1000/3000000?faults=2&rate=3000000";
    TestItem* Item = Control.Add(Faults.Url(Path));
    Item->SetThreadCount(3);
    Item->Start(false);

    EXPECT_EQ(Item->Bytes(), MakeContent(3000000));
    EXPECT_EQ(Item->Errors()->Count(), 1) << Item->Errors()->Text();
    for (int I = 0; I < 3; ++I) EXPECT_EQ(Item->ResourceState()->Items(I)->Status(), psSuccess);
    // The segment went on at its first missing byte rather than from its start.
    std::set<int64_t> SegmentStarts;
    for (int I = 0; I < 3; ++I) SegmentStarts.insert(Item->ResourceState()->Items(I)->ResourcePos());
    const std::vector<int64_t> Starts = RangeStarts(Faults, "/reset/");
    ASSERT_EQ(Starts.size(), 4u);
    EXPECT_EQ(std::count_if(Starts.begin(), Starts.end(),
                            [&](int64_t S) { return SegmentStarts.count(S - 1000); }),
              1);
    EXPECT_EQ(Log.Completed[Item], 1);
}

TEST_F(InternetItemTest, StopSticksAndStartResumesEachSegmentAtItsFirstMissingByte) {
    FaultServer Faults;
    TestControl Control;
    QuickRetries(Control);
    Control.SetTryCount(1);
    EventLog Log(Control);
    const std::string Path = "/reset/1000/2000000?faults=2&rate=1000000";
    TestItem* Item = Control.Add(Faults.Url(Path));
    Item->SetThreadCount(4);
    // Stop as soon as a segment has failed: the others are still running and must not hand
    // the failed segment to anyone once they end.
    Control.OnError = [&](TqnMultiInternetControl*, TqnInternetItem* I, const std::string&,
                          int32_t) { I->Stop(); };
    Item->Start(false);
    EXPECT_EQ(Item->Status(), psTerminated);
    EXPECT_TRUE(Item->StopRequested());
    std::vector<int64_t> Stored;
    int64_t Total = 0;
    for (int I = 0; I < 4; ++I) {
        Stored.push_back(Item->ResourceState()->Items(I)->BytesProceed());
        Total += Stored.back();
    }
    EXPECT_LT(Total, 2000000);

    Control.OnError = nullptr;
    // A request sent just before the stop may reach the server a little later.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int Before = Faults.RequestCount();
    // The information and at most the four segments: nobody took the failed one over.
    EXPECT_LE(Before, 5);
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_FALSE(Item->StopRequested());
    EXPECT_EQ(Item->Bytes(), MakeContent(2000000));
    // Each unfinished segment asked for the rest of itself, and only for that.
    std::vector<int64_t> Expected;
    for (int I = 0; I < 4; ++I) {
        const TqnResourceStateItem* S = Item->ResourceState()->Items(I);
        if (Stored[static_cast<size_t>(I)] < S->ResourceSize())
            Expected.push_back(S->ResourcePos() + Stored[static_cast<size_t>(I)]);
    }
    std::vector<int64_t> Asked = RangeStarts(Faults, "/reset/");
    Asked.erase(Asked.begin(), Asked.begin() + (Before - 1)); // the first run's (less its info)
    std::sort(Asked.begin(), Asked.end());
    EXPECT_EQ(Asked, Expected);
}

TEST_F(InternetItemTest, TheQueueLetsMaxStartedItemsRunAndStartsTheRestInOrder) {
    FaultServer Faults;
    TestControl Control;
    QuickRetries(Control);
    Control.SetMaxStartedItems(2);
    EventLog Log(Control);
    // Items in the order they began: each finished run starts the next queued one at once.
    std::vector<int> StartOrder;
    int MostStarted = 0;
    auto NoteStarts = [&] {
        MostStarted = std::max(MostStarted, Control.StartedCount());
        for (int I = 0; I < Control.GetItemCount(); ++I)
            if (Control.Items(I)->IsBusy() &&
                std::find(StartOrder.begin(), StartOrder.end(), I) == StartOrder.end())
                StartOrder.push_back(I);
    };
    Control.OnProcessCompleted = [&](TqnMultiInternetControl*, TqnInternetItem* Item) {
        ++Log.Completed[Item];
        NoteStarts();
    };
    for (int I = 0; I < 6; ++I) Control.Add(Faults.Url("/size/300000?rate=3000000"))->SetThreadCount(2);

    Control.Start(nullptr, true);
    NoteStarts();
    EXPECT_EQ(Control.StartedCount(), 2);
    EXPECT_EQ(Control.QueueCount(), 4);
    // A second press queues nothing twice, and a running item refuses.
    Control.Start(Control.Items(3), true);
    EXPECT_EQ(Control.QueueCount(), 4);
    EXPECT_THROW(Control.Start(Control.Items(0), true), EqnInternetError);
    // A queued item that is stopped never starts.
    Control.Stop(Control.Items(5));
    EXPECT_EQ(Control.QueueCount(), 3);

    ASSERT_TRUE(PumpUntil([&] { return !Control.IsBusy(); }));
    EXPECT_EQ(MostStarted, 2);
    EXPECT_EQ(StartOrder, (std::vector<int>{0, 1, 2, 3, 4}));
    for (int I = 0; I < 5; ++I) {
        EXPECT_EQ(Control.Items(I)->Status(), psSuccess);
        EXPECT_EQ(Control.Items(I)->Bytes(), MakeContent(300000));
        EXPECT_EQ(Log.Completed[Control.Items(I)], 1);
    }
    EXPECT_EQ(Control.Items(5)->Status(), psUnknown);
    EXPECT_EQ(Control.StartedCount(), 0);
    EXPECT_EQ(std::count(Log.Events.begin(), Log.Events.end(), "busy"), 1);
    EXPECT_EQ(std::count(Log.Events.begin(), Log.Events.end(), "idle"), 1);
}

TEST_F(InternetItemTest, StartPressedTwiceUnderOneSlotRunsTheItemOnce) {
    FaultServer Faults;
    TestControl Control;
    QuickRetries(Control);
    Control.SetMaxStartedItems(1);
    EventLog Log(Control);
    TestItem* First = Control.Add(Faults.Url("/size/200000?rate=2000000"));
    TestItem* Second = Control.Add(Faults.Url("/size/100000"));
    First->Start(true);
    Second->Start(true);
    Second->Start(true);
    EXPECT_EQ(Control.QueueCount(), 1);
    ASSERT_TRUE(PumpUntil([&] { return !Control.IsBusy() && Control.QueueCount() == 0; }));
    EXPECT_EQ(Log.Completed[First], 1);
    EXPECT_EQ(Log.Completed[Second], 1);
    EXPECT_EQ(Second->Bytes(), MakeContent(100000));
    EXPECT_EQ(Control.StartedCount(), 0);
    EXPECT_EQ(std::count(Log.Events.begin(), Log.Events.end(), "idle"), 1);
}

TEST_F(InternetItemTest, AResourceThatChangedBetweenRunsStartsOverFromZero) {
    FaultServer Faults;
    TestControl Control;
    QuickRetries(Control);
    TestItem* Item = Control.Add(Faults.Url("/versioned/1000000?rate=2000000"));
    Item->SetThreadCount(4);
    int Chunks = 0;
    Control.OnDataItemProceed = [&](TqnMultiInternetControl*, TqnInternetItem* I, TqnResourceInfo*,
                                    TqnResourceStateItem*, const char*, int32_t) {
        if (++Chunks == 8) I->Stop();
    };
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psTerminated);
    ASSERT_GT(Item->ResourceState()->BytesProceed(), 0);

    // Resuming would stitch the new version's bytes to the old one's.
    Faults.SetVersion(1);
    Control.OnDataItemProceed = nullptr;
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_EQ(Item->Bytes(), FaultServer::VersionContent(0, 1000000, 1));
}

TEST_F(InternetItemTest, AResourceThatChangesDuringARunStartsOverOnce) {
    FaultServer Faults;
    TestControl Control;
    QuickRetries(Control);
    EventLog Log(Control);
    TestItem* Item = Control.Add(Faults.Url("/versioned/600000"));
    Item->SetThreadCount(3);
    // The resource changes right after its information was read: every segment's answer is of
    // another version than the plan.
    int Infos = 0;
    Control.OnGetResourceInfo = [&](TqnMultiInternetControl*, TqnInternetItem*, TqnResourceInfo*) {
        if (++Infos == 1) Faults.SetVersion(2);
    };
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_EQ(Item->Bytes(), FaultServer::VersionContent(0, 600000, 2));
    EXPECT_EQ(Infos, 2);
    EXPECT_GE(Item->Errors()->Count(), 1);
    EXPECT_EQ(Log.Completed[Item], 1);
    EXPECT_EQ(std::count(Log.Events.begin(), Log.Events.end(), "idle"), 1);

    // It starts over only once a run: a resource that keeps changing fails.
    Infos = 0;
    Control.OnGetResourceInfo = [&](TqnMultiInternetControl*, TqnInternetItem*, TqnResourceInfo*) {
        Faults.SetVersion(3 + Infos++);
    };
    TestItem* Again = Control.Add(Faults.Url("/versioned/600000"));
    Again->SetThreadCount(3);
    Again->Start(false);
    EXPECT_EQ(Again->Status(), psFailed);
    EXPECT_EQ(Infos, 2);
}

TEST_F(InternetItemTest, TwoItemsShareTheControlsConnection) {
    TqnInternetConnection Connection;
    TestControl Control;
    Control.SetConnection(&Connection);
    TestItem* A = Control.Add(Nginx->Url(NginxServer::Http, "/slow/files/one.bin"));
    TestItem* B = Control.Add(Nginx->Url(NginxServer::Http, "/files/one.bin"));
    A->SetThreadCount(3);
    B->SetThreadCount(3);
    A->Start(true);
    B->Start(true);
    // Changing an idle item leaves the shared connection alone while the other runs on it.
    ASSERT_TRUE(PumpUntil([&] { return !B->IsBusy(); }));
    B->SetLocalFile("/tmp/elsewhere");
    ASSERT_TRUE(PumpUntil([&] { return !Control.IsBusy(); }));
    EXPECT_EQ(A->Status(), psSuccess) << A->Errors()->Text();
    EXPECT_EQ(B->Status(), psSuccess) << B->Errors()->Text();
    EXPECT_EQ(A->Bytes(), MakeContent(1000000));
    EXPECT_EQ(B->Bytes(), MakeContent(1000000));

    // The connection that goes first takes the control's reference with it, even while items
    // run on it: they are stopped first.
    auto Doomed = std::make_unique<TqnInternetConnection>();
    Control.SetConnection(Doomed.get());
    A->Start(true);
    ASSERT_TRUE(PumpUntil([&] { return A->ResourceState()->BytesProceed() > 0; }));
    Doomed.reset();
    EXPECT_EQ(Control.Connection(), nullptr);
    EXPECT_FALSE(A->IsBusy());
    EXPECT_EQ(A->Status(), psTerminated);
}

TEST_F(InternetItemTest, DeletingARunningItemStopsItAndTellsObservers) {
    auto Control = std::make_unique<TestControl>();
    CountingNotifier Notifier(Control.get());
    std::vector<TqnInternetItem*> Created, Deleted;
    Control->OnItemCreated = [&](TqnMultiInternetControl*, TqnInternetItem* I) {
        Created.push_back(I);
    };
    Control->OnItemDeleted = [&](TqnMultiInternetControl*, TqnInternetItem* I) {
        Deleted.push_back(I);
    };
    TestItem* Item = Control->Add(Nginx->Url(NginxServer::Http, "/slow/files/one.bin"));
    EXPECT_THAT(Created, ElementsAre(Item));
    Item->SetThreadCount(2);
    Item->Start(true);
    ASSERT_TRUE(PumpUntil([&] { return Item->ResourceState()->BytesProceed() > 0; }));
    Control->Delete(0);
    EXPECT_THAT(Deleted, ElementsAre(Item));
    EXPECT_THAT(Notifier.Deleted, ElementsAre(Item));
    EXPECT_FALSE(Control->IsBusy());
    // A control that goes before its observer leaves it observing nothing.
    Control->Add(Nginx->Url(NginxServer::Http, "/files/one.bin"))->Start(true);
    Control.reset();
    EXPECT_TRUE(Notifier.ControlGone);
    EXPECT_EQ(Notifier.Control(), nullptr);
}

TEST_F(InternetItemTest, SettingsOfItemsAndTheirEdits) {
    TestControl Control;
    std::vector<TqnInternetItem*> Changes;
    Control.OnChanged = [&](TqnMultiInternetControl*, TqnInternetItem* I) { Changes.push_back(I); };
    TestItem* Item = Control.Add();
    EXPECT_EQ(Item->ThreadCount(), 1);
    for (int Value : {0, 11, -1}) Item->SetThreadCount(Value);
    EXPECT_EQ(Item->ThreadCount(), 1);
    Item->SetThreadCount(10);
    EXPECT_EQ(Item->ThreadCount(), 10);

    // Credentials of a URL are kept as they are meant, not as the URL escapes them.
    Item->SetURL("ftp://bob%40home:p%25ss%3Aw@127.0.0.1/f");
    EXPECT_EQ(Item->UserName(), "bob@home");
    EXPECT_EQ(Item->Password(), "p%ss:w");
    Item->SetURL("ftp://127.0.0.1/f");
    EXPECT_EQ(Item->UserName(), "");
    EXPECT_EQ(Item->Password(), "");
    EXPECT_FALSE(Changes.empty());

    Control.SetTimeOut(0);
    Control.SetTimeOut(-1);
    Control.SetMinResourceSize(-1);
    Control.SetDefaultChar('\t');
    Control.SetMaxStartedItems(-3);
    EXPECT_EQ(Control.TimeOut(), 5000);
    EXPECT_EQ(Control.MinResourceSize(), 0);
    EXPECT_EQ(static_cast<unsigned char>(Control.DefaultChar()), 128);
    EXPECT_EQ(Control.MaxStartedItems(), 5);

    // A request component that goes leaves no item pointing at it.
    auto Request = std::make_unique<TqnHttpRequest>();
    Item->SetHttpRequest(Request.get());
    Control.Add()->SetHttpRequest(Request.get());
    Request.reset();
    EXPECT_EQ(Item->HttpRequest(), nullptr);
    EXPECT_EQ(Control.Items(1)->HttpRequest(), nullptr);

    Control.SetMinResourceSize(10);
    Control.SetMaxResourceSize(100);
    EXPECT_FALSE(Item->IsSizeInRange(9));
    EXPECT_TRUE(Item->IsSizeInRange(10));
    EXPECT_TRUE(Item->IsSizeInRange(100));
    EXPECT_FALSE(Item->IsSizeInRange(101));
}

TEST_F(InternetItemTest, ARunningItemRefusesANewResourceAndAChangeDropsAnIdlePlan) {
    FaultServer Faults;
    TestControl Control;
    QuickRetries(Control);
    TestItem* Item = Control.Add(Faults.Url("/size/1000000?rate=1000000"));
    Item->SetThreadCount(2);
    Item->Start(true);
    ASSERT_TRUE(PumpUntil([&] { return Item->ResourceState()->BytesProceed() > 0; }));
    EXPECT_THROW(Item->SetURL(Faults.Url("/size/5")), EqnInternetError);
    EXPECT_THROW(Item->SetLocalFile("/tmp/x"), EqnInternetError);
    EXPECT_THROW(Item->SetPort(8080), EqnInternetError);
    Item->Stop();
    Item->WaitForThreaders();
    EXPECT_EQ(Item->URL(), Faults.Url("/size/1000000?rate=1000000"));
    EXPECT_EQ(Item->ResourceState()->Count(), 2);
    Item->SetLocalFile("/tmp/elsewhere");
    EXPECT_EQ(Item->ResourceState()->Count(), 0);
    EXPECT_EQ(Item->ResourceInfo(), nullptr);
}

TEST_F(InternetItemTest, AnItemsPortReplacesTheUrlsOne) {
    FaultServer Faults;
    TestControl Control;
    TestItem* Item = Control.Add("http://127.0.0.1/size/5000");
    Item->SetPort(Faults.Port());
    Item->Start(false);
    EXPECT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_EQ(Item->Bytes(), MakeContent(5000));
}

TEST_F(InternetItemTest, ResourceInformationOnItsOwn) {
    TestControl Control;
    QuickRetries(Control);
    std::vector<int64_t> Sizes;
    Control.OnGetResourceInfo = [&](TqnMultiInternetControl*, TqnInternetItem*,
                                    TqnResourceInfo* Info) {
        Sizes.push_back(Info ? Info->Size() : -1);
    };
    TestItem* Item = Control.Add(Nginx->Url(NginxServer::Http, "/files/one.bin"));
    EXPECT_EQ(Item->GetResourceInfo(true), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !Item->IsBusy(); }));
    EXPECT_THAT(Sizes, ElementsAre(1000000));
    EXPECT_EQ(Item->Memory().Size(), 0); // nothing fetched but the information
    // Known information comes at once, and again by the event, without a request.
    TqnResourceInfo* Info = Item->GetResourceInfo(false);
    ASSERT_NE(Info, nullptr);
    EXPECT_EQ(Info->Size(), 1000000);
    EXPECT_THAT(Sizes, ElementsAre(1000000, 1000000));
}

} // namespace
} // namespace qn::test
