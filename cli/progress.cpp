/*
 * Turns byte counts, speeds and segment positions into text lines and keeps a block of them up to
 * date on a terminal. RenderProgressLine builds a line from the formatting helpers and the segment
 * bar, measuring widths in code points so that UTF-8 names line up. TqnSpeedMeter supplies a speed
 * from timed samples, negative while it is unknown. TqnProgressView remembers how many lines it
 * drew last, and its Frame moves the cursor up by that count, so each drawn line must take exactly
 * one terminal row.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qn::cli {

namespace {

std::string Printf(const char* Format, double Value) {
    char Buffer[64];
    std::snprintf(Buffer, sizeof Buffer, Format, Value);
    return Buffer;
}

// The left block of Eighths eighths (1 to 8), in UTF-8: U+258F is one eighth, U+2588 eight.
std::string Block(int Eighths) {
    // The code points run backwards: 8 eighths give U+2588 and 1 gives U+258F. All lie in the
    // three-byte range of UTF-8, so 4 eighths, U+258C, become E2 96 8C.
    const int CodePoint = 0x2590 - Eighths;
    std::string Text;
    Text += static_cast<char>(0xE0 | (CodePoint >> 12));
    Text += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
    Text += static_cast<char>(0x80 | (CodePoint & 0x3F));
    return Text;
}

} // namespace

std::string FormatBytes(int64_t Bytes) {
    // A negative count shows as "0 B".
    if (Bytes < 1024) return std::to_string(std::max<int64_t>(Bytes, 0)) + " B";
    static const char* const Units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double Value = static_cast<double>(Bytes) / 1024;
    int Unit = 0;
    while (Value >= 1024 && Unit < 5) {
        Value /= 1024;
        ++Unit;
    }
    // The limits sit where rounding would add a digit: 9.996 would print as "10.00" with two
    // decimals, so it takes one and prints "10.0". 1536 bytes are 1.5 and print as "1.50 KiB".
    const char* Format = Value < 9.995 ? "%.2f " : Value < 99.95 ? "%.1f " : "%.0f ";
    return Printf(Format, Value) + Units[Unit];
}

std::string FormatSpeed(double BytesPerSecond) {
    // The negated test also catches NaN, which compares false with everything.
    if (!(BytesPerSecond > 0)) return "0 B/s";
    // The cap keeps the cast within int64_t, whose maximum is about 9.22e18; a larger double, or
    // infinity, would make the conversion undefined.
    return FormatBytes(static_cast<int64_t>(std::min(BytesPerSecond, 9e18))) + "/s";
}

std::string FormatDuration(double Seconds) {
    // NaN fails the first test and infinity meets the second, so neither reaches llround.
    if (!(Seconds >= 0) || Seconds >= 100 * 3600) return "--:--";
    const auto Total = static_cast<int64_t>(std::llround(Seconds));
    // 3723 seconds give 1, 2 and 3, shown as "1:02:03"; without hours the minutes are not padded,
    // as in "0:07".
    const int64_t Hours = Total / 3600, Minutes = Total / 60 % 60, Rest = Total % 60;
    char Buffer[32];
    if (Hours > 0)
        std::snprintf(Buffer, sizeof Buffer, "%lld:%02lld:%02lld", static_cast<long long>(Hours),
                      static_cast<long long>(Minutes), static_cast<long long>(Rest));
    else
        std::snprintf(Buffer, sizeof Buffer, "%lld:%02lld", static_cast<long long>(Minutes),
                      static_cast<long long>(Rest));
    return Buffer;
}

int DisplayWidth(const std::string& Text) {
    int Width = 0;
    // Bytes of the form 10xxxxxx continue a code point, so only the others are counted.
    for (unsigned char C : Text)
        if ((C & 0xC0) != 0x80) ++Width;
    return Width;
}

std::string FitWidth(const std::string& Text, int Width, bool Ascii) {
    if (Width <= 0) return "";
    if (DisplayWidth(Text) <= Width) return Text;
    // Width - 1 code points, then the ellipsis.
    int Kept = 0;
    size_t End = 0;
    while (End < Text.size()) {
        size_t Next = End + 1;
        // Steps over the continuation bytes, so that the cut never splits a code point.
        while (Next < Text.size() && (static_cast<unsigned char>(Text[Next]) & 0xC0) == 0x80)
            ++Next;
        // One place is kept for the ellipsis: "download" at width 5 keeps four characters and
        // becomes "down…". At width 1 only the ellipsis is left.
        if (Kept + 1 > Width - 1) break;
        ++Kept;
        End = Next;
    }
    return Text.substr(0, End) + (Ascii ? "~" : "\xE2\x80\xA6");
}

std::string RenderSegmentBar(const std::vector<TqnBarSegment>& Segments, int64_t Size, int Cells,
                             bool Ascii) {
    if (Size <= 0 || Cells <= 0) return "";
    std::string Bar;
    for (int Cell = 0; Cell < Cells; ++Cell) {
        // The part of the resource the cell covers, at least one byte of it.
        const auto From = static_cast<int64_t>(static_cast<long double>(Size) * Cell / Cells);
        // Each cell ends where the next begins, computed by the same formula, so rounding leaves
        // no gaps. With more cells than bytes a range can be empty; the next line widens it to one
        // byte, which also keeps the division below from being by zero.
        auto To = static_cast<int64_t>(static_cast<long double>(Size) * (Cell + 1) / Cells);
        if (To <= From) To = From + 1;
        int64_t Stored = 0;
        for (const TqnBarSegment& Segment : Segments) {
            // Done is held within the segment's own size, so a segment never fills cells beyond
            // its end.
            const int64_t Done =
                std::clamp<int64_t>(Segment.Done, 0, std::max<int64_t>(Segment.Size, 0));
            const int64_t Start = std::max(Segment.Position, From);
            const int64_t End = std::min(Segment.Position + Done, To);
            if (End > Start) Stored += End - Start;
        }
        // Segments that overlap would count the same bytes twice.
        Stored = std::min(Stored, To - From);
        // Rounds down, so a full block means that every byte is stored: 99 of 100 bytes give 7
        // eighths. For a size of 1000 in 10 cells with the first 250 bytes stored, two cells are
        // full, the third has 4 eighths and the rest are blank.
        const int Eighths =
            Stored == To - From
                ? 8
                : static_cast<int>(static_cast<long double>(Stored) * 8 / (To - From));
        if (Ascii)
            Bar += Eighths == 0 ? ' ' : Eighths == 8 ? '=' : '-';
        else
            Bar += Eighths == 0 ? std::string(" ") : Block(Eighths);
    }
    return Bar;
}

namespace {

// A speed not known yet is not "0 B/s": nothing has stalled.
std::string SpeedText(double Speed) {
    return Speed < 0 ? "-- B/s" : FormatSpeed(Speed);
}

} // namespace

std::string RenderProgressLine(const TqnProgressLine& Line, int Width, bool Ascii) {
    if (Width <= 0) return "";
    std::string Tail;
    const bool Known = Line.Size > 0;
    if (Known) {
        // Cut, not rounded, so 100% does not show before the last byte: 999 of 1000 is 99%. The
        // long double keeps the product with 100 from overflowing.
        const auto Percent = static_cast<int>(
            std::clamp<long double>(static_cast<long double>(Line.Done) * 100 / Line.Size, 0, 100));
        char Buffer[16];
        std::snprintf(Buffer, sizeof Buffer, " %3d%%", Percent);
        Tail = std::string(Buffer) + " " + FormatBytes(Line.Done) + "/" + FormatBytes(Line.Size) +
               " " + SpeedText(Line.Speed) + " " + FormatDuration(Line.Remaining);
    } else {
        Tail = " " + FormatBytes(Line.Done) + " " + SpeedText(Line.Speed);
    }
    const int Rest = Width - DisplayWidth(Tail);
    const int NameWidth = DisplayWidth(Line.Name);
    constexpr int WantedCells = 20, MinimumCells = 5, MinimumName = 8;
    std::string Text;
    if (Known) {
        // The name gives way to the bar, down to MinimumName characters.
        const int Name = std::min(NameWidth, std::max(MinimumName, Rest - 3 - WantedCells));
        // The 3 stands for the space and the two brackets. With 41 columns left and a name of 30,
        // the name gets 18 and the bar 20; with 21 left they get 8 and 10.
        const int Cells = Rest - Name - 3;
        if (Cells >= MinimumCells) {
            std::string Shown = FitWidth(Line.Name, Name, Ascii);
            // Pads by displayed width, since a byte count would misalign names that are not ASCII.
            Shown += std::string(static_cast<size_t>(Name - DisplayWidth(Shown)), ' ');
            Text = Shown + " [" + RenderSegmentBar(Line.Segments, Line.Size, Cells, Ascii) + "]" +
                   Tail;
        }
    }
    // Reached for an unknown size or a bar that would be too short.
    if (Text.empty()) Text = FitWidth(Line.Name, std::max(Rest, MinimumName), Ascii) + Tail;
    return FitWidth(Text, Width, Ascii);
}

void TqnSpeedMeter::Sample(int64_t Bytes, Clock::time_point At) {
    // The first sample is kept apart because the window below drops old ones, and Speed needs to
    // know whether anything has arrived since the start.
    if (FSamples.empty() && FFirst.first == Clock::time_point()) FFirst = {At, Bytes};
    FSamples.emplace_back(At, Bytes);
    // Three seconds back: long enough to be steady, short enough to follow a change.
    while (FSamples.size() > 2 && At - FSamples[1].first >= std::chrono::seconds(3))
        FSamples.pop_front();
}

// Divides the bytes gained between the oldest and newest kept samples by the time between them.
// Once bytes have flowed, an unchanged count across the window gives 0, a real stall, not the
// negative "unknown".
double TqnSpeedMeter::Speed() const {
    if (FSamples.size() < 2) return -1;
    const double Seconds =
        std::chrono::duration<double>(FSamples.back().first - FSamples.front().first).count();
    if (Seconds < 0.2) return -1;
    const bool Flowed = FSamples.back().second != FFirst.second;
    if (!Flowed && FSamples.back().first - FFirst.first < std::chrono::seconds(3)) return -1;
    // A count that went down shows as 0, since a negative result would read as unknown.
    return std::max(0.0, static_cast<double>(FSamples.back().second - FSamples.front().second) /
                             Seconds);
}

TqnProgressView::TqnProgressView(int Descriptor, bool Interactive, bool Ascii)
    : FDescriptor(Descriptor), FInteractive(Interactive), FAscii(Ascii) {}

TqnProgressView::~TqnProgressView() {
    Finish();
}

std::string TqnProgressView::Frame(int Previous, const std::vector<std::string>& Messages,
                                   const std::vector<std::string>& Lines) {
    std::string Text;
    // Back to the first line drawn before: every line drawn ended with a line feed.
    if (Previous > 0) Text += "\r\x1b[" + std::to_string(Previous) + "A";
    for (const std::string& Message : Messages) Text += Message + "\x1b[K\n";
    for (const std::string& Line : Lines) Text += Line + "\x1b[K\n";
    // Whatever is left below of a longer block before.
    Text += "\x1b[J";
    return Text;
}

void TqnProgressView::Message(const std::string& Text) {
    if (!FInteractive) {
        Write(Text + "\n");
        return;
    }
    // The message overwrites the top of the old block and the remembered lines are drawn again
    // beneath it, so no new progress data is needed.
    Write(Frame(FDrawn, {Text}, FLastLines));
    FDrawn = static_cast<int>(FLastLines.size());
}

void TqnProgressView::Draw(const std::vector<TqnProgressLine>& Lines, int Width) {
    if (!FInteractive) return;
    std::vector<std::string> Texts;
    for (const TqnProgressLine& Line : Lines)
        Texts.push_back(RenderProgressLine(Line, Width, FAscii));
    std::string Text;
    if (!FCursorHidden) {
        Text += "\x1b[?25l";
        FCursorHidden = true;
    }
    Write(Text + Frame(FDrawn, {}, Texts));
    // Counted before the move below empties Texts.
    FDrawn = static_cast<int>(Texts.size());
    FLastLines = std::move(Texts);
}

// Can be called repeatedly, as the destructor does after an explicit call: the state is reset, so
// a second call writes nothing, and a later Draw starts a fresh block.
void TqnProgressView::Finish() {
    if (!FInteractive) return;
    std::string Text;
    if (FDrawn > 0) Text += Frame(FDrawn, {}, {});
    if (FCursorHidden) Text += "\x1b[?25h";
    if (!Text.empty()) Write(Text);
    FDrawn = 0;
    FCursorHidden = false;
    FLastLines.clear();
}

void TqnProgressView::Write(const std::string& Text) {
    size_t Done = 0;
    while (Done < Text.size()) {
        const ssize_t Written = ::write(FDescriptor, Text.data() + Done, Text.size() - Done);
        if (Written < 0 && errno == EINTR) continue;
        if (Written <= 0) return; // a closed terminal or pipe: progress is not worth failing for
        Done += static_cast<size_t>(Written);
    }
}

int TerminalWidth(int Descriptor, int Fallback) {
    struct winsize Size {};
    // A terminal may report 0 columns when its size is not set; that counts as unknown.
    if (::ioctl(Descriptor, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0) return Size.ws_col;
    return Fallback;
}

} // namespace qn::cli
