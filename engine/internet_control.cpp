/*
 * Runs the shared side of downloads: settings, the busy count, stored settings, and the spread of
 * item reports to events and observers. An item's start passes CanStartItem, which takes a slot or
 * queues it; ItemProcessed gives the slot back and starts the next one waiting. BeginBusy and
 * EndBusy must come in pairs, since their count drives the event that WaitWhileBusy waits on.
 * Status and data reports reach the multi control's public event first and then, through the base
 * class, the registered observers. The count, the queue and the observer list have no lock, so
 * they belong to the thread that owns the control.
 */
#include "engine/internet_control.h"

#include "http/http_request.h"
#include "platform/settings_store.h"
#include "platform/stored_form.h"
#include "util/url_parser.h"

#include <algorithm>

namespace qn {

// Observers

TqnControlNotifier::TqnControlNotifier(TqnCustomInternetControl* Control) : FControl(Control) {
    // Appending makes the order of construction the order of notice. An observer made while a
    // report is going round is not in the copy TellNotifiers walks, so it hears from the next
    // report on. With no control it simply stays unregistered.
    if (FControl) FControl->FNotifiers.push_back(this);
}

TqnControlNotifier::~TqnControlNotifier() {
    // FControl is null once the control has gone, so the list is not touched after its owner.
    if (FControl) std::erase(FControl->FNotifiers, this);
}

// The custom control

TqnCustomInternetControl::TqnCustomInternetControl(TqnComponent* Owner)
    : TqnComponent(Owner), FHttpProxySettings(std::make_unique<TqnHttpProxySettings>()),
      FFtpProxySettings(std::make_unique<TqnFtpProxySettings>()),
      FProxyBypass(std::make_unique<TqnStringList>()) {}

TqnCustomInternetControl::~TqnCustomInternetControl() {
    // Observers outlive the control they watched without a reference to it; one that frees
    // another meanwhile takes it off the list.
    while (!FNotifiers.empty()) {
        // The newest observer is told first. It is off the list and its FControl is null before
        // the call, so DoControlDestroyed may delete its own observer: that destructor then has
        // nothing to unregister from.
        TqnControlNotifier* Notifier = FNotifiers.back();
        FNotifiers.pop_back();
        Notifier->FControl = nullptr;
        Notifier->DoControlDestroyed();
    }
}

// The connection is borrowed, and the free notification is what lets Notification clear the
// pointer when it is destroyed. Setting the same one again returns early, and a replaced one is
// unregistered first, so just the current connection reports to this control for this purpose.
void TqnCustomInternetControl::SetConnection(TqnInternetConnection* Value) {
    if (Value == FConnection) return;
    if (FConnection) FConnection->RemoveFreeNotification(this);
    FConnection = Value;
    if (FConnection) FConnection->FreeNotification(this);
}

void TqnCustomInternetControl::Notification(TqnComponent* Component, TqnOperation Operation) {
    TqnComponent::Notification(Component, Operation);
    if (Operation != opRemove) return;
    if (Component == FConnection) {
        // The workers of busy items run on that connection: they end before it goes.
        if (IsBusy()) {
            // Does nothing in the base class; the multi control stops every item here. The wait
            // that follows dispatches messages, so event handlers can run while FConnection is
            // still set.
            StopAllItems();
            WaitWhileBusy();
        }
        FConnection = nullptr;
    }
    // Called for every removed component, whatever its type. RemoveHttpRequest is pure in this
    // class and needs the derived class's items, so it must not be reached once destruction has
    // begun.
    if (!IsDestroying()) RemoveHttpRequest(Component);
}

// Counts nested runs and acts only on the first: with two items the count goes 0, 1, 2, 1, 0, and
// OnIsBusyChanged is raised at the first step and the last. FIdle changes before the event, so a
// handler finds it in agreement with IsBusy.
void TqnCustomInternetControl::BeginBusy() {
    if (FBusyCount++ == 0) {
        FIdle.ResetEvent();
        DoIsBusyChanged();
    }
}

void TqnCustomInternetControl::EndBusy() {
    // A surplus call is ignored. At -1 the next BeginBusy would not see 0, would leave FIdle set,
    // and IsBusy would be false during a run.
    if (FBusyCount <= 0) return;
    if (--FBusyCount == 0) {
        FIdle.SetEvent();
        DoIsBusyChanged();
    }
}

// Waits on the calling thread's own message queue, so handlers and observers may run, and change
// the control, before this returns.
void TqnCustomInternetControl::WaitWhileBusy() {
    if (IsBusy()) TqnMessageQueue::ForCurrentThread()->WaitDispatching(FIdle);
}

void TqnCustomInternetControl::Loaded() {
    TqnComponent::Loaded();
    // A null item stands for the control as a whole, so an OnChanged handler must accept one.
    DoChanged(nullptr);
}

void TqnCustomInternetControl::ItemDeleted(TqnInternetItem* Item) {
    TellNotifiers([&](TqnControlNotifier* N) { N->DoItemDeleted(Item); });
}

void TqnCustomInternetControl::DoIsBusyChanged() {
    if (OnIsBusyChanged) OnIsBusyChanged(this);
}

// Neither control has a public event for this report; observers alone receive it.
void TqnCustomInternetControl::DoResourceStateChanged(TqnInternetItem* Item) {
    TellNotifiers([&](TqnControlNotifier* N) { N->DoResourceStateChanged(Item); });
}

void TqnCustomInternetControl::DoStatusChanged(TqnInternetItem* Item, TqnProcessStatus Status) {
    TellNotifiers([&](TqnControlNotifier* N) { N->DoStatusChanged(Item, Status); });
}

// One observer that wants the bytes is enough, and all the others then get single chunks too. With
// no observers the answer is false. The multi control also counts its own handler.
bool TqnCustomInternetControl::WantsDataChunks() const {
    return std::any_of(FNotifiers.begin(), FNotifiers.end(),
                       [](const TqnControlNotifier* N) { return N->WantsDataChunks(); });
}

void TqnCustomInternetControl::DoDataItemProceed(TqnInternetItem* Item, TqnResourceInfo* Info,
                                                 TqnResourceStateItem* StateItem,
                                                 const char* Data, int32_t Size) {
    TellNotifiers(
        [&](TqnControlNotifier* N) { N->DoDataItemProceed(Item, Info, StateItem, Data, Size); });
}

// Stored settings

namespace {

// Reading and writing share this name; settings stored under another one are not found.
constexpr const char* SettingsValue = "Data";

// Checks the full 64-bit number before the cast: with rfResume (2) as Last, a stored 258 is
// refused, while cast first to the 8-bit enum it would pass as 2. Last must be the highest
// enumerator and the values must run from 0 without gaps, so one added at the end has to be passed
// here by the caller.
template <class T> T ReadEnum(const TqnReader& Reader, const char* Name, T Current, T Last) {
    const int64_t Value = Reader.ReadInteger(Name, Current);
    if (Value < 0 || Value > Last)
        throw EqnReadError(Format("Invalid stored value of \"%s\"", Name));
    return static_cast<T>(Value);
}

} // namespace

void TqnCustomInternetControl::WriteProperties(TqnWriter& Writer) const {
    TqnComponent::WriteProperties(Writer);
    // The third arguments for the control's own settings equal the initial values of the fields in
    // the class; keep the two in step.
    Writer.WriteInteger("TryCount", FTryCount, 5);
    Writer.WriteInteger("BatchSize", FBatchSize, 8192);
    Writer.WriteInteger("TimeOut", FTimeOut, 5000);
    Writer.WriteInteger("ReconnectAfter", FReconnectAfter, 5000);
    Writer.WriteInteger("MinResourceSize", FMinResourceSize);
    Writer.WriteInteger("MaxResourceSize", FMaxResourceSize);
    // Proxy passwords live in memory only, and so does one written into a server's URL.
    Writer.WriteObject("HttpProxySettings", [&](TqnWriter& Proxy) {
        Proxy.WriteInteger("AuthorizationType", FHttpProxySettings->AuthorizationType(),
                           atAutoDetect);
        Proxy.WriteString("UserName", FHttpProxySettings->UserName());
        Proxy.WriteString("Server", UrlWithoutPassword(FHttpProxySettings->Server()));
        Proxy.WriteInteger("Port", FHttpProxySettings->Port(), 8080);
    });
    Writer.WriteObject("FtpProxySettings", [&](TqnWriter& Proxy) {
        Proxy.WriteInteger("ProxyType", FFtpProxySettings->ProxyType(), ptNone);
        Proxy.WriteString("UserName", FFtpProxySettings->UserName());
        Proxy.WriteString("Server", UrlWithoutPassword(FFtpProxySettings->Server()));
        Proxy.WriteInteger("Port", FFtpProxySettings->Port(), 21);
    });
    Writer.WriteString("ProxyBypass", FProxyBypass->Text());
    Writer.WriteString("InternetAgent", FInternetAgent,
                       "Mozilla/4.0 (compatible; Quillon Internet Suite)");
    // Stored as 0 to 255: where char is signed, the initial character would otherwise be written
    // as -128 instead of 128.
    Writer.WriteInteger("DefaultChar", static_cast<unsigned char>(FDefaultChar), 128);
    Writer.WriteBoolean("PassiveFTPMode", FPassiveFTPMode);
    Writer.WriteBoolean("DoNotGetResourceInfo", FDoNotGetResourceInfo);
    Writer.WriteBoolean("UseInternetErrorDialog", FUseInternetErrorDialog);
    Writer.WriteBoolean("DynamicSegments", FDynamicSegments);
    Writer.WriteInteger("MinSegmentSize", FMinSegmentSize, 1 << 20);
    Writer.WriteInteger("MaxDecodedSize", FMaxDecodedSize, DefaultMaxDecodedSize);
    Writer.WriteInteger("ResumeFiles", FResumeFiles, rfNone);
    Writer.WriteBoolean("TrustContentLength", FTrustContentLength);
}

void TqnCustomInternetControl::ReadProperties(TqnReader& Reader) {
    // Each property takes effect as it is read: a value that cannot be read leaves those after it.
    TqnComponent::ReadProperties(Reader);
    // Each read falls back on the current value, and the plain setters drop a value out of range
    // without ending the read: a stored TryCount of 0 leaves the old count. ReadEnum differs in
    // that it throws.
    SetTryCount(static_cast<int32_t>(Reader.ReadInteger("TryCount", FTryCount)));
    SetBatchSize(static_cast<int32_t>(Reader.ReadInteger("BatchSize", FBatchSize)));
    SetTimeOut(static_cast<int32_t>(Reader.ReadInteger("TimeOut", FTimeOut)));
    SetReconnectAfter(static_cast<int32_t>(Reader.ReadInteger("ReconnectAfter", FReconnectAfter)));
    SetMinResourceSize(Reader.ReadInteger("MinResourceSize", FMinResourceSize));
    SetMaxResourceSize(Reader.ReadInteger("MaxResourceSize", FMaxResourceSize));
    Reader.ReadObject("HttpProxySettings", [&](TqnReader& Proxy) {
        TqnHttpProxySettings& Http = *FHttpProxySettings;
        Http.SetAuthorizationType(
            ReadEnum(Proxy, "AuthorizationType", Http.AuthorizationType(), atAutoDetect));
        Http.SetUserName(Proxy.ReadString("UserName", Http.UserName()));
        // WriteProperties stores no password, so the one in memory stays unless the data read
        // brings its own.
        Http.SetPassword(Proxy.ReadString("Password", Http.Password()));
        Http.SetServer(Proxy.ReadString("Server", Http.Server()));
        Http.SetPort(static_cast<int32_t>(Proxy.ReadInteger("Port", Http.Port())));
    });
    Reader.ReadObject("FtpProxySettings", [&](TqnReader& Proxy) {
        TqnFtpProxySettings& Ftp = *FFtpProxySettings;
        Ftp.SetProxyType(ReadEnum(Proxy, "ProxyType", Ftp.ProxyType(), ptHttpConnect));
        Ftp.SetUserName(Proxy.ReadString("UserName", Ftp.UserName()));
        Ftp.SetPassword(Proxy.ReadString("Password", Ftp.Password()));
        Ftp.SetServer(Proxy.ReadString("Server", Ftp.Server()));
        Ftp.SetPort(static_cast<int32_t>(Proxy.ReadInteger("Port", Ftp.Port())));
    });
    // A missing entry leaves the list alone; a present one replaces the whole list, even when its
    // text is empty.
    if (Reader.Has("ProxyBypass")) FProxyBypass->SetText(Reader.ReadString("ProxyBypass"));
    SetInternetAgent(Reader.ReadString("InternetAgent", FInternetAgent));
    const int64_t Char = Reader.ReadInteger("DefaultChar", static_cast<unsigned char>(FDefaultChar));
    // Tested before the cast, since 288 would become 32 as a char and pass the setter's own check.
    // Unlike a bad enum, a value out of range is skipped and the reading goes on.
    if (Char >= 32 && Char <= 255) SetDefaultChar(static_cast<char>(Char));
    SetPassiveFTPMode(Reader.ReadBoolean("PassiveFTPMode", FPassiveFTPMode));
    SetDoNotGetResourceInfo(Reader.ReadBoolean("DoNotGetResourceInfo", FDoNotGetResourceInfo));
    SetUseInternetErrorDialog(
        Reader.ReadBoolean("UseInternetErrorDialog", FUseInternetErrorDialog));
    SetDynamicSegments(Reader.ReadBoolean("DynamicSegments", FDynamicSegments));
    SetMinSegmentSize(Reader.ReadInteger("MinSegmentSize", FMinSegmentSize));
    SetMaxDecodedSize(Reader.ReadInteger("MaxDecodedSize", FMaxDecodedSize));
    // An invalid number here throws after nearly everything else has been applied: only
    // TrustContentLength and, in a multi control, MaxStartedItems keep their old values.
    SetResumeFiles(ReadEnum(Reader, "ResumeFiles", FResumeFiles, rfResume));
    SetTrustContentLength(Reader.ReadBoolean("TrustContentLength", FTrustContentLength));
}

// The caller gets no sign of whether anything was read. A missing key is not created, and an
// absent or empty value returns before any setting is touched.
void TqnCustomInternetControl::ReadSettings(const std::string& Key) {
    TqnSettingsStore Store;
    if (!Store.OpenKey(Key, false)) return;
    const std::optional<std::string> Data = Store.ReadBinaryData(SettingsValue);
    if (!Data || Data->empty()) return;
    try {
        ReadComponent(*this, *Data);
    } catch (const Exception&) {
        // What could be read is kept; the rest stays as it was.
    } catch (const std::exception&) {
    }
}

// Creates the key when needed and puts the whole control into one value. Nothing is caught here,
// so unlike in ReadSettings an exception reaches the caller.
void TqnCustomInternetControl::WriteSettings(const std::string& Key) {
    TqnSettingsStore Store;
    Store.OpenKey(Key, true);
    Store.WriteBinaryData(SettingsValue, WriteComponent(*this));
}

// The multi control

TqnMultiInternetControl::TqnMultiInternetControl(TqnComponent* Owner)
    : TqnCustomInternetControl(Owner) {}

// The queue owns its records but not the items they point to, so no item is freed with it.
TqnMultiInternetControl::~TqnMultiInternetControl() = default;

bool TqnMultiInternetControl::IsQueued(const TqnInternetItem* Item) const {
    return std::any_of(FQueue.begin(), FQueue.end(),
                       [Item](const auto& Record) { return Record->Item == Item; });
}

TqnResourceInfo* TqnMultiInternetControl::GetResourceInfo(TqnInternetItem* Item,
                                                          bool Asynchronous) {
    if (Item) return Item->GetResourceInfo(Asynchronous);
    // The count is asked for in each round because handlers that run meanwhile may change the
    // list.
    for (int I = 0; I < GetItemCount(); ++I) GetItem(I)->GetResourceInfo(Asynchronous);
    return nullptr;
}

void TqnMultiInternetControl::Start(TqnInternetItem* Item, bool Asynchronous) {
    if (Item) {
        Item->Start(Asynchronous);
        return;
    }
    for (int I = 0; I < GetItemCount(); ++I) GetItem(I)->Start(Asynchronous);
}

// StopAllItems passes null to reach every item, which is how the base class ends the workers
// before their connection goes.
void TqnMultiInternetControl::Stop(TqnInternetItem* Item) {
    if (Item) {
        Item->Stop();
        return;
    }
    for (int I = 0; I < GetItemCount(); ++I) GetItem(I)->Stop();
}

// More than a question: true means a slot has been counted, to be given back by one ItemProcessed.
// Only asynchronous starts wait. With a limit of 5 and nothing running, eight of them give five
// slots and three queue records; a synchronous start then still gets true and makes the count 6.
bool TqnMultiInternetControl::CanStartItem(TqnInternetItem* Item, bool GetResourceInfoOnly,
                                           bool Asynchronous) {
    // An item runs once at a time: a start of an item already waiting keeps its place.
    if (IsQueued(Item)) {
        if (Asynchronous) return false;
        // It runs now, so its record must go, or it would run a second time when its turn came.
        RemoveFromQueue(Item);
    }
    if (Asynchronous && FMaxStartedItems != 0 && FStartedCount >= FMaxStartedItems) {
        FQueue.push_back(std::make_unique<TqnInternetItemInfo>(Item, GetResourceInfoOnly));
        return false;
    }
    // Counted before the run begins, so that another start asked for in between already sees the
    // slot as taken.
    ++FStartedCount;
    return true;
}

// Gives back one slot and starts at most one waiting item. With a limit of 5, five running and two
// queued, the count falls to 4, the first in the queue brings it back to 5 and the second goes on
// waiting.
void TqnMultiInternetControl::ItemProcessed(TqnInternetItem* Item) {
    TqnCustomInternetControl::ItemProcessed(Item);
    if (FStartedCount > 0) --FStartedCount;
    while (!FQueue.empty()) {
        // Moved out and popped before the start, so the record stays alive and the queue is
        // consistent if StartProcess leads back into this control.
        std::unique_ptr<TqnInternetItemInfo> Next = std::move(FQueue.front());
        FQueue.pop_front();
        // Started meanwhile on its own (a synchronous start): its slot is taken already.
        if (Next->Item->IsBusy()) continue;
        // Counted here because this start goes straight to StartProcess, with no new call of
        // CanStartItem.
        ++FStartedCount;
        Next->Item->StartProcess(Next->GetResourceInfoOnly);
        break;
    }
}

// Erasing the first match is enough, as CanStartItem never queues an item twice. An item that is
// not waiting changes nothing.
void TqnMultiInternetControl::RemoveFromQueue(TqnInternetItem* Item) {
    auto Found = std::find_if(FQueue.begin(), FQueue.end(),
                              [Item](const auto& Record) { return Record->Item == Item; });
    if (Found != FQueue.end()) FQueue.erase(Found);
}

void TqnMultiInternetControl::ItemCreated(TqnInternetItem* Item) {
    TqnCustomInternetControl::ItemCreated(Item);
    if (OnItemCreated) OnItemCreated(this, Item);
}

// Observers hear before the public event, the reverse of status and data reports. The queue holds
// plain pointers, so the record must go with the item, or ItemProcessed would later use one that
// no longer exists.
void TqnMultiInternetControl::ItemDeleted(TqnInternetItem* Item) {
    TqnCustomInternetControl::ItemDeleted(Item);
    RemoveFromQueue(Item);
    if (OnItemDeleted) OnItemDeleted(this, Item);
}

void TqnMultiInternetControl::RemoveHttpRequest(TqnComponent* Component) {
    for (int I = 0; I < GetItemCount(); ++I) {
        TqnInternetItem* Item = GetItem(I);
        // Compares addresses only, because the component is already being destroyed. The loop goes
        // on after a match, since several items may refer to the same request.
        if (Item->HttpRequest() && static_cast<TqnComponent*>(Item->HttpRequest()) == Component)
            Item->ClearHttpRequest();
    }
}

void TqnMultiInternetControl::WriteProperties(TqnWriter& Writer) const {
    TqnCustomInternetControl::WriteProperties(Writer);
    Writer.WriteInteger("MaxStartedItems", FMaxStartedItems, 5);
}

void TqnMultiInternetControl::ReadProperties(TqnReader& Reader) {
    TqnCustomInternetControl::ReadProperties(Reader);
    // Comes after the base settings, so a failure among those leaves the limit as it was. A stored
    // 0 lifts the limit and a negative value is ignored. A higher limit starts nothing by itself;
    // waiting items follow as runs end.
    SetMaxStartedItems(static_cast<int32_t>(Reader.ReadInteger("MaxStartedItems", FMaxStartedItems)));
}

void TqnMultiInternetControl::DoChanged(TqnInternetItem* Item) {
    if (OnChanged) OnChanged(this, Item);
}

// The handler answers through the two references; without one, Certificate and Handled keep what
// the caller put in them.
void TqnMultiInternetControl::DoGetCertificate(TqnInternetItem* Item, TqnCertificate*& Certificate,
                                               TqnCertificateList* Extra, bool& Handled) {
    if (OnGetCertificate) OnGetCertificate(this, Item, Certificate, Extra, Handled);
}

void TqnMultiInternetControl::DoUrlParsing(TqnInternetItem* Item, TqnUrlParser* Parser) {
    if (OnUrlParsing) OnUrlParsing(this, Item, Parser);
}

void TqnMultiInternetControl::DoGetResourceInfo(TqnInternetItem* Item, TqnResourceInfo* Info) {
    if (OnGetResourceInfo) OnGetResourceInfo(this, Item, Info);
}

// The event comes first, so observers see what its handler has changed, and an observer the
// handler destroys is not told. If the handler throws, no observer hears of the status.
void TqnMultiInternetControl::DoStatusChanged(TqnInternetItem* Item, TqnProcessStatus Status) {
    if (OnStatusChanged) OnStatusChanged(this, Item, Status);
    TqnCustomInternetControl::DoStatusChanged(Item, Status);
}

void TqnMultiInternetControl::DoDataItemProceed(TqnInternetItem* Item, TqnResourceInfo* Info,
                                                TqnResourceStateItem* StateItem, const char* Data,
                                                int32_t Size) {
    // While this handler is set, WantsDataChunks is true, so observers get each chunk with its
    // bytes as well.
    if (OnDataItemProceed) OnDataItemProceed(this, Item, Info, StateItem, Data, Size);
    TqnCustomInternetControl::DoDataItemProceed(Item, Info, StateItem, Data, Size);
}

// Goes to the event alone: observers have no method for errors, nor for URL parsing, certificates,
// resource information or completion.
void TqnMultiInternetControl::DoError(TqnInternetItem* Item, const std::string& Error,
                                      int32_t ErrorCode) {
    if (OnError) OnError(this, Item, Error, ErrorCode);
}

void TqnMultiInternetControl::DoProcessCompleted(TqnInternetItem* Item) {
    if (OnProcessCompleted) OnProcessCompleted(this, Item);
}

} // namespace qn
