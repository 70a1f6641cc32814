#pragma once

#include "engine/custom_threader.h"
#include "engine/resource_state.h"
#include "platform/collection.h"
#include "util/error_list.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qn {

class TqnComponent;
class TqnCustomInternetControl;
class TqnDownLoadThreader;
class TqnHttpRequest;

// Where an item's run stands: every change of stage goes through EnterStage, which knows the
// order a run takes. The information comes first; once the run is admitted, the segments are
// fetched (a download's first on the information's own answer), and when every worker has
// ended the data is committed and the run ends. A run that finds the resource changed stops its
// workers and begins again from the information; a stopped or failed run is committed too, so
// that what it leaves is tidied.
enum TqnRunStage : uint8_t {
    rsIdle,          // no run
    rsInformation,   // the information is fetched
    rsTransfer,      // the data is fetched
    rsTransferEnded, // every worker of the data has ended
    rsRestart,       // the workers stop: the run begins again when the last has ended
    rsCommit,        // the data is committed (see BeginBackgroundCommit); the run ends after
};
class TqnReader;
class TqnWriter;

// A running worker of an item and the segment it serves (none for an information run). The
// holder owns neither: the worker frees itself when it ends.
class TqnThreaderHolder {
public:
    TqnThreaderHolder(TqnCustomThreader* Threader, TqnResourceStateItem* StateItem)
        : Threader(Threader), StateItem(StateItem) {}

    TqnCustomThreader* Threader;
    TqnResourceStateItem* StateItem;
    bool GetResourceInfoOnly = false;
    // Set once the worker reported its failure: its segment waits for another worker.
    bool Failed = false;
    // Set when the plan the worker served was dropped: what it reports no longer counts.
    bool Detached = false;
    // Set when another worker took over the rest of its segment: it takes no other part.
    bool Outrun = false;
    // When the worker began on its segment (steady milliseconds), and the segment's stored
    // bytes then: what its speed is measured from.
    int64_t Began = 0;
    int64_t StoredWhenBegan = 0;
    // Bytes per second stored on the current segment so far.
    double Rate(int64_t Now) const;
};

// One resource in a control's list: where it is, where it goes, and everything that happens while
// it is fetched. It starts the workers, hears all they report on the thread that owns it, keeps
// the segment plan and its own status up to date, hands failed segments to workers that finished,
// and tells its control, which raises the public events.
//
// What it fetches into and with which worker is left to a derived item; the base runs one worker
// for the information and, on request, one per segment. The item is used on its owner thread only.
class TqnInternetItem : public TqnCollectionItem {
public:
    explicit TqnInternetItem(TqnCollection* Collection);
    ~TqnInternetItem() override;

    // Copies the settings of another item; a running item refuses ("Operation is in progress").
    void Assign(const TqnPersistent* Source) override;

    // Starts a run: the control admits it now or queues it. Without Asynchronous it returns once
    // the run has ended, its events raised, dispatching meanwhile. A running item refuses.
    void Start(bool Asynchronous);
    // The resource information: the known one at once, or from an information run (none while it
    // runs asynchronously; it arrives by the control's OnGetResourceInfo).
    TqnResourceInfo* GetResourceInfo(bool Asynchronous);
    // Asks every worker to stop and leaves the queue; does not wait. The run ends by itself.
    void Stop();
    // While a worker runs or the run's data is being committed.
    bool IsBusy() const { return !FThreaders.empty() || FStage == rsCommit; }
    // Waits until the item's last worker and its commit have ended, dispatching the workers'
    // reports on the owner thread (the only way they can end).
    void WaitForThreaders();
    // Begins a run on the owner thread; the control calls it when it admits a queued start.
    virtual void StartProcess(bool GetResourceInfoOnly);

