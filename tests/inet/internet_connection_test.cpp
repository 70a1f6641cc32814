#include "inet/internet_actions.h"
#include "inet/internet_connection.h"
#include "inet/internet_error.h"
#include "platform/last_error.h"
#include "platform/message_queue.h"
#include "tests/inet/dispatching_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace qn;
using qn::test::OnWorker;

namespace {

// How many threads this process runs now.
int ThreadCount() {
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line))
        if (Line.rfind("Threads:", 0) == 0) return std::stoi(Line.substr(8));
    return -1;
}

// A joined thread can still be counted for a moment while the system takes it down.
bool ThreadCountBecomes(int Expected) {
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadCount() != Expected) {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// An action whose call needs no server: it records where it ran and then succeeds, fails with a
// chosen code, throws, or holds the worker for a while whatever happens to its session.
class TestAction : public TqnInternetAction {
public:
    enum Outcome { Succeed, Fail, Throw, Hold };

    TestAction(TqnInternetConnection* Connection, Outcome What = Succeed,
               HINTERNET Session = nullptr)
        : TqnInternetAction(Connection, Session), FWhat(What) {}

    void Execute() override {
        static thread_local int RunsOnThisThread = 0;
        RunOnThread = ++RunsOnThisThread;
        RanOn = std::this_thread::get_id();
        switch (FWhat) {
        case Succeed:
            break;
        case Fail:
            SetLastError(ERROR_INTERNET_CANNOT_CONNECT);
            TqnInternetAction::Execute();
            break;
        case Throw:
            throw std::runtime_error("escaped from the call");
        case Hold:
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Returned = true;
            break;
        }
    }

    int RunOnThread = 0; // the how-many-th call on the thread that ran it
    std::thread::id RanOn;
    std::atomic<bool> Returned{false};

private:
    Outcome FWhat;
};

} // namespace

TEST(InternetConnection, FindsTheFirstActionOfAClassOrOfItsDescendants) {
    TqnInternetConnection Connection;
    auto* Send = new TqnHttpSendRequestAction(&Connection, nullptr, nullptr, "");
    auto* Connect =
        new TqnConnectAction(&Connection, nullptr, "host", 80, "", "", INTERNET_SERVICE_HTTP, 0);
    auto* Open =
        new TqnInternetOpenAction(&Connection, "agent", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    EXPECT_EQ(Connection.ActionCount(), 3);
    EXPECT_EQ(Connection.FindAction<TqnInternetAction>(), Send);
    EXPECT_EQ(Connection.FindAction<TqnInternetResourceAction>(), Connect);
    EXPECT_EQ(Connection.FindAction<TqnInternetOpenAction>(), Open);
    EXPECT_EQ(Connection.FindAction<TqnFtpOpenFileAction>(), nullptr);
    // An action destroyed by its maker leaves the list.
    delete Connect;
    EXPECT_EQ(Connection.ActionCount(), 2);
    EXPECT_EQ(Connection.FindAction<TqnInternetResourceAction>(), Open);
    EXPECT_EQ(Connection.FindAction<TqnConnectAction>(), nullptr);
}

TEST(InternetConnection, CloseDestroysTheActionsAndFindsNothingOnlyWhileDestroying) {
    struct Seen {
        TqnInternetAction* Removed;
        TqnInternetAction* FoundMeanwhile;
    };
    std::vector<Seen> Log;
    auto Connection = std::make_unique<TqnInternetConnection>();
    Connection->OnActionRemoved = [&](TqnInternetConnection* Sender, TqnInternetAction* Action) {
        Log.push_back({Action, Sender->FindAction<TqnInternetAction>()});
    };
    auto* First = new TestAction(Connection.get());
    auto* Second = new TestAction(Connection.get());
    Connection->Close();
    // The latest goes first; while closing, the other one is still found.
    ASSERT_EQ(Log.size(), 2u);
    EXPECT_EQ(Log[0].Removed, Second);
    EXPECT_EQ(Log[0].FoundMeanwhile, First);
    EXPECT_EQ(Log[1].Removed, First);
    EXPECT_EQ(Connection->ActionCount(), 0);

    Log.clear();
    auto* Third = new TestAction(Connection.get());
    new TestAction(Connection.get());
    Connection.reset();
    ASSERT_EQ(Log.size(), 2u);
    EXPECT_EQ(Log[1].Removed, Third);
    EXPECT_EQ(Log[0].FoundMeanwhile, nullptr); // being destroyed: nothing is found
}

TEST(InternetConnection, ReportsTheCallsOutcome) {
    struct Case {
        const char* Name;
        TestAction::Outcome What;
        int32_t Code;
    };
    const Case Cases[] = {
        {"success", TestAction::Succeed, 0},
        {"failure", TestAction::Fail, static_cast<int32_t>(ERROR_INTERNET_CANNOT_CONNECT)},
        // Swallowed on the worker: the action holds no error, so it reports success.
        {"exception", TestAction::Throw, 0},
    };
    TqnInternetConnection Connection;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto* Action = new TestAction(&Connection, C.What);
        EXPECT_EQ(Action->Fire(INFINITE, true), C.Code == 0);
        EXPECT_EQ(Action->ErrorCode(), C.Code);
        EXPECT_NE(Action->RanOn, std::this_thread::get_id());
        if (C.Code == 0) {
            EXPECT_EQ(Action->ErrorText(), "");
            EXPECT_TRUE(Action->Fire(1000));
        } else {
            EXPECT_EQ(Action->ErrorText(), EqnInternetError::GetErrorText(C.Code));
            try {
                Action->Fire(1000);
                ADD_FAILURE() << "no exception";
            } catch (const EqnTimeoutInternetError&) {
                ADD_FAILURE() << "reported as a time-out";
            } catch (const EqnInternetError& E) {
                EXPECT_EQ(E.ErrorCode(), C.Code);
                EXPECT_EQ(E.Message(), Action->ErrorText());
            }
        }
        EXPECT_EQ(Connection.CurrentAction(), nullptr);
    }
}

