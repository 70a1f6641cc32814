#pragma once

#include "engine/download_sources.h"
#include "engine/internet_item.h"
#include "engine/piece_check.h"
#include "engine/resume_file.h"
#include "platform/enum_set.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qn {

enum TqnFileExistsAction : uint8_t { faReplace, faRename, faSkip, faStop };

enum TqnGrabOption : uint8_t {
    gaGrabAll,
    gaGrabImages,
    gaGrabData,
    gaGrabAudioVideo,
    gaMakeBrowsable,
    gaGrabFrames,
    gaReplaceExisting,
    // Each page's requisites come with it (see engine/page_requisites.h), at its level.
    gaGrabRequisites,
    // The robots.txt of each host the grab visits is read and obeyed (the root page excepted).
    gaObeyRobots,
    // No page above the root's folder on its host (requisites may be).
    gaNoParent,
};
using TqnGrabOptions = TqnSet<TqnGrabOption>;

// The file name a Content-Disposition value gives ("filename*=UTF-8''…" before "filename"),
// reduced to a plain name that stays in its folder: its last path component, without leading
// dots; empty when there is none or it is not a usable name ("", "..", control characters).
std::string ContentDispositionFileName(const std::string& ContentDisposition);
// A name from a server that may stand in a folder as it is: its last path component, without
// leading dots; empty when it has control or invisible characters or nothing is left. A name
// longer than the folder allows is shortened, its extension kept.
std::string PlainFileName(std::string Name);

class TqnDownLoadItem;
class TqnDownLoadList;
class TqnFollowingDecoder;
class TqnTargetFile;

// What a data run's commit does off the owner thread (see TqnDownLoadItem::CommitData).
struct TqnCommitJob;

// A resource downloaded to a local file (or into memory when it has none). Every start fetches
// the information first, then the data in segments written in place. The data goes to the local
// file's sibling "<LocalFile>~" and becomes the local file only once it is complete (decoded when
// the server sent it gzip-coded), so a download that does not finish never touches what was
// there; a stopped download resumes from its sibling.
class TqnDownLoadItem : public TqnInternetItem {
public:
    explicit TqnDownLoadItem(TqnCollection* Collection);
    ~TqnDownLoadItem() override;

    void Assign(const TqnPersistent* Source) override;
    void SetURL(const std::string& Value) override;

    bool AllowCompression() const { return FAllowCompression; }
    void SetAllowCompression(bool Value) { FAllowCompression = Value; }
    // A digest the downloaded file must have ("sha-256", "sha-512", "sha-1" or "md5", and its
    // value in hexadecimal), checked before the file gets its name: a file that differs is an
    // error of the run, and its sibling stays for inspection. Empty (the default): none.
    const std::string& ExpectedDigestAlgorithm() const { return FDigestAlgorithm; }
    const std::string& ExpectedDigest() const { return FDigest; }
    // Raises EqnInternetError for an algorithm it does not know.
    void SetExpectedDigest(const std::string& Algorithm, const std::string& Hex);
    // Other servers holding the same resource as URL, one URL a line: the data of a download is
    // fetched from all of them at once, its workers spread over them. Every server must agree
    // with the plan made from the first answer (its size; its own validators from its first
    // answer on); one that does not, or that fails for good, is dropped with an error of the
    // item and its part goes to the others. The item's login and port are never sent to them.
    TqnStringList* Mirrors() const { return FMirrors.get(); }
    // Digests of the resource's pieces of PieceLength bytes (algorithm names as for
    // SetExpectedDigest), verified as the pieces are stored: a piece that does not match is
    // fetched again, from another server where there is one (a server that served two bad
    // pieces is dropped), and a piece that stays bad fails the download. Hashes that do not fit
    // the resource's size verify nothing. Raises EqnInternetError for an unknown algorithm or a
    // length of 0 or less.
    void SetPieceHashes(const std::string& Algorithm, int64_t PieceLength,
                        std::vector<std::string> Hashes);
    const TqnPieceHashes& PieceHashes() const { return FPieceHashes; }
    TqnStringList* PreviewText() const { return FPreviewText.get(); }
    TqnCriticalSection* DataLock() { return &FDataLock; }
    // Link depth of a grabbed item; 0 for the application's own.
    int32_t Level() const { return FLevel; }
    void SetLevel(int32_t Value) { FLevel = Value; }
    // The run fetches the information now, and the data once it is admitted.
    bool DownloadPending() const { return Stage() == rsInformation && FDataWanted; }
    bool Downloading() const { return Stage() == rsTransfer; }
    // The file the data goes to while it is fetched; empty for a download into memory.
    const std::string& TargetFileName() const { return FTargetFileName; }
    // True when LocalFile was named by the server rather than by the user or the URL.
    bool ServerChoseName() const { return FServerChoseName; }
    // Sets LocalFile without a change being reported (an admission renames the target).
    void RenameLocalFile(const std::string& Value);
    // True when the download is gzip-coded and decoded into the local file.
    bool IsCompressedDownload() const;

