#include "ui/progress_bar.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace qn;
using namespace qn::test;

namespace {

// The colours of the plain scheme the drawing tests use.
constexpr TColor White = 0xFFFFFF, Blue = 0xFF0000, Green = 0x008000, Red = 0x0000FF,
                 Yellow = 0x00FFFF;

constexpr int64_t GiB = 1LL << 30;

// A bar's span along its length: from .. to, in pixels from the start of its band.
using Span = std::pair<int, int>;

struct DrawCase {
    const char* Name;
    int64_t Size;
    std::vector<Segment> Segments;
    TColor TotalColor;
    Span Total; // {0, 0}: no total bar
    std::vector<TColor> ItemColors;
    std::vector<Span> Items; // one per segment; an empty span draws nothing
};

// Every case is drawn on bands 100 pixels long.
const std::vector<DrawCase> DrawCases = {
    {"empty list", 0, {}, 0, {0, 0}, {}, {}},
    {"one segment half done",
     1000,
     {{0, 1000, 500, psProcess}},
     Green,
     {0, 51}, // 50 pixels and the one that closes the seam
     {Blue},
     {{0, 51}}},
    {"two segments, the first done",
     1000,
     {{0, 500, 500, psSuccess}, {500, 500, 0, psUnknown}},
     Green,
     {0, 51},
     {Blue, Blue},
     {{0, 51}, {0, 0}}},
    {"five segments in five statuses",
     1000,
     {{0, 200, 200, psSuccess},
      {200, 200, 100, psFailed},
      {400, 200, 50, psErrors},
      {600, 200, 10, psProcess},
      {800, 200, 0, psTerminated}},
     Green, // a running segment makes the whole run
     {0, 37},
     {Blue, Red, Yellow, Blue, Blue},
     {{0, 21}, {20, 31}, {40, 46}, {60, 62}, {0, 0}}},
    {"a segment at the very end",
     1000,
     {{0, 500, 0, psUnknown}, {500, 500, 500, psFailed}},
     Red,
     {0, 51},
     {Blue, Red},
     {{0, 0}, {50, 100}}}, // reaches the end, so no extra pixel
    {"sizes above 4 GiB round halves to even",
     8 * GiB,
     {{0, 3 * GiB, GiB, psProcess}, {3 * GiB, 5 * GiB, GiB, psErrors}},
     Green,
     {0, 26},
     {Blue, Yellow},
     {{0, 13}, {38, 51}}}, // 12.5 -> 12, 37.5 -> 38
    {"byte counts outside the resource stay in the band",
     1000,
     {{0, 900, -50, psFailed}, {900, 100, 5000, psProcess}, {5000, 10, 10, psSuccess}},
     Green,
     {0, 100},
     {Red, Blue, Blue},
     {{0, 0}, {90, 100}, {0, 0}}},
};

void PaintReferenceBar(TqnCanvas& Canvas, const TqnRect& B, TColor Color, TqnDrawStyle Style) {
    if (B.IsEmpty()) return;
    if (Style == dsFlat) {
        Canvas.FillRect(B, Color);
        return;
    }
    TqnRect Outer = Canvas.ClipRect();
    Canvas.SetClipRect(B);
    auto Rows = [&](int Top, int Bottom, TColor C) {
        Canvas.FillRect(Rect(B.Left, Top, B.Right, Bottom), C);
    };
    Rows(B.Top, B.Top + 2, Shade(Color, 30));
    Rows(B.Top + 2, B.Top + 4, Shade(Color, 10));
    Rows(B.Bottom - 2, B.Bottom, Shade(Color, -30));
    Rows(B.Bottom - 4, B.Bottom - 2, Shade(Color, -10));
    Rows(B.Top + 4, B.Bottom - 4, Color);
    Canvas.SetClipRect(Outer);
}

// The horizontal picture of a case, 22 rows high with 100 pixels inside the frame or without one.
TqnBitmap ReferenceHorizontal(const DrawCase& Case, bool Frame, TqnDrawStyle Style) {
    TqnBitmap Picture(Frame ? 102 : 100, 22);
    TqnCanvas Canvas(Picture);
    Canvas.FillRect(Rect(0, 0, Picture.Width(), 22), White);
    if (Frame) Canvas.FrameRect(Rect(0, 0, 102, 22), Blue);
    if (Case.Size <= 0) return Picture;
    const int Left = Frame ? 1 : 0;
    // The segments get Round(0.2 * bottom edge inside the frame) rows: 4.2 -> 4 and 4.4 -> 4.
    const int TotalTop = Frame ? 1 : 0, Cut = Frame ? 17 : 18, ItemsBottom = Frame ? 21 : 22;
    if (Case.Total.second > Case.Total.first)
        PaintReferenceBar(Canvas,
                          Rect(Left + Case.Total.first, TotalTop, Left + Case.Total.second, Cut),
                          Case.TotalColor, Style);
    for (size_t I = 0; I < Case.Items.size(); ++I)
        if (Case.Items[I].second > Case.Items[I].first)
            PaintReferenceBar(
                Canvas,
                Rect(Left + Case.Items[I].first, Cut, Left + Case.Items[I].second, ItemsBottom),
                Case.ItemColors[I], Style);
    return Picture;
}

// A vertical bar is the horizontal one turned a quarter to the left: its bars grow upwards and
// the total bar lies on the left.
TqnBitmap TurnLeft(const TqnBitmap& Horizontal) {
    TqnBitmap Turned(Horizontal.Height(), Horizontal.Width());
    for (int Y = 0; Y < Turned.Height(); ++Y)
        for (int X = 0; X < Turned.Width(); ++X)
            Turned.SetPixel(X, Y, Horizontal.Pixel(Turned.Height() - 1 - Y, X));
    return Turned;
}

// The plain scheme with the total bar given 80 % of the breadth.
struct PlainBar : TqnProgressBar {
    PlainBar() {
        SetDrawScheme(dsWindowsXP_2);
        SetDrawScheme(dsWindowsXP_1);
        SetProgressSplit(80);
    }
};

TqnBitmap Draw(TqnProgressBar& Bar, TqnResourceStateList* List, int Width, int Height) {
    TqnBitmap Picture(Width, Height);
    TqnCanvas Canvas(Picture);
    Bar.DrawProgress(List, Canvas, Rect(0, 0, Width, Height));
    return Picture;
}

std::vector<TColor> Column(const TqnBitmap& Picture, int X, int From, int To) {
    std::vector<TColor> Colors;
    for (int Y = From; Y < To; ++Y) Colors.push_back(Picture.Pixel(X, Y));
    return Colors;
}

} // namespace

