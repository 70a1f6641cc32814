#include "platform/stored_form.h"
#include "ui/progress_bar.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

using namespace qn;
using namespace qn::test;

namespace {

using Colors6 = TqnStatusColors::Values;
using States6 = TqnThemedStatusStates::Values;

std::set<std::string> Keys(const std::string& Text) {
    std::set<std::string> Names;
    const nlohmann::json Stored = nlohmann::json::parse(Text);
    for (auto& [Name, Value] : Stored.items()) Names.insert(Name);
    return Names;
}

// Counts the bar's change reports and checks that each comes after the repaint it asked for.
struct ChangeWatch {
    PaintingParent Parent;
    int Changes = 0;
    int PaintsBeforeLastChange = -1;
    explicit ChangeWatch(TqnProgressBar& Bar) {
        Bar.SetBounds(0, 0, 102, 22);
        Bar.SetParent(&Parent);
        Bar.OnChanged = [this, &Bar](TqnProgressBar* Sender) {
            EXPECT_EQ(Sender, &Bar);
            ++Changes;
            PaintsBeforeLastChange = Parent.Paints;
        };
        Parent.Paints = 0;
    }
    void Reset() { Changes = Parent.Paints = 0; }
};

} // namespace

TEST(ProgressBar, TakesTheDefaultSchemeWhenTheDesktopHasVisualStyles) {
    PartProvider Provider;
    ProviderScope Installed(&Provider);
    TqnProgressBar Bar;
    EXPECT_EQ(Bar.Width(), 150);
    EXPECT_EQ(Bar.Height(), PartProvider::ScrollArrow);
    EXPECT_EQ(Bar.Options(), (TqnDrawPaintOptions{dpDrawTotal, dpDrawItems}));
    EXPECT_EQ(Bar.Orientation(), doHorisontal);
    EXPECT_TRUE(Bar.UseWindowsThemes());
    EXPECT_EQ(Bar.DrawScheme(), dsWindowsTheme_1);
    EXPECT_EQ(Bar.Style(), ds3D);
    EXPECT_EQ(Bar.BorderStyle(), bsFrame);
    EXPECT_EQ(Bar.ProgressSplit(), 80);
    EXPECT_EQ(Bar.Colors()->BackGround(), clWindow);
    EXPECT_EQ(Bar.ThemedStyles()->Bar(), 11);
    EXPECT_EQ(Bar.ThemedStyles()->ItemStates()->All(), (States6{4, 1, 2, 3, 4, 4}));
    EXPECT_EQ(Bar.ThemedStyles()->TotalStates()->All(), (States6{1, 1, 2, 3, 1, 1}));
    EXPECT_EQ(Bar.ThemedStyles()->PulseOverlay(), 7);
}

TEST(ProgressBar, FallsBackToItsOwnColoursWithoutVisualStyles) {
    TqnProgressBar Bar;
    EXPECT_EQ(Bar.Height(), 17);
    EXPECT_FALSE(Bar.UseWindowsThemes());
    EXPECT_EQ(Bar.DrawScheme(), dsWindowsXP_1);
    // Themed schemes are out of reach; turning themes on is refused.
    Bar.SetDrawScheme(dsWindowsTheme_2);
    EXPECT_EQ(Bar.DrawScheme(), dsWindowsXP_1);
    Bar.SetUseWindowsThemes(true);
    EXPECT_FALSE(Bar.UseWindowsThemes());
    EXPECT_EQ(Bar.DrawScheme(), dsWindowsXP_1);
}

