#include "engine/internet_item.h"

#include "engine/download_threader.h"
#include "engine/internet_control.h"
#include "http/http_request.h"
#include "platform/stored_form.h"
#include "util/url_parser.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace qn {

namespace {

[[noreturn]] void RaiseInProgress() {
    throw EqnInternetError(SOperationInProgress, -1);
}

// Raises the client's per-server connection limits to at least 10, so that the segments of one
// resource are not queued behind each other.
void RaiseConnectionLimits() {
    for (uint32_t Option :
         {INTERNET_OPTION_MAX_CONNS_PER_SERVER, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER}) {
        uint32_t Value = 0;
        uint32_t Length = sizeof Value;
        if (!InternetQueryOption(nullptr, Option, &Value, &Length)) Value = 0;
        if (Value < 10) {
            Value = 10;
            InternetSetOption(nullptr, Option, &Value, sizeof Value);
        }
    }
}

TqnThreadPriority ThreadPriorityOf(TqnProcessPriority Priority) {
    switch (Priority) {
    case ppLower:
        return tpLower;
    case ppHigher:
        return tpHigher;
    default:
        return tpNormal;
    }
}

} // namespace

TqnInternetItem::TqnInternetItem(TqnCollection* Collection)
    : TqnCollectionItem(Collection), FResourceState(std::make_unique<TqnResourceStateList>()),
      FErrors(std::make_unique<TqnErrorList>()),
      FHttpResponseHeader(std::make_unique<TqnStringList>()) {
    FResourceState->OnChanged = [this](TqnResourceStateList*) {
        if (TqnCustomInternetControl* Control = GetControl()) Control->DoResourceStateChanged(this);
    };
}

TqnInternetItem::~TqnInternetItem() {
    // An item destroyed outside its collection: the workers still end before what they use goes,
    // but nothing of them reaches a control any more.
    FResourceState->OnChanged = nullptr;
    if (IsBusy()) {
        FDestroying = true;
        StopThreaders();
        WaitForThreaders();
    }
}

void TqnInternetItem::AfterConstruction() {
    if (TqnCustomInternetControl* Control = GetControl()) Control->ItemCreated(this);
}

void TqnInternetItem::BeforeDestruction() {
    if (IsBusy()) {
        Stop();
        WaitForThreaders();
    }
    if (TqnCustomInternetControl* Control = GetControl()) Control->ItemDeleted(this);
    FDestroying = true;
}

bool TqnInternetItem::IsLoading() const {
    TqnCustomInternetControl* Control = GetControl();
    return Control && Control->IsLoading();
}

void TqnInternetItem::RequireIdle() const {
    if (IsBusy()) RaiseInProgress();
}

// Settings

void TqnInternetItem::SetThreadCount(int32_t Value) {
    if (Value >= 1 && Value <= 10) FThreadCount = Value;
}

void TqnInternetItem::SetURL(const std::string& Value) {
    if (Value == FURL) return;
    RequireIdle();
    FURL = Value;
    if (IsLoading()) return;
    TqnUrlParser Parser;
    Parser.Parse(FURL);
    if (!Parser.FullUrl().empty()) {
        // The item keeps credentials as they are; the URL carries them percent-encoded.
        SetUserName(DecodeUserInfo(Parser.UserName()));
        SetPassword(DecodeUserInfo(Parser.Password()));
    }
    Changed();
}

void TqnInternetItem::SetLocalFile(const std::string& Value) {
    if (Value == FLocalFile) return;
    RequireIdle();
    FLocalFile = Value;
    Changed();
}

void TqnInternetItem::SetUserName(const std::string& Value) {
    if (Value == FUserName) return;
    FUserName = Value;
    Changed();
}

void TqnInternetItem::SetPassword(const std::string& Value) {
    if (Value == FPassword) return;
    FPassword = Value;
    Changed();
}

void TqnInternetItem::SetPort(int32_t Value) {
    if (Value == FPort) return;
    RequireIdle();
    FPort = Value;
    Changed();
}