TEST(ProgressBarDrawing, BarsLieWhereTheirBytesAreInEveryOrientationStyleAndBorder) {
    for (const DrawCase& Case : DrawCases) {
        TqnResourceStateList List;
        Fill(List, Case.Size, Case.Segments);
        for (bool Frame : {true, false})
            for (TqnDrawStyle Style : {dsFlat, ds3D})
                for (TqnDrawOrientation Orientation : {doHorisontal, doVertical}) {
                    SCOPED_TRACE(std::string(Case.Name) + (Frame ? ", framed" : ", no frame") +
                                 (Style == dsFlat ? ", flat" : ", 3D") +
                                 (Orientation == doVertical ? ", vertical" : ", horizontal"));
                    PlainBar Bar;
                    Bar.SetStyle(Style);
                    Bar.SetBorderStyle(Frame ? bsFrame : bsNone);
                    Bar.SetOrientation(Orientation);
                    TqnBitmap Want = ReferenceHorizontal(Case, Frame, Style);
                    if (Orientation == doVertical) Want = TurnLeft(Want);
                    TqnBitmap Got = Draw(Bar, &List, Want.Width(), Want.Height());
                    EXPECT_EQ(FirstDifference(Got, Want), "");
                }
    }
}

TEST(ProgressBarDrawing, RoundingAndShadingFollowTheirRules) {
    EXPECT_EQ(RoundHalfEven(12.5), 12);
    EXPECT_EQ(RoundHalfEven(13.5), 14);
    EXPECT_EQ(RoundHalfEven(4.4), 4);
    EXPECT_EQ(RoundHalfEven(4.6), 5);
    EXPECT_EQ(RoundHalfEven(-0.5), 0);
    EXPECT_EQ(Shade(0xFFFFFF, 30), 0xFFFFFFu);
    EXPECT_EQ(Shade(0x00C8F0, 30), 0x1EE6F0u);
    EXPECT_EQ(Shade(0x008000, -10), 0x007600u); // red and blue would go below 0 and stay
    EXPECT_EQ(Shade(clWindow, 30), clWindow);
}