TEST(ProgressBar, EachSchemeSetsItsValues) {
    PartProvider Provider;
    ProviderScope Installed(&Provider);
    struct Row {
        TqnDrawScheme Scheme;
        TqnBorderStyle Border;
        int Split;
        bool Themes;
        TColor BackGround, Frame;
        Colors6 Items, Total;
        int Bar, BarState, Item, Total_, Pulse;
    };
    const Colors6 None{};
    const Row Rows[] = {
        {dsWindowsXP_1,
         bsFrame,
         25,
         false,
         0xFFFFFF,
         0xFF0000,
         {0xFF0000, 0xFF0000, 0x0000FF, 0x00FFFF, 0xFF0000, 0xFF0000},
         {0x008000, 0x008000, 0x0000FF, 0x00FFFF, 0x008000, 0x008000},
         0,
         0,
         0,
         0,
         0},
        {dsWindowsXP_2,
         bsFrame,
         25,
         false,
         0xF0FBFF,
         0xF0CAA6,
         {0xF0CAA6, 0xF0CAA6, 0xC0C0C0, 0xC0C0C0, 0xF0CAA6, 0xF0CAA6},
         {0xF0CAA6, 0xF0CAA6, 0xC0C0C0, 0xC0C0C0, 0xF0CAA6, 0xF0CAA6},
         0,
         0,
         0,
         0,
         0},
        {dsWindowsXP_3,
         bsFrame,
         25,
         false,
         0xE55500,
         0x298514,
         {0x298514, 0x298514, 0x170DD6, 0x0BC5F4, 0x298514, 0x298514},
         {0x296514, 0x296514, 0x170DD6, 0x0BC5F4, 0x296514, 0x296514},
         0,
         0,
         0,
         0,
         0},
        {dsWindowsTheme_1, bsFrame, 80, true, clWindow, 0, None, None, 11, 2, 5, 5, 7},
        {dsWindowsThemeVert_1, bsFrame, 80, true, clWindow, 0, None, None, 12, 2, 6, 6, 9},
        {dsWindowsTheme_2, bsFrame, 80, true, clWindow, 0, None, None, 11, 2, 3, 3, 7},
        {dsWindowsThemeVert_2, bsFrame, 80, true, clWindow, 0, None, None, 12, 2, 4, 4, 9},
        {dsWindowsThemeXP, bsNone, 80, true, clWindow, 0, None, None, 0, 0, 3, 3, 0},
        {dsWindowsThemeXPVert, bsNone, 80, true, clWindow, 0, None, None, 0, 0, 4, 4, 0},
    };
    TqnProgressBar Bar;
    for (const Row& R : Rows) {
        SCOPED_TRACE(DrawSchemeName(R.Scheme));
        Bar.SetStyle(dsFlat); // leaves the scheme for a custom one first
        Bar.SetDrawScheme(R.Scheme);
        EXPECT_EQ(Bar.DrawScheme(), R.Scheme);
        EXPECT_EQ(Bar.Style(), ds3D);
        EXPECT_EQ(Bar.BorderStyle(), R.Border);
        EXPECT_EQ(Bar.ProgressSplit(), R.Split);
        EXPECT_EQ(Bar.UseWindowsThemes(), R.Themes);
        EXPECT_EQ(Bar.Colors()->BackGround(), R.BackGround);
        EXPECT_EQ(Bar.Colors()->Frame(), R.Frame);
        EXPECT_EQ(Bar.Colors()->ItemColors()->All(), R.Items);
        EXPECT_EQ(Bar.Colors()->TotalColors()->All(), R.Total);
        EXPECT_EQ(Bar.ThemedStyles()->Bar(), R.Bar);
        EXPECT_EQ(Bar.ThemedStyles()->BarState(), R.BarState);
        EXPECT_EQ(Bar.ThemedStyles()->Item(), R.Item);
        EXPECT_EQ(Bar.ThemedStyles()->Total(), R.Total_);
        EXPECT_EQ(Bar.ThemedStyles()->MoveOverlay(), 0);
        EXPECT_EQ(Bar.ThemedStyles()->PulseOverlay(), R.Pulse);
    }
}