    void WriteProperties(TqnWriter& Writer) const override;
    void ReadProperties(TqnReader& Reader) override;

    // Whether this item holds its local file now (a running download, see TqnTargetFile).
    bool HoldsTarget() const;
    // Whether another running download of this process holds the local file: this one never
    // shares it.
    bool TargetHeldElsewhere() const;

    TqnCustomInternetControl* GetControl() const override;

protected:
    bool CanProcess() override;
    void AssignThreaderParams(TqnCustomThreader* Threader) override;
    void AssignThreaderEvents(TqnCustomThreader* Threader) override;
    TqnStream* GetDataStream() override;
    std::unique_ptr<TqnCustomThreader> CreateThreader(TqnStream* DataStream,
                                                      bool GetResourceInfoOnly) override;
    void StartProcess(bool GetResourceInfoOnly) override;
    void ProcessCompleted(TqnCustomThreader* Threader) override;
    void SetStatus(TqnProcessStatus Value) override;
    void SetResourceInfo(TqnResourceInfo* Value) override;
    void CommitData() override;
    void SegmentFailedForGood(TqnCustomThreader* Threader, int32_t Code) override;
    TqnResourceStateItem* SplitLargestSegment(TqnCustomThreader* Free) override;
    // When no part is large enough to split: the rest of the part a slow worker would end last
    // goes to Free when Free is measured to end it in half the time, and the slow worker stops
    // where it stands; none otherwise.
    TqnResourceStateItem* TakeOverSlowTail(TqnCustomThreader* Free);

    virtual void DoDataTextProceed(TqnStringList* Text);
    virtual bool GetCorrectResourceTime() const;
    virtual int32_t GetPreviewCharCount() const;
    virtual std::string GetLocalFolder() const;
    // A name from a URL's last path segment: decoded when the control asks for it (see
    // TqnCustomInternetControl::DecodeUrlNames), else as the URL writes it.
    std::string NameFromUrlSegment(const std::string& Segment) const;
    virtual void MakePreview();

private:
    // The segment workers of the data run, with the information worker's parsed URL. With
    // TakeOver the information worker still waits on its answer's body and serves the first
    // segment from it when the plan has one that starts at byte 0.
    void LaunchSegments(TqnCustomThreader* InformationWorker, bool TakeOver);
    // Whether the information run goes on to the data: the admission, asked once a run.
    bool DataFollows();
    // The information is in and its worker waits: the data run begins at once on its answer.
    void InformationRead(TqnDownLoadThreader* Worker);
    int SegmentCount() const;
    // On the commit's thread: flushes the data, ends the resume file, and makes the complete
    // sibling the local file when the job says so, or tidies what a failed run leaves.
    void RunCommit(TqnCommitJob& Job);
    // The completed sibling becomes the local file (decoded when it is gzip-coded); false, with
    // the job's error, when its body cannot be decoded.
    bool FinishTarget(TqnCommitJob& Job);
    // On the owner thread once the commit's thread is done: reports it and ends the run.
    void EndCommit();
    // Holds the local file and opens its sibling under its lock.
    void OpenTarget();
    void ReleaseTarget();
    // Whether the run ended well with every byte of a known size.
    bool RunComplete() const;
    // The most a gzip-coded body may decode to; 0 for no limit.
    int64_t DecodedSizeLimit() const;
    // A gzip-coded body of known size that goes to a file is decoded as its bytes are stored.
    void StartDecoding();
    // Tells the decoder how far the bytes stored from byte 0 on reach now; a body that decodes
    // past the limit stops the run.
    void FollowStoredBytes();
    // Ends the run as failed with Text as its error.
    void Fail(const std::string& Text);