void TqnInternetItem::SetHttpRequest(TqnHttpRequest* Value) {
    if (Value == FHttpRequest) return;
    RequireIdle();
    // The control keeps watching an old request: another item may still use it.
    FHttpRequest = Value;
    if (FHttpRequest)
        if (TqnCustomInternetControl* Control = GetControl()) Control->FreeNotification(Value);
    Changed();
}

void TqnInternetItem::ClearHttpRequest() {
    FHttpRequest = nullptr;
}

void TqnInternetItem::Assign(const TqnPersistent* Source) {
    auto Other = dynamic_cast<const TqnInternetItem*>(Source);
    if (!Other) {
        TqnCollectionItem::Assign(Source);
        return;
    }
    RequireIdle();
    SetDataStream(Other->DataStream());
    FThreadCount = Other->FThreadCount;
    FKeepConnection = Other->FKeepConnection;
    FURL = Other->FURL;
    FUserName = Other->FUserName;
    FLocalFile = Other->FLocalFile;
    FPassword = Other->FPassword;
    FPort = Other->FPort;
    FPriority = Other->FPriority;
    FCertificateFlags = Other->FCertificateFlags;
    FUseHttpRequest = Other->FUseHttpRequest;
    SetHttpRequest(Other->FHttpRequest);
    Changed();
}

void TqnInternetItem::WriteProperties(TqnWriter& Writer) const {
    Writer.WriteInteger("ThreadCount", FThreadCount, -1); // the default depends on the item
    Writer.WriteBoolean("KeepConnection", FKeepConnection);
    Writer.WriteString("URL", UrlWithoutPassword(FURL));
    Writer.WriteString("LocalFile", FLocalFile);
    Writer.WriteString("UserName", FUserName);
    Writer.WriteInteger("Port", FPort);
    Writer.WriteInteger("Priority", FPriority, ppNormal);
    Writer.WriteInteger("CertificateFlags", FCertificateFlags.Bits());
    Writer.WriteBoolean("UseHttpRequest", FUseHttpRequest);
}

void TqnInternetItem::ReadProperties(TqnReader& Reader) {
    SetThreadCount(static_cast<int32_t>(Reader.ReadInteger("ThreadCount", FThreadCount)));
    FKeepConnection = Reader.ReadBoolean("KeepConnection", FKeepConnection);
    SetURL(Reader.ReadString("URL", FURL));
    SetLocalFile(Reader.ReadString("LocalFile", FLocalFile));
    SetUserName(Reader.ReadString("UserName", FUserName));
    // Never written, but taken when a stored form holds one.
    SetPassword(Reader.ReadString("Password", FPassword));
    SetPort(static_cast<int32_t>(Reader.ReadInteger("Port", FPort)));
    const int64_t Priority = Reader.ReadInteger("Priority", FPriority);
    if (Priority >= ppLower && Priority <= ppHigher)
        FPriority = static_cast<TqnProcessPriority>(Priority);
    FCertificateFlags = TqnCertificateVerifyFlags::FromBits(
        static_cast<uint32_t>(Reader.ReadInteger("CertificateFlags", FCertificateFlags.Bits())));
    SetUseHttpRequest(Reader.ReadBoolean("UseHttpRequest", FUseHttpRequest));
}

// Streams and connection

TqnStream* TqnInternetItem::DataStream() const {
    return FExternalStream ? FExternalStream : FOwnStream.get();
}

void TqnInternetItem::SetDataStream(TqnStream* Value) {
    if (Value == DataStream()) return;
    FOwnStream.reset();
    FExternalStream = Value;
}

void TqnInternetItem::SetOwnDataStream(std::unique_ptr<TqnStream> Value) {
    if (!DataStream()) FOwnStream = std::move(Value);
}

void TqnInternetItem::ReleaseOwnDataStream() {
    FOwnStream.reset();
}

std::unique_ptr<TqnStream> TqnInternetItem::TakeOwnDataStream() {
    return std::move(FOwnStream);
}

