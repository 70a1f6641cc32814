// A download item's servers and pieces: which server a worker fetches from, what happens when
// one fails or serves bad bytes, and the pieces verified against the publisher's hashes.

#include "engine/download_item.h"

#include "engine/download_threader.h"
#include "engine/target_file.h"
#include "inet/resource_info.h"
#include "platform/strings.h"
#include "util/url_parser.h"

#include <unistd.h>

#include <algorithm>

namespace qn {

namespace {

const TqnDownLoadThreader* AsWorker(const TqnCustomThreader* Threader) {
    return dynamic_cast<const TqnDownLoadThreader*>(Threader);
}

} // namespace

void TqnDownLoadItem::SetPieceHashes(const std::string& Algorithm, int64_t PieceLength,
                                     std::vector<std::string> Hashes) {
    if (!Hashes.empty() && !KnowsDigest(Algorithm))
        throw EqnInternetError("Unknown digest algorithm: " + Algorithm, 0);
    if (!Hashes.empty() && PieceLength <= 0)
        throw EqnInternetError("The length of a piece must be more than 0", 0);
    FPieceHashes = {Algorithm, PieceLength, std::move(Hashes)};
}

std::unique_ptr<TqnDownLoadThreader>
TqnDownLoadItem::CreateSourceWorker(const std::string& Suffix, TqnStream* DataStream,
                                    bool GetResourceInfoOnly) {
    int Source = 0;
    if (FSources.Several() && GetResourceInfoOnly) {
        Source = FSources.First();
    } else if (FSources.Several()) {
        // Workers are spread over the servers; a fast one then keeps its workers busier (see
        // TakeNextSegment), so a slow one never decides the end.
        std::vector<int> Workers(static_cast<size_t>(FSources.Count()), 0);
        for (const auto& Holder : Holders()) {
            const TqnDownLoadThreader* Worker = AsWorker(Holder->Threader);
            if (Worker && !Holder->Failed && !Holder->Detached && !Holder->Outrun &&
                Worker->Source < FSources.Count())
                ++Workers[static_cast<size_t>(Worker->Source)];
        }
        Source = FSources.Pick(Workers, std::exchange(FAvoidSources, {}));
    }
    const std::string Url = Source == 0 ? URL() : FSources.At(Source).Url;
    auto Worker = std::make_unique<TqnDownLoadThreader>(Url + Suffix, GetResourceInfoOnly, DataStream);
    Worker->Source = Source;
    if (GetResourceInfoOnly) FInformationSource = Source;
    Worker->OtherServer = Source != FInformationSource;
    if (Worker->OtherServer) {
        Worker->SourceETag = FSources.At(Source).ETag;
        Worker->SourceLastModified = FSources.At(Source).LastModified;
    }
    return Worker;
}

bool TqnDownLoadItem::SameServer(const TqnCustomThreader* A, const TqnCustomThreader* B) const {
    const TqnDownLoadThreader* First = AsWorker(A);
    const TqnDownLoadThreader* Second = AsWorker(B);
    return !First || !Second || First->Source == Second->Source;
}

bool TqnDownLoadItem::ServerInUse(const TqnCustomThreader* Worker) const {
    const TqnDownLoadThreader* Downloader = AsWorker(Worker);
    return !Downloader || Downloader->Source >= FSources.Count() ||
           !FSources.At(Downloader->Source).Dropped;
}

bool TqnDownLoadItem::DropSource(int Source, const std::string& Why) {
    if (Source >= FSources.Count() || !FSources.Drop(Source)) return false;
    FServerTrouble = true;
    ReportError("No longer fetched from " + UrlWithoutPassword(FSources.At(Source).Url) + ": " + Why,
                0);
    return true;
}

bool TqnDownLoadItem::SourceFailedForGood(TqnCustomThreader* Threader, int32_t Code) {
    const TqnDownLoadThreader* Worker = AsWorker(Threader);
    if (!Worker || !FSources.Several() || Worker->Source >= FSources.Count()) return false;
    // A server dropped already (another of its workers failed first) serves no part.
    if (FSources.At(Worker->Source).Dropped) return true;
    if (FSources.LiveCount() < 2) return false;
    // The resource changed at the server the plan was made from: the run begins again.
    if (Code == ResourceChangedCode && !Worker->OtherServer) return false;
    // The worker ends failed, and its part goes to the other servers (OtherServerTakesOver).
    return true;
}

bool TqnDownLoadItem::OtherServerTakesOver(TqnCustomThreader* Failed) {
    const TqnDownLoadThreader* Worker = AsWorker(Failed);
    if (!Worker || !FSources.Several() || StopRequested() || Worker->Source >= FSources.Count())
        return false;
    if (FSources.At(Worker->Source).Dropped) return FSources.LiveCount() > 0;
    return DropSource(Worker->Source, Failed->LastError());
}

bool TqnDownLoadItem::InformationFromAnotherServer(TqnCustomThreader* Failed) {
    const TqnDownLoadThreader* Worker = AsWorker(Failed);
    if (!Worker || !DownloadPending() || Failed->Status() != psFailed || StopRequested() ||
        !FSources.Several() || !DropSource(Worker->Source, Failed->LastError()))
        return false;
    EnterStage(rsRestart);
    ClearState();
    StartProcess(false);
    return true;
}

std::vector<std::pair<int64_t, int64_t>> TqnDownLoadItem::StoredRuns() const {
    std::vector<std::pair<int64_t, int64_t>> Runs;
    for (int I = 0; I < ResourceState()->Count(); ++I) {
        const TqnResourceStateItem* Segment = ResourceState()->Items(I);
        Runs.emplace_back(Segment->ResourcePos(), Segment->BytesProceed());
    }
    return Runs;
}

void TqnDownLoadItem::CheckPieces(bool Force) {
    // Twice a second is soon enough to stop using a server that serves bad bytes.
    constexpr int64_t CheckEveryMs = 500;
    if (!FPieceCheck.Active() || !FTarget) return;
    const int64_t Clock = Now();
    if (!Force && Clock - FPiecesCheckedAt < CheckEveryMs) return;
    FPiecesCheckedAt = Clock;
    std::vector<int64_t> Bad;
    const int Handle = FTarget->DuplicateSibling();
    try {
        Bad = FPieceCheck.VerifyStored(Handle, FTarget->SiblingName(), StoredRuns());
    } catch (const std::exception& Error) {
        ::close(Handle);
        ReportError(Error.what(), 0, FailureDetail(Error));
        return;
    }
    ::close(Handle);
    for (const int64_t Piece : Bad) {
        FServerTrouble = true;
        const auto [First, Count] = FPieceCheck.PieceRange(Piece);
        ReportError(Format("Piece %lld (bytes %lld-%lld) does not match its hash",
                           static_cast<long long>(Piece), static_cast<long long>(First),
                           static_cast<long long>(First + Count - 1)),
                    0);
        // A server that served two bad pieces serves no more.
        for (const int Source : FPieceCheck.ServedBy(Piece))
            if (Source < FSources.Count() && ++FSources.At(Source).BadPieces >= 2)
                DropSource(Source, "it served pieces that do not match their hashes");
    }
}

bool TqnDownLoadItem::RefetchBadPieces(TqnCustomThreader* Last) {
    // A piece found bad this often is not a server's slip: the hashes or every copy are wrong.
    constexpr int MostFailures = 3;
    if (!FPieceCheck.Active() || StopRequested() || !RunComplete()) return false;
    CheckPieces(true);
    std::vector<int64_t> Bad = FPieceCheck.BadPieces();
    if (Bad.empty()) return false;
    for (const int64_t Piece : Bad)
        if (FPieceCheck.Failures(Piece) >= MostFailures) {
            Fail(Format("Piece %lld does not match its hash after %d tries",
                        static_cast<long long>(Piece), MostFailures));
            return false;
        }
    // Every worker has ended: the plan is made anew, each bad piece a segment of its own and the
    // bytes between them stored.
    std::sort(Bad.begin(), Bad.end());
    const int64_t Size = ResourceInfo()->Size();
    ResourceState()->Clear();
    auto AddSegment = [this](int64_t Pos, int64_t Count, bool Stored) {
        TqnResourceStateItem* Segment = ResourceState()->Add();
        Segment->SetResourcePos(Pos);
        Segment->SetResourceSize(Count);
        if (Stored) {
            ResourceState()->SetBytesProceed(Segment, Count);
            ResourceState()->SetStatus(Segment, psSuccess);
        }
    };
    int64_t Next = 0;
    for (const int64_t Piece : Bad) {
        FServerTrouble = true;
        const auto [First, Count] = FPieceCheck.PieceRange(Piece);
        if (First > Next) AddSegment(Next, First - Next, true);
        AddSegment(First, Count, false);
        FPieceCheck.Refetch(Piece);
        Next = First + Count;
    }
    if (Next < Size) AddSegment(Next, Size - Next, true);
    int Started = 0;
    for (int I = 0; I < ResourceState()->Count() && Started < ThreadCount(); ++I) {
        TqnResourceStateItem* Segment = ResourceState()->Items(I);
        if (IsSegmentComplete(Segment)) continue;
        // From a server that did not serve the bad copy, where there is one.
        const std::set<int> Served =
            FPieceCheck.ServedBy(Segment->ResourcePos() / FPieceHashes.Length);
        FAvoidSources.assign(Served.begin(), Served.end());
        StartSegmentWorker(Segment, Last);
        ++Started;
    }
    return Started > 0;
}

} // namespace qn
