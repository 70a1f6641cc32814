#include "ui/progress_bar.h"

#include "platform/stored_form.h"
#include "platform/visual_style.h"

#include <cmath>
#include <string>

namespace qn {

namespace {

// The visual-style class whose parts the bar draws.
constexpr const char* ProgressClass = "progress";

// Value / Size of Extent pixels, rounded, and kept within 0 ... Extent: a state list whose byte
// counts are negative or pass the resource size still draws within its band.
int Proportion(int64_t Value, int64_t Size, int Extent) {
    if (Extent <= 0) return 0;
    double Pixels = static_cast<double>(Value) / static_cast<double>(Size) * Extent;
    if (!(Pixels > 0)) return 0;
    if (Pixels >= Extent) return Extent;
    return static_cast<int>(std::min<int64_t>(RoundHalfEven(Pixels), Extent));
}

template <typename Enum, size_t N>
Enum ParseName(const std::string& Text, const char* Property, const char* (*NameOf)(Enum)) {
    for (size_t I = 0; I < N; ++I)
        if (Text == NameOf(static_cast<Enum>(I))) return static_cast<Enum>(I);
    throw EqnReadError(Format("Invalid stored value of \"%s\": %s", Property, Text.c_str()));
}

std::string OptionsText(TqnDrawPaintOptions Options) {
    std::string Text;
    for (TqnDrawPaintOption Option : {dpDrawTotal, dpDrawItems}) {
        if (!Options.Contains(Option)) continue;
        if (!Text.empty()) Text += ',';
        Text += DrawPaintOptionName(Option);
    }
    return Text;
}

TqnDrawPaintOptions ParseOptions(const std::string& Text) {
    TqnDrawPaintOptions Options;
    size_t Start = 0;
    while (Start < Text.size()) {
        size_t End = Text.find(',', Start);
        if (End == std::string::npos) End = Text.size();
        std::string Name = Text.substr(Start, End - Start);
        while (!Name.empty() && Name.front() == ' ') Name.erase(0, 1);
        while (!Name.empty() && Name.back() == ' ') Name.pop_back();
        Options.Include(ParseName<TqnDrawPaintOption, 2>(Name, "Options", DrawPaintOptionName));
        Start = End + 1;
    }
    return Options;
}

// A themed scheme needs the desktop's visual styles; without them the bar takes the plain
// scheme that looks closest.
TqnDrawScheme Available(TqnDrawScheme Scheme) {
    if (SchemeValues(Scheme).UseWindowsThemes && !ThemesAvailable()) return dsWindowsXP_1;
    return Scheme;
}

} // namespace

int64_t RoundHalfEven(double Value) {
    double Floor = std::floor(Value);
    double Fraction = Value - Floor;
    auto Result = static_cast<int64_t>(Floor);
    if (Fraction > 0.5 || (Fraction == 0.5 && Result % 2 != 0)) ++Result;
    return Result;
}

TColor Shade(TColor Color, int Delta) {
    if (Color & 0xFF000000) return Color;
    TColor Result = 0;
    for (int Shift : {0, 8, 16}) {
        int Component = static_cast<int>((Color >> Shift) & 0xFF);
        int Changed = Component + Delta;
        if (Changed >= 0 && Changed <= 255) Component = Changed;
        Result |= static_cast<TColor>(Component) << Shift;
    }
    return Result;
}

TqnProgressBar::TqnProgressBar(TqnComponent* Owner)
    : TqnGraphicControl(Owner),
      FColors(std::make_unique<TqnDrawColors>([this] { StyleChanged(); })),
      FThemedStyles(std::make_unique<TqnThemedDrawStyles>([this] { StyleChanged(); })) {
    SetBounds(Left(), Top(), 150, GetSystemMetrics(SM_CYVSCROLL));
    FUseWindowsThemes = true;
    FDrawScheme = Available(TqnProgressBar::GetDefaultScheme());
    LoadScheme();
}

TqnProgressBar::~TqnProgressBar() {
    // The list reports its own teardown to nobody: the bar is going.
    if (FResourceState) FResourceState->OnChanged = nullptr;
    FResourceState.reset();
}

bool TqnProgressBar::Themed() const {
    return FUseWindowsThemes && ThemesAvailable();
}

void TqnProgressBar::ApplyScheme() {
    LoadScheme();
    Changed();
}

void TqnProgressBar::LoadScheme() {
    const TqnSchemeValues& Scheme = SchemeValues(FDrawScheme);
    FStyle = Scheme.Style;
    FBorderStyle = Scheme.BorderStyle;
    FProgressSplit = Scheme.ProgressSplit;
    if (FDrawScheme != dsCustom) FUseWindowsThemes = Scheme.UseWindowsThemes;
    FColors->Load(Scheme);
    FThemedStyles->Load(Scheme);
}

void TqnProgressBar::StyleChanged() {
    FDrawScheme = dsCustom;
    Changed();
}

// Setters

void TqnProgressBar::SetDrawScheme(TqnDrawScheme Value) {
    if (Value == dsCustom || Value > dsWindowsThemeXPVert) return;
    Value = Available(Value);
    if (Value == FDrawScheme) return;
    FDrawScheme = Value;
    ApplyScheme();
    DoChanged();
}

void TqnProgressBar::SetStyle(TqnDrawStyle Value) {
    if (Value == FStyle || Value > dsFlat) return;
    FStyle = Value;
    StyleChanged();
}

void TqnProgressBar::SetBorderStyle(TqnBorderStyle Value) {
    if (Value == FBorderStyle || Value > bsFrame) return;
    FBorderStyle = Value;
    StyleChanged();
}

void TqnProgressBar::SetProgressSplit(int32_t Value) {
    if (Value == FProgressSplit || Value < 0 || Value > 100) return;
    FProgressSplit = Value;
    StyleChanged();
}

void TqnProgressBar::SetOptions(TqnDrawPaintOptions Value) {
    if (Value == FOptions) return;
    FOptions = Value;
    Changed();
}

void TqnProgressBar::SetOrientation(TqnDrawOrientation Value) {
    if (Value == FOrientation || Value > doVertical) return;
    FOrientation = Value;
    OrientationChanged(Value);
    Changed();
}

void TqnProgressBar::SetUseWindowsThemes(bool Value) {
    if (Value == FUseWindowsThemes) return;
    FUseWindowsThemes = Value;
    if (!Value)
        SetDrawScheme(dsWindowsXP_1);
    else if (ThemesAvailable())
        SetDrawScheme(GetDefaultScheme());
    else
        FUseWindowsThemes = false;
    Changed();
}

// Overridable operations

TqnResourceStateList* TqnProgressBar::GetResourceState() {
    if (!FResourceState) FResourceState = CreateResourceState();
    return FResourceState.get();
}

std::unique_ptr<TqnResourceStateList> TqnProgressBar::CreateResourceState() {
    auto List = std::make_unique<TqnResourceStateList>();
    List->OnChanged = [this](TqnResourceStateList*) { Changed(); };
    return List;
}

void TqnProgressBar::Changed() {
    // The parent paints from its own paint cycle: a toolkit never paints a widget outside it.
    Repaint();
    DoChanged();
}

void TqnProgressBar::DoChanged() {
    if (OnChanged) OnChanged(this);
}

void TqnProgressBar::DoPaint(TqnResourceStateList*& State) {
    if (OnPaint) OnPaint(this, State);
}

void TqnProgressBar::DoCustomDraw(TqnProgressBarItemType ItemType, TqnCanvas& Canvas, bool& Handled,
                                  TColor Color, const TqnRect& R) {
    if (!OnCustomDraw) return;
    TqnRect Copy = R;
    OnCustomDraw(this, ItemType, Canvas, Copy, Color, Handled);
}

void TqnProgressBar::OrientationChanged(TqnDrawOrientation Value) {
    SetDrawScheme(Value == doVertical ? VerticalTwin(FDrawScheme) : HorizontalTwin(FDrawScheme));
}

TqnDrawScheme TqnProgressBar::GetDefaultScheme() const {
    return dsWindowsTheme_1;
}

// Painting

void TqnProgressBar::Paint() {
    if (IsLoading() || (!Visible() && !IsDesigning())) return;
    if (!Parent() || !Parent()->HandleAllocated() || !Canvas()) return;
    TqnResourceStateList* State = nullptr;
    DoPaint(State);
    if (!State) State = GetResourceState();
    DrawProgress(State, *Canvas(), ClientRect());
}

void TqnProgressBar::DrawProgress(TqnResourceStateList* State, TqnCanvas& Canvas,
                                  const TqnRect& R) {
    // A list column dragged to zero width gives an empty or inverted cell; a cell wholly out of
    // sight needs no picture either.
    if (R.IsEmpty() || IntersectRect(R, Canvas.ClipRect()).IsEmpty()) return;
    TqnBitmap Picture(R.Width(), R.Height());
    TqnCanvas Aside(Picture);
    TqnRect Area{0, 0, R.Width(), R.Height()};
    if (FBorderStyle == bsFrame) {
        DrawFrame(Aside, Area);
        Area = TqnRect{Area.Left + 1, Area.Top + 1, Area.Right - 1, Area.Bottom - 1};
    }
    if (!Area.IsEmpty()) {
        DrawBackground(Aside, Area);
        if (State && State->ResourceSize() > 0) {
            const bool Horizontal = FOrientation == doHorisontal;
            TqnRect A = Area;
            if (FOptions.Contains(dpDrawItems)) {
                const double Rest = (100 - FProgressSplit) / 100.0;
                // The cut is measured from the area's far edge, as the bar always did; it stays
                // inside the frame even when the segments take the whole breadth.
                if (Horizontal)
                    A.Bottom = std::max(
                        A.Bottom - static_cast<int>(RoundHalfEven(Rest * Area.Bottom)), Area.Top);
                else
                    A.Right = std::max(A.Right - static_cast<int>(RoundHalfEven(Rest * Area.Right)),
                                       Area.Left);
            }
            if (FOptions.Contains(dpDrawTotal)) {
                DrawTotal(Aside, A, *State);
                if (Horizontal) {
                    A.Top = A.Bottom;
                    A.Bottom = Area.Bottom;
                } else {
                    A.Left = A.Right;
                    A.Right = Area.Right;
                }
            } else {
                A = Area;
            }
            if (FOptions.Contains(dpDrawItems)) DrawItems(Aside, A, *State);
        }
    }
    Canvas.Draw(R.Left, R.Top, Picture);
}

void TqnProgressBar::DrawFrame(TqnCanvas& Canvas, const TqnRect& R) {
    bool Handled = false;
    DoCustomDraw(gitFrame, Canvas, Handled, FColors->Frame(), R);
    if (Handled) return;
    if (!Themed()) {
        Canvas.FrameRect(R, FColors->Frame());
        return;
    }
    TqnVisualStyleProvider* Provider = VisualStyleProvider();
    const int32_t Part = FThemedStyles->Bar(), State = FThemedStyles->BarState();
    if (Parent() && Provider->IsThemeBackgroundPartiallyTransparent(ProgressClass, Part, State))
        Parent()->PaintBackground(*this, Canvas, R);
    Provider->DrawThemeBackground(Canvas, ProgressClass, Part, State, R, Canvas.ClipRect());
}

void TqnProgressBar::DrawBackground(TqnCanvas& Canvas, const TqnRect& R) {
    bool Handled = false;
    DoCustomDraw(gitBackGround, Canvas, Handled, FColors->BackGround(), R);
    if (Handled) return;
    // With visual styles and a frame, the themed frame part is the background.
    if (!Themed() || FBorderStyle == bsNone) Canvas.FillRect(R, FColors->BackGround());
}

void TqnProgressBar::DrawTotal(TqnCanvas& Canvas, const TqnRect& A,
                               const TqnResourceStateList& State) {
    const TqnProcessStatus Status = State.LastStatus();
    TqnRect Bar = A;
    if (FOrientation == doHorisontal) {
        int F = Proportion(State.BytesProceed(), State.ResourceSize(), A.Width());
        Bar.Right = A.Left + F;
        // One pixel more hides the seam between a bar and the background beside it.
        if (F > 0 && Bar.Right != A.Right) ++Bar.Right;
    } else {
        int F = Proportion(State.BytesProceed(), State.ResourceSize(), A.Height());
        Bar.Top = A.Bottom - F;
        if (F > 0 && Bar.Top != A.Top) --Bar.Top;
    }
    bool Handled = false;
    DoCustomDraw(gitProcessTotal, Canvas, Handled, FColors->TotalColors()->Get(Status), Bar);
    if (Handled) return;
    if (Themed())
        DrawThemedPart(Canvas, FThemedStyles->Total(), FThemedStyles->TotalStates()->Get(Status),
                       Bar, A);
    else
        DrawShadedBar(Canvas, FColors->TotalColors()->Get(Status), Bar);
}

void TqnProgressBar::DrawItems(TqnCanvas& Canvas, const TqnRect& A,
                               const TqnResourceStateList& State) {
    const bool Horizontal = FOrientation == doHorisontal;
    const int Extent = Horizontal ? A.Width() : A.Height();
    for (int I = 0; I < State.Count(); ++I) {
        const TqnResourceStateItem* Item = State.Items(I);
        int Start = Proportion(Item->ResourcePos(), State.ResourceSize(), Extent);
        int F = std::min(Proportion(Item->BytesProceed(), State.ResourceSize(), Extent),
                         Extent - Start);
        TqnRect Bar = A;
        if (Horizontal) {
            Bar.Left = A.Left + Start;
            Bar.Right = Bar.Left + F;
            if (F > 0 && Bar.Right != A.Right) ++Bar.Right;
        } else {
            Bar.Bottom = A.Bottom - Start;
            Bar.Top = Bar.Bottom - F;
            if (F > 0 && Bar.Top != A.Top) --Bar.Top;
        }
        const TqnProcessStatus Status = Item->Status();
        bool Handled = false;
        DoCustomDraw(gitProcessItem, Canvas, Handled, FColors->ItemColors()->Get(Status), Bar);
        if (Handled) continue;
        if (Themed())
            DrawThemedPart(Canvas, FThemedStyles->Item(), FThemedStyles->ItemStates()->Get(Status),
                           Bar, A);
        else
            DrawShadedBar(Canvas, FColors->ItemColors()->Get(Status), Bar);
    }
}

void TqnProgressBar::DrawThemedPart(TqnCanvas& Canvas, int32_t Part, int32_t State, TqnRect B,
                                    const TqnRect& Band) {
    const bool Horizontal = FOrientation == doHorisontal;
    if (B.IsEmpty()) return;
    // The parts have rounded ends; widened by a pixel they meet the band's edges, and the clip to
    // the band keeps them off the frame and off the other band.
    if (Part != 0) {
        if (Horizontal) {
            --B.Left;
            ++B.Right;
        } else {
            --B.Top;
            ++B.Bottom;
        }
    }
    const TqnRect Clip = IntersectRect(Band, Canvas.ClipRect());
    if (Clip.IsEmpty()) return;
    TqnVisualStyleProvider* Provider = VisualStyleProvider();
    Provider->DrawThemeBackground(Canvas, ProgressClass, Part, State, B, Clip);
    if (FThemedStyles->MoveOverlay() > 0)
        Provider->DrawThemeBackground(Canvas, ProgressClass, FThemedStyles->MoveOverlay(), 0, B,
                                      Clip);
    if (FThemedStyles->PulseOverlay() > 0)
        Provider->DrawThemeBackground(Canvas, ProgressClass, FThemedStyles->PulseOverlay(), 0, B,
                                      Clip);
}

void TqnProgressBar::DrawShadedBar(TqnCanvas& Canvas, TColor Color, const TqnRect& B) {
    if (B.IsEmpty()) return;
    const bool Horizontal = FOrientation == doHorisontal;
    const int Across = Horizontal ? B.Height() : B.Width();
    if (FStyle == dsFlat || Across < 3) {
        Canvas.FillRect(B, Color);
        return;
    }
    // A band along the bar, From and To counted across it from its near edge (negative: from
    // its far edge). A thin bar's bands would reach past it: they are cut at its edges.
    const TqnRect Outer = Canvas.ClipRect();
    Canvas.SetClipRect(IntersectRect(B, Outer));
    auto Band = [&](int From, int To, TColor BandColor) {
        TqnRect R = B;
        if (Horizontal) {
            R.Top = From >= 0 ? B.Top + From : B.Bottom + From;
            R.Bottom = To > 0 ? B.Top + To : B.Bottom + To;
        } else {
            R.Left = From >= 0 ? B.Left + From : B.Right + From;
            R.Right = To > 0 ? B.Left + To : B.Right + To;
        }
        Canvas.FillRect(R, BandColor);
    };
    Band(0, 2, Shade(Color, +30));
    Band(2, 4, Shade(Color, +10));
    Band(-2, 0, Shade(Color, -30));
    Band(-4, -2, Shade(Color, -10));
    Band(4, -4, Color);
    Canvas.SetClipRect(Outer);
}

// Stored form

void TqnProgressBar::WriteProperties(TqnWriter& Writer) const {
    TqnGraphicControl::WriteProperties(Writer);
    Writer.WriteString("Options", OptionsText(FOptions),
                       OptionsText(TqnDrawPaintOptions{dpDrawTotal, dpDrawItems}));
    Writer.WriteString("Orientation", DrawOrientationName(FOrientation),
                       DrawOrientationName(doHorisontal));
    Writer.WriteBoolean("UseWindowsThemes", FUseWindowsThemes, true);
    Writer.WriteString("DrawScheme", DrawSchemeName(FDrawScheme),
                       DrawSchemeName(GetDefaultScheme()));
    // The scheme sets the rest; only what was changed after it is kept.
    const TqnSchemeValues& Scheme = SchemeValues(FDrawScheme);
    Writer.WriteString("Style", DrawStyleName(FStyle), DrawStyleName(Scheme.Style));
    Writer.WriteString("BorderStyle", BorderStyleName(FBorderStyle),
                       BorderStyleName(Scheme.BorderStyle));
    Writer.WriteInteger("ProgressSplit", FProgressSplit, Scheme.ProgressSplit);
    Writer.WriteObject("Colors", [&](TqnWriter& Nested) { FColors->Write(Nested, Scheme); });
    Writer.WriteObject("ThemedStyles",
                       [&](TqnWriter& Nested) { FThemedStyles->Write(Nested, Scheme); });
}

void TqnProgressBar::ReadProperties(TqnReader& Reader) {
    // Everything is read before anything changes, so a bad value leaves the bar as it was. The
    // scheme is taken as stored (a custom one too) and the values absent from the stored form
    // are the scheme's, as they were when it was written.
    TqnDrawPaintOptions Options = ParseOptions(
        Reader.ReadString("Options", OptionsText(TqnDrawPaintOptions{dpDrawTotal, dpDrawItems})));
    auto Orientation = ParseName<TqnDrawOrientation, 2>(
        Reader.ReadString("Orientation", DrawOrientationName(doHorisontal)), "Orientation",
        DrawOrientationName);
    bool UseThemes = Reader.ReadBoolean("UseWindowsThemes", true);
    auto Scheme = ParseName<TqnDrawScheme, dsWindowsThemeXPVert + 1>(
        Reader.ReadString("DrawScheme", DrawSchemeName(GetDefaultScheme())), "DrawScheme",
        DrawSchemeName);
    TqnSchemeValues Values = SchemeValues(Scheme);
    Values.Style = ParseName<TqnDrawStyle, 2>(
        Reader.ReadString("Style", DrawStyleName(Values.Style)), "Style", DrawStyleName);
    Values.BorderStyle = ParseName<TqnBorderStyle, 2>(
        Reader.ReadString("BorderStyle", BorderStyleName(Values.BorderStyle)), "BorderStyle",
        BorderStyleName);
    int64_t Split = Reader.ReadInteger("ProgressSplit", Values.ProgressSplit);
    if (Split < 0 || Split > 100)
        throw EqnReadError("Invalid stored value of \"ProgressSplit\": 0 to 100 expected");
    Values.ProgressSplit = static_cast<int32_t>(Split);
    Reader.ReadObject("Colors", [&](TqnReader& Nested) { TqnDrawColors::Read(Nested, Values); });
    Reader.ReadObject("ThemedStyles",
                      [&](TqnReader& Nested) { TqnThemedDrawStyles::Read(Nested, Values); });
    TqnGraphicControl::ReadProperties(Reader);

    FOptions = Options;
    FOrientation = Orientation;
    FUseWindowsThemes = UseThemes;
    FDrawScheme = Scheme;
    FStyle = Values.Style;
    FBorderStyle = Values.BorderStyle;
    FProgressSplit = Values.ProgressSplit;
    FColors->Load(Values);
    FThemedStyles->Load(Values);
}

void TqnProgressBar::Loaded() {
    TqnGraphicControl::Loaded();
    Changed();
}

} // namespace qn