bool TqnInternetItem::UsesSharedConnection() const {
    TqnCustomInternetControl* Control = GetControl();
    return (Control && Control->Connection()) || FKeepConnection;
}

TqnInternetConnection* TqnInternetItem::GetConnection() {
    TqnCustomInternetControl* Control = GetControl();
    if (Control && Control->Connection()) {
        // Workers of this run may still be using the item's own connection.
        if (FThreaders.size() <= 1) FOwnConnection.reset();
        return Control->Connection();
    }
    if (!FOwnConnection) FOwnConnection = std::make_unique<TqnInternetConnection>();
    return FOwnConnection.get();
}

bool TqnInternetItem::IsSizeInRange(int64_t Size) const {
    TqnCustomInternetControl* Control = GetControl();
    if (!Control) return true;
    if (Control->MinResourceSize() != 0 && Size < Control->MinResourceSize()) return false;
    return Control->MaxResourceSize() == 0 || Size <= Control->MaxResourceSize();
}

char TqnInternetItem::DefaultChar() const {
    return GetControl()->DefaultChar();
}

int32_t TqnInternetItem::BatchSize() const {
    return GetControl()->BatchSize();
}

bool TqnInternetItem::CanProcess() {
    return GetControl()->CanProcess(this);
}

// Runs

void TqnInternetItem::Start(bool Asynchronous) {
    if (IsBusy()) RaiseInProgress();
    if (GetControl()->CanStartItem(this, false, Asynchronous)) StartProcess(false);
    if (!Asynchronous) WaitForThreaders();
}

TqnResourceInfo* TqnInternetItem::GetResourceInfo(bool Asynchronous) {
    if (!FResourceInfo && !IsBusy()) {
        if (GetControl()->CanStartItem(this, true, Asynchronous)) StartProcess(true);
        if (Asynchronous) return nullptr;
        WaitForThreaders();
        return FResourceInfo.get();
    }
    if (!IsBusy()) GetControl()->DoGetResourceInfo(this, FResourceInfo.get());
    return FResourceInfo.get();
}

void TqnInternetItem::Stop() {
    GetControl()->RemoveFromQueue(this);
    if (!IsBusy()) return;
    // Until the next run no failed segment is handed to a worker that ends.
    FStopRequested = true;
    StopThreaders();
}

void TqnInternetItem::StopThreaders() {
    for (const auto& Holder : FThreaders) Holder->Threader->Stop();
}

void TqnInternetItem::ResetRun(bool KeepErrors) {
    FStatus = psUnknown;
    FResourceInfo.reset();
    FHttpResponseHeader->Clear();
    if (!KeepErrors) {
        FErrors->Clear();
        FLastErrorDetail.clear();
    }
    FResourceState->Reset();
    FFailedForGood.clear();
}

void TqnInternetItem::StartProcess(bool GetResourceInfoOnly) {
    RaiseConnectionLimits();
    // A run that begins again keeps the errors that made it, so that they can be seen.
    const bool Rerun = IsRerun();
    EnterStage(GetResourceInfoOnly ? rsInformation : rsTransfer);
    ResetRun(Rerun);
    if (!Rerun) {
        FStopRequested = false;
        FRestartedThisRun = false;
    }
    if (!GetResourceInfoOnly && !CanProcess()) {
        if (Rerun) {
            // The control counts this run as busy already: it ends as any run does.
            EndRun();
        } else {
            EndRefusedRun();
        }
        return;
    }
    if (!Rerun) GetControl()->BeginBusy();
    std::string Failure;
    try {
        TqnResourceStateItem* First =
            FResourceState->Count() > 0 ? FResourceState->Items(0) : nullptr;
        StartThreader(NewThreader(First, GetResourceInfoOnly));
        return;
    } catch (const std::exception& Error) {
        Failure = Error.what();
    }
    // No worker could be made or started: the run ends failed, as a run whose worker failed.
    ReportError(Failure, 0);
    FResourceState->SetStatus(nullptr, psFailed);
    SetStatus(FResourceState->LastStatus());
    EndRun();
}