    int32_t ThreadCount() const { return FThreadCount; }
    // 1 to 10; other values are ignored.
    void SetThreadCount(int32_t Value);
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool Value) { FKeepConnection = Value; }
    // Shared with the other items of its host when their requests are to lie a gap apart.
    const std::shared_ptr<TqnRequestPacer>& RequestPacer() const { return FRequestPacer; }
    void SetRequestPacer(std::shared_ptr<TqnRequestPacer> Value) { FRequestPacer = std::move(Value); }
    const std::string& URL() const { return FURL; }
    // Credentials in the URL become UserName and Password (none in it clears them). A running
    // item refuses a new URL, local file, port or request: its plan belongs to the old one.
    virtual void SetURL(const std::string& Value);
    const std::string& LocalFile() const { return FLocalFile; }
    virtual void SetLocalFile(const std::string& Value);
    // The user name and password as they are, not percent-encoded.
    const std::string& UserName() const { return FUserName; }
    virtual void SetUserName(const std::string& Value);
    // Lives in memory only: never written to stored settings.
    const std::string& Password() const { return FPassword; }
    virtual void SetPassword(const std::string& Value);
    // 0: the URL's port.
    int32_t Port() const { return FPort; }
    virtual void SetPort(int32_t Value);
    TqnProcessPriority Priority() const { return FPriority; }
    void SetPriority(TqnProcessPriority Value) { FPriority = Value; }
    TqnCertificateVerifyFlags CertificateFlags() const { return FCertificateFlags; }
    void SetCertificateFlags(TqnCertificateVerifyFlags Value) { FCertificateFlags = Value; }
    TqnHttpRequest* HttpRequest() const { return FHttpRequest; }
    void SetHttpRequest(TqnHttpRequest* Value);
    // The raw response header lines of the worker that ended the last run.
    TqnStringList* HttpResponseHeader() const { return FHttpResponseHeader.get(); }
    bool UseHttpRequest() const { return FUseHttpRequest; }
    virtual void SetUseHttpRequest(bool Value) { FUseHttpRequest = Value; }
    // Forgets the request without a change being reported: it is being destroyed.
    void ClearHttpRequest();

    TqnProcessStatus Status() const { return FStatus; }
    TqnResourceInfo* ResourceInfo() const { return FResourceInfo.get(); }
    TqnResourceStateList* ResourceState() const { return FResourceState.get(); }
    TqnErrorList* Errors() const { return FErrors.get(); }
    // The client's or system's own words on the cause of the last error in Errors, where it gave
    // any ("Connection refused", "self-signed certificate", "Permission denied: /data/file~").
    const std::string& LastErrorDetail() const { return FLastErrorDetail; }
    // True while the run's data is committed: while CommitData runs, and until a commit it
    // left running (see BeginBackgroundCommit) has ended.
    bool Completing() const { return FStage == rsCommit; }
    TqnRunStage Stage() const { return FStage; }
    // True from Stop until the next run begins.
    bool StopRequested() const { return FStopRequested; }
    int ThreaderCount() const { return static_cast<int>(FThreaders.size()); }

    // The external stream when one is set, otherwise the item's own.
    TqnStream* DataStream() const;
    void SetDataStream(TqnStream* Value);

    // The published properties, for the control's stored form; the password is never written,
    // neither on its own nor inside the URL.
    virtual void WriteProperties(TqnWriter& Writer) const;
    virtual void ReadProperties(TqnReader& Reader);

    // For derived items.
    // A suspended worker for the segment (or the information); start it with StartThreader.
    TqnCustomThreader* NewThreader(TqnResourceStateItem* StateItem, bool GetResourceInfoOnly);
    // Starts a worker made by NewThreader; one that cannot start is dropped and the error raised.
    void StartThreader(TqnCustomThreader* Threader);
    TqnResourceStateItem* StateItemOf(TqnCustomThreader* Threader) const;
    // Drops the segment plan; the running workers no longer count for it.
    void ClearState();
    // Kept as the item's own stream (and freed by it) when no stream is set yet.
    void SetOwnDataStream(std::unique_ptr<TqnStream> Value);
    void ReleaseOwnDataStream();
    // The item's own stream, no longer the item's.
    std::unique_ptr<TqnStream> TakeOwnDataStream();
    void ReportError(const std::string& Text, int32_t Code, const std::string& Detail = {});
    bool UsesSharedConnection() const;
    bool IsSizeInRange(int64_t Size) const;
    char DefaultChar() const;
    int32_t BatchSize() const;
    virtual TqnCustomInternetControl* GetControl() const = 0;
    // Header lines ("If-None-Match: …\r\n") that make a run's information request conditional;
    // none by default.
    virtual std::string InformationConditions() const { return {}; }

