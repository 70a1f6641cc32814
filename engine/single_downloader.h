#pragma once

#include "engine/download_item.h"
#include "engine/internet_control.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qn {

class TqnSingleInternetControl;
class TqnDownLoader;

using TqnOnSingleNotifyEvent = std::function<void(TqnSingleInternetControl* Sender)>;
using TqnOnSingleStatusChanged =
    std::function<void(TqnSingleInternetControl* Sender, TqnProcessStatus Status)>;
using TqnOnSingleGetResourceInfo =
    std::function<void(TqnSingleInternetControl* Sender, TqnResourceInfo* ResourceInfo)>;
// CurrentData points at the chunk's bytes, followed by a zero byte.
using TqnOnSingleDataItemProceed = std::function<void(
    TqnSingleInternetControl* Sender, TqnResourceInfo* ResourceInfo,
    TqnResourceStateItem* AStateItem, const char* CurrentData, int32_t CurrentDataSize)>;
using TqnOnSingleError = std::function<void(TqnSingleInternetControl* Sender,
                                            const std::string& Error, int32_t ErrorCode)>;
using TqnOnSingleRetry = std::function<void(TqnSingleInternetControl* Sender, const TqnRetry&)>;
using TqnOnSingleUrlParsing =
    std::function<void(TqnSingleInternetControl* Sender, TqnUrlParser* AURLComponents)>;
using TqnOnSingleGetCertificate =
    std::function<void(TqnSingleInternetControl* Sender, TqnCertificate*& ACertificate,
                       TqnCertificateList* AExtraCerts, bool& Handled)>;
using TqnOnDownLoaderDataTextProceed =
    std::function<void(TqnDownLoader* Sender, TqnStringList* Text)>;

// The list that holds the one item of a single-resource control; the control is its owner.
class TqnSingleItemList : public TqnCollection {
public:
    TqnSingleItemList(TqnSingleInternetControl* Owner, ItemFactory CreateItem)
        : TqnCollection(std::move(CreateItem)), FOwner(Owner) {}
    // The item goes while the list is still its own: it asks for its control as it stops.
    ~TqnSingleItemList() override { Clear(); }

    TqnSingleInternetControl* Owner() const { return FOwner; }

private:
    TqnSingleInternetControl* FOwner;
};

// A control for exactly one resource: it shows the settings of its one item as its own and
// raises events without an item, so that an application sees the control only.
//
// The item is of the class that GetItemClass gives, which only the most derived control knows.
// A constructor cannot ask for it (a virtual call there reaches the class under construction),
// so the item is made on first use, when the control is whole. A derived control therefore
// never touches the item in its constructor. The item goes before the control's own parts do:
// each control class that the item talks back to frees it first in its destructor (FreeItem).
class TqnSingleInternetControl : public TqnCustomInternetControl {
public:
    explicit TqnSingleInternetControl(TqnComponent* Owner = nullptr);
    ~TqnSingleInternetControl() override;

    // The one item, made on first use; none once the control has begun to go.
    TqnInternetItem* Item() const;

    // Without Asynchronous it returns once the item has finished, its events raised.
    void Start(bool Asynchronous);
    void Stop();

    int32_t ThreadCount() const { return Item()->ThreadCount(); }
    void SetThreadCount(int32_t Value) { Item()->SetThreadCount(Value); }
    bool KeepConnection() const { return Item()->KeepConnection(); }
    void SetKeepConnection(bool Value) { Item()->SetKeepConnection(Value); }
    const std::string& URL() const { return Item()->URL(); }
    void SetURL(const std::string& Value) { Item()->SetURL(Value); }
    const std::string& LocalFile() const { return Item()->LocalFile(); }
    void SetLocalFile(const std::string& Value) { Item()->SetLocalFile(Value); }
    const std::string& UserName() const { return Item()->UserName(); }
    void SetUserName(const std::string& Value) { Item()->SetUserName(Value); }
    // Lives in memory only: never written to stored settings.
    const std::string& Password() const { return Item()->Password(); }
    void SetPassword(const std::string& Value) { Item()->SetPassword(Value); }
    int32_t Port() const { return Item()->Port(); }
    void SetPort(int32_t Value) { Item()->SetPort(Value); }
    TqnProcessPriority Priority() const { return Item()->Priority(); }
    void SetPriority(TqnProcessPriority Value) { Item()->SetPriority(Value); }
    TqnCertificateVerifyFlags CertificateFlags() const { return Item()->CertificateFlags(); }
    void SetCertificateFlags(TqnCertificateVerifyFlags Value) {
        Item()->SetCertificateFlags(Value);
    }
    bool UseHttpRequest() const { return Item()->UseHttpRequest(); }
    void SetUseHttpRequest(bool Value) { Item()->SetUseHttpRequest(Value); }
    TqnHttpRequest* HttpRequest() const { return Item()->HttpRequest(); }
    void SetHttpRequest(TqnHttpRequest* Value) { Item()->SetHttpRequest(Value); }

