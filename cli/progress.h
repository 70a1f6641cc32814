#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace qn::cli {

// "0 B", "999 B", "1.0 KiB", "12.3 MiB", "1.50 GiB": three significant figures, binary units.
std::string FormatBytes(int64_t Bytes);
// FormatBytes per second; "0 B/s" for no speed.
std::string FormatSpeed(double BytesPerSecond);
// "0:07", "12:34", "1:02:03"; "--:--" for an unknown time (below 0, or over 99 hours).
std::string FormatDuration(double Seconds);
// The number of characters a terminal shows for a UTF-8 text (one a code point).
int DisplayWidth(const std::string& Text);
// The text cut to Width characters, its last one "…" when something was cut.
std::string FitWidth(const std::string& Text, int Width, bool Ascii = false);

// One segment of a download as the bar draws it: where it lies in the resource, and how many of
// its bytes are stored (from its first byte on).
struct TqnBarSegment {
    int64_t Position = 0;
    int64_t Size = 0;
    int64_t Done = 0;
};

// The segments side by side in Cells characters: each cell covers an equal part of the
// resource and is filled in eighths (U+2588 … U+258F) as far as the bytes of the part are
// stored; a part with nothing stored is a blank. Empty for a size of 0 or less. Ascii, for a
// terminal that is not UTF-8: "=" for a whole cell, "-" for a part of one.
std::string RenderSegmentBar(const std::vector<TqnBarSegment>& Segments, int64_t Size, int Cells,
                             bool Ascii = false);

// What one line of progress shows.
struct TqnProgressLine {
    std::string Name;
    int64_t Size = 0; // 0 or less: unknown
    int64_t Done = 0;
    std::vector<TqnBarSegment> Segments;
    double Speed = 0;      // bytes per second; below 0: not known yet
    double Remaining = -1; // seconds; below 0 when unknown
};

// "name [bar] 45% 12.3 MiB/27.0 MiB 2.1 MiB/s 0:07" in at most Width characters. The numbers
// always show; the name gives way to a bar of 20 cells, down to 8 characters; the bar takes what
// is left, and is left out when that is fewer than 5 cells; a line that still does not fit is
// cut at its end. A resource of unknown size shows its name, the bytes so far and the speed.
std::string RenderProgressLine(const TqnProgressLine& Line, int Width, bool Ascii = false);

// Speed over the last few seconds, from samples of a growing byte count.
class TqnSpeedMeter {
public:
    using Clock = std::chrono::steady_clock;
    void Sample(int64_t Bytes, Clock::time_point At = Clock::now());
    // Bytes per second over the last three seconds; below 0 while it cannot be told yet: less
    // than a fifth of a second measured, or no byte yet in the first three seconds (a download
    // that has not begun to flow is not yet one that stalls).
    double Speed() const;

private:
    std::deque<std::pair<Clock::time_point, int64_t>> FSamples;
    std::pair<Clock::time_point, int64_t> FFirst; // the first sample of all
};

// Writes progress to a file descriptor. On a terminal the running files' lines are redrawn in
// place: the cursor goes back up over the lines drawn before and each line is rewritten and
// cleared to its end, in one write, so nothing flickers; lines of messages scroll above them.
// Elsewhere only the messages are written, one line each.
class TqnProgressView {
public:
    // Ascii: bars and cut names without UTF-8 (a terminal of another character set).
    TqnProgressView(int Descriptor, bool Interactive, bool Ascii = false);
    ~TqnProgressView();
    TqnProgressView(const TqnProgressView&) = delete;
    TqnProgressView& operator=(const TqnProgressView&) = delete;

    bool Interactive() const { return FInteractive; }
    // A line above the running ones (or alone, when not interactive).
    void Message(const std::string& Text);
    // Redraws the running lines (interactive only) in Width characters each.
    void Draw(const std::vector<TqnProgressLine>& Lines, int Width);
    // Removes the running lines and shows the cursor again.
    void Finish();

    // What Draw writes, for a view that last drew Previous lines; Messages go above.
    static std::string Frame(int Previous, const std::vector<std::string>& Messages,
                             const std::vector<std::string>& Lines);

private:
    void Write(const std::string& Text);

    int FDescriptor;
    bool FInteractive;
    bool FAscii;
    int FDrawn = 0;
    bool FCursorHidden = false;
    std::vector<std::string> FLastLines;
};

// The width of the terminal on the descriptor (TIOCGWINSZ), or Fallback.
int TerminalWidth(int Descriptor, int Fallback = 80);

} // namespace qn::cli