protected:
    virtual bool CanProcess();
    virtual void AssignThreaderEvents(TqnCustomThreader* Threader);
    virtual void AssignThreaderParams(TqnCustomThreader* Threader);
    virtual TqnStream* GetDataStream() = 0;
    // A suspended worker for the item's URL that writes into DataStream.
    virtual std::unique_ptr<TqnCustomThreader> CreateThreader(TqnStream* DataStream,
                                                              bool GetResourceInfoOnly) = 0;
    virtual void DoThreaderTerminated(TqnCustomThreader* Threader);
    virtual void ProcessCompleted(TqnCustomThreader* Threader);
    virtual void SetStatus(TqnProcessStatus Value);
    virtual void SetResourceInfo(TqnResourceInfo* Value);
    // Reports a change of a setting; an idle item drops its plan and information.
    using TqnCollectionItem::Changed;
    virtual void Changed();
    virtual void CommitData();
    // From CommitData: the commit goes on off the owner thread, and the run ends (its events
    // raised) only at EndBackgroundCommit, on the owner thread. The item stays busy meanwhile.
    void BeginBackgroundCommit();
    // Last of a run's end, after the control heard of it.
    virtual void RunEnded() {}
    void EndBackgroundCommit();
    // The run ends without its events: its commit failed, or the item goes while the commit
    // runs.
    void EndRunUnreported();
    // A worker failed in a way another try of the same segment cannot cure: the server ignored
    // the byte range, or the resource changed. Such a segment is never handed to another worker.
    // A changed resource starts the run over from zero, once per run.
    virtual void SegmentFailedForGood(TqnCustomThreader* Threader, int32_t Code);

    void AfterConstruction() override;
    void BeforeDestruction() override;

    // The worker's holder, or none.
    TqnThreaderHolder* HolderOf(TqnCustomThreader* Threader) const;
    // Asks every worker to stop, without marking the item stopped.
    void StopThreaders();
    TqnInternetConnection* GetConnection();
    void SetThreadCountDirect(int32_t Value) { FThreadCount = Value; }
    void SetLocalFileDirect(const std::string& Value) { FLocalFile = Value; }
    // Stops the workers and drops the plan; the run begins again from its information once the
    // last worker has ended, within the run the control counts.
    void BeginAgain();
    // True once the item is going: its workers' reports count no more.
    bool Destroying() const { return FDestroying; }
    // True while StartProcess begins a run again (see BeginAgain) rather than a new one.
    bool IsRerun() const { return FStage == rsRestart; }
    // Moves the run on; raises std::logic_error for a change no run makes. Any stage may end the
    // run (rsIdle).
    void EnterStage(TqnRunStage Next);
    // The stage the run was in before the current one.
    TqnRunStage PreviousStage() const { return FPreviousStage; }
    // Whether every byte of the segment is stored; never for a segment of unknown size.
    static bool IsSegmentComplete(const TqnResourceStateItem* Segment);
    // Whether a worker that has not failed serves the segment.
    bool IsServed(const TqnResourceStateItem* Segment) const;
    // A worker for the segment, with the resource's information, and the URL as ParsedBy has it
    // when both fetch from one server.
    void StartSegmentWorker(TqnResourceStateItem* Segment, TqnCustomThreader* ParsedBy);
    // An item that fetches from several servers tells which server a worker uses. Whether A and
    // B fetch from one server:
    virtual bool SameServer(const TqnCustomThreader* /*A*/, const TqnCustomThreader* /*B*/) const {
        return true;
    }
    // Whether the worker's server is still used: a worker of a server no longer used takes no
    // further part.
    virtual bool ServerInUse(const TqnCustomThreader* /*Worker*/) const { return true; }
    // The worker failed: true when another server is there to take its part over (the failed
    // worker's server is no longer used then).
    virtual bool OtherServerTakesOver(TqnCustomThreader* /*Failed*/) { return false; }
    // A failed segment, or an unserved incomplete one, that a worker ending well may take.
    TqnResourceStateItem* NextSegmentToServe(const TqnResourceStateItem* Own) const;
    // With dynamic segments, when the worker Free has finished and no segment waits: the upper
    // part of the largest part still to fetch as a new segment for it, or none.
    virtual TqnResourceStateItem* SplitLargestSegment(TqnCustomThreader* /*Free*/) {
        return nullptr;
    }
    // The worker's holder begins on Segment now (see TqnThreaderHolder::Rate).
    static void BeginSegment(TqnThreaderHolder* Holder, TqnResourceStateItem* Segment);
    // Steady milliseconds, as holders count them.
    static int64_t Now();
    // The running workers of the item.
    const std::vector<std::unique_ptr<TqnThreaderHolder>>& Holders() const { return FThreaders; }