void TqnInternetItem::EndRefusedRun() {
    // The start took a slot of the control; it goes to the next queued start.
    EnterStage(rsIdle);
    GetControl()->ItemProcessed(this);
}

TqnCustomThreader* TqnInternetItem::NewThreader(TqnResourceStateItem* StateItem,
                                                bool GetResourceInfoOnly) {
    TqnStream* Stream = GetResourceInfoOnly ? nullptr : GetDataStream();
    std::unique_ptr<TqnCustomThreader> Threader = CreateThreader(Stream, GetResourceInfoOnly);
    FThreaders.push_back(std::make_unique<TqnThreaderHolder>(Threader.get(), StateItem));
    FThreaders.back()->GetResourceInfoOnly = GetResourceInfoOnly;
    BeginSegment(FThreaders.back().get(), StateItem);
    FIdle.ResetEvent();
    try {
        AssignThreaderEvents(Threader.get());
        AssignThreaderParams(Threader.get());
    } catch (...) {
        RemoveHolder(Threader.get());
        throw;
    }
    if (StateItem) {
        Threader->ResourcePos = StateItem->ResourcePos() + StateItem->BytesProceed();
        if (StateItem->ResourceSize() > 0)
            Threader->ResourceSize = StateItem->ResourceSize() - StateItem->BytesProceed();
    }
    // From its start on, the worker frees itself when it ends.
    return Threader.release();
}

void TqnInternetItem::StartThreader(TqnCustomThreader* Threader) {
    try {
        Threader->Start();
    } catch (...) {
        RemoveHolder(Threader);
        Threader->SetFreeOnTerminate(false);
        delete Threader;
        throw;
    }
}

double TqnThreaderHolder::Rate(int64_t Now) const {
    if (!StateItem) return 0;
    return static_cast<double>(StateItem->BytesProceed() - StoredWhenBegan) * 1000.0 /
           static_cast<double>(std::max<int64_t>(Now - Began, 1));
}

int64_t TqnInternetItem::Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TqnInternetItem::BeginSegment(TqnThreaderHolder* Holder, TqnResourceStateItem* Segment) {
    Holder->Began = Now();
    Holder->StoredWhenBegan = Segment ? Segment->BytesProceed() : 0;
}

TqnThreaderHolder* TqnInternetItem::HolderOf(TqnCustomThreader* Threader) const {
    for (const auto& Holder : FThreaders)
        if (Holder->Threader == Threader) return Holder.get();
    return nullptr;
}

TqnResourceStateItem* TqnInternetItem::StateItemOf(TqnCustomThreader* Threader) const {
    TqnThreaderHolder* Holder = HolderOf(Threader);
    return Holder ? Holder->StateItem : nullptr;
}

void TqnInternetItem::RemoveHolder(TqnCustomThreader* Threader) {
    std::erase_if(FThreaders,
                  [Threader](const auto& Holder) { return Holder->Threader == Threader; });
    SignalIdleWhenDone();
}

void TqnInternetItem::SignalIdleWhenDone() {
    if (FThreaders.empty() && FStage != rsCommit) FIdle.SetEvent();
}

void TqnInternetItem::EnterStage(TqnRunStage Next) {
    auto Allowed = [this](TqnRunStage Next) {
        switch (FStage) {
        case rsIdle:
            return Next == rsInformation || Next == rsTransfer;
        case rsInformation:
        case rsTransfer:
            return Next == rsTransfer || Next == rsTransferEnded || Next == rsRestart ||
                   Next == rsCommit;
        case rsTransferEnded:
            return Next == rsCommit;
        case rsRestart:
            return Next == rsInformation || Next == rsTransfer || Next == rsRestart ||
                   Next == rsCommit;
        case rsCommit:
            return false;
        }
        return false;
    };
    if (Next != rsIdle && !Allowed(Next))
        throw std::logic_error(Format("A run does not go from stage %d to %d",
                                      static_cast<int>(FStage), static_cast<int>(Next)));
    FPreviousStage = FStage;
    FStage = Next;
}

