#pragma once

#include "engine/internet_item.h"
#include "engine/rate_limit.h"
#include "http/proxy_settings.h"
#include "inet/internet_connection.h"
#include "platform/component.h"
#include "platform/strings.h"
#include "platform/sync.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qn {

class TqnCustomInternetControl;
class TqnMultiInternetControl;

// Whether a download keeps its segment plan in a resume file beside its local file, so that a
// later process can go on where a stopped or killed one left off.
enum TqnResumeFiles : uint8_t {
    rfNone,   // no resume file
    rfWrite,  // written while the download runs; one found at the start is removed
    rfResume, // written, and one found at the start resumes the download when it still fits
};

// Observes a control: told of every change of its items' segments and statuses, of every stored
// chunk and of items that go, after the public events. It registers itself with the control it
// is made for and leaves it when destroyed; a control that goes first leaves it observing
// nothing (Control becomes none).
class TqnControlNotifier {
public:
    explicit TqnControlNotifier(TqnCustomInternetControl* Control);
    virtual ~TqnControlNotifier();
    TqnControlNotifier(const TqnControlNotifier&) = delete;
    TqnControlNotifier& operator=(const TqnControlNotifier&) = delete;

    TqnCustomInternetControl* Control() const { return FControl; }

    virtual void DoResourceStateChanged(TqnInternetItem*) {}
    virtual void DoStatusChanged(TqnInternetItem*, TqnProcessStatus) {}
    virtual void DoDataItemProceed(TqnInternetItem*, TqnResourceInfo*, TqnResourceStateItem*,
                                   const char* /*Data*/, int32_t /*Size*/) {}
    // Whether DoDataItemProceed needs each chunk's bytes; see WantsDataChunks.
    virtual bool WantsDataChunks() const { return false; }
    virtual void DoItemDeleted(TqnInternetItem*) {}
    // The control is being destroyed; Control is none from now on.
    virtual void DoControlDestroyed() {}

private:
    friend class TqnCustomInternetControl;
    TqnCustomInternetControl* FControl;
};

// The non-visual component an application uses to fetch resources: the settings that its items
// and their workers share, the count of its busy items, its stored settings, and the one place
// where every report of its items arrives (on the thread that owns it) and becomes a public event
// and a notice to its observers.
class TqnCustomInternetControl : public TqnComponent {
public:
    explicit TqnCustomInternetControl(TqnComponent* Owner = nullptr);
    ~TqnCustomInternetControl() override;