private:
    // The run's validators kept with the plan they made, so that a later run can tell whether
    // the plan's bytes still belong to the resource.
    struct PlanValidators {
        bool Known = false;
        int64_t Size = 0;
        std::string ETag; // strong ones only
        std::string LastModified;
    };
    void CheckPlanValidators(const TqnResourceInfo* Info);
    // Answers a worker that stored its segment and may go on with another (see
    // TqnDownLoadThreader::OnNextSegment).
    void TakeNextSegment(TqnDownLoadThreader* Worker);
    void RemoveHolder(TqnCustomThreader* Threader);
    // The run's end once its data is committed: the control hears of it.
    void EndRun();
    // Signals WaitForThreaders once neither a worker nor a commit is left.
    void SignalIdleWhenDone();
    void ResetRun(bool KeepErrors);
    // The run ends without a worker having run: the start was refused.
    void EndRefusedRun();
    // A setting that names the resource changes: refused while the item runs.
    void RequireIdle() const;
    bool IsLoading() const;

    int32_t FThreadCount = 1;
    bool FKeepConnection = false;
    std::shared_ptr<TqnRequestPacer> FRequestPacer;
    std::string FURL;
    std::string FLocalFile;
    std::string FUserName;
    std::string FPassword;
    int32_t FPort = 0;
    TqnProcessPriority FPriority = ppNormal;
    TqnCertificateVerifyFlags FCertificateFlags;
    TqnHttpRequest* FHttpRequest = nullptr;
    bool FUseHttpRequest = false;

    TqnProcessStatus FStatus = psUnknown;
    std::unique_ptr<TqnResourceInfo> FResourceInfo;
    std::unique_ptr<TqnResourceStateList> FResourceState;
    std::unique_ptr<TqnErrorList> FErrors;
    std::string FLastErrorDetail;
    std::unique_ptr<TqnStringList> FHttpResponseHeader;
    std::vector<std::unique_ptr<TqnThreaderHolder>> FThreaders;
    std::unique_ptr<TqnInternetConnection> FOwnConnection;
    TqnStream* FExternalStream = nullptr;
    std::unique_ptr<TqnStream> FOwnStream;
    TqnRunStage FStage = rsIdle;
    TqnRunStage FPreviousStage = rsIdle;
    bool FCommitInBackground = false; // the commit goes on off the owner thread
    bool FDestroying = false;
    bool FStopRequested = false;
    bool FRestartedThisRun = false;
    PlanValidators FPlan;
    // Segments that no worker can serve in this run.
    std::vector<TqnResourceStateItem*> FFailedForGood;
    // Set while no worker runs and no commit: what WaitForThreaders waits for.
    TqnEvent FIdle{true, true};
};

} // namespace qn
