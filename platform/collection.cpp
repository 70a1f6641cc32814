#include "platform/collection.h"

#include "platform/exception.h"
#include "platform/update_scope.h"

#include <algorithm>

namespace qn {

int TqnCollectionItem::Index() const {
    if (!FCollection) return -1;
    for (int I = 0; I < FCollection->Count(); ++I)
        if (FCollection->Items(I) == this) return I;
    return -1;
}

void TqnCollectionItem::Changed(bool AllItems) {
    if (FCollection && FCollection->FUpdateCount == 0)
        FCollection->Update(AllItems ? nullptr : this);
}

TqnCollection::TqnCollection(ItemFactory CreateItem) : FCreateItem(std::move(CreateItem)) {}

TqnCollection::~TqnCollection() {
    // Items are freed without reporting: the collection is going away.
    FUpdateCount = 1;
    while (!FItems.empty()) DestroyItem(FItems.back().get());
}

void TqnCollection::DestroyItem(TqnCollectionItem* Item) {
    Item->BeforeDestruction();
    auto Found = std::find_if(FItems.begin(), FItems.end(),
                              [Item](const auto& Owned) { return Owned.get() == Item; });
    if (Found == FItems.end()) return;
    std::unique_ptr<TqnCollectionItem> Leaving = std::move(*Found);
    FItems.erase(Found);
}

TqnCollectionItem* TqnCollection::Add() {
    return Insert(Count());
}

TqnCollectionItem* TqnCollection::Insert(int Index) {
    if (Index < 0 || Index > Count())
        throw EqnListError(Format("List index out of bounds (%d)", Index));
    auto Item = FCreateItem(this);
    Item->FCollection = this;
    Item->FID = FNextID++;
    TqnCollectionItem* Result = Item.get();
    FItems.insert(FItems.begin() + Index, std::move(Item));
    Result->AfterConstruction();
    Changed();
    return Result;
}

void TqnCollection::Delete(int Index) {
    if (Index < 0 || Index >= Count())
        throw EqnListError(Format("List index out of bounds (%d)", Index));
    DestroyItem(FItems[static_cast<size_t>(Index)].get());
    Changed();
}

void TqnCollection::Clear() {
    if (FItems.empty()) return;
    BeginUpdate();
    while (!FItems.empty()) DestroyItem(FItems.back().get());
    EndUpdate();
}

TqnCollectionItem* TqnCollection::Items(int Index) const {
    if (Index < 0 || Index >= Count())
        throw EqnListError(Format("List index out of bounds (%d)", Index));
    return FItems[static_cast<size_t>(Index)].get();
}

TqnCollectionItem* TqnCollection::FindItemID(int ID) const {
    auto Found = std::find_if(FItems.begin(), FItems.end(),
                              [ID](const auto& Item) { return Item->FID == ID; });
    return Found == FItems.end() ? nullptr : Found->get();
}

void TqnCollection::EndUpdate() {
    if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TqnCollection::Assign(const TqnPersistent* Source) {
    auto Other = dynamic_cast<const TqnCollection*>(Source);
    if (!Other) {
        TqnPersistent::Assign(Source);
        return;
    }
    WithinUpdate(*this, [&] {
        while (!FItems.empty()) DestroyItem(FItems.back().get());
        for (const auto& Item : Other->FItems) Add()->Assign(Item.get());
    });
}

void TqnCollection::Update(TqnCollectionItem*) {}

void TqnCollection::Changed() {
    if (FUpdateCount == 0) Update(nullptr);
}

} // namespace qn