TEST(ProgressBarDrawing, ShadedBarsShowTheirBandsAcrossTheBar) {
    const TColor Up30 = 0x1E9E1E, Up10 = 0x0A8A0A, Down10 = 0x007600, Down30 = 0x006200;
    struct Case {
        int Height;
        std::vector<TColor> Rows;
    };
    const Case Cases[] = {
        {9, {Up30, Up30, Up10, Up10, Green, Down10, Down10, Down30, Down30}},
        {8, {Up30, Up30, Up10, Up10, Down10, Down10, Down30, Down30}}, // no middle row
        {6, {Up30, Up30, Down10, Down10, Down30, Down30}},             // -10 over +10
        {2, {Green, Green}},                                           // too thin to shade
    };
    TqnResourceStateList List;
    Fill(List, 100, {{0, 100, 100, psSuccess}});
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Height);
        PlainBar Bar;
        Bar.SetBorderStyle(bsNone);
        Bar.SetOptions({dpDrawTotal});
        TqnBitmap Picture = Draw(Bar, &List, 30, C.Height);
        EXPECT_EQ(Column(Picture, 15, 0, C.Height), C.Rows);
        Bar.SetOrientation(doVertical);
        TqnBitmap Turned = Draw(Bar, &List, C.Height, 30);
        for (int X = 0; X < C.Height; ++X) EXPECT_EQ(Turned.Pixel(X, 15), C.Rows[X]) << X;
    }
}

TEST(ProgressBarDrawing, OptionsChooseWhichBarsTakeTheArea) {
    TqnResourceStateList List;
    Fill(List, 1000, {{0, 1000, 1000, psSuccess}});
    struct Case {
        TqnDrawPaintOptions Options;
        TColor Inside;
    };
    for (const Case& C : {Case{{dpDrawTotal}, Green}, Case{{dpDrawItems}, Blue}, Case{{}, White}}) {
        PlainBar Bar;
        Bar.SetStyle(dsFlat);
        Bar.SetOptions(C.Options);
        TqnBitmap Picture = Draw(Bar, &List, 102, 22);
        std::vector<TColor> Want(22, C.Inside);
        Want.front() = Want.back() = Blue;
        EXPECT_EQ(Column(Picture, 50, 0, 22), Want) << C.Options.Bits();
    }
}

TEST(ProgressBarDrawing, NothingIsDrawnForAnEmptyCellNorOutsideTheCanvas) {
    TqnResourceStateList List;
    Fill(List, 1000, {{0, 1000, 700, psProcess}});
    PlainBar Bar;
    TqnBitmap Target(40, 10);
    TqnCanvas Canvas(Target);
    Canvas.FillRect(Rect(0, 0, 40, 10), 0x445566);
    const TqnBitmap Before = Target;
    for (TqnRect R : {Rect(10, 2, 10, 8), Rect(20, 2, 10, 8), Rect(5, 8, 30, 3),
                      Rect(-30, 0, -5, 10), Rect(0, 10, 40, 30)}) {
        Bar.DrawProgress(&List, Canvas, R);
        EXPECT_EQ(FirstDifference(Target, Before), "") << R.Left << "," << R.Top;
    }

    // A cell partly out of the canvas shows the part of the whole picture that falls inside.
    const TqnBitmap Whole = Draw(Bar, &List, 110, 22);
    Bar.DrawProgress(&List, Canvas, Rect(-50, -5, 60, 17));
    for (int Y = 0; Y < 10; ++Y)
        for (int X = 0; X < 40; ++X) ASSERT_EQ(Target.Pixel(X, Y), Whole.Pixel(X + 50, Y + 5));

    // And nothing outside the canvas' clip rectangle.
    Canvas.FillRect(Rect(0, 0, 40, 10), 0x445566);
    Canvas.SetClipRect(Rect(10, 0, 20, 10));
    Bar.DrawProgress(&List, Canvas, Rect(0, 0, 40, 10));
    EXPECT_EQ(Target.Pixel(9, 5), 0x445566u);
    EXPECT_EQ(Target.Pixel(20, 5), 0x445566u);
    EXPECT_NE(Target.Pixel(15, 5), 0x445566u);
}

