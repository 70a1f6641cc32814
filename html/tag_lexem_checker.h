#pragma once

#include <string>
#include <vector>

namespace qn {

// Watches a stream of characters for start and end markers (the parser's "<!--" and "-->").
// A marker completes at the character with which the characters seen so far end with it, so a
// partial match that breaks off is not lost: "--->" still ends with "-->". Each marker's counter
// is the length of the longest beginning of the marker that the characters seen so far end with.
class TqnTagLexemChecker {
public:
    enum : int { lcNone = 0, lcStart = 1, lcEnd = 2 };

    void AddStartMarker(const std::string& Marker) { Add(FStartMarkers, Marker); }
    void AddEndMarker(const std::string& Marker) { Add(FEndMarkers, Marker); }
    int StartMarkerCount() const { return static_cast<int>(FStartMarkers.size()); }
    int EndMarkerCount() const { return static_cast<int>(FEndMarkers.size()); }
    const std::string& StartMarker(int Index) const { return FStartMarkers.at(Index).Text; }
    const std::string& EndMarker(int Index) const { return FEndMarkers.at(Index).Text; }

    // Takes the next character: lcEnd when an end marker completes with it, else lcStart when a
    // start marker does, else lcNone. LastIndex tells which marker of that kind completed.
    int Check(char C);
    int LastIndex() const { return FLastIndex; }
    // Forgets the characters seen.
    void Reset();

private:
    struct Marker {
        std::string Text;
        // Failure links: for each length matched, the longest proper beginning of the marker
        // that is also an ending of what was matched.
        std::vector<size_t> Fallback;
        size_t Matched = 0;
    };
    void Add(std::vector<Marker>& Markers, const std::string& Text);
    // Advances every marker of the list; the index of the first that completes, or -1.
    static int Advance(std::vector<Marker>& Markers, char C);

    std::vector<Marker> FStartMarkers;
    std::vector<Marker> FEndMarkers;
    int FLastIndex = -1;
    // The characters that occur in some marker: any other one sets every counter back to the
    // beginning, which most characters of a page do, so they need not visit each marker.
    bool FInMarker[256] = {};
    bool FIdle = true;
};

} // namespace qn
