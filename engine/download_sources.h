#pragma once

#include <string>
#include <vector>

namespace qn {

class TqnStrings;

// The servers a download's bytes may come from: the item's URL (source 0) and its mirrors, each
// with the validators of its own answers (every server has its own entity tag and date) and
// whether it is still used. A source that disagrees with the plan or fails for good is dropped
// and its part goes to the others; the last one left is never dropped, so a download of one
// source fails as it always did.
class TqnDownloadSources {
public:
    struct Source {
        std::string Url;
        std::string ETag, LastModified; // of its answers with bytes; empty until it gave some
        int BadPieces = 0;              // pieces it served that did not match their hash
        bool Dropped = false;
    };

    // The sources of a new run: Url, then the mirrors that differ from it (blank lines and
    // repeats left out). A source that was there before keeps its validators.
    void Reset(const std::string& Url, const TqnStrings& Mirrors);
    int Count() const { return static_cast<int>(FSources.size()); }
    bool Several() const { return FSources.size() > 1; }
    Source& At(int Index) { return FSources.at(static_cast<size_t>(Index)); }
    const Source& At(int Index) const { return FSources.at(static_cast<size_t>(Index)); }
    int LiveCount() const;
    // The first source still used.
    int First() const;
    // The source for a new worker, given the workers each source has now: the one with the
    // fewest, then the fewest bad pieces, then the first. Sources in Avoid are taken only when
    // no other is left.
    int Pick(const std::vector<int>& Workers, const std::vector<int>& Avoid = {}) const;
    // Drops a source unless it is the last one used; whether it is dropped now.
    bool Drop(int Index);

private:
    std::vector<Source> FSources;
};

} // namespace qn
