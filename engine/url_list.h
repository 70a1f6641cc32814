#pragma once

#include "platform/collection.h"

#include <cstdint>
#include <string>

namespace qn {

// A link found in a page: the address as written there and where it stands.
class TqnUrlItem : public TqnCollectionItem {
public:
    using TqnCollectionItem::TqnCollectionItem;

    void Assign(const TqnPersistent* Source) override;

    const std::string& Url() const { return FUrl; }
    void SetUrl(const std::string& Value) { FUrl = Value; }
    // 1 is the first byte of the page; 0: nowhere, so it is never rewritten.
    int32_t TextPos() const { return FTextPos; }
    void SetTextPos(int32_t Value) { FTextPos = Value; }

private:
    std::string FUrl;
    int32_t FTextPos = 0;
};

// The links of one page, in the order they were found.
class TqnUrlList : public TqnCollection {
public:
    TqnUrlList();

    TqnUrlItem* Add(const std::string& Url, int32_t TextPos);
    TqnUrlItem* Items(int Index) const {
        return static_cast<TqnUrlItem*>(TqnCollection::Items(Index));
    }
};

} // namespace qn