    TqnOnSingleStatusChanged OnStatusChanged;
    TqnOnSingleGetResourceInfo OnGetResourceInfo;
    TqnOnSingleDataItemProceed OnDataItemProceed;
    TqnOnSingleError OnError;
    // The worker failed and tries again after a pause (what failed, which try comes, and when).
    TqnOnSingleRetry OnRetry;
    TqnOnSingleUrlParsing OnUrlParsing;
    TqnOnSingleNotifyEvent OnChanged;
    TqnOnSingleGetCertificate OnGetCertificate;
    TqnOnSingleNotifyEvent OnProcessCompleted;

    // The control's own settings followed by the item's (its password left out).
    void WriteProperties(TqnWriter& Writer) const override;
    void ReadProperties(TqnReader& Reader) override;

    void RemoveHttpRequest(TqnComponent* Component) override;

    void DoChanged(TqnInternetItem* Item) override;
    void DoGetCertificate(TqnInternetItem* Item, TqnCertificate*& Certificate,
                          TqnCertificateList* Extra, bool& Handled) override;
    void DoUrlParsing(TqnInternetItem* Item, TqnUrlParser* Parser) override;
    void DoGetResourceInfo(TqnInternetItem* Item, TqnResourceInfo* Info) override;
    void DoStatusChanged(TqnInternetItem* Item, TqnProcessStatus Status) override;
    void DoDataItemProceed(TqnInternetItem* Item, TqnResourceInfo* Info,
                           TqnResourceStateItem* StateItem, const char* Data,
                           int32_t Size) override;
    bool WantsDataChunks() const override {
        return OnDataItemProceed || TqnCustomInternetControl::WantsDataChunks();
    }
    void DoError(TqnInternetItem* Item, const std::string& Error, int32_t ErrorCode) override;
    void DoRetry(TqnInternetItem*, const TqnRetry& Retry) override {
        if (OnRetry) OnRetry(this, Retry);
    }
    void DoProcessCompleted(TqnInternetItem* Item) override;

protected:
    // Makes the one item; called once, on first use of the item.
    virtual TqnCollection::ItemFactory GetItemClass() const = 0;
    // Stops the item, waits for it and frees it; from then on there is none.
    void FreeItem();
    void StopAllItems() override { Stop(); }

private:
    // The item when it has been made, without making it.
    TqnInternetItem* ExistingItem() const;

    mutable std::unique_ptr<TqnSingleItemList> FItems;
    bool FItemFreed = false;
};

// Downloads one resource to a local file (or into memory), as the multi-downloader downloads
// one of its items, except that a file that exists is never asked about: the download resumes
// from its sibling file when it can and replaces the file otherwise.
class TqnDownLoader : public TqnSingleInternetControl {
public:
    explicit TqnDownLoader(TqnComponent* Owner = nullptr);
    // The item goes first: it still talks to the downloader while it stops.
    ~TqnDownLoader() override;

    TqnDownLoadItem* DownLoadItem() const { return static_cast<TqnDownLoadItem*>(Item()); }

    const std::string& LocalFolder() const { return FLocalFolder; }
    // Moves the local file into the new folder; a running download keeps its file.
    void SetLocalFolder(const std::string& Value);
    // 0: the whole file (up to a zero byte); negative values are ignored.
    int32_t PreviewCharCount() const { return FPreviewCharCount; }
    void SetPreviewCharCount(int32_t Value) {
        if (Value >= 0) FPreviewCharCount = Value;
    }
    bool CorrectResourceTime() const { return FCorrectResourceTime; }
    void SetCorrectResourceTime(bool Value) { FCorrectResourceTime = Value; }
    bool AllowCompression() const { return DownLoadItem()->AllowCompression(); }
    void SetAllowCompression(bool Value) { DownLoadItem()->SetAllowCompression(Value); }

    TqnOnDownLoaderDataTextProceed OnDataTextProceed;

    virtual void DoDataTextProceed(TqnStringList* Text);

    void WriteProperties(TqnWriter& Writer) const override;
    void ReadProperties(TqnReader& Reader) override;

protected:
    TqnCollection::ItemFactory GetItemClass() const override;

private:
    std::string FLocalFolder;
    int32_t FPreviewCharCount = 256;
    bool FCorrectResourceTime = true;
};

// The item of a TqnDownLoader: its folder, preview length and date setting are the
// downloader's.
class TqnSingleDownLoadItem : public TqnDownLoadItem {
public:
    using TqnDownLoadItem::TqnDownLoadItem;

    TqnCustomInternetControl* GetControl() const override;

protected:
    void DoDataTextProceed(TqnStringList* Text) override;
    bool GetCorrectResourceTime() const override;
    int32_t GetPreviewCharCount() const override;
    std::string GetLocalFolder() const override;

    // The downloader; none while it goes (its part of the object is gone by then).
    TqnDownLoader* DownLoader() const;
};

} // namespace qn