    // Settings; values out of range are ignored.
    int32_t TryCount() const { return FTryCount; }
    void SetTryCount(int32_t Value) {
        if (Value > 0) FTryCount = Value;
    }
    int32_t BatchSize() const { return FBatchSize; }
    void SetBatchSize(int32_t Value) {
        if (Value > 0) FBatchSize = Value;
    }
    int32_t TimeOut() const { return FTimeOut; }
    void SetTimeOut(int32_t Value) {
        if (Value > 0) FTimeOut = Value;
    }
    int32_t ReconnectAfter() const { return FReconnectAfter; }
    void SetReconnectAfter(int32_t Value) {
        if (Value > 0) FReconnectAfter = Value;
    }
    // 0: no limit.
    int64_t MinResourceSize() const { return FMinResourceSize; }
    void SetMinResourceSize(int64_t Value) {
        if (Value >= 0) FMinResourceSize = Value;
    }
    int64_t MaxResourceSize() const { return FMaxResourceSize; }
    void SetMaxResourceSize(int64_t Value) {
        if (Value >= 0) FMaxResourceSize = Value;
    }
    TqnHttpProxySettings* HttpProxySettings() const { return FHttpProxySettings.get(); }
    void SetHttpProxySettings(const TqnHttpProxySettings* Value) {
        FHttpProxySettings->Assign(Value);
    }
    TqnFtpProxySettings* FtpProxySettings() const { return FFtpProxySettings.get(); }
    void SetFtpProxySettings(const TqnFtpProxySettings* Value) { FFtpProxySettings->Assign(Value); }
    TqnStringList* ProxyBypass() const { return FProxyBypass.get(); }
    void SetProxyBypass(const TqnStrings* Value) { FProxyBypass->Assign(Value); }
    const std::string& InternetAgent() const { return FInternetAgent; }
    void SetInternetAgent(const std::string& Value) { FInternetAgent = Value; }
    // Replaces unprintable characters in text previews; below a space is ignored.
    char DefaultChar() const { return FDefaultChar; }
    void SetDefaultChar(char Value) {
        if (static_cast<unsigned char>(Value) >= 32) FDefaultChar = Value;
    }
    bool PassiveFTPMode() const { return FPassiveFTPMode; }
    void SetPassiveFTPMode(bool Value) { FPassiveFTPMode = Value; }
    // Shared by every item and worker of the control; none: each makes its own.
    TqnInternetConnection* Connection() const { return FConnection; }
    void SetConnection(TqnInternetConnection* Value);
    bool DoNotGetResourceInfo() const { return FDoNotGetResourceInfo; }
    void SetDoNotGetResourceInfo(bool Value) { FDoNotGetResourceInfo = Value; }
    bool UseInternetErrorDialog() const { return FUseInternetErrorDialog; }
    void SetUseInternetErrorDialog(bool Value) { FUseInternetErrorDialog = Value; }
    // A worker that finished its segment splits the largest part still to fetch and takes its
    // upper half, so that one slow connection does not decide when the download ends.
    bool DynamicSegments() const { return FDynamicSegments; }
    void SetDynamicSegments(bool Value) { FDynamicSegments = Value; }
    // The smallest part a split leaves to either worker; below 1 is ignored.
    int64_t MinSegmentSize() const { return FMinSegmentSize; }
    void SetMinSegmentSize(int64_t Value) {
        if (Value >= 1) FMinSegmentSize = Value;
    }
    // The most a gzip-coded body may decode to (its coded size counts against MaxResourceSize,
    // and so does its decoded size); 0: no limit. A body that decodes to more fails.
    int64_t MaxDecodedSize() const { return FMaxDecodedSize; }
    void SetMaxDecodedSize(int64_t Value) {
        if (Value >= 0) FMaxDecodedSize = Value;
    }
    TqnResumeFiles ResumeFiles() const { return FResumeFiles; }
    void SetResumeFiles(TqnResumeFiles Value) { FResumeFiles = Value; }
    // An answer's Content-Length is the resource's size whenever the answer offers byte ranges,
    // also without a Content-Type or a date (which otherwise leave the size unknown, and the
    // download in one piece that cannot be resumed).
    bool TrustContentLength() const { return FTrustContentLength; }
    void SetTrustContentLength(bool Value) { FTrustContentLength = Value; }
    // An error that another try cannot cure (a 404, a refused connection, a certificate that is
    // not trusted…; see IsPermanentFailure) ends a download at once instead of after every try,
    // and its segment is not handed to another worker. Off by default.
    bool FailFast() const { return FFailFast; }
    void SetFailFast(bool Value) { FFailFast = Value; }
    // Pauses between tries that grow: each further try of one segment waits twice as long as
    // the one before, from ReconnectAfter; an answer's Retry-After (seconds or a date, as a 429
    // or 503 sends it) sets the pause instead. Either is at most ReconnectAfter × 60. Off by
    // default: every pause is ReconnectAfter.
    bool PoliteRetries() const { return FPoliteRetries; }
    void SetPoliteRetries(bool Value) { FPoliteRetries = Value; }
    // A file named after its URL's last segment gets that segment with its percent escapes
    // decoded ("my%20file%2Bx.bin" is saved as "my file+x.bin"), unless the decoded name could
    // not stand in the folder as it is (a "/" or "\", a control or invisible character, bytes
    // that are not UTF-8): that name keeps its escapes. Off by default.
    bool DecodeUrlNames() const { return FDecodeUrlNames; }
    void SetDecodeUrlNames(bool Value) { FDecodeUrlNames = Value; }
    // The certificate authorities that TLS servers are checked against instead of the
    // system's: a PEM file of them, a folder of them named as "openssl rehash" names them, or
    // both. Empty (the default): the system's.
    const std::string& TrustedCAFile() const { return FTrustedCAFile; }
    void SetTrustedCAFile(const std::string& Value) { FTrustedCAFile = Value; }
    // The download rate of the whole control in bytes per second, shared by all its items and
    // connections; 0 (the default): no limit.
    int64_t MaxSpeed() const { return FRateLimit ? FRateLimit->BytesPerSecond() : 0; }
    void SetMaxSpeed(int64_t Value) {
        FRateLimit = Value > 0 ? std::make_shared<TqnRateLimit>(Value) : nullptr;
    }
    // The budget the workers share while MaxSpeed is set; none without it.
    const std::shared_ptr<TqnRateLimit>& RateLimit() const { return FRateLimit; }
    const std::string& TrustedCAFolder() const { return FTrustedCAFolder; }
    void SetTrustedCAFolder(const std::string& Value) { FTrustedCAFolder = Value; }

    std::function<void(TqnCustomInternetControl* Sender)> OnIsBusyChanged;

    bool IsBusy() const { return FBusyCount > 0; }
    void BeginBusy();
    void EndBusy();
    // Waits until no item is busy, dispatching the workers' reports meanwhile.
    void WaitWhileBusy();

    // The settings kept under a key of the current user's settings store, in the value "Data".
    // Reading a missing key or value changes nothing; a value that cannot be read changes the
    // settings up to the property that failed. Passwords are never written.
    virtual void ReadSettings(const std::string& Key);
    virtual void WriteSettings(const std::string& Key);

