#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qn {

// A colour as the components store it: 0x00BBGGRR for an RGB colour; 0xFF in the high byte
// names a system colour by the index in its low byte, resolved through GetSysColor.
using TColor = uint32_t;

constexpr TColor clSystemColor = 0xFF000000;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;

constexpr TColor RGB(uint8_t Red, uint8_t Green, uint8_t Blue) {
    return TColor{Red} | (TColor{Green} << 8) | (TColor{Blue} << 16);
}
constexpr uint8_t GetRValue(TColor Color) {
    return Color & 0xFF;
}
constexpr uint8_t GetGValue(TColor Color) {
    return (Color >> 8) & 0xFF;
}
constexpr uint8_t GetBValue(TColor Color) {
    return (Color >> 16) & 0xFF;
}

// A system colour resolved to 0x00BBGGRR; any other colour loses its high byte (it never is an
// alpha value).
TColor ColorToRGB(TColor Color);

// A rectangle with the right and bottom edges outside it. Left > Right or Top > Bottom is an
// inverted rectangle, which holds no pixel.
struct TqnRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool Contains(int X, int Y) const { return X >= Left && X < Right && Y >= Top && Y < Bottom; }
    friend bool operator==(const TqnRect&, const TqnRect&) = default;
};

inline TqnRect Rect(int Left, int Top, int Right, int Bottom) {
    return TqnRect{Left, Top, Right, Bottom};
}
// The common part of two rectangles; empty (not inverted) when they do not meet.
inline TqnRect IntersectRect(const TqnRect& A, const TqnRect& B) {
    TqnRect R{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
              std::min(A.Bottom, B.Bottom)};
    if (R.IsEmpty()) return TqnRect{};
    return R;
}
inline TqnRect OffsetRect(TqnRect R, int DX, int DY) {
    return TqnRect{R.Left + DX, R.Top + DY, R.Right + DX, R.Bottom + DY};
}

// A picture of its own: rows of pixels, four bytes each in the order red, green, blue, alpha
// (the byte order of PNG and of a toolkit's RGBA8888 image). A new bitmap is transparent black.
class TqnBitmap {
public:
    TqnBitmap() = default;
    TqnBitmap(int Width, int Height) { SetSize(Width, Height); }

    // A negative size is taken as 0. The content is cleared.
    void SetSize(int Width, int Height);
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int BytesPerLine() const { return FWidth * 4; }
    uint8_t* Bits() { return FPixels.data(); }
    const uint8_t* Bits() const { return FPixels.data(); }

    // The colour of a pixel as 0x00BBGGRR; pixels outside the bitmap read as 0.
    TColor Pixel(int X, int Y) const;
    uint8_t Alpha(int X, int Y) const;
    // Sets an opaque pixel; outside the bitmap nothing happens.
    void SetPixel(int X, int Y, TColor Color);

    friend bool operator==(const TqnBitmap&, const TqnBitmap&) = default;

private:
    int FWidth = 0;
    int FHeight = 0;
    std::vector<uint8_t> FPixels;
};

// Drawing operations over a bitmap. Nothing is ever drawn outside the bitmap nor outside the
// clip rectangle, whatever rectangle a caller passes.
class TqnCanvas {
public:
    explicit TqnCanvas(TqnBitmap& Bitmap);

    TqnBitmap& Bitmap() const { return *FBitmap; }
    // The whole bitmap unless narrowed; always within the bitmap.
    TqnRect ClipRect() const { return FClipRect; }
    void SetClipRect(const TqnRect& Value);

    void FillRect(const TqnRect& R, TColor Color);
    // A one-pixel frame along the inside of R.
    void FrameRect(const TqnRect& R, TColor Color);
    TColor Pixel(int X, int Y) const { return FBitmap->Pixel(X, Y); }
    void SetPixel(int X, int Y, TColor Color);
    // Copies Source with its top-left corner at (X, Y), alpha included.
    void Draw(int X, int Y, const TqnBitmap& Source);

private:
    TqnBitmap* FBitmap;
    TqnRect FClipRect;
};

} // namespace qn