TEST(ProgressBar, TouchingOneStyleValueMakesTheSchemeCustomUntilASchemeIsChosen) {
    TqnProgressBar Bar;
    ChangeWatch Watch(Bar);
    ASSERT_EQ(Bar.DrawScheme(), dsWindowsXP_1);

    Bar.Colors()->ItemColors()->SetStatusFailed(0x112233);
    EXPECT_EQ(Bar.DrawScheme(), dsCustom);
    EXPECT_EQ(Bar.Colors()->ItemColors()->StatusFailed(), 0x112233u);
    EXPECT_EQ(Bar.Colors()->BackGround(), 0xFFFFFFu); // the rest is kept
    EXPECT_EQ(Watch.Changes, 1);
    EXPECT_EQ(Watch.PaintsBeforeLastChange, 1); // repainted before it was reported

    Bar.SetDrawScheme(dsCustom); // not a scheme to apply
    EXPECT_EQ(Bar.Colors()->ItemColors()->StatusFailed(), 0x112233u);
    Bar.SetDrawScheme(dsWindowsXP_1);
    EXPECT_EQ(Bar.DrawScheme(), dsWindowsXP_1);
    EXPECT_EQ(Bar.Colors()->ItemColors()->StatusFailed(), 0x0000FFu);

    // Every way of touching a value, each reported once after one repaint.
    struct Touch {
        const char* Name;
        std::function<void()> Run;
    };
    TqnDrawColors OtherColors;
    TqnThemedDrawStyles OtherStyles;
    OtherStyles.SetBar(1);
    const Touch Touches[] = {
        {"Style", [&] { Bar.SetStyle(dsFlat); }},
        {"BorderStyle", [&] { Bar.SetBorderStyle(bsNone); }},
        {"ProgressSplit", [&] { Bar.SetProgressSplit(0); }},
        {"BackGround", [&] { Bar.Colors()->SetBackGround(0x010101); }},
        {"Frame", [&] { Bar.Colors()->SetFrame(0x010101); }},
        {"TotalColors", [&] { Bar.Colors()->TotalColors()->SetStatusUnknown(1); }},
        {"Colors assigned", [&] { Bar.SetColors(&OtherColors); }},
        {"ItemStates", [&] { Bar.ThemedStyles()->ItemStates()->SetStatusProcess(4); }},
        {"MoveOverlay", [&] { Bar.ThemedStyles()->SetMoveOverlay(8); }},
        {"ThemedStyles assigned", [&] { Bar.SetThemedStyles(&OtherStyles); }},
    };
    for (const Touch& T : Touches) {
        SCOPED_TRACE(T.Name);
        Bar.SetDrawScheme(dsWindowsXP_2);
        Bar.SetDrawScheme(dsWindowsXP_1);
        Watch.Reset();
        T.Run();
        EXPECT_EQ(Bar.DrawScheme(), dsCustom);
        EXPECT_EQ(Watch.Changes, 1);
        EXPECT_EQ(Watch.Parent.Paints, 1);
    }
    EXPECT_EQ(Bar.ThemedStyles()->Bar(), 1);
    EXPECT_THROW(Bar.Colors()->Assign(&OtherStyles), EqnAssignError);
}

TEST(ProgressBar, SettersIgnoreUnchangedAndOutOfRangeValues) {
    TqnProgressBar Bar;
    ChangeWatch Watch(Bar);
    Bar.SetStyle(Bar.Style());
    Bar.SetBorderStyle(Bar.BorderStyle());
    Bar.SetProgressSplit(25);
    Bar.SetProgressSplit(101);
    Bar.SetProgressSplit(-1);
    Bar.SetDrawScheme(dsWindowsXP_1);
    Bar.SetOptions({dpDrawTotal, dpDrawItems});
    Bar.SetOrientation(doHorisontal);
    Bar.SetUseWindowsThemes(false);
    Bar.Colors()->SetFrame(Bar.Colors()->Frame());
    Bar.ThemedStyles()->SetBar(0);
    EXPECT_EQ(Watch.Changes, 0);
    EXPECT_EQ(Watch.Parent.Paints, 0);
    EXPECT_EQ(Bar.ProgressSplit(), 25);
    EXPECT_EQ(Bar.DrawScheme(), dsWindowsXP_1);

    // A scheme is applied (and reported) and then the choice is reported again.
    Bar.SetDrawScheme(dsWindowsXP_3);
    EXPECT_EQ(Watch.Changes, 2);
    EXPECT_EQ(Watch.Parent.Paints, 1);
    Watch.Reset();
    Bar.SetOptions({dpDrawTotal});
    Bar.SetProgressSplit(100);
    EXPECT_EQ(Watch.Changes, 2);
    EXPECT_EQ(Bar.DrawScheme(), dsCustom);
}

