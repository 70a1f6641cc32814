#pragma once

#include "platform/collection.h"

#include <cstdint>
#include <string>

namespace qn {

// Where a link's text stands, which decides how a replacement is written: an HTML attribute's
// value, CSS inside an attribute (style="..."), or CSS itself (a <style> element, a style sheet).
enum TqnLinkContext : uint8_t { lcAttribute, lcCssInAttribute, lcCss };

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
    // What the link leads to where that differs from its text (CSS escapes decoded); empty:
    // the text itself.
    const std::string& Reference() const { return FReference; }
    void SetReference(const std::string& Value) { FReference = Value; }
    // A page requisite (a style sheet, script, image or the like the page shows itself with):
    // fetched with the page, at its level, whatever its type.
    bool Requisite() const { return FRequisite; }
    void SetRequisite(bool Value) { FRequisite = Value; }
    TqnLinkContext Context() const { return FContext; }
    void SetContext(TqnLinkContext Value) { FContext = Value; }

private:
    std::string FUrl;
    int32_t FTextPos = 0;
    std::string FReference;
    bool FRequisite = false;
    TqnLinkContext FContext = lcAttribute;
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
