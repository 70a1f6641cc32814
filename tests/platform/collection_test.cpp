#include "platform/collection.h"
#include "platform/exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace qn;

namespace {

class NumberItem : public TqnCollectionItem {
public:
    using TqnCollectionItem::TqnCollectionItem;
    int Value = 0;
    void SetValue(int V) {
        Value = V;
        Changed(false);
    }
    void Assign(const TqnPersistent* Source) override {
        if (auto Other = dynamic_cast<const NumberItem*>(Source))
            Value = Other->Value;
        else
            TqnCollectionItem::Assign(Source);
    }
};

class Numbers : public TqnCollection {
public:
    Numbers()
        : TqnCollection([](TqnCollection* C) -> std::unique_ptr<TqnCollectionItem> {
              return std::make_unique<NumberItem>(C);
          }) {}
    NumberItem* Add() { return static_cast<NumberItem*>(TqnCollection::Add()); }
    NumberItem* At(int I) const { return static_cast<NumberItem*>(Items(I)); }
    std::vector<TqnCollectionItem*> Updates;

protected:
    void Update(TqnCollectionItem* Item) override { Updates.push_back(Item); }
};

} // namespace

TEST(Collection, ReportsEachChangeUnlessHeldBack) {
    Numbers List;
    NumberItem* First = List.Add();
    First->SetValue(5);
    EXPECT_EQ(List.Updates, (std::vector<TqnCollectionItem*>{nullptr, First}));

    List.Updates.clear();
    List.BeginUpdate();
    List.Add();
    List.BeginUpdate();
    List.Add()->SetValue(2);
    List.EndUpdate();
    EXPECT_TRUE(List.Updates.empty());
    List.EndUpdate();
    EXPECT_EQ(List.Updates, (std::vector<TqnCollectionItem*>{nullptr}));
    EXPECT_EQ(List.Count(), 3);
    EXPECT_EQ(List.At(2)->Index(), 2);

    List.Updates.clear();
    List.Clear();
    List.Clear(); // already empty: nothing to report
    EXPECT_EQ(List.Updates, (std::vector<TqnCollectionItem*>{nullptr}));
}

TEST(Collection, InsertDeleteAndBadIndexes) {
    Numbers List;
    List.Add()->Value = 1;
    static_cast<NumberItem*>(List.Insert(0))->Value = 0;
    EXPECT_EQ(List.At(0)->Value, 0);
    EXPECT_EQ(List.At(1)->Value, 1);
    EXPECT_EQ(List.FindItemID(List.At(1)->ID()), List.At(1));
    List.Delete(0);
    EXPECT_EQ(List.At(0)->Value, 1);
    EXPECT_THROW(List.Items(1), EqnListError);
    EXPECT_THROW(List.Delete(-1), EqnListError);
    EXPECT_THROW(List.Insert(5), EqnListError);
}

TEST(Collection, AssignCopiesItemsThroughTheirAssign) {
    Numbers Source, Copy;
    Source.Add()->Value = 7;
    Source.Add()->Value = 8;
    Copy.Add()->Value = 1;
    Copy.Updates.clear();
    Copy.Assign(&Source);
    ASSERT_EQ(Copy.Count(), 2);
    EXPECT_EQ(Copy.At(0)->Value, 7);
    EXPECT_EQ(Copy.At(1)->Value, 8);
    EXPECT_EQ(Copy.Updates.size(), 1u);
    EXPECT_THROW(Copy.Assign(nullptr), EqnAssignError);
}

namespace {

// An item that can run code of its own once it is in its list and before it leaves.
class HookedItem : public TqnCollectionItem {
public:
    using TqnCollectionItem::TqnCollectionItem;
    std::vector<std::string>* Log = nullptr;
    std::string Name;
    std::function<void()> OnLeaving;

protected:
    void AfterConstruction() override {
        if (Log) Log->push_back("in " + std::to_string(Index()));
    }
    void BeforeDestruction() override {
        if (OnLeaving) OnLeaving();
    }
};

} // namespace

TEST(CollectionTest, ItemsRunTheirOwnCodeOnceInTheListAndBeforeTheyLeaveIt) {
    std::vector<std::string> Log;
    TqnCollection List([&](TqnCollection* C) -> std::unique_ptr<TqnCollectionItem> {
        auto Item = std::make_unique<HookedItem>(C);
        Item->Log = &Log;
        return Item;
    });
    List.Add();
    List.Add();
    List.Insert(0);
    EXPECT_EQ(Log, (std::vector<std::string>{"in 0", "in 1", "in 0"}));

    // What an item does as it leaves may move it in the list: the right one still goes.
    auto* Second = static_cast<HookedItem*>(List.Items(1));
    auto* Third = static_cast<HookedItem*>(List.Items(2));
    Second->OnLeaving = [&] { List.Delete(0); };
    List.Delete(1);
    ASSERT_EQ(List.Count(), 1);
    EXPECT_EQ(List.Items(0), Third);

    int Left = 0;
    Third->OnLeaving = [&] { ++Left; };
    List.Clear();
    EXPECT_EQ(Left, 1);
    {
        TqnCollection Going([](TqnCollection* C) -> std::unique_ptr<TqnCollectionItem> {
            return std::make_unique<HookedItem>(C);
        });
        static_cast<HookedItem*>(Going.Add())->OnLeaving = [&] { ++Left; };
    }
    EXPECT_EQ(Left, 2); // a list that goes lets its items get ready too
}
