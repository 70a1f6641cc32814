// Any text read as the stored form of a progress bar either raises the read error and leaves the
// bar as it was, or loads values that are written back the same way; whatever it loaded, the bar
// draws only inside the cell it is given, within the canvas, and themed parts only in their band.
#include "platform/stored_form.h"
#include "platform/visual_style.h"
#include "ui/progress_bar.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Require(bool Condition) {
    if (!Condition) std::abort();
}

// Draws every part as a plain rectangle, after checking that the bar keeps it in the canvas.
class CheckingLook : public qn::TqnVisualStyleProvider {
public:
    bool IsThemeBackgroundPartiallyTransparent(const char*, int, int) override { return true; }
    void DrawThemeBackground(qn::TqnCanvas& Canvas, const char*, int Part, int State,
                             const qn::TqnRect& Rect, const qn::TqnRect& Clip) override {
        Require(qn::IntersectRect(Clip, Canvas.ClipRect()) == Clip);
        qn::TqnRect Outer = Canvas.ClipRect();
        Canvas.SetClipRect(Clip);
        Canvas.FillRect(Rect, qn::RGB(static_cast<uint8_t>(Part), static_cast<uint8_t>(State), 1));
        Canvas.SetClipRect(Outer);
    }
    bool SysColor(int, qn::TColor&) override { return false; }
    bool SystemMetric(int, int&) override { return false; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static CheckingLook Look;
    qn::SetVisualStyleProvider(&Look);
    std::string Text(reinterpret_cast<const char*>(Data), Size);
    qn::TqnProgressBar Bar;
    Bar.SetDrawScheme(qn::dsWindowsXP_3);
    std::string Before = qn::WriteComponent(Bar);
    try {
        qn::ReadComponent(Bar, Text);
    } catch (const qn::EqnReadError&) {
        Require(qn::WriteComponent(Bar) == Before);
        Require(!Bar.IsLoading());
        return 0;
    }
    std::string Written = qn::WriteComponent(Bar);
    qn::TqnProgressBar Copy;
    qn::ReadComponent(Copy, Written);
    Require(qn::WriteComponent(Copy) == Written);

    // Byte counts past the resource and before it, a segment beyond its end.
    qn::TqnResourceStateList List;
    List.SetResourceSize(1000);
    const int64_t Segments[][3] = {{0, 400, 450}, {400, 300, -20}, {700, 300, 300}, {5000, 9, 9}};
    for (const auto& S : Segments) {
        qn::TqnResourceStateItem* Item = List.Add();
        Item->SetResourcePos(S[0]);
        Item->SetResourceSize(S[1]);
        Item->SetBytesProceed(S[2]);
        Item->SetStatus(static_cast<qn::TqnProcessStatus>(S[1] % 6));
    }
    const qn::TColor Untouched = 0x0A0B0C;
    for (qn::TqnRect Cell : {qn::Rect(0, 0, 40, 16), qn::Rect(-7, -3, 30, 9), qn::Rect(5, 5, 4, 9),
                             qn::Rect(2, 1, 38, 4)}) {
        qn::TqnBitmap Picture(40, 16);
        qn::TqnCanvas Canvas(Picture);
        Canvas.FillRect(qn::Rect(0, 0, 40, 16), Untouched);
        Canvas.SetClipRect(qn::Rect(1, 1, 39, 15));
        Bar.DrawProgress(&List, Canvas, Cell);
        const qn::TqnRect Reached = qn::IntersectRect(Cell, Canvas.ClipRect());
        for (int Y = 0; Y < 16; ++Y)
            for (int X = 0; X < 40; ++X)
                if (!Reached.Contains(X, Y)) Require(Picture.Pixel(X, Y) == Untouched);
    }
    qn::SetVisualStyleProvider(nullptr);
    return 0;
}
