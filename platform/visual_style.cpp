#include "platform/visual_style.h"

#include <atomic>

namespace qn {

namespace {

std::atomic<TqnVisualStyleProvider*> Installed{nullptr};

// The colours of a plain desktop, where no toolkit tells its own.
TColor FixedSysColor(int Index) {
    switch (Index) {
    case COLOR_WINDOW:
        return 0xFFFFFF;
    case COLOR_WINDOWFRAME:
        return 0x646464;
    case COLOR_WINDOWTEXT:
        return 0x000000;
    case COLOR_HIGHLIGHT:
        return RGB(0x33, 0x99, 0xFF);
    case COLOR_HIGHLIGHTTEXT:
        return 0xFFFFFF;
    case COLOR_BTNFACE:
        return 0xF0F0F0;
    case COLOR_BTNSHADOW:
        return 0xA0A0A0;
    case COLOR_GRAYTEXT:
        return 0x6D6D6D;
    case COLOR_BTNTEXT:
        return 0x000000;
    case COLOR_BTNHIGHLIGHT:
        return 0xFFFFFF;
    case COLOR_3DDKSHADOW:
        return 0x696969;
    case COLOR_3DLIGHT:
        return 0xE3E3E3;
    case COLOR_INFOTEXT:
        return 0x000000;
    case COLOR_INFOBK:
        return RGB(0xFF, 0xFF, 0xE1);
    default:
        return 0x000000;
    }
}

int FixedSystemMetric(int Index) {
    switch (Index) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
        return 17;
    default:
        return 0;
    }
}

} // namespace

void SetVisualStyleProvider(TqnVisualStyleProvider* Provider) {
    Installed.store(Provider);
}

TqnVisualStyleProvider* VisualStyleProvider() {
    return Installed.load();
}

bool ThemesAvailable() {
    return VisualStyleProvider() != nullptr;
}

TColor GetSysColor(int Index) {
    TColor Color = 0;
    if (TqnVisualStyleProvider* Provider = VisualStyleProvider())
        if (Provider->SysColor(Index, Color)) return Color & 0x00FFFFFF;
    return FixedSysColor(Index);
}

int GetSystemMetrics(int Index) {
    int Value = 0;
    if (TqnVisualStyleProvider* Provider = VisualStyleProvider())
        if (Provider->SystemMetric(Index, Value)) return Value;
    return FixedSystemMetric(Index);
}

} // namespace qn