    void WriteProperties(TqnWriter& Writer) const override;
    void ReadProperties(TqnReader& Reader) override;
    void Loaded() override;

    // What items ask of their control, in the order of an item's life.
    virtual void RemoveFromQueue(TqnInternetItem*) {}
    virtual void ItemCreated(TqnInternetItem*) {}
    virtual void ItemDeleted(TqnInternetItem* Item);
    virtual bool CanProcess(TqnInternetItem*) { return true; }
    virtual void ItemProcessed(TqnInternetItem*) {}
    virtual bool CanStartItem(TqnInternetItem*, bool /*GetResourceInfoOnly*/,
                              bool /*Asynchronous*/) {
        return true;
    }
    // Clears the items' references to a request component that is being destroyed.
    virtual void RemoveHttpRequest(TqnComponent* Component) = 0;

    // The reports of the items; each raises its event (where the control has one) and tells the
    // observers.
    virtual void DoIsBusyChanged();
    virtual void DoChanged(TqnInternetItem*) {}
    virtual void DoResourceStateChanged(TqnInternetItem* Item);
    virtual void DoGetCertificate(TqnInternetItem*, TqnCertificate*&, TqnCertificateList*,
                                  bool& /*Handled*/) {}
    virtual void DoUrlParsing(TqnInternetItem*, TqnUrlParser*) {}
    virtual void DoGetResourceInfo(TqnInternetItem*, TqnResourceInfo*) {}
    virtual void DoStatusChanged(TqnInternetItem* Item, TqnProcessStatus Status);
    virtual void DoDataItemProceed(TqnInternetItem* Item, TqnResourceInfo* Info,
                                   TqnResourceStateItem* StateItem, const char* Data, int32_t Size);
    // Whether a handler or an observer wants each stored chunk with its bytes. Without one the
    // workers store the bytes as they come from the client and report them a few times a
    // second, together: Data is null then, and Size the bytes stored since the last report.
    virtual bool WantsDataChunks() const;
    virtual void DoError(TqnInternetItem*, const std::string& /*Error*/, int32_t /*ErrorCode*/) {}
    // A worker of Item failed and tries again after a pause.
    virtual void DoRetry(TqnInternetItem*, const TqnRetry&) {}
    virtual void DoProcessCompleted(TqnInternetItem*) {}

protected:
    void Notification(TqnComponent* Component, TqnOperation Operation) override;
    // Asks every item to stop; the connection they share is going.
    virtual void StopAllItems() {}
    // Every registered observer, in order of registration, safe against observers that leave.
    template <class Call> void TellNotifiers(Call Tell) {
        const std::vector<TqnControlNotifier*> Notifiers = FNotifiers;
        for (TqnControlNotifier* Notifier : Notifiers)
            if (std::find(FNotifiers.begin(), FNotifiers.end(), Notifier) != FNotifiers.end())
                Tell(Notifier);
    }

private:
    friend class TqnControlNotifier;

    int32_t FTryCount = 5;
    int32_t FBatchSize = 8192;
    int32_t FTimeOut = 5000;
    int32_t FReconnectAfter = 5000;
    int64_t FMinResourceSize = 0;
    int64_t FMaxResourceSize = 0;
    std::unique_ptr<TqnHttpProxySettings> FHttpProxySettings;
    std::unique_ptr<TqnFtpProxySettings> FFtpProxySettings;
    std::unique_ptr<TqnStringList> FProxyBypass;
    std::string FInternetAgent = "Mozilla/4.0 (compatible; Quillon Internet Suite)";
    char FDefaultChar = static_cast<char>(128);
    bool FPassiveFTPMode = false;
    TqnInternetConnection* FConnection = nullptr;
    bool FDoNotGetResourceInfo = false;
    bool FUseInternetErrorDialog = false;
    bool FDynamicSegments = false;
    int64_t FMinSegmentSize = 1 << 20;
    static constexpr int64_t DefaultMaxDecodedSize = int64_t{1} << 30;
    int64_t FMaxDecodedSize = DefaultMaxDecodedSize;
    TqnResumeFiles FResumeFiles = rfNone;
    bool FTrustContentLength = false;
    bool FFailFast = false;
    bool FPoliteRetries = false;
    bool FDecodeUrlNames = false;
    std::string FTrustedCAFile, FTrustedCAFolder;
    std::shared_ptr<TqnRateLimit> FRateLimit;

    int32_t FBusyCount = 0;
    TqnEvent FIdle{true, true}; // set while no item is busy
    std::vector<TqnControlNotifier*> FNotifiers;
};

using TqnOnMultiNotifyEvent =
    std::function<void(TqnMultiInternetControl* Sender, TqnInternetItem* Item)>;
