#pragma once

#include "platform/component.h"
#include "platform/graphics.h"

#include <cstdint>

namespace qn {

class TqnGraphicControl;

// Where a control lies within its parent; the parent's layout honours it.
enum TqnAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };

// The window a graphic control is shown on. A toolkit's widget implements it: it paints the
// control from its own paint cycle (through TqnGraphicControl::PaintTo) and so decides when a
// requested repaint happens.
class TqnControlParent {
public:
    virtual ~TqnControlParent() = default;

    // Whether the parent has a window to paint on.
    virtual bool HandleAllocated() const = 0;
    // Asks for the control's area to be painted again.
    virtual void InvalidateControl(TqnGraphicControl& Control) = 0;
    // Paints into Rect of Canvas what the parent shows behind the control.
    virtual void PaintBackground(TqnGraphicControl& Control, TqnCanvas& Canvas,
                                 const TqnRect& Rect) = 0;
};

// A control without a window of its own: it paints on its parent's canvas, in its bounds.
// The parent must outlive the control or be taken away first (SetParent(nullptr)).
class TqnGraphicControl : public TqnComponent {
public:
    explicit TqnGraphicControl(TqnComponent* Owner = nullptr);

    TqnControlParent* Parent() const { return FParent; }
    void SetParent(TqnControlParent* Value);

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // A negative width or height is taken as 0.
    void SetBounds(int Left, int Top, int Width, int Height);
    void SetWidth(int Value) { SetBounds(FLeft, FTop, Value, FHeight); }
    void SetHeight(int Value) { SetBounds(FLeft, FTop, FWidth, Value); }
    TqnRect BoundsRect() const { return TqnRect{FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }
    TqnRect ClientRect() const { return TqnRect{0, 0, FWidth, FHeight}; }

    bool Visible() const { return FVisible; }
    void SetVisible(bool Value);
    TqnAlign Align() const { return FAlign; }
    void SetAlign(TqnAlign Value);

    // The canvas of the paint in progress, with the control's top-left corner at (0, 0); null
    // outside a paint.
    TqnCanvas* Canvas() const { return FCanvas; }

    // Asks the parent for a repaint; without a parent nothing is shown, so nothing happens.
    void Invalidate();
    virtual void Repaint();

    // Paints the control into Canvas, its top-left corner at (0, 0). The parent calls it from its
    // paint cycle.
    void PaintTo(TqnCanvas& Canvas);

    void WriteProperties(TqnWriter& Writer) const override;
    void ReadProperties(TqnReader& Reader) override;

protected:
    virtual void Paint();

private:
    TqnControlParent* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    bool FVisible = true;
    TqnAlign FAlign = alNone;
    TqnCanvas* FCanvas = nullptr;
};

const char* AlignName(TqnAlign Value);

} // namespace qn