TEST(ProgressBarDrawing, SegmentsTakingTheWholeBreadthStayInsideTheFrame) {
    TqnResourceStateList List;
    Fill(List, 1000, {{0, 1000, 1000, psErrors}});
    PlainBar Bar;
    Bar.SetStyle(dsFlat);
    Bar.SetProgressSplit(0);
    std::vector<TColor> Want(22, Yellow);
    Want.front() = Want.back() = Blue;
    EXPECT_EQ(Column(Draw(Bar, &List, 102, 22), 50, 0, 22), Want);
    Bar.SetOrientation(doVertical);
    TqnBitmap Turned = Draw(Bar, &List, 22, 102);
    for (int X = 0; X < 22; ++X) EXPECT_EQ(Turned.Pixel(X, 50), Want[X]) << X;
}

TEST(ProgressBarDrawing, ShadedBandsOfAThinBarStayInTheBar) {
    // A framed bar 16 pixels high leaves the segments 3 rows: their +10 band would reach into
    // the frame and their -10 band into the total bar.
    TqnResourceStateList List;
    Fill(List, 1000, {{0, 1000, 1000, psFailed}});
    PlainBar Bar;
    std::vector<TColor> Want = {Blue};
    const TColor TotalRows[] = {
        Shade(Red, 30),  Shade(Red, 30),  Shade(Red, 10),  Shade(Red, 10), Red, Red, Red,
        Shade(Red, -10), Shade(Red, -10), Shade(Red, -30), Shade(Red, -30)};
    Want.insert(Want.end(), std::begin(TotalRows), std::end(TotalRows));
    Want.insert(Want.end(), {Shade(Red, -10), Shade(Red, -30), Shade(Red, -30), Blue});
    EXPECT_EQ(Column(Draw(Bar, &List, 102, 16), 50, 0, 16), Want);
}

TEST(ProgressBarDrawing, ThemedPartsAreWidenedAndKeptInTheirBand) {
    PartProvider Provider;
    ProviderScope Installed(&Provider);
    TqnResourceStateList List;
    Fill(List, 1000, DrawCases[3].Segments); // five segments in five statuses
    TqnProgressBar Bar;
    ASSERT_EQ(Bar.DrawScheme(), dsWindowsTheme_1);
    PaintingParent Parent;
    Bar.SetParent(&Parent);
    Provider.Calls.clear();
    Parent.BackgroundsPainted = 0;
    TqnBitmap Picture = Draw(Bar, &List, 102, 22);

    const TqnRect Whole = Rect(0, 0, 102, 22), TotalBand = Rect(1, 1, 101, 17),
                  ItemBand = Rect(1, 17, 101, 21);
    struct Want {
        int Part, State;
        TqnRect Rect, Clip;
    };
    const Want Calls[] = {
        {11, 2, Whole, Whole},
        {5, 1, Rect(0, 1, 39, 17), TotalBand}, // 36 + 1 pixels, one more at each end
        {7, 0, Rect(0, 1, 39, 17), TotalBand},
        {5, 1, Rect(0, 17, 23, 21), ItemBand},
        {7, 0, Rect(0, 17, 23, 21), ItemBand},
        {5, 2, Rect(20, 17, 33, 21), ItemBand},
        {7, 0, Rect(20, 17, 33, 21), ItemBand},
        {5, 3, Rect(40, 17, 48, 21), ItemBand},
        {7, 0, Rect(40, 17, 48, 21), ItemBand},
        {5, 4, Rect(60, 17, 64, 21), ItemBand},
        {7, 0, Rect(60, 17, 64, 21), ItemBand},
    };
    ASSERT_EQ(Provider.Calls.size(), std::size(Calls));
    for (size_t I = 0; I < std::size(Calls); ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(Provider.Calls[I].Part, Calls[I].Part);
        EXPECT_EQ(Provider.Calls[I].State, Calls[I].State);
        EXPECT_EQ(Provider.Calls[I].Rect, Calls[I].Rect);
        EXPECT_EQ(Provider.Calls[I].Clip, Calls[I].Clip);
    }
    // The transparent bar let the parent's background through first; the frame part is the
    // background, so nothing else fills it.
    EXPECT_EQ(Parent.BackgroundsPainted, 1);
    EXPECT_EQ(Picture.Pixel(0, 10), PartProvider::PartColor(11, 2));
    EXPECT_EQ(Picture.Pixel(1, 10), PartProvider::PartColor(7, 0));
    EXPECT_EQ(Picture.Pixel(39, 10), PartProvider::PartColor(11, 2));
    EXPECT_EQ(Picture.Pixel(21, 21), PartProvider::PartColor(11, 2));

    // Upright, the twin scheme's vertical parts widen along the height.
    Bar.SetOrientation(doVertical);
    EXPECT_EQ(Bar.DrawScheme(), dsWindowsThemeVert_1);
    Provider.Calls.clear();
    Draw(Bar, &List, 22, 102);
    ASSERT_GE(Provider.Calls.size(), 3u);
    EXPECT_EQ(Provider.Calls[0].Part, 12);
    EXPECT_EQ(Provider.Calls[1].Part, 6);
    EXPECT_EQ(Provider.Calls[1].Rect, Rect(1, 63, 17, 102)); // rows 64 ... 100, one more each end
    EXPECT_EQ(Provider.Calls[1].Clip, Rect(1, 1, 17, 101));
    EXPECT_EQ(Provider.Calls[2].Part, 9);
    Bar.SetParent(nullptr);
}