using TqnOnMultiStatusChanged = std::function<void(TqnMultiInternetControl* Sender,
                                                   TqnInternetItem* Item, TqnProcessStatus Status)>;
using TqnOnMultiGetResourceInfo = std::function<void(
    TqnMultiInternetControl* Sender, TqnInternetItem* Item, TqnResourceInfo* ResourceInfo)>;
// CurrentData points at the chunk's bytes, followed by a zero byte.
using TqnOnMultiDataItemProceed = std::function<void(
    TqnMultiInternetControl* Sender, TqnInternetItem* Item, TqnResourceInfo* ResourceInfo,
    TqnResourceStateItem* AStateItem, const char* CurrentData, int32_t CurrentDataSize)>;
using TqnOnMultiError = std::function<void(TqnMultiInternetControl* Sender, TqnInternetItem* Item,
                                           const std::string& Error, int32_t ErrorCode)>;
using TqnOnMultiRetry =
    std::function<void(TqnMultiInternetControl* Sender, TqnInternetItem* Item, const TqnRetry&)>;
using TqnOnMultiURLParsing = std::function<void(
    TqnMultiInternetControl* Sender, TqnInternetItem* Item, TqnUrlParser* AURLComponents)>;
using TqnOnMultiGetCertificate = std::function<void(
    TqnMultiInternetControl* Sender, TqnInternetItem* Item, TqnCertificate*& ACertificate,
    TqnCertificateList* AExtraCerts, bool& Handled)>;

// A start waiting for a free slot.
class TqnInternetItemInfo {
public:
    TqnInternetItemInfo(TqnInternetItem* Item, bool GetResourceInfoOnly)
        : Item(Item), GetResourceInfoOnly(GetResourceInfoOnly) {}

    TqnInternetItem* Item;
    bool GetResourceInfoOnly;
};

// A control with a list of items: the public item events, Start, Stop and GetResourceInfo over
// one item or all, and a queue that lets at most MaxStartedItems runs go at once.
class TqnMultiInternetControl : public TqnCustomInternetControl {
public:
    explicit TqnMultiInternetControl(TqnComponent* Owner = nullptr);
    ~TqnMultiInternetControl() override;

    // 0: no limit; negative values are ignored.
    int32_t MaxStartedItems() const { return FMaxStartedItems; }
    void SetMaxStartedItems(int32_t Value) {
        if (Value >= 0) FMaxStartedItems = Value;
    }
    int32_t StartedCount() const { return FStartedCount; }
    int QueueCount() const { return static_cast<int>(FQueue.size()); }
    bool IsQueued(const TqnInternetItem* Item) const;

    // With an item, that item's; without, every item's in order (the result is then none).
    TqnResourceInfo* GetResourceInfo(TqnInternetItem* Item, bool Asynchronous);
    // With an item, that item's Start; without, every item's in order: a running item raises
    // "Operation is in progress" and ends the loop.
    void Start(TqnInternetItem* Item, bool Asynchronous);
    virtual void Stop(TqnInternetItem* Item);
    virtual TqnInternetItem* GetItem(int Index) const = 0;
    virtual int GetItemCount() const = 0;

    TqnOnMultiStatusChanged OnStatusChanged;
    TqnOnMultiGetResourceInfo OnGetResourceInfo;
    TqnOnMultiDataItemProceed OnDataItemProceed;
    TqnOnMultiError OnError;
    // A worker failed and tries again after a pause (what failed, which try comes, and when).
    TqnOnMultiRetry OnRetry;
    TqnOnMultiURLParsing OnUrlParsing;
    TqnOnMultiNotifyEvent OnChanged;
    TqnOnMultiGetCertificate OnGetCertificate;
    TqnOnMultiNotifyEvent OnProcessCompleted;
    TqnOnMultiNotifyEvent OnItemCreated;
    TqnOnMultiNotifyEvent OnItemDeleted;

    void WriteProperties(TqnWriter& Writer) const override;
    void ReadProperties(TqnReader& Reader) override;

    void RemoveFromQueue(TqnInternetItem* Item) override;
    void ItemCreated(TqnInternetItem* Item) override;
    void ItemDeleted(TqnInternetItem* Item) override;
    void ItemProcessed(TqnInternetItem* Item) override;
    bool CanStartItem(TqnInternetItem* Item, bool GetResourceInfoOnly, bool Asynchronous) override;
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
    void DoRetry(TqnInternetItem* Item, const TqnRetry& Retry) override {
        if (OnRetry) OnRetry(this, Item, Retry);
    }
    void DoProcessCompleted(TqnInternetItem* Item) override;

protected:
    void StopAllItems() override { Stop(nullptr); }

private:
    int32_t FMaxStartedItems = 5;
    int32_t FStartedCount = 0;
    std::deque<std::unique_ptr<TqnInternetItemInfo>> FQueue;
};

} // namespace qn
