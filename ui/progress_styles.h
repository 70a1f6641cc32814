#pragma once

#include "engine/resource_state.h"
#include "platform/enum_set.h"
#include "platform/graphics.h"
#include "platform/persistent.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace qn {

class TqnReader;
class TqnWriter;

enum TqnDrawPaintOption : uint8_t { dpDrawTotal, dpDrawItems };
using TqnDrawPaintOptions = TqnSet<TqnDrawPaintOption>;

enum TqnDrawOrientation : uint8_t { doHorisontal, doVertical };
enum TqnDrawStyle : uint8_t { ds3D, dsFlat };
enum TqnBorderStyle : uint8_t { bsNone, bsFrame };

enum TqnDrawScheme : uint8_t {
    dsCustom,
    dsWindowsXP_1,
    dsWindowsXP_2,
    dsWindowsXP_3,
    dsWindowsTheme_1,
    dsWindowsThemeVert_1,
    dsWindowsTheme_2,
    dsWindowsThemeVert_2,
    dsWindowsThemeXP,
    dsWindowsThemeXPVert,
};

enum TqnProgressBarItemType : uint8_t { gitFrame, gitBackGround, gitProcessTotal, gitProcessItem };

// The names the stored form uses for the values of each enumeration.
const char* DrawPaintOptionName(TqnDrawPaintOption Value);
const char* DrawOrientationName(TqnDrawOrientation Value);
const char* DrawStyleName(TqnDrawStyle Value);
const char* BorderStyleName(TqnBorderStyle Value);
const char* DrawSchemeName(TqnDrawScheme Value);

constexpr int StatusCount = psTerminated + 1;

// Six values, one per process status, in the order of TqnProcessStatus. A change through a
// setter or Assign is reported to the owner; Load takes values without a report.
template <typename Value> class TqnStatusValues : public TqnPersistent {
public:
    using Values = std::array<Value, StatusCount>;

    explicit TqnStatusValues(std::function<void()> OnChange = {})
        : FOnChange(std::move(OnChange)) {}

    // A status outside the enumeration reads as psUnknown's value.
    Value Get(TqnProcessStatus Status) const {
        return FValues[Status < StatusCount ? Status : psUnknown];
    }
    void Set(TqnProcessStatus Status, Value New) {
        if (Status >= StatusCount || FValues[Status] == New) return;
        FValues[Status] = New;
        Notify();
    }
    const Values& All() const { return FValues; }
    void Load(const Values& New) { FValues = New; }

    Value StatusUnknown() const { return FValues[psUnknown]; }
    void SetStatusUnknown(Value New) { Set(psUnknown, New); }
    Value StatusSuccess() const { return FValues[psSuccess]; }
    void SetStatusSuccess(Value New) { Set(psSuccess, New); }
    Value StatusFailed() const { return FValues[psFailed]; }
    void SetStatusFailed(Value New) { Set(psFailed, New); }
    Value StatusErrors() const { return FValues[psErrors]; }
    void SetStatusErrors(Value New) { Set(psErrors, New); }
    Value StatusProcess() const { return FValues[psProcess]; }
    void SetStatusProcess(Value New) { Set(psProcess, New); }
    Value StatusTerminated() const { return FValues[psTerminated]; }
    void SetStatusTerminated(Value New) { Set(psTerminated, New); }

    // Each value that differs from the one in Defaults, under the status' name.
    void Write(TqnWriter& Writer, const Values& Defaults) const;
    // The values present in the stored form; the others are taken from Defaults.
    static Values Read(const TqnReader& Reader, const Values& Defaults);

protected:
    void Notify() {
        if (FOnChange) FOnChange();
    }

private:
    Values FValues{};
    std::function<void()> FOnChange;
};

// The colour of a bar in each status.
class TqnStatusColors : public TqnStatusValues<TColor> {
public:
    using TqnStatusValues::TqnStatusValues;
    void Assign(const TqnPersistent* Source) override;
};

// The visual-style state number of a bar in each status.
class TqnThemedStatusStates : public TqnStatusValues<int32_t> {
public:
    using TqnStatusValues::TqnStatusValues;
    void Assign(const TqnPersistent* Source) override;
};

