#include "html/tag_lexem_checker.h"

namespace qn {

void TqnTagLexemChecker::Add(std::vector<Marker>& Markers, const std::string& Text) {
    if (Text.empty()) return; // an empty marker would complete at every character
    Marker M;
    M.Text = Text;
    M.Fallback.assign(Text.size(), 0);
    for (size_t I = 1, K = 0; I < Text.size(); ++I) {
        while (K > 0 && Text[I] != Text[K]) K = M.Fallback[K - 1];
        if (Text[I] == Text[K]) ++K;
        M.Fallback[I] = K;
    }
    for (char C : Text) FInMarker[static_cast<unsigned char>(C)] = true;
    Markers.push_back(std::move(M));
}

int TqnTagLexemChecker::Advance(std::vector<Marker>& Markers, char C) {
    int Completed = -1;
    for (size_t I = 0; I < Markers.size(); ++I) {
        Marker& M = Markers[I];
        while (M.Matched > 0 && M.Text[M.Matched] != C) M.Matched = M.Fallback[M.Matched - 1];
        if (M.Text[M.Matched] == C) ++M.Matched;
        if (M.Matched == M.Text.size()) {
            if (Completed < 0) Completed = static_cast<int>(I);
            // What the marker's own ending shares with its beginning may start the next one.
            M.Matched = M.Fallback[M.Matched - 1];
        }
    }
    return Completed;
}

int TqnTagLexemChecker::Check(char C) {
    if (!FInMarker[static_cast<unsigned char>(C)]) {
        if (!FIdle) Reset();
        return lcNone;
    }
    FIdle = false;
    int Start = Advance(FStartMarkers, C);
    int End = Advance(FEndMarkers, C);
    if (End >= 0) {
        FLastIndex = End;
        return lcEnd;
    }
    if (Start >= 0) {
        FLastIndex = Start;
        return lcStart;
    }
    return lcNone;
}

void TqnTagLexemChecker::Reset() {
    for (auto& M : FStartMarkers) M.Matched = 0;
    for (auto& M : FEndMarkers) M.Matched = 0;
    FLastIndex = -1;
    FIdle = true;
}

} // namespace qn
