#pragma once

#include "platform/persistent.h"

#include <functional>
#include <memory>
#include <vector>

namespace qn {

class TqnCollection;

// An element of a TqnCollection. The collection owns its items; an item knows its collection
// and tells it about changes so that the collection's update hook runs.
class TqnCollectionItem : public TqnPersistent {
public:
    explicit TqnCollectionItem(TqnCollection* Collection) : FCollection(Collection) {}

    TqnCollection* Collection() const { return FCollection; }
    int Index() const;
    int ID() const { return FID; }

protected:
    // Reports a change of this item (or, with AllItems, of the whole collection).
    void Changed(bool AllItems);
    // Called once the item is in its collection, and before it leaves it for good: a derived
    // item's virtual operations can run in neither its constructor nor its destructor.
    virtual void AfterConstruction() {}
    virtual void BeforeDestruction() {}

private:
    friend class TqnCollection;
    TqnCollection* FCollection;
    int FID = 0;
};

// An ordered list of owned items of one class. Every change ends in the virtual Update hook
// (with the changed item, or none when the whole list changed) unless updates are held back
// between BeginUpdate and EndUpdate; EndUpdate of the outermost level reports once.
class TqnCollection : public TqnPersistent {
public:
    using ItemFactory = std::function<std::unique_ptr<TqnCollectionItem>(TqnCollection*)>;

    explicit TqnCollection(ItemFactory CreateItem);
    ~TqnCollection() override;
    TqnCollection(const TqnCollection&) = delete;
    TqnCollection& operator=(const TqnCollection&) = delete;

    TqnCollectionItem* Add();
    TqnCollectionItem* Insert(int Index);
    void Delete(int Index);
    void Clear();

    int Count() const { return static_cast<int>(FItems.size()); }
    TqnCollectionItem* Items(int Index) const;
    TqnCollectionItem* FindItemID(int ID) const;

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // Copies the items of another collection, each through the item's own Assign.
    void Assign(const TqnPersistent* Source) override;

protected:
    friend class TqnCollectionItem;
    virtual void Update(TqnCollectionItem* Item);
    void Changed();

private:
    // Lets the item get ready to go, then destroys it wherever it is in the list by then: what
    // it ran meanwhile may have moved it.
    void DestroyItem(TqnCollectionItem* Item);

    ItemFactory FCreateItem;
    std::vector<std::unique_ptr<TqnCollectionItem>> FItems;
    int FUpdateCount = 0;
    int FNextID = 0;
};

} // namespace qn