// Every value a scheme sets.
struct TqnSchemeValues {
    TqnDrawStyle Style;
    TqnBorderStyle BorderStyle;
    int32_t ProgressSplit;
    bool UseWindowsThemes;
    TColor BackGround;
    TColor Frame;
    TqnStatusColors::Values ItemColors;
    TqnStatusColors::Values TotalColors;
    int32_t Bar;
    int32_t BarState;
    int32_t Item;
    TqnThemedStatusStates::Values ItemStates;
    int32_t Total;
    TqnThemedStatusStates::Values TotalStates;
    int32_t MoveOverlay;
    int32_t PulseOverlay;
};

const TqnSchemeValues& SchemeValues(TqnDrawScheme Scheme);
// The same look for the other orientation; schemes that are not themed have none and give
// themselves.
TqnDrawScheme VerticalTwin(TqnDrawScheme Scheme);
TqnDrawScheme HorizontalTwin(TqnDrawScheme Scheme);

// The colours a bar draws with, when it draws without visual styles.
class TqnDrawColors : public TqnPersistent {
public:
    explicit TqnDrawColors(std::function<void()> OnChange = {});

    TColor BackGround() const { return FBackGround; }
    void SetBackGround(TColor Value);
    TColor Frame() const { return FFrame; }
    void SetFrame(TColor Value);
    TqnStatusColors* ItemColors() const { return FItemColors.get(); }
    void SetItemColors(const TqnStatusColors* Value) { FItemColors->Assign(Value); }
    TqnStatusColors* TotalColors() const { return FTotalColors.get(); }
    void SetTotalColors(const TqnStatusColors* Value) { FTotalColors->Assign(Value); }

    // Copies every colour and reports one change.
    void Assign(const TqnPersistent* Source) override;
    // Takes a scheme's colours without a report.
    void Load(const TqnSchemeValues& Scheme);

    void Write(TqnWriter& Writer, const TqnSchemeValues& Defaults) const;
    // Reads every colour, those absent taken from Defaults, into Values; nothing is changed.
    static void Read(const TqnReader& Reader, TqnSchemeValues& Values);

private:
    void Changed();

    TColor FBackGround = 0;
    TColor FFrame = 0;
    std::unique_ptr<TqnStatusColors> FItemColors;
    std::unique_ptr<TqnStatusColors> FTotalColors;
    std::function<void()> FOnChange;
    int FAssigning = 0;
};

// The visual-style parts and states of the class "progress" that a bar draws with.
class TqnThemedDrawStyles : public TqnPersistent {
public:
    explicit TqnThemedDrawStyles(std::function<void()> OnChange = {});

    int32_t Bar() const { return FBar; }
    void SetBar(int32_t Value) { SetValue(FBar, Value); }
    int32_t BarState() const { return FBarState; }
    void SetBarState(int32_t Value) { SetValue(FBarState, Value); }
    int32_t Item() const { return FItem; }
    void SetItem(int32_t Value) { SetValue(FItem, Value); }
    TqnThemedStatusStates* ItemStates() const { return FItemStates.get(); }
    void SetItemStates(const TqnThemedStatusStates* Value) { FItemStates->Assign(Value); }
    int32_t Total() const { return FTotal; }
    void SetTotal(int32_t Value) { SetValue(FTotal, Value); }
    TqnThemedStatusStates* TotalStates() const { return FTotalStates.get(); }
    void SetTotalStates(const TqnThemedStatusStates* Value) { FTotalStates->Assign(Value); }
    int32_t MoveOverlay() const { return FMoveOverlay; }
    void SetMoveOverlay(int32_t Value) { SetValue(FMoveOverlay, Value); }
    int32_t PulseOverlay() const { return FPulseOverlay; }
    void SetPulseOverlay(int32_t Value) { SetValue(FPulseOverlay, Value); }

    void Assign(const TqnPersistent* Source) override;
    void Load(const TqnSchemeValues& Scheme);

    void Write(TqnWriter& Writer, const TqnSchemeValues& Defaults) const;
    static void Read(const TqnReader& Reader, TqnSchemeValues& Values);

private:
    void SetValue(int32_t& Field, int32_t Value);
    void Changed();

    int32_t FBar = 0, FBarState = 0, FItem = 0, FTotal = 0, FMoveOverlay = 0, FPulseOverlay = 0;
    std::unique_ptr<TqnThemedStatusStates> FItemStates;
    std::unique_ptr<TqnThemedStatusStates> FTotalStates;
    std::function<void()> FOnChange;
    int FAssigning = 0;
};

} // namespace qn
