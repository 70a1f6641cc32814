// The bar that follows a control, against items fetching from a server on loopback: which item
// it shows, what it shows once that item or the control goes, and that nothing it touches has
// been freed (the test build runs under AddressSanitizer).

#include "tests/engine/test_control.h"
#include "tests/engine/pump_messages.h"
#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "ui/progress_bar_dc.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace qn;
using namespace qn::test;

namespace {

// What the bar draws of State, built apart from any paint of the bar.
TqnBitmap Drawn(TqnProgressBar& Bar, TqnResourceStateList* State) {
    TqnBitmap Picture(Bar.Width(), Bar.Height());
    TqnCanvas Canvas(Picture);
    Bar.DrawProgress(State, Canvas, Bar.ClientRect());
    return Picture;
}

bool Running(TqnInternetItem* Item) {
    return Item->IsBusy() && Item->ResourceState()->BytesProceed() > 0;
}

// A bar on a window that paints it whenever asked, with the plain scheme (no desktop look is
// installed), so every pixel is the bar's own.
struct ShownBar {
    PaintingParent Parent;
    std::unique_ptr<TqnProgressBarDC> Bar = std::make_unique<TqnProgressBarDC>();
    ShownBar() {
        Bar->SetBounds(0, 0, 102, 22);
        Bar->SetParent(&Parent);
    }
    ~ShownBar() {
        if (Bar) Bar->SetParent(nullptr);
    }
    std::string Shows(TqnResourceStateList* State) {
        return FirstDifference(Parent.Picture, Drawn(*Bar, State));
    }
};

// A control whose users are told it goes before any of its own parts do.
struct EarlyNoticeControl : TestControl {
    ~EarlyNoticeControl() override { NotifyDestruction(); }
};

class ProgressBarDC : public ::testing::Test {
protected:
    FaultServer Server;
};

} // namespace

TEST_F(ProgressBarDC, FollowsWhicheverOfTwoRunningItemsChangedLast) {
    TestControl Control;
    ShownBar Shown;
    TqnProgressBarDC& Bar = *Shown.Bar;
    Bar.SetInternetControl(&Control);
    ASSERT_NE(Bar.Notifier(), nullptr);
    EXPECT_EQ(Bar.Notifier()->Control(), &Control);
    // Bound, before any item changed: frame and background only.
    EXPECT_EQ(Bar.ResourceState(), nullptr);
    EXPECT_EQ(Shown.Shows(nullptr), "");

    TestItem* A = Control.Add(Server.Url("/size/300000?rate=600000"));
    TestItem* B = Control.Add(Server.Url("/size/300000?rate=600000"));
    A->SetThreadCount(2);
    B->SetThreadCount(2);
    std::vector<TqnInternetItem*> Shows;
    int WrongPictures = 0;
    Bar.OnChanged = [&](TqnProgressBar*) {
        TqnInternetItem* Current = Bar.Notifier()->CurrentItem();
        if (Shows.empty() || Shows.back() != Current) Shows.push_back(Current);
        if (Bar.ResourceState() != Current->ResourceState() ||
            !Shown.Shows(Current->ResourceState()).empty())
            ++WrongPictures;
    };
    A->Start(true);
    B->Start(true);
    Control.WaitWhileBusy();
    EXPECT_EQ(A->Status(), psSuccess);
    EXPECT_EQ(B->Status(), psSuccess);
    EXPECT_EQ(WrongPictures, 0);
    // The bar went back and forth between the two.
    EXPECT_GE(Shows.size(), 3u);
    for (TqnInternetItem* Item : Shows) EXPECT_TRUE(Item == A || Item == B);
}

TEST_F(ProgressBarDC, DeletingTheCurrentItemOrAllItemsLeavesFrameAndBackground) {
    TestControl Control;
    ShownBar Shown;
    TqnProgressBarDC& Bar = *Shown.Bar;
    Bar.SetInternetControl(&Control);
    const std::string Slow = "/size/2000000?rate=1000000";

    TestItem* A = Control.Add(Server.Url(Slow));
    A->SetThreadCount(2);
    A->Start(true);
    // Far enough for its bars to show.
    ASSERT_TRUE(PumpUntil([&] {
        return Running(A) && A->ResourceState()->BytesProceed() > 100000 &&
               Bar.Notifier()->CurrentItem() == A;
    }));
    ASSERT_NE(Shown.Shows(nullptr), "");
    Control.Delete(0);
    EXPECT_EQ(Bar.Notifier()->CurrentItem(), nullptr);
    EXPECT_EQ(Bar.ResourceState(), nullptr);
    EXPECT_EQ(Shown.Shows(nullptr), "");

    // Every item at once, the current one among them.
    TestItem* B = Control.Add(Server.Url(Slow));
    TestItem* C = Control.Add(Server.Url(Slow));
    B->Start(true);
    C->Start(true);
    ASSERT_TRUE(PumpUntil([&] { return Running(B) && Running(C); }));
    ASSERT_NE(Bar.Notifier()->CurrentItem(), nullptr);
    Control.Clear();
    EXPECT_EQ(Bar.Notifier()->CurrentItem(), nullptr);
    EXPECT_EQ(Shown.Shows(nullptr), "");

    // The next item that changes is followed again.
    TestItem* D = Control.Add(Server.Url("/size/20000"));
    D->Start(true);
    Control.WaitWhileBusy();
    EXPECT_EQ(Bar.Notifier()->CurrentItem(), D);
    EXPECT_EQ(Shown.Shows(D->ResourceState()), "");
}

