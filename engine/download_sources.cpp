/*
 * Keeps the list of servers a download may fetch from and chooses among them. Reset builds the
 * list, First and Pick choose a source for a new worker, and Drop takes one out of use. Sources
 * are known by their index, so a dropped one stays in the list, marked, and the indexes held by
 * workers remain valid.
 */
#include "engine/download_sources.h"

#include "platform/strings.h"

#include <algorithm>
#include <tuple>

namespace qn {

void TqnDownloadSources::Reset(const std::string& Url, const TqnStrings& Mirrors) {
    std::vector<Source> Kept = std::move(FSources);
    FSources.clear();
    auto Add = [&](const std::string& Given) {
        const std::string Name = TrimBlanks(Given);
        if (Name.empty() || std::any_of(FSources.begin(), FSources.end(),
                                        [&](const Source& S) { return S.Url == Name; }))
            return;
        Source Fresh;
        Fresh.Url = Name;
        // Validators carry over by URL, not by position, so reordering the mirrors keeps them; the
        // other fields start afresh.
        for (const Source& Old : Kept)
            if (Old.Url == Name) {
                Fresh.ETag = Old.ETag;
                Fresh.LastModified = Old.LastModified;
            }
        FSources.push_back(std::move(Fresh));
    };
    // The item's own URL is always source 0, also when it is blank.
    FSources.emplace_back();
    FSources[0].Url = Url;
    for (const Source& Old : Kept)
        if (Old.Url == Url) {
            FSources[0].ETag = Old.ETag;
            FSources[0].LastModified = Old.LastModified;
        }
    for (int I = 0; I < Mirrors.Count(); ++I) Add(Mirrors[I]);
}

int TqnDownloadSources::LiveCount() const {
    return static_cast<int>(
        std::count_if(FSources.begin(), FSources.end(), [](const Source& S) { return !S.Dropped; }));
}

int TqnDownloadSources::First() const {
    for (int I = 0; I < Count(); ++I)
        if (!FSources[static_cast<size_t>(I)].Dropped) return I;
    return 0;
}

int TqnDownloadSources::Pick(const std::vector<int>& Workers, const std::vector<int>& Avoid) const {
    int Best = -1;
    std::tuple<bool, int, int> BestKey;
    for (int I = 0; I < Count(); ++I) {
        const Source& S = FSources[static_cast<size_t>(I)];
        if (S.Dropped) continue;
        const bool Avoided = std::find(Avoid.begin(), Avoid.end(), I) != Avoid.end();
        const int Load = I < static_cast<int>(Workers.size()) ? Workers[static_cast<size_t>(I)] : 0;
        // Compared left to right: avoidance outweighs load, and load outweighs bad pieces. With
        // Workers {2, 1, 1} and Avoid {1}, source 2 wins over the idler-looking source 1; on equal
        // keys the lowest index stays.
        const std::tuple<bool, int, int> Key{Avoided, Load, S.BadPieces};
        if (Best < 0 || Key < BestKey) {
            Best = I;
            BestKey = Key;
        }
    }
    return Best < 0 ? First() : Best;
}

bool TqnDownloadSources::Drop(int Index) {
    Source& S = At(Index);
    // The last live source is refused, so a caller that gets false must handle the failure itself.
    if (S.Dropped || LiveCount() <= 1) return false;
    S.Dropped = true;
    return true;
}

} // namespace qn