TEST(ProgressBar, OrientationSwitchesAThemedSchemeToItsTwin) {
    PartProvider Provider;
    ProviderScope Installed(&Provider);
    TqnProgressBar Bar;
    ChangeWatch Watch(Bar);
    const std::pair<TqnDrawScheme, TqnDrawScheme> Twins[] = {
        {dsWindowsTheme_1, dsWindowsThemeVert_1},
        {dsWindowsTheme_2, dsWindowsThemeVert_2},
        {dsWindowsThemeXP, dsWindowsThemeXPVert},
        {dsWindowsXP_2, dsWindowsXP_2},
    };
    for (auto [Flat, Upright] : Twins) {
        Bar.SetDrawScheme(Flat);
        Bar.SetOrientation(doVertical);
        EXPECT_EQ(Bar.DrawScheme(), Upright);
        Bar.SetOrientation(doHorisontal);
        EXPECT_EQ(Bar.DrawScheme(), Flat);
    }
    Bar.SetDrawScheme(dsWindowsTheme_1);
    Watch.Reset();
    Bar.SetOrientation(doVertical); // the twin is applied and chosen, then the turn reported
    EXPECT_EQ(Watch.Changes, 3);

    // A custom scheme keeps its values when turned.
    Bar.SetProgressSplit(50);
    Bar.SetOrientation(doHorisontal);
    EXPECT_EQ(Bar.DrawScheme(), dsCustom);
    EXPECT_EQ(Bar.ProgressSplit(), 50);
}

TEST(ProgressBar, UseWindowsThemesChoosesBetweenThePlainAndTheThemedDefault) {
    PartProvider Provider;
    ProviderScope Installed(&Provider);
    TqnProgressBar Bar;
    ChangeWatch Watch(Bar);
    Bar.SetUseWindowsThemes(false);
    EXPECT_EQ(Bar.DrawScheme(), dsWindowsXP_1);
    EXPECT_FALSE(Bar.UseWindowsThemes());
    EXPECT_GE(Watch.Changes, 1);
    // White background, blue frame and segments, green total, red failures, yellow warnings.
    TqnResourceStateList List;
    Fill(List, 400,
         {{0, 100, 100, psSuccess},
          {100, 100, 100, psFailed},
          {200, 100, 100, psErrors},
          {300, 100, 0, psProcess}});
    Bar.SetStyle(dsFlat);
    TqnBitmap Picture(102, 22);
    TqnCanvas Canvas(Picture);
    Bar.DrawProgress(&List, Canvas, Rect(0, 0, 102, 22));
    EXPECT_EQ(Picture.Pixel(0, 0), 0xFF0000u);
    EXPECT_EQ(Picture.Pixel(90, 5), 0xFFFFFFu);
    EXPECT_EQ(Picture.Pixel(10, 2), 0x008000u); // the total bar has a quarter of the breadth
    EXPECT_EQ(Picture.Pixel(10, 19), 0xFF0000u);
    EXPECT_EQ(Picture.Pixel(35, 19), 0x0000FFu);
    EXPECT_EQ(Picture.Pixel(60, 19), 0x00FFFFu);

    Bar.SetUseWindowsThemes(true);
    EXPECT_EQ(Bar.DrawScheme(), dsWindowsTheme_1);
    EXPECT_TRUE(Bar.UseWindowsThemes());
}

