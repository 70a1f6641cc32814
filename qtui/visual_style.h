#pragma once

#include "platform/visual_style.h"

#include <QPalette>

class QStyle;

namespace qn {

// The desktop's look through a QStyle: the parts of the class "progress" drawn as the style's
// progress-bar groove and contents, system colours from a palette, sizes from the style's
// metrics. Without a style of its own it uses the application's style and palette.
//
// Qt knows no error, paused or partial progress: those fills are drawn with a red, a yellow or a
// paler highlight, so that a failed segment stands out from a good one. The animated overlays
// (move, pulse) have no still picture and draw nothing.
class TqnQtVisualStyle : public TqnVisualStyleProvider {
public:
    TqnQtVisualStyle() = default;
    // Style is not owned and must outlive the provider.
    TqnQtVisualStyle(QStyle* Style, const QPalette& Palette);

    bool IsThemeBackgroundPartiallyTransparent(const char* ClassName, int Part, int State) override;
    void DrawThemeBackground(TqnCanvas& Canvas, const char* ClassName, int Part, int State,
                             const TqnRect& Rect, const TqnRect& Clip) override;
    bool SysColor(int Index, TColor& Color) override;
    bool SystemMetric(int Index, int& Value) override;

    // The colour a fill in State is drawn with (state 0 is a plain chunk).
    QColor FillColor(int State) const;

private:
    QStyle* Style() const;
    QPalette Palette() const;

    QStyle* FStyle = nullptr;
    QPalette FPalette;
    bool FOwnPalette = false;
};

} // namespace qn