TEST(InternetConnection, ActionWithoutConnectionRunsOnTheCallingThread) {
    TestAction Action(nullptr, TestAction::Fail);
    EXPECT_FALSE(Action.Fire(100, true));
    EXPECT_EQ(Action.RanOn, std::this_thread::get_id());
    EXPECT_EQ(Action.ErrorCode(), static_cast<int32_t>(ERROR_INTERNET_CANNOT_CONNECT));
}

TEST(InternetConnection, WorkerThreadComesWithTheFirstFireAndGoesWithClose) {
    // Settled first: a worker of an earlier test may still be going away.
    int Before = ThreadCount();
    for (int Same = 0; Same < 5;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int Now = ThreadCount();
        Same = Now == Before ? Same + 1 : 0;
        Before = Now;
    }
    ASSERT_GT(Before, 0);
    TqnInternetConnection Connection;
    Connection.Close(); // never fired: nothing to end
    EXPECT_EQ(ThreadCount(), Before);

    auto* First = new TestAction(&Connection);
    First->Fire(INFINITE);
    First->Fire(INFINITE);
    EXPECT_EQ(First->RunOnThread, 2); // one worker for both calls
    EXPECT_EQ(ThreadCount(), Before + 1);
    Connection.Close();
    EXPECT_TRUE(ThreadCountBecomes(Before)) << ThreadCount();
    EXPECT_EQ(Connection.ActionCount(), 0); // Close destroyed First

    // The next fire starts a new worker, which has run nothing before.
    auto* Second = new TestAction(&Connection);
    Second->Fire(INFINITE);
    EXPECT_EQ(Second->RunOnThread, 1);
    EXPECT_EQ(ThreadCount(), Before + 1);
}

