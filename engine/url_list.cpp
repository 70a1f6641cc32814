/*
 * Makes and copies the link records of a page: the constructor hands the base collection a factory
 * that builds TqnUrlItem objects, which is what lets Add downcast the new item with static_cast
 * and no check.
 */
#include "engine/url_list.h"

namespace qn {

void TqnUrlItem::Assign(const TqnPersistent* Source) {
    if (auto Other = dynamic_cast<const TqnUrlItem*>(Source)) {
        FUrl = Other->FUrl;
        FTextPos = Other->FTextPos;
        FReference = Other->FReference;
        FRequisite = Other->FRequisite;
        FContext = Other->FContext;
        return;
    }
    TqnCollectionItem::Assign(Source);
}

TqnUrlList::TqnUrlList()
    : TqnCollection([](TqnCollection* List) { return std::make_unique<TqnUrlItem>(List); }) {}

TqnUrlItem* TqnUrlList::Add(const std::string& Url, int32_t TextPos) {
    auto* Item = static_cast<TqnUrlItem*>(TqnCollection::Add());
    Item->SetUrl(Url);
    Item->SetTextPos(TextPos);
    return Item;
}

} // namespace qn