void TqnInternetItem::ClearState() {
    FResourceState->Clear();
    for (const auto& Holder : FThreaders) {
        // An information run is still the item's run; a segment worker now serves nothing.
        Holder->Detached = Holder->Detached || !Holder->GetResourceInfoOnly;
        Holder->StateItem = nullptr;
    }
    FFailedForGood.clear();
    FPlan = {};
}

void TqnInternetItem::AssignThreaderParams(TqnCustomThreader* Threader) {
    TqnCustomInternetControl* Control = GetControl();
    if (FHttpRequest) Threader->RequestHeader()->Assign(&FHttpRequest->GetHeaderLines());
    Threader->InformationConditions = InformationConditions();
    Threader->SetPriority(ThreadPriorityOf(FPriority));
    Threader->BatchSize = Control->BatchSize();
    Threader->TryCount = Control->TryCount();
    Threader->TimeOut = Control->TimeOut();
    Threader->ReconnectAfter = Control->ReconnectAfter();
    Threader->UseInternetErrorDialog = Control->UseInternetErrorDialog();
    Threader->HttpProxySettings()->Assign(Control->HttpProxySettings());
    Threader->FtpProxySettings()->Assign(Control->FtpProxySettings());
    Threader->InternetAgent = Control->InternetAgent();
    Threader->PassiveFTPMode = Control->PassiveFTPMode();
    Threader->DoNotGetResourceInfo = Control->DoNotGetResourceInfo();
    Threader->TrustContentLength = Control->TrustContentLength();
    Threader->FailFast = Control->FailFast();
    Threader->PoliteRetries = Control->PoliteRetries();
    Threader->TrustedCAFile = Control->TrustedCAFile();
    Threader->TrustedCAFolder = Control->TrustedCAFolder();
    Threader->RateLimit = Control->RateLimit();
    Threader->RequestPacer = FRequestPacer;
    Threader->ReportEveryChunk = Control->WantsDataChunks();
    std::string Bypass = TrimBlanks(Control->ProxyBypass()->Text());
    std::replace_if(
        Bypass.begin(), Bypass.end(), [](char C) { return C == '\r' || C == '\n'; }, ' ');
    Threader->ProxyBypass = Bypass;
    Threader->CertificateFlags = FCertificateFlags;
    Threader->KeepConnection = FKeepConnection;
    Threader->SetFreeOnTerminate(true);
    if (UsesSharedConnection()) Threader->SetConnection(GetConnection());
}

