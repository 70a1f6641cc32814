#include "platform/graphics.h"

#include "platform/visual_style.h"

#include <cstring>

namespace qn {

TColor ColorToRGB(TColor Color) {
    if ((Color & 0xFF000000) == clSystemColor) return GetSysColor(static_cast<int>(Color & 0xFF));
    return Color & 0x00FFFFFF;
}

void TqnBitmap::SetSize(int Width, int Height) {
    FWidth = std::max(Width, 0);
    FHeight = std::max(Height, 0);
    FPixels.assign(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight) * 4, 0);
}

TColor TqnBitmap::Pixel(int X, int Y) const {
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return 0;
    const uint8_t* P = &FPixels[(static_cast<size_t>(Y) * FWidth + X) * 4];
    return RGB(P[0], P[1], P[2]);
}

uint8_t TqnBitmap::Alpha(int X, int Y) const {
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return 0;
    return FPixels[(static_cast<size_t>(Y) * FWidth + X) * 4 + 3];
}

void TqnBitmap::SetPixel(int X, int Y, TColor Color) {
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return;
    uint8_t* P = &FPixels[(static_cast<size_t>(Y) * FWidth + X) * 4];
    P[0] = GetRValue(Color);
    P[1] = GetGValue(Color);
    P[2] = GetBValue(Color);
    P[3] = 0xFF;
}

TqnCanvas::TqnCanvas(TqnBitmap& Bitmap)
    : FBitmap(&Bitmap), FClipRect{0, 0, Bitmap.Width(), Bitmap.Height()} {}

void TqnCanvas::SetClipRect(const TqnRect& Value) {
    FClipRect = IntersectRect(Value, TqnRect{0, 0, FBitmap->Width(), FBitmap->Height()});
}

void TqnCanvas::FillRect(const TqnRect& R, TColor Color) {
    TqnRect Area = IntersectRect(R, FClipRect);
    if (Area.IsEmpty()) return;
    TColor Value = ColorToRGB(Color);
    const uint8_t Pixel[4] = {GetRValue(Value), GetGValue(Value), GetBValue(Value), 0xFF};
    for (int Y = Area.Top; Y < Area.Bottom; ++Y) {
        uint8_t* Row = FBitmap->Bits() + static_cast<size_t>(Y) * FBitmap->BytesPerLine();
        for (int X = Area.Left; X < Area.Right; ++X) std::memcpy(Row + static_cast<size_t>(X) * 4, Pixel, 4);
    }
}

void TqnCanvas::FrameRect(const TqnRect& R, TColor Color) {
    if (R.IsEmpty()) return;
    FillRect(TqnRect{R.Left, R.Top, R.Right, R.Top + 1}, Color);
    FillRect(TqnRect{R.Left, R.Bottom - 1, R.Right, R.Bottom}, Color);
    FillRect(TqnRect{R.Left, R.Top, R.Left + 1, R.Bottom}, Color);
    FillRect(TqnRect{R.Right - 1, R.Top, R.Right, R.Bottom}, Color);
}

void TqnCanvas::SetPixel(int X, int Y, TColor Color) {
    if (FClipRect.Contains(X, Y)) FBitmap->SetPixel(X, Y, ColorToRGB(Color));
}

void TqnCanvas::Draw(int X, int Y, const TqnBitmap& Source) {
    TqnRect Area = IntersectRect(TqnRect{X, Y, X + Source.Width(), Y + Source.Height()}, FClipRect);
    if (Area.IsEmpty()) return;
    const size_t Bytes = static_cast<size_t>(Area.Width()) * 4;
    for (int Row = Area.Top; Row < Area.Bottom; ++Row) {
        const uint8_t* From = Source.Bits() + static_cast<size_t>(Row - Y) * Source.BytesPerLine() +
                              static_cast<size_t>(Area.Left - X) * 4;
        uint8_t* To = FBitmap->Bits() + static_cast<size_t>(Row) * FBitmap->BytesPerLine() +
                      static_cast<size_t>(Area.Left) * 4;
        std::memcpy(To, From, Bytes);
    }
}

} // namespace qn
