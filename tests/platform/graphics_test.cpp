#include "platform/graphics.h"
#include "platform/visual_style.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

struct FixedLook : TqnVisualStyleProvider {
    bool IsThemeBackgroundPartiallyTransparent(const char*, int, int) override { return false; }
    void DrawThemeBackground(TqnCanvas&, const char*, int, int, const TqnRect&,
                             const TqnRect&) override {}
    bool SysColor(int Index, TColor& Color) override {
        if (Index != COLOR_WINDOW) return false;
        Color = 0xAA332211; // a provider's stray high byte is dropped too
        return true;
    }
    bool SystemMetric(int Index, int& Value) override {
        Value = 25;
        return Index == SM_CYVSCROLL;
    }
};

} // namespace

TEST(Graphics, ColoursKeepTheirComponentsAndSystemColoursComeFromTheDesktop) {
    TqnBitmap Picture(3, 1);
    TqnCanvas Canvas(Picture);
    Canvas.FillRect(Rect(0, 0, 1, 1), 0x0000FF);   // red
    Canvas.FillRect(Rect(1, 0, 2, 1), 0x7F00FF00); // a high byte that is no alpha
    Canvas.FillRect(Rect(2, 0, 3, 1), clWindow);
    const uint8_t* P = Picture.Bits();
    EXPECT_EQ((std::vector<int>{P[0], P[1], P[2], P[3]}), (std::vector<int>{0xFF, 0, 0, 0xFF}));
    EXPECT_EQ((std::vector<int>{P[4], P[5], P[6], P[7]}), (std::vector<int>{0, 0xFF, 0, 0xFF}));
    EXPECT_EQ(Picture.Pixel(2, 0), 0xFFFFFFu);
    EXPECT_EQ(GetSystemMetrics(SM_CYVSCROLL), 17);

    FixedLook Look;
    SetVisualStyleProvider(&Look);
    EXPECT_EQ(ColorToRGB(clWindow), 0x332211u);
    EXPECT_EQ(ColorToRGB(clBtnFace), 0xF0F0F0u); // the provider leaves it to the fixed colour
    EXPECT_EQ(GetSystemMetrics(SM_CYVSCROLL), 25);
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
    SetVisualStyleProvider(nullptr);
}

TEST(Graphics, CanvasNeverDrawsOutsideTheBitmapOrItsClip) {
    TqnBitmap Picture(10, 6);
    TqnCanvas Canvas(Picture);
    Canvas.FillRect(Rect(-100, -100, 100, 100), 0x010203);
    Canvas.FillRect(Rect(8, 4, 2, 1), 0xFFFFFF); // inverted: nothing
    EXPECT_EQ(Picture.Pixel(5, 3), 0x010203u);
    Canvas.SetClipRect(Rect(2, 1, 50, 3));
    EXPECT_EQ(Canvas.ClipRect(), Rect(2, 1, 10, 3));
    Canvas.FrameRect(Rect(0, 0, 10, 6), 0x0000FF);
    EXPECT_EQ(Picture.Pixel(0, 0), 0x010203u);
    EXPECT_EQ(Picture.Pixel(9, 1), 0x0000FFu);
    EXPECT_EQ(Picture.Pixel(9, 2), 0x0000FFu);
    EXPECT_EQ(Picture.Pixel(5, 2), 0x010203u);
    Canvas.SetPixel(0, 0, 0xFFFFFF);
    EXPECT_EQ(Picture.Pixel(0, 0), 0x010203u);

    TqnBitmap Stamp(4, 4);
    TqnCanvas(Stamp).FillRect(Rect(0, 0, 4, 4), 0x00FF00);
    Canvas.SetClipRect(Rect(0, 0, 10, 6));
    Canvas.Draw(8, -2, Stamp); // only its lower-left quarter lands
    EXPECT_EQ(Picture.Pixel(8, 0), 0x00FF00u);
    EXPECT_EQ(Picture.Pixel(9, 1), 0x00FF00u);
    EXPECT_EQ(Picture.Pixel(9, 2), 0x0000FFu);
    Canvas.Draw(-4, 0, Stamp); // wholly outside
    Canvas.Draw(10, 6, Stamp);
    EXPECT_EQ(Picture.Pixel(0, 0), 0x010203u);
}