void TqnInternetItem::AssignThreaderEvents(TqnCustomThreader* Threader) {
    // Every report runs on the owner thread. A worker whose plan was dropped reports nothing of
    // it: its segment is gone and its status is no longer the item's.
    Threader->OnStatusChanged = [this](TqnCustomThreader* Sender, TqnProcessStatus Status) {
        TqnThreaderHolder* Holder = HolderOf(Sender);
        if (FDestroying || !Holder || Holder->Detached) return;
        Holder->Failed = Status == psFailed;
        FResourceState->SetStatus(Holder->StateItem, Status);
        SetStatus(FResourceState->LastStatus());
    };
    Threader->OnError = [this](TqnCustomThreader* Sender, const std::string& Text, int32_t Code) {
        if (FDestroying) return;
        ReportError(Text, Code, Sender->LastErrorDetail());
        const bool ForGood = Code == RangeIgnoredCode || Code == ResourceChangedCode ||
                             Code == SourceDiffersCode ||
                             (GetControl()->FailFast() && IsPermanentFailure(Code, Text));
        if (ForGood) {
            TqnThreaderHolder* Holder = HolderOf(Sender);
            if (Holder && !Holder->Detached) SegmentFailedForGood(Sender, Code);
        }
    };
    Threader->OnRetry = [this](TqnCustomThreader*, const TqnRetry& Retry) {
        if (!FDestroying) GetControl()->DoRetry(this, Retry);
    };
    Threader->OnGetResourceInfo = [this](TqnCustomThreader* Sender, TqnResourceInfo* Info) {
        TqnThreaderHolder* Holder = HolderOf(Sender);
        if (FDestroying || !Holder || Holder->Detached) return;
        SetResourceInfo(Info);
    };
    Threader->OnUrlParsing = [this](TqnCustomThreader* Sender, TqnUrlParser* Parser) {
        if (FDestroying) return;
        // The item's login and port are those of its URL's server, never sent to a mirror.
        const auto* Downloader = dynamic_cast<const TqnDownLoadThreader*>(Sender);
        if (!Downloader || Downloader->Source == 0) {
            if (!FUserName.empty()) Parser->SetUserName(EncodeUserInfo(FUserName));
            if (!FPassword.empty()) Parser->SetPassword(EncodeUserInfo(FPassword));
            if (FPort != 0) Parser->SetPort(FPort);
        }
        GetControl()->DoUrlParsing(this, Parser);
    };
    Threader->OnDataItemProceed = [this](TqnCustomThreader* Sender, TqnResourceInfo* Info,
                                         int64_t Position, const char* Data, int32_t Size) {
        TqnThreaderHolder* Holder = HolderOf(Sender);
        if (FDestroying || !Holder || Holder->Detached) return;
        TqnResourceStateItem* Segment = Holder->StateItem;
        if (Segment) {
            // A segment that was cut counts no byte past its new end.
            int64_t Stored = std::max<int64_t>(Position - Segment->ResourcePos(), 0);
            if (Segment->ResourceSize() > 0) Stored = std::min(Stored, Segment->ResourceSize());
            FResourceState->SetBytesProceed(Segment, Stored);
        }
        GetControl()->DoDataItemProceed(this, Info, Segment, Data, Size);
    };
    if (auto* Downloader = dynamic_cast<TqnDownLoadThreader*>(Threader))
        Downloader->OnNextSegment = [this](TqnDownLoadThreader* Sender) {
            TakeNextSegment(Sender);
        };
    Threader->OnGetCertificate = [this](TqnCustomThreader*, TqnCertificate*& Certificate,
                                        TqnCertificateList* Extra, bool& Handled) {
        if (FDestroying) return;
        GetControl()->DoGetCertificate(this, Certificate, Extra, Handled);
    };
    Threader->OnTerminate = [this](TqnThread* Sender) {
        auto* Ended = static_cast<TqnCustomThreader*>(Sender);
        if (FDestroying)
            RemoveHolder(Ended);
        else
            DoThreaderTerminated(Ended);
    };
}

void TqnInternetItem::ReportError(const std::string& Text, int32_t Code,
                                  const std::string& Detail) {
    FErrors->Add(Text, reinterpret_cast<void*>(static_cast<intptr_t>(Code)));
    FLastErrorDetail = Detail;
    GetControl()->DoError(this, Text, Code);
}

void TqnInternetItem::SegmentFailedForGood(TqnCustomThreader* Threader, int32_t Code) {
    if (TqnResourceStateItem* Segment = StateItemOf(Threader)) FFailedForGood.push_back(Segment);
    if (Code != ResourceChangedCode || FRestartedThisRun || FStopRequested) return;
    // The bytes stored so far belong to another version of the resource: none of them is kept,
    // and the run begins again once every worker has ended.
    FRestartedThisRun = true;
    BeginAgain();
}

void TqnInternetItem::BeginAgain() {
    EnterStage(rsRestart);
    StopThreaders();
    ClearState();
}

bool TqnInternetItem::IsServed(const TqnResourceStateItem* Segment) const {
    return std::any_of(FThreaders.begin(), FThreaders.end(), [Segment](const auto& Holder) {
        return Holder->StateItem == Segment && !Holder->Failed;
    });
}