TEST(ProgressBar, PaintsItsListOrTheOneOnPaintGivesOnlyWhenItCanBeSeen) {
    TqnProgressBar Bar;
    Bar.SetStyle(dsFlat);
    PaintingParent Parent;
    Bar.SetBounds(0, 0, 102, 22);
    Bar.SetParent(&Parent);

    // Each change of the bar's own list repaints it.
    int Before = Parent.Paints;
    TqnResourceStateList* Own = Bar.ResourceState();
    Fill(*Own, 1000, {{0, 1000, 0, psSuccess}});
    EXPECT_GT(Parent.Paints, Before);
    Before = Parent.Paints;
    Own->SetBytesProceed(Own->Items(0), 500);
    EXPECT_EQ(Parent.Paints, Before + 1);
    EXPECT_EQ(Parent.Picture.Pixel(25, 19), 0xFF0000u);
    EXPECT_EQ(Parent.Picture.Pixel(75, 19), 0xFFFFFFu);

    TqnResourceStateList Other;
    Fill(Other, 1000, {{0, 1000, 1000, psFailed}});
    Bar.OnPaint = [&](TqnProgressBar* Sender, TqnResourceStateList*& State) {
        EXPECT_EQ(Sender, &Bar);
        EXPECT_EQ(State, nullptr);
        State = &Other;
    };
    Bar.Repaint();
    EXPECT_EQ(Parent.Picture.Pixel(75, 19), 0x0000FFu);
    Bar.OnPaint = nullptr;

    // Hidden, or on a parent without a window, it paints nothing.
    for (int Case = 0; Case < 2; ++Case) {
        SCOPED_TRACE(Case);
        Bar.SetVisible(Case != 0);
        Parent.HasWindow = Case != 1;
        Parent.Picture.SetSize(0, 0);
        TqnBitmap Picture(102, 22);
        TqnCanvas Canvas(Picture);
        Bar.PaintTo(Canvas);
        EXPECT_EQ(FirstDifference(Picture, TqnBitmap(102, 22)), "");
    }
    // In design mode a hidden bar is still shown.
    Bar.SetDesigning(true);
    Parent.HasWindow = true;
    Bar.SetVisible(false);
    TqnBitmap Picture(102, 22);
    TqnCanvas Canvas(Picture);
    Bar.PaintTo(Canvas);
    EXPECT_EQ(Picture.Pixel(25, 19), 0xFF0000u);
    Bar.SetParent(nullptr);
}

TEST(ProgressBarStoredForm, KeepsOnlyWhatDiffersFromTheScheme) {
    PartProvider Provider;
    ProviderScope Installed(&Provider);
    {
        TqnProgressBar Bar;
        EXPECT_EQ(Keys(WriteComponent(Bar)),
                  (std::set<std::string>{"Left", "Top", "Width", "Height"}));
    }
    {
        TqnProgressBar Bar;
        Bar.SetOrientation(doVertical);
        Bar.SetDrawScheme(dsWindowsXP_2);
        EXPECT_EQ(Keys(WriteComponent(Bar)),
                  (std::set<std::string>{"Left", "Top", "Width", "Height", "Orientation",
                                         "UseWindowsThemes", "DrawScheme"}));
    }
    {
        // A custom scheme keeps what differs from the custom row: the colours and the split of
        // the scheme it came from, not its frame or its 3D style.
        TqnProgressBar Bar;
        Bar.SetDrawScheme(dsWindowsXP_3);
        Bar.Colors()->SetFrame(0);
        nlohmann::json Stored = nlohmann::json::parse(WriteComponent(Bar));
        EXPECT_EQ(Stored["DrawScheme"], "dsCustom");
        EXPECT_FALSE(Stored.contains("Style"));
        EXPECT_FALSE(Stored.contains("BorderStyle"));
        EXPECT_FALSE(Stored.contains("ProgressSplit"));
        EXPECT_FALSE(Stored["Colors"].contains("Frame"));
        EXPECT_EQ(Stored["Colors"]["BackGround"], 0xE55500);
        EXPECT_EQ(Stored["Colors"]["ItemColors"]["StatusFailed"], 0x170DD6);
        EXPECT_FALSE(Stored.contains("ThemedStyles"));
    }
}

