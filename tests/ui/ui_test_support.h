#pragma once

#include "engine/resource_state.h"
#include "platform/graphic_control.h"
#include "platform/visual_style.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qn::test {

// A desktop look whose parts are plain rectangles in a colour made of the part and state
// numbers, so a test can tell from the pixels which part was drawn where; it records each call.
class PartProvider : public TqnVisualStyleProvider {
public:
    struct Call {
        int Part, State;
        TqnRect Rect, Clip;
    };
    std::vector<Call> Calls;
    static constexpr TColor Window = 0xEEDDCC; // red 0xCC, green 0xDD, blue 0xEE
    static constexpr int ScrollArrow = 21;

    static TColor PartColor(int Part, int State) {
        return RGB(static_cast<uint8_t>(Part * 20), static_cast<uint8_t>(State * 40), 0x77);
    }

    bool IsThemeBackgroundPartiallyTransparent(const char*, int Part, int) override {
        return Part == 11 || Part == 12;
    }
    void DrawThemeBackground(TqnCanvas& Canvas, const char*, int Part, int State,
                             const TqnRect& Rect, const TqnRect& Clip) override {
        Calls.push_back({Part, State, Rect, Clip});
        TqnRect Outer = Canvas.ClipRect();
        Canvas.SetClipRect(IntersectRect(Clip, Outer));
        Canvas.FillRect(Rect, PartColor(Part, State));
        Canvas.SetClipRect(Outer);
    }
    bool SysColor(int Index, TColor& Color) override {
        if (Index != COLOR_WINDOW) return false;
        Color = Window;
        return true;
    }
    bool SystemMetric(int Index, int& Value) override {
        if (Index != SM_CYVSCROLL) return false;
        Value = ScrollArrow;
        return true;
    }
};

// Installs a provider for the life of the scope.
class ProviderScope {
public:
    explicit ProviderScope(TqnVisualStyleProvider* Provider) { SetVisualStyleProvider(Provider); }
    ~ProviderScope() { SetVisualStyleProvider(nullptr); }
    ProviderScope(const ProviderScope&) = delete;
    ProviderScope& operator=(const ProviderScope&) = delete;
};

// A window that paints its control at once into a picture of the control's size, whenever it
// is asked to, and shows a known colour behind it.
class PaintingParent : public TqnControlParent {
public:
    static constexpr TColor Behind = 0x123456;
    bool HasWindow = true;
    int Paints = 0;
    int BackgroundsPainted = 0;
    TqnBitmap Picture;

    bool HandleAllocated() const override { return HasWindow; }
    void InvalidateControl(TqnGraphicControl& Control) override {
        ++Paints;
        Picture.SetSize(Control.Width(), Control.Height());
        TqnCanvas Canvas(Picture);
        Control.PaintTo(Canvas);
    }
    void PaintBackground(TqnGraphicControl&, TqnCanvas& Canvas, const TqnRect& Rect) override {
        ++BackgroundsPainted;
        Canvas.FillRect(Rect, Behind);
    }
};

struct Segment {
    int64_t Pos, Size, Bytes;
    TqnProcessStatus Status;
};

inline void Fill(TqnResourceStateList& List, int64_t Size, const std::vector<Segment>& Segments) {
    List.Clear();
    List.SetResourceSize(Size);
    for (const Segment& S : Segments) {
        TqnResourceStateItem* Item = List.Add();
        Item->SetResourcePos(S.Pos);
        Item->SetResourceSize(S.Size);
        Item->SetBytesProceed(S.Bytes);
        Item->SetStatus(S.Status);
    }
}

// Where two pictures first differ, or an empty text when they are the same.
inline std::string FirstDifference(const TqnBitmap& Got, const TqnBitmap& Want) {
    if (Got.Width() != Want.Width() || Got.Height() != Want.Height())
        return "sizes differ: " + std::to_string(Got.Width()) + "x" + std::to_string(Got.Height()) +
               " against " + std::to_string(Want.Width()) + "x" + std::to_string(Want.Height());
    for (int Y = 0; Y < Got.Height(); ++Y)
        for (int X = 0; X < Got.Width(); ++X)
            if (Got.Pixel(X, Y) != Want.Pixel(X, Y) || Got.Alpha(X, Y) != Want.Alpha(X, Y)) {
                char Text[128];
                std::snprintf(Text, sizeof Text, "(%d, %d): 0x%06X alpha %d, want 0x%06X alpha %d",
                              X, Y, Got.Pixel(X, Y), Got.Alpha(X, Y), Want.Pixel(X, Y),
                              Want.Alpha(X, Y));
                return Text;
            }
    return {};
}

} // namespace qn::test