TqnResourceStateItem* TqnInternetItem::NextSegmentToServe(const TqnResourceStateItem* Own) const {
    for (int I = 0; I < FResourceState->Count(); ++I) {
        TqnResourceStateItem* Segment = FResourceState->Items(I);
        // A failed segment, or one of a resumed plan that no worker has served yet in this run.
        const bool Waiting = Segment->Status() == psFailed ||
                             (Segment->Status() == psUnknown && !IsSegmentComplete(Segment));
        if (Segment == Own || !Waiting ||
            std::find(FFailedForGood.begin(), FFailedForGood.end(), Segment) !=
                FFailedForGood.end())
            continue;
        // Taken over already by a worker whose start has not been reported yet.
        if (IsServed(Segment)) continue;
        return Segment;
    }
    return nullptr;
}

bool TqnInternetItem::IsSegmentComplete(const TqnResourceStateItem* Segment) {
    return Segment->ResourceSize() > 0 && Segment->BytesProceed() >= Segment->ResourceSize();
}

void TqnInternetItem::StartSegmentWorker(TqnResourceStateItem* Segment,
                                         TqnCustomThreader* ParsedBy) {
    TqnCustomThreader* Next = NewThreader(Segment, false);
    Next->SetResourceInfo(FResourceInfo.get());
    if (SameServer(Next, ParsedBy)) Next->UrlParser()->Assign(*ParsedBy->UrlParser());
    StartThreader(Next);
}

void TqnInternetItem::TakeNextSegment(TqnDownLoadThreader* Worker) {
    // With dynamic segments a worker that stored its segment goes on, on its own connection, with
    // a segment that waits or the upper half of the largest part still to fetch: a fast
    // connection stays busy, and a new one (which may be slow) is not needed.
    TqnThreaderHolder* Holder = HolderOf(Worker);
    if (FDestroying || !Holder || Holder->Detached || Holder->GetResourceInfoOnly ||
        !Holder->StateItem || Holder->Outrun || FStopRequested || FStage == rsRestart ||
        !GetControl()->DynamicSegments() || !ServerInUse(Worker))
        return;
    TqnResourceStateItem* Done = Holder->StateItem;
    TqnResourceStateItem* Next = NextSegmentToServe(Done);
    if (!Next) Next = SplitLargestSegment(Worker);
    if (!Next || Next->ResourceSize() <= 0) return;
    {
        // The worker's new place is set before another split can look at it.
        auto Guard = Worker->LockData();
        Worker->MoveToSegment(Next->ResourcePos() + Next->BytesProceed(),
                              Next->ResourceSize() - Next->BytesProceed());
    }
    FResourceState->SetStatus(Done, psSuccess);
    Holder->StateItem = Next;
    BeginSegment(Holder, Next);
    FResourceState->SetStatus(Next, psProcess);
}

void TqnInternetItem::DoThreaderTerminated(TqnCustomThreader* Threader) {
    TqnThreaderHolder* Holder = HolderOf(Threader);
    // An information worker serves no segment of its own, even when it was given one.
    TqnResourceStateItem* Own =
        Holder && !Holder->GetResourceInfoOnly ? Holder->StateItem : nullptr;
    const bool Running = !FStopRequested && FStage != rsRestart &&
                         FResourceState->LastStatus() != psTerminated && Own;
    // A failed worker's part goes to a worker of another server, where there is one.
    const bool HandOver =
        Running && Threader->Status() == psFailed && Holder && OtherServerTakesOver(Threader);
    const bool CanServeAnother =
        Running && (Threader->Status() != psFailed || HandOver) && !(Holder && Holder->Outrun);
    if (CanServeAnother) {
        if (TqnResourceStateItem* Next = NextSegmentToServe(HandOver ? nullptr : Own))
            StartSegmentWorker(Next, Threader);
        else if (GetControl()->DynamicSegments())
            if (TqnResourceStateItem* Upper = SplitLargestSegment(Threader))
                StartSegmentWorker(Upper, Threader);
    }
    RemoveHolder(Threader);
    if (!FThreaders.empty()) return;
    if (FStage == rsRestart) {
        if (!FStopRequested) {
            StartProcess(false);
            return;
        }
        // Stopped before it could begin again: the plan is gone, and so is the run.
        FResourceState->SetStatus(nullptr, psTerminated);
        SetStatus(FResourceState->LastStatus());
    }
    ProcessCompleted(Threader);
}

