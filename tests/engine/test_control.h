/*
 * Lets a test drive the engine's threaders with memory as the default target. StartProcess turns
 * every run into an information request and notes in FDownloadPending whether a download was
 * wanted. When that request ends, ProcessCompleted lays out the segments, sizes the stream and
 * starts the workers. The flag is spent by then, so the workers' own completions go to the base
 * class. Threaders of one item share its stream and its lock.
 */
#pragma once

// A small control with items that fetch into memory streams, run the way a downloader runs them:
// the information first, then one worker per segment of the plan made from it.

#include "engine/download_threader.h"
#include "engine/internet_control.h"
#include "platform/stored_form.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qn::test {

class TestControl;

class TestItem : public TqnInternetItem {
public:
    explicit TestItem(TqnCollection* Collection, TestControl* Control)
        : TqnInternetItem(Collection), FControl(Control) {}

    TqnCustomInternetControl* GetControl() const override;
    // The stream a run writes into: the external one, or a memory stream of the item's own that
    // a later run resumes.
    TqnMemoryStream& Memory() { return FMemory; }
    std::string Bytes() {
        return std::string(reinterpret_cast<const char*>(FMemory.Memory()),
                           static_cast<size_t>(FMemory.Size()));
    }

protected:
    TqnStream* GetDataStream() override { return DataStream() ? DataStream() : &FMemory; }
    std::unique_ptr<TqnCustomThreader> CreateThreader(TqnStream* Stream, bool InfoOnly) override {
        auto Threader = std::make_unique<TqnDownLoadThreader>(URL(), InfoOnly, Stream);
        // Workers of one item write into the same stream at different places, so they all get the
        // same lock.
        Threader->DataLock = &FLock;
        return Threader;
    }
    void StartProcess(bool InfoOnly) override {
        FDownloadPending = !InfoOnly;
        TqnInternetItem::StartProcess(true);
    }
    void ProcessCompleted(TqnCustomThreader* Threader) override {
        const TqnProcessStatus Last = ResourceState()->LastStatus();
        // exchange clears the flag even when the request failed, so a download is started at most
        // once per run.
        if (std::exchange(FDownloadPending, false) && Last != psFailed && Last != psTerminated &&
            ResourceInfo()) {
            const int64_t Size = ResourceInfo()->Size();
            // Without range support the body cannot be split, so a single segment covers it
            // whatever ThreadCount says.
            ResourceState()->Init(Size, ResourceInfo()->AllowsRanges() ? ThreadCount() : 1);
            // Sized before any worker starts, so that segments can be written in any order. A
            // stream that already has the right size is left alone, as is one whose resource size
            // is zero or unknown.
            if (Size > 0 && GetDataStream()->Size() != Size) GetDataStream()->SetSize(Size);
            for (int I = 0; I < ResourceState()->Count(); ++I) {
                TqnCustomThreader* Worker = NewThreader(ResourceState()->Items(I), false);
                Worker->SetResourceInfo(ResourceInfo());
                // Workers start from the address the information request ended with, not from the
                // item's URL.
                Worker->UrlParser()->Assign(*Threader->UrlParser());
                StartThreader(Worker);
            }
            return;
        }
        TqnInternetItem::ProcessCompleted(Threader);
    }

private:
    TestControl* FControl;
    TqnMemoryStream FMemory;
    TqnCriticalSection FLock;
    bool FDownloadPending = false;
};

class TestControl : public TqnMultiInternetControl {
public:
    explicit TestControl(TqnComponent* Owner = nullptr)
        : TqnMultiInternetControl(Owner),
          FItems(std::make_unique<TqnCollection>([this](TqnCollection* Owner) {
              return std::make_unique<TestItem>(Owner, this);
          })) {}
    // The items go first: they still talk to the control while they stop.
    ~TestControl() override { FItems.reset(); }

    TestItem* Add(const std::string& Url = "") {
        // The cast holds because the collection's factory makes nothing but TestItem.
        auto* Item = static_cast<TestItem*>(FItems->Add());
        if (!Url.empty()) Item->SetURL(Url);
        return Item;
    }
    void Delete(int Index) { FItems->Delete(Index); }
    void Clear() { FItems->Clear(); }
    TestItem* Items(int Index) const { return static_cast<TestItem*>(FItems->Items(Index)); }
    TqnInternetItem* GetItem(int Index) const override { return Items(Index); }
    int GetItemCount() const override { return FItems->Count(); }

    void WriteProperties(TqnWriter& Writer) const override {
        TqnMultiInternetControl::WriteProperties(Writer);
        Writer.WriteList("Items", GetItemCount(), [&](int Index, TqnWriter& Element) {
            Items(Index)->WriteProperties(Element);
        });
    }
    void ReadProperties(TqnReader& Reader) override {
        TqnMultiInternetControl::ReadProperties(Reader);
        // A stored form without "Items" leaves the present items as they are; one with it replaces
        // them.
        if (!Reader.Has("Items")) return;
        FItems->Clear();
        Reader.ReadList("Items", [&](int, TqnReader& Element) { Add()->ReadProperties(Element); });
    }

private:
    std::unique_ptr<TqnCollection> FItems;
};

// Defined down here because turning a TestControl pointer into its base needs the complete class.
inline TqnCustomInternetControl* TestItem::GetControl() const {
    return FControl;
}

} // namespace qn::test