TEST_F(ProgressBarDC, DestroyingTheBoundControlWhileItsItemsRunUnbindsTheBar) {
    // The control tells its observers before its parts go, or, as usual, after its items and
    // its own destructor's work are done.
    for (bool EarlyNotice : {false, true}) {
        SCOPED_TRACE(EarlyNotice ? "early notice" : "usual order");
        ShownBar Shown;
        TqnProgressBarDC& Bar = *Shown.Bar;
        TqnResourceStateList* Own = Bar.ResourceState();
        Fill(*Own, 1000, {{0, 500, 500, psSuccess}, {500, 500, 100, psFailed}});
        std::unique_ptr<TestControl> Control =
            EarlyNotice ? std::make_unique<EarlyNoticeControl>() : std::make_unique<TestControl>();
        Bar.SetInternetControl(Control.get());
        TestItem* A = Control->Add(Server.Url("/size/2000000?rate=1000000"));
        TestItem* B = Control->Add(Server.Url("/size/2000000?rate=1000000"));
        A->SetThreadCount(3);
        A->Start(true);
        B->Start(true);
        ASSERT_TRUE(PumpUntil([&] { return Running(A) && Running(B); }));

        // Told first, the bar lets go at once and does not watch the items stop.
        int ChangesWhileGoing = 0;
        Bar.OnChanged = [&](TqnProgressBar*) { ++ChangesWhileGoing; };
        Control.reset();
        Bar.OnChanged = nullptr;
        if (EarlyNotice) {
            EXPECT_EQ(ChangesWhileGoing, 0);
        }
        EXPECT_EQ(Bar.InternetControl(), nullptr);
        EXPECT_EQ(Bar.Notifier(), nullptr);
        EXPECT_EQ(Bar.ResourceState(), Own);
        EXPECT_EQ(Shown.Shows(Own), "");
        // Its own list drives it again.
        Own->SetBytesProceed(Own->Items(1), 500);
        EXPECT_EQ(Shown.Shows(Own), "");
    }
}

TEST_F(ProgressBarDC, RebindsAndGoesBeforeItsControl) {
    auto First = std::make_unique<TestControl>();
    TestControl Second;
    ShownBar Shown;
    TqnProgressBarDC& Bar = *Shown.Bar;
    int Changes = 0;
    Bar.OnChanged = [&](TqnProgressBar*) { ++Changes; };
    Bar.SetInternetControl(First.get());
    TqnProgressBarDCNotifier* Notifier = Bar.Notifier();
    Bar.SetInternetControl(First.get());
    EXPECT_EQ(Bar.Notifier(), Notifier);

    Bar.SetInternetControl(&Second);
    EXPECT_EQ(Bar.Notifier()->Control(), &Second);
    // The first control no longer reaches the bar, not even as it goes.
    First->Add(Server.Url("/size/20000"))->Start(true);
    First->WaitWhileBusy();
    First.reset();
    EXPECT_EQ(Changes, 0);
    EXPECT_EQ(Bar.InternetControl(), &Second);

    TestItem* Item = Second.Add(Server.Url("/size/1000000?rate=1000000"));
    Item->SetThreadCount(2);
    Item->Start(true);
    ASSERT_TRUE(PumpUntil([&] { return Running(Item) && Bar.Notifier()->CurrentItem() == Item; }));
    EXPECT_GT(Changes, 0);
    // The bar goes while the item runs; the item goes on without it.
    Shown.Bar->SetParent(nullptr);
    Shown.Bar.reset();
    Second.WaitWhileBusy();
    EXPECT_EQ(Item->Status(), psSuccess);
    EXPECT_EQ(Item->Bytes(), MakeContent(1000000));
}

TEST_F(ProgressBarDC, AnInvisibleBarDoesNotPaintButDrawsIntoAnyCanvas) {
    TestControl Control;
    ShownBar Shown;
    TqnProgressBarDC& Bar = *Shown.Bar;
    Bar.SetVisible(false);
    Bar.SetInternetControl(&Control);
    int Changes = 0, PartsDrawn = 0;
    Bar.OnChanged = [&](TqnProgressBar*) { ++Changes; };
    Bar.OnCustomDraw = [&](TqnProgressBar*, TqnProgressBarItemType, TqnCanvas&, TqnRect&, TColor,
                           bool&) { ++PartsDrawn; };
    TestItem* Item = Control.Add(Server.Url("/size/100000?rate=400000"));
    Item->SetThreadCount(2);
    Item->Start(true);
    ASSERT_TRUE(PumpUntil([&] { return Running(Item); }));
    Item->Stop();
    Control.WaitWhileBusy();
    EXPECT_GT(Changes, 0);
    EXPECT_EQ(PartsDrawn, 0);

    // The list's cells are drawn with it all the same, as a plain bar would draw them.
    ASSERT_EQ(Bar.ResourceState(), Item->ResourceState());
    Bar.OnCustomDraw = nullptr;
    TqnProgressBar Plain;
    Plain.SetBounds(0, 0, Bar.Width(), Bar.Height());
    const TqnBitmap Cell = Drawn(Bar, Bar.ResourceState());
    EXPECT_EQ(FirstDifference(Cell, Drawn(Plain, Item->ResourceState())), "");
    EXPECT_NE(FirstDifference(Cell, Drawn(Plain, nullptr)), "");
}