    // Several servers (download_mirrors.cpp).
    bool SameServer(const TqnCustomThreader* A, const TqnCustomThreader* B) const override;
    bool ServerInUse(const TqnCustomThreader* Worker) const override;
    bool OtherServerTakesOver(TqnCustomThreader* Failed) override;
    // The source a new worker fetches from, its URL, and what it knows of the source.
    std::unique_ptr<TqnDownLoadThreader> CreateSourceWorker(const std::string& Suffix,
                                                           TqnStream* DataStream,
                                                           bool GetResourceInfoOnly);
    // The information failed at its server: true when it is asked of the next server instead.
    bool InformationFromAnotherServer(TqnCustomThreader* Failed);
    // Drops a source, and says so among the item's errors; whether it was dropped.
    bool DropSource(int Source, const std::string& Why);
    // A failure of the source's worker for good: whether the other sources take its part.
    bool SourceFailedForGood(TqnCustomThreader* Threader, int32_t Code);
    // The stored bytes of the plan: first byte and count of each segment's.
    std::vector<std::pair<int64_t, int64_t>> StoredRuns() const;
    // Verifies the pieces stored since the last check (at most a few times a second unless
    // Now); a bad piece counts against the sources that served it.
    void CheckPieces(bool Now);
    // Once every worker has ended well: bad pieces become segments of their own, fetched again
    // by new workers (true), or fail the run when they stayed bad too often (false).
    bool RefetchBadPieces(TqnCustomThreader* Last);
    // Resume files (see TqnResumeFiles): a fitting one becomes the plan, any other goes.
    void TakeResumeFile();
    void StartResumeFile();
    TqnResumePlan CurrentResumePlan() const;
    // Hands the writer the plan as it is now, once enough is stored or time went by.
    void SaveResumePlan();

    bool FAllowCompression = true;
    std::unique_ptr<TqnStringList> FMirrors;
    TqnDownloadSources FSources;
    int FInformationSource = 0; // the source the run's information came from
    bool FServerTrouble = false; // a source was dropped or served a bad piece in this run
    std::vector<int> FAvoidSources; // for the next worker: sources that served a bad piece
    TqnPieceHashes FPieceHashes;
    TqnPieceCheck FPieceCheck;
    int64_t FPiecesCheckedAt = 0; // steady milliseconds of the last check
    std::string FDigestAlgorithm, FDigest;
    std::unique_ptr<TqnStringList> FPreviewText;
    TqnCriticalSection FDataLock;
    int32_t FLevel = 0;
    bool FDataWanted = false;    // the run goes on to the data after its information
    bool FCommitPending = false; // success is reported once the file is committed
    bool FStreamChecked = false; // the data stream of this run was checked for resuming
    std::string FTargetFileName;
    std::unique_ptr<TqnTargetFile> FTarget;        // the local file's owner while a data run has it
    std::unique_ptr<TqnFollowingDecoder> FDecoder; // of this data run's plan; goes before FTarget
    bool FServerChoseName = false;
    bool FOneSegment = false;       // the server ignored a byte range: the rest goes in one piece
    bool FRefused = false;          // the admission said no: the run ends without data
    std::optional<bool> FAdmission; // the admission's answer in this run, once asked
    // A resource of unknown size grew past MaxResourceSize, or a coded body decoded past its
    // limit while it came: the run is stopped and fails.
    bool FOversize = false;
    std::string FRefusal; // its reason, reported as the run's error when there is one
    std::unique_ptr<TqnResumeFileWriter> FResumeWriter;
    std::shared_ptr<TqnCommitJob> FCommit; // while the data run's commit runs
    int64_t FResumeSavedAt = 0;    // steady milliseconds of the last plan handed to the writer
    int64_t FResumeSavedBytes = 0; // the bytes stored by then
};

// The items of a downloader; their control is the list's owner.
class TqnDownLoadList : public TqnCollection {
public:
    TqnDownLoadList(TqnCustomInternetControl* Owner, ItemFactory CreateItem);
    // The items go while the list is still theirs: they ask it for their control as they stop.
    ~TqnDownLoadList() override { Clear(); }

    // A new item whose LocalFile is the owner's folder (see GetLocalFolder), or empty.
    TqnDownLoadItem* Add();
    TqnDownLoadItem* Items(int Index) const {
        return static_cast<TqnDownLoadItem*>(TqnCollection::Items(Index));
    }
    TqnCustomInternetControl* Owner() const { return FOwner; }

private:
    TqnCustomInternetControl* FOwner;
};

} // namespace qn