TEST(ProgressBarStoredForm, RoundTripGivesTheSameBar) {
    PartProvider Provider;
    ProviderScope Installed(&Provider);
    TqnProgressBar Source;
    Source.SetDrawScheme(dsWindowsXP_3);
    Source.SetProgressSplit(60);
    Source.Colors()->TotalColors()->SetStatusErrors(0x123456);
    Source.Colors()->SetBackGround(clBtnFace);
    Source.ThemedStyles()->SetPulseOverlay(9);
    Source.ThemedStyles()->TotalStates()->SetStatusFailed(-3);
    Source.SetOptions({dpDrawItems});
    Source.SetOrientation(doVertical);
    Source.SetBounds(3, 4, 200, 30);
    Source.SetAlign(alTop);
    const std::string Text = WriteComponent(Source);

    TqnProgressBar Copy;
    PaintingParent Parent;
    Copy.SetParent(&Parent);
    ReadComponent(Copy, Text);
    EXPECT_EQ(Copy.DrawScheme(), dsCustom);
    EXPECT_FALSE(Copy.UseWindowsThemes());
    EXPECT_EQ(Copy.Style(), ds3D);
    EXPECT_EQ(Copy.BorderStyle(), bsFrame);
    EXPECT_EQ(Copy.ProgressSplit(), 60);
    EXPECT_EQ(Copy.Options(), TqnDrawPaintOptions{dpDrawItems});
    EXPECT_EQ(Copy.Orientation(), doVertical);
    EXPECT_EQ(Copy.Colors()->BackGround(), clBtnFace);
    EXPECT_EQ(Copy.Colors()->Frame(), 0x298514u);
    EXPECT_EQ(Copy.Colors()->TotalColors()->StatusErrors(), 0x123456u);
    EXPECT_EQ(Copy.Colors()->ItemColors()->All(), Source.Colors()->ItemColors()->All());
    EXPECT_EQ(Copy.ThemedStyles()->PulseOverlay(), 9);
    EXPECT_EQ(Copy.ThemedStyles()->TotalStates()->StatusFailed(), -3);
    EXPECT_EQ(Copy.BoundsRect(), Rect(3, 4, 203, 34));
    EXPECT_EQ(Copy.Align(), alTop);
    EXPECT_EQ(WriteComponent(Copy), Text);
    EXPECT_EQ(Parent.Picture.Width(), 200); // painted once it was loaded
    Copy.SetParent(nullptr);

    // A stored themed bar comes back themed.
    TqnProgressBar Themed;
    Themed.SetDrawScheme(dsWindowsTheme_2);
    TqnProgressBar ThemedCopy;
    ReadComponent(ThemedCopy, WriteComponent(Themed));
    EXPECT_EQ(ThemedCopy.DrawScheme(), dsWindowsTheme_2);
    EXPECT_EQ(ThemedCopy.ThemedStyles()->Item(), 3);
    EXPECT_TRUE(ThemedCopy.UseWindowsThemes());
}

TEST(ProgressBarStoredForm, ABadValueIsAnErrorAndChangesNothing) {
    TqnProgressBar Bar;
    Bar.SetDrawScheme(dsWindowsXP_2);
    Bar.SetBounds(1, 2, 3, 4);
    const std::string Before = WriteComponent(Bar);
    for (const char* Text : {
             R"({"Width": 99, "DrawScheme": "dsNope"})",
             R"({"Width": 99, "ProgressSplit": 101})",
             R"({"Width": 99, "Colors": {"Frame": -1}})",
             R"({"Width": 99, "Colors": {"ItemColors": {"StatusFailed": 4294967296}}})",
             R"({"Width": 99, "ThemedStyles": {"TotalStates": {"StatusUnknown": "x"}}})",
             R"({"Width": 99, "Options": "dpDrawTotal,dpWhat"})",
             R"({"Width": 99, "Orientation": 1})",
             R"({"Align": "alMiddle", "DrawScheme": "dsWindowsXP_3"})",
         }) {
        SCOPED_TRACE(Text);
        EXPECT_THROW(ReadComponent(Bar, Text), EqnReadError);
        EXPECT_EQ(WriteComponent(Bar), Before);
    }
    // Unknown names are skipped; an empty option list is a list.
    ReadComponent(Bar, R"({"Options": "", "Colour": 5})");
    EXPECT_TRUE(Bar.Options().Empty());
}
