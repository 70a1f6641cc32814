#pragma once

#include "engine/resource_state.h"
#include "platform/graphic_control.h"
#include "ui/progress_styles.h"

#include <functional>
#include <memory>

namespace qn {

// Rounds to the nearest integer, halves to the even neighbour.
int64_t RoundHalfEven(double Value);
// C with delta added to each of red, green and blue; a component that would leave 0 ... 255
// keeps its old value. System and other special colours (high byte not 0) come back unchanged.
TColor Shade(TColor Color, int Delta);

// Draws the progress of one resource: a total bar for the whole resource and, beside it, one
// bar per segment at the segment's place in the resource, each coloured by its status. It
// draws with its own colour schemes (flat or shaded) or with the desktop's visual-style parts,
// lying horizontally or vertically, and can paint into any canvas (a cell of a list, say).
class TqnProgressBar : public TqnGraphicControl {
public:
    explicit TqnProgressBar(TqnComponent* Owner = nullptr);
    ~TqnProgressBar() override;

    TqnDrawPaintOptions Options() const { return FOptions; }
    void SetOptions(TqnDrawPaintOptions Value);
    TqnDrawOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TqnDrawOrientation Value);
    bool UseWindowsThemes() const { return FUseWindowsThemes; }
    void SetUseWindowsThemes(bool Value);
    TqnDrawScheme DrawScheme() const { return FDrawScheme; }
    void SetDrawScheme(TqnDrawScheme Value);
    TqnDrawStyle Style() const { return FStyle; }
    void SetStyle(TqnDrawStyle Value);
    TqnBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TqnBorderStyle Value);
    // The percentage of the bar's breadth given to the total bar, 0 ... 100.
    int32_t ProgressSplit() const { return FProgressSplit; }
    void SetProgressSplit(int32_t Value);
    TqnDrawColors* Colors() const { return FColors.get(); }
    void SetColors(const TqnDrawColors* Value) { FColors->Assign(Value); }
    TqnThemedDrawStyles* ThemedStyles() const { return FThemedStyles.get(); }
    void SetThemedStyles(const TqnThemedDrawStyles* Value) { FThemedStyles->Assign(Value); }

    // The list the bar shows unless OnPaint supplies another; every change of it repaints.
    TqnResourceStateList* ResourceState() { return GetResourceState(); }

    // Draws State (or, without one or with a size of 0, only frame and background) into R of
    // Canvas, in one copy from a picture built aside. Nothing is drawn outside R, the canvas or
    // its clip rectangle; an empty or inverted R draws nothing.
    void DrawProgress(TqnResourceStateList* State, TqnCanvas& Canvas, const TqnRect& R);

    // After every change and its repaint.
    std::function<void(TqnProgressBar* Sender)> OnChanged;
    // Lets the application draw a part itself, setting Handled; ARect is a copy of the part's
    // rectangle in the coordinates of ACanvas.
    std::function<void(TqnProgressBar* Sender, TqnProgressBarItemType AItemType, TqnCanvas& ACanvas,
                       TqnRect& ARect, TColor AColor, bool& Handled)>
        OnCustomDraw;
    // Lets the application supply the state list to draw.
    std::function<void(TqnProgressBar* Sender, TqnResourceStateList*& AState)> OnPaint;

    void WriteProperties(TqnWriter& Writer) const override;
    void ReadProperties(TqnReader& Reader) override;
    void Loaded() override;

protected:
    void Paint() override;
    virtual TqnResourceStateList* GetResourceState();
    virtual std::unique_ptr<TqnResourceStateList> CreateResourceState();
    // Repaints and reports the change.
    virtual void Changed();
    virtual void DoChanged();
    virtual void DoPaint(TqnResourceStateList*& State);
    virtual void DoCustomDraw(TqnProgressBarItemType ItemType, TqnCanvas& Canvas, bool& Handled,
                              TColor Color, const TqnRect& R);
    virtual void OrientationChanged(TqnDrawOrientation Value);
    virtual TqnDrawScheme GetDefaultScheme() const;

private:
    bool Themed() const;
    void ApplyScheme();
    // The scheme's values, taken without a report.
    void LoadScheme();
    void StyleChanged();
    void DrawFrame(TqnCanvas& Canvas, const TqnRect& R);
    void DrawBackground(TqnCanvas& Canvas, const TqnRect& R);
    void DrawTotal(TqnCanvas& Canvas, const TqnRect& A, const TqnResourceStateList& State);
    void DrawItems(TqnCanvas& Canvas, const TqnRect& A, const TqnResourceStateList& State);
    void DrawThemedPart(TqnCanvas& Canvas, int32_t Part, int32_t State, TqnRect B,
                        const TqnRect& Band);
    void DrawShadedBar(TqnCanvas& Canvas, TColor Color, const TqnRect& B);

    TqnDrawPaintOptions FOptions{dpDrawTotal, dpDrawItems};
    TqnDrawOrientation FOrientation = doHorisontal;
    bool FUseWindowsThemes = true;
    TqnDrawScheme FDrawScheme = dsWindowsTheme_1;
    TqnDrawStyle FStyle = ds3D;
    TqnBorderStyle FBorderStyle = bsFrame;
    int32_t FProgressSplit = 80;
    std::unique_ptr<TqnDrawColors> FColors;
    std::unique_ptr<TqnThemedDrawStyles> FThemedStyles;
    std::unique_ptr<TqnResourceStateList> FResourceState;
};

} // namespace qn
