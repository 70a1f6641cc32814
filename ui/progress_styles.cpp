/*
 * Keeps the table of preset looks and carries a look between that table, the live colour and part
 * objects, and the stored form. A setter or Assign on a group of status values reports to the
 * object that owns the group, which passes the report on unless it is itself in the middle of an
 * Assign; Load stays silent at each level. Writing compares the live values with a set of
 * defaults, while reading fills a plain TqnSchemeValues and touches no live object, so a bad
 * stored value throws before anything is loaded. Reading must start from the same defaults as
 * writing, because a value left out comes back from them.
 */
#include "ui/progress_styles.h"

#include "platform/stored_form.h"

#include <limits>
#include <type_traits>

namespace qn {

namespace {

// Indexed by status number, so the order must follow TqnProcessStatus. Write and Read share these
// keys: after a renaming, values stored under the old key are no longer found and the default is
// taken. If the enumeration grows without a name added here, the extra entry is null and the
// compiler does not complain.
const char* const StatusNames[StatusCount] = {"StatusUnknown", "StatusSuccess", "StatusFailed",
                                              "StatusErrors",  "StatusProcess", "StatusTerminated"};

} // namespace

const char* DrawPaintOptionName(TqnDrawPaintOption Value) {
    // Any value but dpDrawTotal gets the other name; the three functions below treat their
    // two-valued enumerations in the same way, so a third value would need a new branch.
    return Value == dpDrawTotal ? "dpDrawTotal" : "dpDrawItems";
}

const char* DrawOrientationName(TqnDrawOrientation Value) {
    return Value == doVertical ? "doVertical" : "doHorisontal";
}

const char* DrawStyleName(TqnDrawStyle Value) {
    return Value == dsFlat ? "dsFlat" : "ds3D";
}

const char* BorderStyleName(TqnBorderStyle Value) {
    return Value == bsFrame ? "bsFrame" : "bsNone";
}

const char* DrawSchemeName(TqnDrawScheme Value) {
    static const char* const Names[] = {
        "dsCustom",         "dsWindowsXP_1",        "dsWindowsXP_2",    "dsWindowsXP_3",
        "dsWindowsTheme_1", "dsWindowsThemeVert_1", "dsWindowsTheme_2", "dsWindowsThemeVert_2",
        "dsWindowsThemeXP", "dsWindowsThemeXPVert",
    };
    // A number past the last scheme is named dsCustom, matching the fallback in SchemeValues, so
    // name and values agree.
    return Value <= dsWindowsThemeXPVert ? Names[Value] : Names[dsCustom];
}

// Status values

template <typename Value>
void TqnStatusValues<Value>::Write(TqnWriter& Writer, const Values& Defaults) const {
    for (int I = 0; I < StatusCount; ++I)
        Writer.WriteInteger(StatusNames[I], static_cast<int64_t>(FValues[I]),
                            static_cast<int64_t>(Defaults[I]));
}

template <typename Value>
typename TqnStatusValues<Value>::Values TqnStatusValues<Value>::Read(const TqnReader& Reader,
                                                                     const Values& Defaults) {
    // Works on a local copy, so a throw half way through leaves the caller's values as they were.
    Values Result = Defaults;
    for (int I = 0; I < StatusCount; ++I) {
        int64_t Stored = Reader.ReadInteger(StatusNames[I], static_cast<int64_t>(Defaults[I]));
        // The check is made in 64 bits, before narrowing. For int32_t a stored 3000000000 throws
        // here; the cast alone would turn it into -1294967296.
        if (Stored < static_cast<int64_t>(std::numeric_limits<Value>::min()) ||
            Stored > static_cast<int64_t>(std::numeric_limits<Value>::max()))
            throw EqnReadError(
                Format("Invalid stored value of \"%s\": out of range", StatusNames[I]));
        Result[I] = static_cast<Value>(Stored);
    }
    return Result;
}

// Write and Read are defined here and not in the header, so other source files link against these
// two instantiations. A further value type needs its own line.
template class TqnStatusValues<TColor>;
template class TqnStatusValues<int32_t>;

void TqnStatusColors::Assign(const TqnPersistent* Source) {
    auto Other = dynamic_cast<const TqnStatusColors*>(Source);
    if (!Other) {
        // The cast gives null for a null source as well as for one of another class; both are left
        // to the base class.
        TqnPersistent::Assign(Source);
        return;
    }
    Load(Other->All());
    // Load is silent, so six copied values make one report. It is sent even if none of them
    // differed.
    Notify();
}

void TqnThemedStatusStates::Assign(const TqnPersistent* Source) {
    // Status colours fail this cast although they share the template, so colours cannot be
    // assigned as state numbers.
    auto Other = dynamic_cast<const TqnThemedStatusStates*>(Source);
    if (!Other) {
        TqnPersistent::Assign(Source);
        return;
    }
    Load(Other->All());
    Notify();
}

// Schemes

namespace {

constexpr TqnStatusColors::Values AllColors(TColor C) {
    // One entry per status: if StatusCount grew, the missing last entry would silently be 0. The
    // same holds for AllStates.
    return {C, C, C, C, C, C};
}
constexpr TqnThemedStatusStates::Values AllStates(int32_t S) {
    return {S, S, S, S, S, S};
}

// The plain schemes draw with their own colours; the themed ones with the desktop's parts
// (3 chunk, 4 vertical chunk, 5 fill, 6 vertical fill, 7 pulse overlay, 9 vertical pulse overlay,
// 11 transparent bar, 12 vertical transparent bar; fill states 1 normal, 2 error, 3 paused,
// 4 partial; transparent-bar state 2 partial) on the system window colour.
constexpr TqnSchemeValues Plain(TColor BackGround, TColor Frame, TqnStatusColors::Values Items,
                                TqnStatusColors::Values Total) {
    // Filled by position, so the order must follow the fields of TqnSchemeValues. 25 is
    // ProgressSplit, a quarter of the breadth for the total bar; the part and state numbers stay 0
    // because UseWindowsThemes is false.
    return {ds3D, bsFrame, 25, false,        BackGround, Frame,        Items, Total,
            0,    0,       0,  AllStates(0), 0,          AllStates(0), 0,     0};
}

constexpr TqnSchemeValues Themed(TqnBorderStyle Border, int32_t Bar, int32_t BarState, int32_t Item,
                                 TqnThemedStatusStates::Values ItemStates, int32_t Total,
                                 TqnThemedStatusStates::Values TotalStates, int32_t Pulse) {
    // Here the total bar gets 80 percent of the breadth, and the status colours are 0 because the
    // parts bring their own look. MoveOverlay is 0 in every scheme.
    return {ds3D,     Border, 80,         true,  clWindow,    0, AllColors(0), AllColors(0), Bar,
            BarState, Item,   ItemStates, Total, TotalStates, 0, Pulse};
}

// In the order unknown, success, failed, errors, process, terminated. A segment in process is thus
// drawn as partial (4), while a total in process is normal (1); failed gives error (2) and errors
// gives paused (3) in both.
constexpr TqnThemedStatusStates::Values FillItemStates = {4, 1, 2, 3, 4, 4};
constexpr TqnThemedStatusStates::Values FillTotalStates = {1, 1, 2, 3, 1, 1};

// Indexed by TqnDrawScheme, so the entries must stand in the order of the enumeration.
constexpr TqnSchemeValues Schemes[] = {
    // dsCustom
    Plain(0, 0, AllColors(0), AllColors(0)),
    // dsWindowsXP_1
    Plain(0xFFFFFF, 0xFF0000, {0xFF0000, 0xFF0000, 0x0000FF, 0x00FFFF, 0xFF0000, 0xFF0000},
          {0x008000, 0x008000, 0x0000FF, 0x00FFFF, 0x008000, 0x008000}),
    // dsWindowsXP_2
    Plain(0xF0FBFF, 0xF0CAA6, {0xF0CAA6, 0xF0CAA6, 0xC0C0C0, 0xC0C0C0, 0xF0CAA6, 0xF0CAA6},
          {0xF0CAA6, 0xF0CAA6, 0xC0C0C0, 0xC0C0C0, 0xF0CAA6, 0xF0CAA6}),
    // dsWindowsXP_3
    Plain(0xE55500, 0x298514, {0x298514, 0x298514, 0x170DD6, 0x0BC5F4, 0x298514, 0x298514},
          {0x296514, 0x296514, 0x170DD6, 0x0BC5F4, 0x296514, 0x296514}),
    // dsWindowsTheme_1, dsWindowsThemeVert_1
    Themed(bsFrame, 11, 2, 5, FillItemStates, 5, FillTotalStates, 7),
    Themed(bsFrame, 12, 2, 6, FillItemStates, 6, FillTotalStates, 9),
    // dsWindowsTheme_2, dsWindowsThemeVert_2
    Themed(bsFrame, 11, 2, 3, AllStates(0), 3, AllStates(0), 7),
    Themed(bsFrame, 12, 2, 4, AllStates(0), 4, AllStates(0), 9),
    // dsWindowsThemeXP, dsWindowsThemeXPVert
    Themed(bsNone, 0, 0, 3, AllStates(0), 3, AllStates(0), 0),
    Themed(bsNone, 0, 0, 4, AllStates(0), 4, AllStates(0), 0),
};

// Catches a scheme added without its entry, but not two entries in the wrong order.
static_assert(std::size(Schemes) == dsWindowsThemeXPVert + 1);

} // namespace

const TqnSchemeValues& SchemeValues(TqnDrawScheme Scheme) {
    // The reference is to the constant table and stays valid for the whole run. An unknown number
    // gives the dsCustom entry.
    return Schemes[Scheme <= dsWindowsThemeXPVert ? Scheme : dsCustom];
}

TqnDrawScheme VerticalTwin(TqnDrawScheme Scheme) {
    switch (Scheme) {
    case dsWindowsTheme_1:
        return dsWindowsThemeVert_1;
    case dsWindowsTheme_2:
        return dsWindowsThemeVert_2;
    case dsWindowsThemeXP:
        return dsWindowsThemeXPVert;
    default:
        // A scheme that is already vertical also ends here, so asking twice changes nothing.
        return Scheme;
    }
}

TqnDrawScheme HorizontalTwin(TqnDrawScheme Scheme) {
    switch (Scheme) {
    case dsWindowsThemeVert_1:
        return dsWindowsTheme_1;
    case dsWindowsThemeVert_2:
        return dsWindowsTheme_2;
    case dsWindowsThemeXPVert:
        return dsWindowsThemeXP;
    default:
        // Undoes VerticalTwin: dsWindowsTheme_1 becomes dsWindowsThemeVert_1 there and comes back
        // as dsWindowsTheme_1 here.
        return Scheme;
    }
}

// Colours

namespace {

void WriteColor(TqnWriter& Writer, const char* Name, TColor Value, TColor Default) {
    Writer.WriteInteger(Name, Value, Default);
}

TColor ReadColor(const TqnReader& Reader, const char* Name, TColor Default) {
    int64_t Stored = Reader.ReadInteger(Name, Default);
    // Negative numbers are refused too, so a stored -1 is not cast into some colour.
    if (Stored < 0 || Stored > std::numeric_limits<TColor>::max())
        throw EqnReadError(Format("Invalid stored value of \"%s\": out of range", Name));
    return static_cast<TColor>(Stored);
}

int32_t ReadInt32(const TqnReader& Reader, const char* Name, int32_t Default) {
    int64_t Stored = Reader.ReadInteger(Name, Default);
    if (Stored < std::numeric_limits<int32_t>::min() ||
        Stored > std::numeric_limits<int32_t>::max())
        throw EqnReadError(Format("Invalid stored value of \"%s\": out of range", Name));
    return static_cast<int32_t>(Stored);
}

// Tells the owner once, after a whole Assign, rather than once per copied value.
class AssignScope {
public:
    // A count rather than a flag, so scopes may nest; the destructor lowers it even when an
    // exception leaves the block.
    explicit AssignScope(int& Depth) : FDepth(Depth) { ++FDepth; }
    ~AssignScope() { --FDepth; }
    // A copy would lower the count a second time.
    AssignScope(const AssignScope&) = delete;
    AssignScope& operator=(const AssignScope&) = delete;

private:
    int& FDepth;
};

} // namespace

// The two groups call back through this object's address, so it must not move while they live.
// They are built before FOnChange is set, which does no harm because building them reports
// nothing.
TqnDrawColors::TqnDrawColors(std::function<void()> OnChange)
    : FItemColors(std::make_unique<TqnStatusColors>([this] { Changed(); })),
      FTotalColors(std::make_unique<TqnStatusColors>([this] { Changed(); })),
      FOnChange(std::move(OnChange)) {}

void TqnDrawColors::Changed() {
    // Reached from the setters here and from both colour groups. While an Assign runs the count is
    // above 0 and the report is dropped.
    if (FAssigning == 0 && FOnChange) FOnChange();
}

void TqnDrawColors::SetBackGround(TColor Value) {
    if (FBackGround == Value) return;
    FBackGround = Value;
    Changed();
}

void TqnDrawColors::SetFrame(TColor Value) {
    if (FFrame == Value) return;
    FFrame = Value;
    Changed();
}

void TqnDrawColors::Assign(const TqnPersistent* Source) {
    auto Other = dynamic_cast<const TqnDrawColors*>(Source);
    if (!Other) {
        TqnPersistent::Assign(Source);
        return;
    }
    {
        // Each group's Assign below reports for itself; the scope holds back both reports.
        AssignScope Scope(FAssigning);
        FBackGround = Other->FBackGround;
        FFrame = Other->FFrame;
        FItemColors->Assign(Other->FItemColors.get());
        FTotalColors->Assign(Other->FTotalColors.get());
    }
    // Must stay outside the block above: inside it the count is still 1 and the single report
    // would be lost.
    Changed();
}

// The fields are set directly and the groups use their own silent Load, so a caller that needs a
// repaint must ask for it.
void TqnDrawColors::Load(const TqnSchemeValues& Scheme) {
    FBackGround = Scheme.BackGround;
    FFrame = Scheme.Frame;
    FItemColors->Load(Scheme.ItemColors);
    FTotalColors->Load(Scheme.TotalColors);
}

void TqnDrawColors::Write(TqnWriter& Writer, const TqnSchemeValues& Defaults) const {
    WriteColor(Writer, "BackGround", FBackGround, Defaults.BackGround);
    WriteColor(Writer, "Frame", FFrame, Defaults.Frame);
    // Both groups use the same six status names, so each needs an object of its own to keep the
    // keys apart.
    Writer.WriteObject("ItemColors",
                       [&](TqnWriter& Nested) { FItemColors->Write(Nested, Defaults.ItemColors); });
    Writer.WriteObject("TotalColors", [&](TqnWriter& Nested) {
        FTotalColors->Write(Nested, Defaults.TotalColors);
    });
}

// Values is both input and output: it comes in holding the defaults and leaves with the stored
// values laid over them. A throw can leave it partly changed, so pass a copy of a scheme and load
// it after the reading has succeeded.
void TqnDrawColors::Read(const TqnReader& Reader, TqnSchemeValues& Values) {
    Values.BackGround = ReadColor(Reader, "BackGround", Values.BackGround);
    Values.Frame = ReadColor(Reader, "Frame", Values.Frame);
    Reader.ReadObject("ItemColors", [&](TqnReader& Nested) {
        Values.ItemColors = TqnStatusColors::Read(Nested, Values.ItemColors);
    });
    Reader.ReadObject("TotalColors", [&](TqnReader& Nested) {
        Values.TotalColors = TqnStatusColors::Read(Nested, Values.TotalColors);
    });
}

// Themed styles

TqnThemedDrawStyles::TqnThemedDrawStyles(std::function<void()> OnChange)
    : FItemStates(std::make_unique<TqnThemedStatusStates>([this] { Changed(); })),
      FTotalStates(std::make_unique<TqnThemedStatusStates>([this] { Changed(); })),
      FOnChange(std::move(OnChange)) {}

void TqnThemedDrawStyles::Changed() {
    if (FAssigning == 0 && FOnChange) FOnChange();
}

// Shared by the setters of the six plain numbers; setting the value already held causes no report
// and so no repaint.
void TqnThemedDrawStyles::SetValue(int32_t& Field, int32_t Value) {
    if (Field == Value) return;
    Field = Value;
    Changed();
}

void TqnThemedDrawStyles::Assign(const TqnPersistent* Source) {
    auto Other = dynamic_cast<const TqnThemedDrawStyles*>(Source);
    if (!Other) {
        TqnPersistent::Assign(Source);
        return;
    }
    {
        AssignScope Scope(FAssigning);
        // Written directly rather than through SetValue, as one report follows for the whole copy.
        FBar = Other->FBar;
        FBarState = Other->FBarState;
        FItem = Other->FItem;
        FTotal = Other->FTotal;
        FMoveOverlay = Other->FMoveOverlay;
        FPulseOverlay = Other->FPulseOverlay;
        FItemStates->Assign(Other->FItemStates.get());
        FTotalStates->Assign(Other->FTotalStates.get());
    }
    Changed();
}

void TqnThemedDrawStyles::Load(const TqnSchemeValues& Scheme) {
    FBar = Scheme.Bar;
    FBarState = Scheme.BarState;
    FItem = Scheme.Item;
    FTotal = Scheme.Total;
    FMoveOverlay = Scheme.MoveOverlay;
    FPulseOverlay = Scheme.PulseOverlay;
    FItemStates->Load(Scheme.ItemStates);
    FTotalStates->Load(Scheme.TotalStates);
}

// The defaults should be the values of the scheme that reading will start from. With
// dsWindowsTheme_1 as defaults, a Bar of 11 equals its default; read back over
// dsWindowsThemeVert_1, an absent Bar would become 12.
void TqnThemedDrawStyles::Write(TqnWriter& Writer, const TqnSchemeValues& Defaults) const {
    Writer.WriteInteger("Bar", FBar, Defaults.Bar);
    Writer.WriteInteger("BarState", FBarState, Defaults.BarState);
    Writer.WriteInteger("Item", FItem, Defaults.Item);
    Writer.WriteObject("ItemStates",
                       [&](TqnWriter& Nested) { FItemStates->Write(Nested, Defaults.ItemStates); });
    Writer.WriteInteger("Total", FTotal, Defaults.Total);
    Writer.WriteObject("TotalStates", [&](TqnWriter& Nested) {
        FTotalStates->Write(Nested, Defaults.TotalStates);
    });
    Writer.WriteInteger("MoveOverlay", FMoveOverlay, Defaults.MoveOverlay);
    Writer.WriteInteger("PulseOverlay", FPulseOverlay, Defaults.PulseOverlay);
}

// Follows the same in-and-out rule for Values as the reading of the colours.
void TqnThemedDrawStyles::Read(const TqnReader& Reader, TqnSchemeValues& Values) {
    Values.Bar = ReadInt32(Reader, "Bar", Values.Bar);
    Values.BarState = ReadInt32(Reader, "BarState", Values.BarState);
    Values.Item = ReadInt32(Reader, "Item", Values.Item);
    Reader.ReadObject("ItemStates", [&](TqnReader& Nested) {
        Values.ItemStates = TqnThemedStatusStates::Read(Nested, Values.ItemStates);
    });
    Values.Total = ReadInt32(Reader, "Total", Values.Total);
    Reader.ReadObject("TotalStates", [&](TqnReader& Nested) {
        Values.TotalStates = TqnThemedStatusStates::Read(Nested, Values.TotalStates);
    });
    Values.MoveOverlay = ReadInt32(Reader, "MoveOverlay", Values.MoveOverlay);
    Values.PulseOverlay = ReadInt32(Reader, "PulseOverlay", Values.PulseOverlay);
}

} // namespace qn