TEST(ProgressBarDrawing, CustomDrawReplacesThePartsItHandles) {
    TqnResourceStateList List;
    Fill(List, 1000, {{0, 500, 500, psSuccess}, {500, 500, 250, psFailed}});
    PlainBar Bar;
    Bar.SetStyle(dsFlat);
    struct Seen {
        TqnProgressBarItemType Type;
        TqnRect Rect;
        TColor Color;
    };
    std::vector<Seen> Told;
    Bar.OnCustomDraw = [&](TqnProgressBar* Sender, TqnProgressBarItemType Type, TqnCanvas& Canvas,
                           TqnRect& R, TColor Color, bool& Handled) {
        EXPECT_EQ(Sender, &Bar);
        Told.push_back({Type, R, Color});
        if (Type == gitFrame) {
            Canvas.FrameRect(R, 0x00AA00);
            Handled = true;
        }
        if (Type == gitProcessItem && Color == Red) Handled = true; // drawn by nobody
        R = Rect(0, 0, 0, 0);                                       // a copy: ignored
    };
    TqnBitmap Picture = Draw(Bar, &List, 102, 22);
    ASSERT_EQ(Told.size(), 5u);
    EXPECT_EQ(Told[0].Type, gitFrame);
    EXPECT_EQ(Told[0].Rect, Rect(0, 0, 102, 22));
    EXPECT_EQ(Told[0].Color, Blue);
    EXPECT_EQ(Told[1].Type, gitBackGround);
    EXPECT_EQ(Told[1].Rect, Rect(1, 1, 101, 21));
    EXPECT_EQ(Told[1].Color, White);
    EXPECT_EQ(Told[2].Type, gitProcessTotal);
    EXPECT_EQ(Told[2].Rect, Rect(1, 1, 77, 17)); // 75 + 1 pixels
    EXPECT_EQ(Told[2].Color, Red);               // a failed segment fails the resource
    EXPECT_EQ(Told[3].Type, gitProcessItem);
    EXPECT_EQ(Told[3].Rect, Rect(1, 17, 52, 21));
    EXPECT_EQ(Told[3].Color, Blue);
    EXPECT_EQ(Told[4].Rect, Rect(51, 17, 77, 21));
    EXPECT_EQ(Picture.Pixel(0, 0), 0x00AA00u);
    EXPECT_EQ(Picture.Pixel(30, 10), Red);
    EXPECT_EQ(Picture.Pixel(30, 19), Blue);
    EXPECT_EQ(Picture.Pixel(60, 19), White);
}