void TqnInternetItem::ProcessCompleted(TqnCustomThreader* Threader) {
    FHttpResponseHeader->Assign(Threader->ResponseHeader());
    EnterStage(rsCommit);
    try {
        CommitData();
    } catch (...) {
        EndRunUnreported();
        throw;
    }
    if (!FCommitInBackground) EndRun();
}

void TqnInternetItem::EndRun() {
    EnterStage(rsIdle);
    // Waiters hear of the end once its events are raised (a handler may start anew), also when
    // a handler fails.
    struct Signal {
        TqnInternetItem* Self;
        ~Signal() { Self->SignalIdleWhenDone(); }
    } Finally{this};
    TqnCustomInternetControl* Control = GetControl();
    Control->ItemProcessed(this);
    Control->EndBusy();
    Control->DoProcessCompleted(this);
    RunEnded();
}

void TqnInternetItem::BeginBackgroundCommit() {
    FCommitInBackground = true;
    FIdle.ResetEvent();
}

void TqnInternetItem::EndBackgroundCommit() {
    FCommitInBackground = false;
    EndRun();
}

void TqnInternetItem::EndRunUnreported() {
    FCommitInBackground = false;
    EnterStage(rsIdle);
    SignalIdleWhenDone();
}

void TqnInternetItem::CommitData() {
    ReleaseOwnDataStream();
}

void TqnInternetItem::SetStatus(TqnProcessStatus Value) {
    if (Value == FStatus) return;
    FStatus = Value;
    GetControl()->DoStatusChanged(this, Value);
}

void TqnInternetItem::SetResourceInfo(TqnResourceInfo* Value) {
    FResourceInfo.reset();
    if (Value) {
        FResourceInfo = std::make_unique<TqnResourceInfo>();
        FResourceInfo->Assign(Value);
        CheckPlanValidators(FResourceInfo.get());
    }
    GetControl()->DoGetResourceInfo(this, FResourceInfo.get());
}

void TqnInternetItem::CheckPlanValidators(const TqnResourceInfo* Info) {
    PlanValidators Now;
    Now.Known = true;
    Now.Size = Info->Size();
    if (IsStrongETag(Info->ETag())) Now.ETag = Info->ETag();
    Now.LastModified = Info->LastModifiedText();
    if (FResourceState->Count() > 0 && FPlan.Known) {
        const bool Changed = (FPlan.Size > 0 && Now.Size > 0 && FPlan.Size != Now.Size) ||
                             (!FPlan.ETag.empty() && !Now.ETag.empty() && FPlan.ETag != Now.ETag) ||
                             (!FPlan.LastModified.empty() && !Now.LastModified.empty() &&
                              FPlan.LastModified != Now.LastModified);
        // What the plan holds is of another version of the resource: it starts from zero.
        if (Changed) ClearState();
    }
    // A kept plan keeps the validators it was made with; a new one takes these.
    if (FResourceState->Count() == 0 || !FPlan.Known) FPlan = Now;
}

void TqnInternetItem::Changed() {
    TqnCustomInternetControl* Control = GetControl();
    if (!Control || Control->IsLoading()) return;
    if (!IsBusy()) {
        FResourceInfo.reset();
        ClearState();
        // A kept session of the old resource is dropped; a connection the control shares is
        // closed only while none of its items runs on it.
        if (FOwnConnection)
            FOwnConnection->Close();
        else if (Control->Connection() && !Control->IsBusy())
            Control->Connection()->Close();
    }
    Control->DoChanged(this);
}

void TqnInternetItem::WaitForThreaders() {
    if (!IsBusy()) return;
    // The holders go only as the workers' reports are dispatched on the owner thread; a worker
    // object itself may be gone already, so it is never waited on.
    auto Queue = TqnMessageQueue::ForCurrentThread();
    Queue->WaitDispatching(FIdle);
}

} // namespace qn
