#pragma once

#include "platform/graphics.h"

namespace qn {

// Indexes of system colours (the low byte of a colour whose high byte is 0xFF).
enum : int {
    COLOR_WINDOW = 5,
    COLOR_WINDOWFRAME = 6,
    COLOR_WINDOWTEXT = 8,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18,
    COLOR_BTNHIGHLIGHT = 20,
    COLOR_3DDKSHADOW = 21,
    COLOR_3DLIGHT = 22,
    COLOR_INFOTEXT = 23,
    COLOR_INFOBK = 24,
};

// Indexes of system metrics.
enum : int {
    SM_CXVSCROLL = 2,
    SM_CYHSCROLL = 3,
    SM_CYVSCROLL = 20,
};

// The look of the desktop: the parts of its controls, drawn into a canvas, and its colours and
// sizes. A toolkit installs one; without one the components draw with their own colours and
// take fixed colours and sizes (see GetSysColor and GetSystemMetrics).
class TqnVisualStyleProvider {
public:
    virtual ~TqnVisualStyleProvider() = default;

    // Whether the part lets what lies behind it show through (rounded corners, a glow), so the
    // caller paints the background first.
    virtual bool IsThemeBackgroundPartiallyTransparent(const char* ClassName, int Part,
                                                       int State) = 0;
    // Draws a part of a control class (for example part 3, the chunk, of "progress") in a state
    // over Rect. Nothing may be drawn outside Clip, which lies within the canvas' clip rectangle.
    virtual void DrawThemeBackground(TqnCanvas& Canvas, const char* ClassName, int Part, int State,
                                     const TqnRect& Rect, const TqnRect& Clip) = 0;
    // A system colour as 0x00BBGGRR; false leaves it to the fixed colour.
    virtual bool SysColor(int Index, TColor& Color) = 0;
    // A system size in pixels; false leaves it to the fixed size.
    virtual bool SystemMetric(int Index, int& Value) = 0;
};

// Installs the provider the components use (not owned; null removes it). Done once by the
// program's main thread before components are created.
void SetVisualStyleProvider(TqnVisualStyleProvider* Provider);
TqnVisualStyleProvider* VisualStyleProvider();
// Whether the desktop offers visual styles: a provider is installed.
bool ThemesAvailable();

// The provider's colour or size, or the fixed one of a plain desktop.
TColor GetSysColor(int Index);
int GetSystemMetrics(int Index);

} // namespace qn