TEST(InternetConnection, TimeOutRaisesOnlyAfterTheCallReturnedAndClosesTheSession) {
    size_t Handles = InternetOpenHandleCount();
    TqnInternetConnection Connection;
    auto* Session =
        new TqnInternetOpenAction(&Connection, "qn test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    ASSERT_TRUE(Session->Fire(INFINITE));
    ASSERT_NE(Session->ResourceHandle(), nullptr);
    EXPECT_EQ(InternetOpenHandleCount(), Handles + 1);

    auto* Held = new TestAction(&Connection, TestAction::Hold, Session->ResourceHandle());
    auto Start = std::chrono::steady_clock::now();
    try {
        Held->Fire(100, true); // no-raise does not hide a time-out
        ADD_FAILURE() << "no time-out";
    } catch (const EqnTimeoutInternetError& E) {
        EXPECT_TRUE(Held->Returned.load());
        EXPECT_EQ(E.ErrorCode(), 258);
        EXPECT_EQ(E.Message(), "Request timeout");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(100));
    EXPECT_EQ(Held->SessionHandle(), nullptr);
    // The session action forgot the handle the abort closed, instead of closing it again.
    EXPECT_EQ(Session->ResourceHandle(), nullptr);
    EXPECT_EQ(InternetOpenHandleCount(), Handles);
    EXPECT_EQ(Connection.CurrentAction(), nullptr);

    // The worker goes on serving.
    auto* After = new TestAction(&Connection);
    EXPECT_TRUE(After->Fire(1000));
}

TEST(InternetConnection, AbortOfTheSessionActionClosesNothing) {
    size_t Handles = InternetOpenHandleCount();
    TqnInternetConnection Connection;
    auto* Session =
        new TqnInternetOpenAction(&Connection, "qn test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    ASSERT_TRUE(Session->Fire(INFINITE));
    EXPECT_EQ(Session->SessionHandle(), nullptr);
    HINTERNET Handle = Session->ResourceHandle();
    Session->Abort();
    EXPECT_EQ(Session->ResourceHandle(), Handle);
    EXPECT_EQ(InternetOpenHandleCount(), Handles + 1);

    // A pending cancel meets the session action: it is aborted, which closes nothing, and its
    // call completes as a success.
    Connection.Abort();
    auto* Second =
        new TqnInternetOpenAction(&Connection, "qn test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    EXPECT_TRUE(Second->Fire(INFINITE));
    EXPECT_NE(Second->ResourceHandle(), nullptr);
    EXPECT_EQ(InternetOpenHandleCount(), Handles + 2);
    Connection.Close();
    EXPECT_EQ(InternetOpenHandleCount(), Handles);
}

TEST(InternetConnection, EventsRunInOrderOnTheCreatingThread) {
    struct Entry {
        std::string Name;
        TqnInternetAction* Action;
        std::thread::id Thread;
    };
    std::vector<Entry> Log;
    TqnInternetConnection Connection;
    auto Record = [&](const char* Name) {
        return [&Log, Name](TqnInternetConnection* Sender, TqnInternetAction* Action) {
            EXPECT_NE(Sender, nullptr);
            Log.push_back({Name, Action, std::this_thread::get_id()});
        };
    };
    Connection.OnActionAdded = Record("added");
    Connection.OnBeforeFireAction = Record("before");
    Connection.OnAfterFireAction = Record("after");
    Connection.OnActionRemoved = Record("removed");

    TqnInternetAction* Made = nullptr;
    OnWorker([&] {
        auto Ok = std::make_unique<TestAction>(&Connection);
        Made = Ok.get();
        Ok->Fire(5000);
        // A failed call finished normally too; a timed-out one did not.
        TestAction Failing(&Connection, TestAction::Fail);
        Failing.Fire(5000, true);
        TestAction Held(&Connection, TestAction::Hold);
        EXPECT_THROW(Held.Fire(10), EqnTimeoutInternetError);
    });
    std::vector<std::string> Names;
    for (const Entry& E : Log) {
        Names.push_back(E.Name);
        EXPECT_EQ(E.Thread, std::this_thread::get_id()) << E.Name;
    }
    EXPECT_EQ(Names,
              (std::vector<std::string>{"added", "before", "after", "added", "before", "after",
                                        "added", "before", "removed", "removed", "removed"}));
    for (size_t I = 0; I < 3; ++I) EXPECT_EQ(Log[I].Action, Made);
    EXPECT_EQ(Log.back().Action, Made);
}

TEST(InternetConnection, FailingHandlersReachTheCallerAndLeaveTheConnectionUsable) {
    TqnInternetConnection Connection;
    Connection.OnActionAdded = [](TqnInternetConnection*, TqnInternetAction*) {
        throw std::runtime_error("refused");
    };
    // The action whose announcement failed is not left registered.
    EXPECT_THROW({ TestAction Refused(&Connection); }, std::runtime_error);
    EXPECT_EQ(Connection.ActionCount(), 0);
    Connection.OnActionAdded = nullptr;

    Connection.OnBeforeFireAction = [](TqnInternetConnection*, TqnInternetAction*) {
        throw std::runtime_error("not now");
    };
    auto* Action = new TestAction(&Connection);
    OnWorker([&] { EXPECT_THROW(Action->Fire(5000), std::runtime_error); });
    EXPECT_EQ(Action->RunOnThread, 0); // never handed to the worker
    EXPECT_EQ(Connection.CurrentAction(), nullptr);
    Connection.OnBeforeFireAction = nullptr;
    EXPECT_TRUE(Action->Fire(5000));
    EXPECT_EQ(Action->RunOnThread, 1);
}

TEST(InternetConnection, CloseWaitsForTheFireInProgress) {
    TqnInternetConnection Connection;
    TqnEvent Started(true);
    Connection.OnBeforeFireAction = [&](TqnInternetConnection*, TqnInternetAction*) {
        Started.SetEvent();
    };
    auto* Held = new TestAction(&Connection, TestAction::Hold);
    std::atomic<bool>* Returned = &Held->Returned;
    std::atomic<bool> ReturnedAtRemoval{false};
    Connection.OnActionRemoved = [&](TqnInternetConnection*, TqnInternetAction*) {
        ReturnedAtRemoval = Returned->load();
    };
    // The firing thread touches nothing of the action once FireAction is back.
    std::thread Worker([&] { Connection.FireAction(Held, INFINITE); });
    ASSERT_TRUE(TqnMessageQueue::ForCurrentThread()->WaitDispatching(Started, 10'000));
    Connection.Close();
    EXPECT_TRUE(ReturnedAtRemoval.load());
    EXPECT_EQ(Connection.ActionCount(), 0);
    Worker.join();
}

TEST(InternetConnection, FireOnTheCreatingThreadLetsTheOtherFiresEventsRunMeanwhile) {
    TqnInternetConnection Connection;
    TqnEvent Started(true);
    std::vector<std::string> Log;
    Connection.OnBeforeFireAction = [&](TqnInternetConnection*, TqnInternetAction*) {
        Log.push_back("before");
        Started.SetEvent();
    };
    Connection.OnAfterFireAction = [&](TqnInternetConnection*, TqnInternetAction*) {
        Log.push_back("after");
    };
    auto* Held = new TestAction(&Connection, TestAction::Hold);
    auto* Here = new TestAction(&Connection);
    std::thread Worker([&] { Held->Fire(INFINITE); });
    ASSERT_TRUE(TqnMessageQueue::ForCurrentThread()->WaitDispatching(Started, 10'000));
    // Waits for the other fire, whose closing event needs this thread.
    EXPECT_TRUE(Here->Fire(INFINITE));
    Worker.join();
    EXPECT_TRUE(Held->Returned.load());
    EXPECT_EQ(Log, (std::vector<std::string>{"before", "after", "before", "after"}));
}

TEST(InternetConnection, OnTheCallingThreadTimeOutAndCancelCloseTheSessionWithoutAThread) {
    int Before = ThreadCount();
    TqnInternetConnection Connection;
    Connection.SetFireOnCallingThread(true);
    int AfterFires = 0;
    Connection.OnAfterFireAction = [&](TqnInternetConnection*, TqnInternetAction*) {
        ++AfterFires;
    };
    auto NewSession = [&] {
        auto* Session = new TqnInternetOpenAction(&Connection, "qn test", INTERNET_OPEN_TYPE_DIRECT,
                                                  "", "", 0);
        EXPECT_TRUE(Session->Fire(INFINITE));
        return Session->ResourceHandle();
    };

    // A time-out: raised once the call has returned, its session closed.
    auto* Held = new TestAction(&Connection, TestAction::Hold, NewSession());
    EXPECT_THROW(Held->Fire(100, true), EqnTimeoutInternetError);
    EXPECT_TRUE(Held->Returned.load());
    EXPECT_EQ(Held->RanOn, std::this_thread::get_id());
    EXPECT_EQ(Held->SessionHandle(), nullptr);
    EXPECT_EQ(AfterFires, 1); // the session's fire only

    // A cancel during the call closes its session; the call ends as it ends, without a time-out.
    auto* Cancelled = new TestAction(&Connection, TestAction::Hold, NewSession());
    std::thread Canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Connection.Abort();
    });
    EXPECT_TRUE(Cancelled->Fire(INFINITE, true));
    Canceller.join();
    EXPECT_EQ(Cancelled->SessionHandle(), nullptr);
    EXPECT_EQ(AfterFires, 2);

    // A cancel while no call runs ends the next one; after Close there is nothing to cancel.
    auto* Next = new TestAction(&Connection, TestAction::Succeed, NewSession());
    Connection.Abort();
    Next->Fire(INFINITE, true);
    EXPECT_EQ(Next->SessionHandle(), nullptr);
    EXPECT_EQ(AfterFires, 3);
    Connection.Close();
    Connection.Abort();
    auto* AfterClose = new TestAction(&Connection, TestAction::Succeed, NewSession());
    EXPECT_TRUE(AfterClose->Fire(1000));
    EXPECT_NE(AfterClose->SessionHandle(), nullptr);
    // At most the time-outs' watch, which all such connections share; no thread of its own.
    EXPECT_LE(ThreadCount(), Before + 1);
}
