#pragma once

#include "engine/custom_threader.h"

#include <atomic>
#include <exception>
#include <vector>

namespace qn {

// The worker that fetches one segment of a resource (or all of it when its size is unknown) and
// writes it into the item's stream at the segment's place, under the item's DataLock. Only bytes
// that are provably the resource's own are written: a ranged answer must be the range asked for
// of the same resource, and a retry goes on at the first missing byte or, where the server cannot
// start there, begins the segment anew.
class TqnDownLoadThreader : public TqnCustomThreader {
public:
    // Asked on the owner thread when the worker has stored its whole segment: a handler that
    // gives the worker another part (MoveToSegment) makes it fetch that part on the same
    // connection (over FTP, the same session and a new login) instead of ending.
    using TqnNextSegmentEvent = std::function<void(TqnDownLoadThreader* Sender)>;

    TqnDownLoadThreader(const std::string& Url, bool GetResourceInfoOnly, TqnStream* DataStream);
    ~TqnDownLoadThreader() override;

    void Start() override;

    bool GetResourceInfoOnly() const { return FGetResourceInfoOnly; }
    // Bytes this worker has stored of its segment.
    int64_t SegmentProceed() const { return FSegmentProceed; }

    // Handing the upper part of a segment to another worker; both with the item's DataLock held.
    // The first byte this worker has not stored yet.
    int64_t NextPosition() const { return ResourcePos; }
    // The segment ends before End from now on (End at or after NextPosition): the worker never
    // stores a byte from End on, and ends once it has stored the bytes before it.
    void CutSegment(int64_t End) { FSegmentEnd.store(End); }
    // Ends the read in progress, from any thread: the segment was cut where the worker stands
    // (CutSegment at NextPosition), and the worker ends as one that stored its segment.
    void LetGo() { AbortConnection(); }

    // The source (see TqnDownloadSources) the worker fetches from; 0 is the item's URL.
    int Source = 0;
    // Set for a worker of another server than the one the information came from: its answers
    // are checked against the plan's size and against validators of its own server, those given
    // here or, while there are none, those of its first answer with bytes.
    bool OtherServer = false;
    std::string SourceETag, SourceLastModified;

    TqnNextSegmentEvent OnNextSegment;
    // Raised on the owner thread when a worker of another server took the validators of its
    // first answer (SourceETag, SourceLastModified).
    TqnNextSegmentEvent OnSourceValidators;
    // Asked on the owner thread when an information worker has the header of a whole answer
    // (200) and its body is still to read: a handler that gives it the first segment
    // (TakeFirstSegment) makes it store the body as that segment's bytes, one request for both.
    TqnNextSegmentEvent OnInformationRead;
    // From OnInformationRead: the worker serves the segment of Size bytes (-1: up to the end)
    // from byte 0, writing into Stream, and is a data worker from now on.
    void TakeFirstSegment(TqnStream* Stream, int64_t Size);
    // From OnNextSegment, with the item's DataLock held: the worker's segment is now Size bytes
    // from Pos. Set while the worker waits, so that its position is right for a cut at once.
    void MoveToSegment(int64_t Pos, int64_t Size);

protected:
    void ProcessHttp(TqnConnectAction* Action) override;
    void ProcessFtp(TqnConnectAction* Action) override;
    void BeforeRetry() override;

private:
    // Opens the rest of the segment on an FTP server; none when there is nothing to fetch or
    // the worker stops.
    std::unique_ptr<TqnFtpOpenFileAction> OpenFtpPart(TqnConnectAction* Action);
    // The request lines that ask for the rest of the segment of the same resource.
    std::string RangeLines();
    // Raises unless the answer of Request carries exactly the bytes asked for.
    void CheckDataAnswer(bool Ranged);
    // A worker of another server keeps the validators of its first answer with bytes.
    void TakeSourceValidators();
    void ReadData(TqnInternetResourceAction* Source);
    // Reads chunks of BatchSize into a buffer of the worker's, each stored and reported with its
    // bytes (see ReportEveryChunk).
    void ReadChunks(TqnInternetResourceAction* Source);
    // Has the client hand the bytes to Store as they come, and reports them now and then.
    void ReadIntoStream(TqnInternetResourceAction* Source);
    static size_t StoreFromClient(void* Self, const char* Data, size_t Size);
    // Writes bytes of the segment at their place; fewer than Size at the segment's end.
    size_t Store(const char* Data, size_t Size);
    // Tells the owner thread of the bytes stored since the last report.
    void ReportStored();
    [[noreturn]] void ReadFailed(const TqnInternetAction& Read);
    // Raises when the data ended before a segment of known size was complete.
    void CheckEndOfData();
    // Whether every byte of the segment, as it is cut now, is stored.
    bool SegmentStored();
    // Back to the segment's first byte, the stream cut there when the size is unknown.
    void RestartSegment();
    // Asks the owner thread whether the information's answer is to be the first segment (see
    // OnInformationRead); true when it is.
    bool TakeOverAnswer();
    // Asks for another part when the segment is complete (see OnNextSegment); true when taken.
    bool TakeNextSegment();
    // Takes a cut of the segment (see CutSegment) into ResourceSize.
    void TakeSegmentCut();
    // Bytes of the segment still to store.
    int64_t SegmentRemaining() const { return ResourceSize - FSegmentProceed; }

    bool FGetResourceInfoOnly;
    std::vector<char> FBuffer;
    int32_t FBytesRead = 0;
    int64_t FSegmentProceed = 0;
    int64_t FSegmentStart = 0;
    std::atomic<int64_t> FSegmentEnd{-1}; // set by the item's thread; -1: not cut
    int64_t FAskedLast = -1;               // the last byte the current request asked for
    bool FMoved = false;                   // MoveToSegment gave the worker another part
    bool FSegmentFull = false;             // Store reached the segment's end
    int64_t FUnreported = 0;               // bytes stored and not yet reported
    std::exception_ptr FStoreFailure;      // what Store raised inside the client's call
    bool FFtpCannotStartLater = false;
    // The validators of the plan, taken before the data request is answered.
    int64_t FKeptSize = 0;
    std::string FKeptETag, FKeptLastModified;
};

} // namespace qn
