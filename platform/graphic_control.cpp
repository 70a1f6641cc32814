#include "platform/graphic_control.h"

#include "platform/stored_form.h"

#include <limits>

namespace qn {

namespace {

const char* const AlignNames[] = {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"};

// Bounds are always written, as a control has no size that could stand for "unchanged".
constexpr int64_t AlwaysWritten = std::numeric_limits<int64_t>::min();

int ReadCoordinate(const TqnReader& Reader, const char* Name, int Current) {
    int64_t Value = Reader.ReadInteger(Name, Current);
    if (Value < std::numeric_limits<int>::min() || Value > std::numeric_limits<int>::max())
        throw EqnReadError(Format("Invalid stored value of \"%s\": out of range", Name));
    return static_cast<int>(Value);
}

} // namespace

const char* AlignName(TqnAlign Value) {
    return Value <= alClient ? AlignNames[Value] : "alNone";
}

TqnGraphicControl::TqnGraphicControl(TqnComponent* Owner) : TqnComponent(Owner) {}

void TqnGraphicControl::SetParent(TqnControlParent* Value) {
    if (FParent == Value) return;
    FParent = Value;
    Invalidate();
}

void TqnGraphicControl::SetBounds(int Left, int Top, int Width, int Height) {
    Width = std::max(Width, 0);
    Height = std::max(Height, 0);
    if (Left == FLeft && Top == FTop && Width == FWidth && Height == FHeight) return;
    FLeft = Left;
    FTop = Top;
    FWidth = Width;
    FHeight = Height;
    Invalidate();
}

void TqnGraphicControl::SetVisible(bool Value) {
    if (FVisible == Value) return;
    FVisible = Value;
    Invalidate();
}

void TqnGraphicControl::SetAlign(TqnAlign Value) {
    if (FAlign == Value || Value > alClient) return;
    FAlign = Value;
    Invalidate();
}

void TqnGraphicControl::Invalidate() {
    if (FParent && !IsDestroying()) FParent->InvalidateControl(*this);
}

void TqnGraphicControl::Repaint() {
    Invalidate();
}

void TqnGraphicControl::PaintTo(TqnCanvas& Canvas) {
    TqnCanvas* Previous = FCanvas;
    FCanvas = &Canvas;
    try {
        Paint();
    } catch (...) {
        FCanvas = Previous;
        throw;
    }
    FCanvas = Previous;
}

void TqnGraphicControl::Paint() {}

void TqnGraphicControl::WriteProperties(TqnWriter& Writer) const {
    TqnComponent::WriteProperties(Writer);
    Writer.WriteInteger("Left", FLeft, AlwaysWritten);
    Writer.WriteInteger("Top", FTop, AlwaysWritten);
    Writer.WriteInteger("Width", FWidth, AlwaysWritten);
    Writer.WriteInteger("Height", FHeight, AlwaysWritten);
    Writer.WriteString("Align", AlignName(FAlign), AlignName(alNone));
    Writer.WriteBoolean("Visible", FVisible, true);
}

void TqnGraphicControl::ReadProperties(TqnReader& Reader) {
    TqnComponent::ReadProperties(Reader);
    // Everything is read before anything is changed, so a bad value leaves the control as it was.
    int Left = ReadCoordinate(Reader, "Left", FLeft);
    int Top = ReadCoordinate(Reader, "Top", FTop);
    int Width = ReadCoordinate(Reader, "Width", FWidth);
    int Height = ReadCoordinate(Reader, "Height", FHeight);
    std::string Align = Reader.ReadString("Align", AlignName(alNone));
    int AlignValue = -1;
    for (int I = 0; I <= alClient; ++I)
        if (Align == AlignNames[I]) AlignValue = I;
    if (AlignValue < 0)
        throw EqnReadError(Format("Invalid stored value of \"Align\": %s", Align.c_str()));
    bool Visible = Reader.ReadBoolean("Visible", true);
    SetBounds(Left, Top, Width, Height);
    SetAlign(static_cast<TqnAlign>(AlignValue));
    SetVisible(Visible);
}

} // namespace qn
