#include "engine/download_threader.h"

#include "http/http_headers.h"
#include "platform/last_error.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>

namespace qn {

namespace {

// "bytes first-last/total" of a Content-Range; Total is -1 for "*". False when unreadable.
bool ParseContentRange(const std::string& Text, int64_t& First, int64_t& Last, int64_t& Total) {
    long long A = 0, B = 0;
    char TotalText[32] = {};
    if (std::sscanf(Text.c_str(), " bytes %lld-%lld/%31s", &A, &B, TotalText) != 3) return false;
    First = A;
    Last = B;
    Total = std::strcmp(TotalText, "*") == 0 ? -1 : std::atoll(TotalText);
    return First >= 0 && Last >= First;
}

[[noreturn]] void RangeIgnored() {
    throw EqnPermanentInternetError(SRangeIgnored, RangeIgnoredCode);
}

} // namespace

TqnDownLoadThreader::TqnDownLoadThreader(const std::string& Url, bool GetResourceInfoOnly,
                                         TqnStream* DataStream)
    : TqnCustomThreader(Url, DataStream), FGetResourceInfoOnly(GetResourceInfoOnly) {}

TqnDownLoadThreader::~TqnDownLoadThreader() {
    if (Started() && !Finished()) {
        Stop();
        WaitFor();
    }
}

void TqnDownLoadThreader::Start() {
    FSegmentStart = ResourcePos;
    TqnCustomThreader::Start();
}

void TqnDownLoadThreader::TakeSegmentCut() {
    const int64_t End = FSegmentEnd.load();
    if (End >= 0 && ResourceSize >= 0) ResourceSize = std::min(ResourceSize, End - FSegmentStart);
}

std::string TqnDownLoadThreader::RangeLines() {
    if (ResourceSize < 0) return "";
    {
        auto Guard = LockData();
        TakeSegmentCut();
        FAskedLast = ResourcePos + SegmentRemaining() - 1;
    }
    const int64_t Last = FAskedLast;
    std::string Lines =
        "Range: bytes=" + std::to_string(ResourcePos) + "-" + std::to_string(Last) + "\r\n";
    // Only the same resource may answer with a part: a strong entity tag, or else the date. A
    // weak tag (servers that compress send them) would turn every range into the whole.
    if (IsStrongETag(FKeptETag))
        Lines += "If-Range: " + FKeptETag + "\r\n";
    else if (!FKeptLastModified.empty())
        Lines += "If-Range: " + FKeptLastModified + "\r\n";
    return Lines;
}

void TqnDownLoadThreader::ProcessHttp(TqnConnectAction* Action) {
    TqnStringList* Lines = RequestHeader();
    for (int I = Lines->Count() - 1; I >= 0; --I)
        if (LowerCaseAscii(Lines->Strings(I)).find("content-") != std::string::npos)
            Lines->Delete(I);
    TqnCustomThreader::ProcessHttp(Action);
    // The information's answer is the resource from its first byte: a worker that is given the
    // first segment stores it from there, on the connection it came on.
    std::unique_ptr<TqnHttpOpenRequestAction> Answer = std::move(FInformationAnswer);
    if (!FGetResourceInfoOnly)
        Answer.reset(); // a worker of its own information asks for the bytes it needs
    else if (!(Answer && TakeOverAnswer()))
        return;
    if (ResourceSize == 0 || Stopping()) return;

    const TqnResourceInfo* Kept = ResourceInfo();
    FKeptSize = Kept ? Kept->Size() : 0;
    FKeptETag = OtherServer ? SourceETag : Kept ? Kept->ETag() : "";
    FKeptLastModified = OtherServer ? SourceLastModified : Kept ? Kept->LastModifiedText() : "";
    do {
        std::unique_ptr<TqnHttpOpenRequestAction> Request = std::move(Answer);
        if (!Request) {
            // A fresh request for every attempt, so that each asks for the bytes still missing.
            Request.reset(OpenRequest(Action));
            const bool Ranged = ResourceSize >= 0;
            AddRequestHeaders(Request.get(), RangeLines());
            SendRequest(Request.get());
            if (Stopping()) return;
            CheckDataAnswer(Ranged);
            if (OtherServer) TakeSourceValidators();
            if (DoNotGetResourceInfo) {
                TqnResourceInfo* Info = EnsureInfo();
                ExtractResponseInfo(nullptr, Info);
                if (OnGetResourceInfo) Raise([&] { OnGetResourceInfo(this, Info); });
            }
        }
        ReadData(Request.get());
        // The answer was read to its end, or closes with its request when the segment ended
        // before it: the next part goes on a connection that is free.
    } while (TakeNextSegment());
}

bool TqnDownLoadThreader::TakeOverAnswer() {
    const TqnResourceInfo* Info = ResourceInfo();
    if (!OnInformationRead || !Info || Info->StatusCode() != 200 || Stopping()) return false;
    FMoved = false;
    Raise([&] { OnInformationRead(this); });
    if (!FMoved || Stopping()) return false;
    FGetResourceInfoOnly = false;
    return true;
}

void TqnDownLoadThreader::TakeFirstSegment(TqnStream* Stream, int64_t Size) {
    SetDataStream(Stream);
    MoveToSegment(0, Size);
}

bool TqnDownLoadThreader::TakeNextSegment() {
    if (!OnNextSegment || ResourceSize <= 0 || FSegmentProceed < ResourceSize || Stopping())
        return false;
    FMoved = false;
    Raise([&] { OnNextSegment(this); });
    return FMoved;
}

void TqnDownLoadThreader::MoveToSegment(int64_t Pos, int64_t Size) {
    ResourcePos = FSegmentStart = Pos;
    ResourceSize = Size;
    FSegmentProceed = 0;
    FSegmentEnd.store(-1);
    FMoved = true;
}

void TqnDownLoadThreader::CheckDataAnswer(bool Ranged) {
    TqnResourceInfo* Answer = EnsureInfo();
    const int32_t Status = Answer->StatusCode();
    if (Status != 200 && Status != 206) {
        // A redirect not followed, a 304 or any other answer has no bytes of the resource.
        char Text[128];
        std::snprintf(Text, sizeof Text, SHttpAccessError, static_cast<int>(Status));
        throw EqnInternetError(Text, Status);
    }
    TqnHttpResponseHeader Header;
    Header.ParseHeader(*ResponseHeader());
    // A validator the answer does not carry tells nothing; one that differs, a new resource.
    // A server that ignores If-Range sends the new resource's range as readily as the old one's.
    bool Changed = IsStrongETag(FKeptETag) && !Header.ETag().empty() && Header.ETag() != FKeptETag;
    // Bytes of another coding are other bytes: a server that codes what the plan's did not (or
    // the other way round) serves another resource.
    const bool Coded = LowerCaseAscii(Header.ContentEncoding()).find("gzip") != std::string::npos;
    if (OtherServer && ResourceInfo() && Coded != ResourceInfo()->Compressed())
        throw EqnPermanentInternetError(SSourceDiffers, SourceDiffersCode);
    if (!FKeptLastModified.empty() && !Header.LastModified().empty() &&
        Header.LastModified() != FKeptLastModified)
        Changed = true;
    if (!Ranged) {
        if (Status == 206) RangeIgnored();
        return;
    }
    if (Status == 206) {
        if (Changed) throw EqnPermanentInternetError(SResourceChanged, ResourceChangedCode);
        int64_t First, Last, Total;
        if (!ParseContentRange(Header.ContentRange(), First, Last, Total) || First != ResourcePos ||
            Last > FAskedLast)
            RangeIgnored();
        if (Total >= 0 && FKeptSize > 0 && Total != FKeptSize) {
            // Another server's copy of another size is not the resource of the plan.
            if (OtherServer) throw EqnPermanentInternetError(SSourceDiffers, SourceDiffersCode);
            RangeIgnored();
        }
        return;
    }
    // The whole resource came: is it still the one the plan was made for?
    int64_t Length = 0;
    try {
        Length = std::stoll(Header.ContentLength());
    } catch (...) {
    }
    if (FKeptSize > 0 && Length > 0 && Length != FKeptSize) {
        if (OtherServer) throw EqnPermanentInternetError(SSourceDiffers, SourceDiffersCode);
        Changed = true;
    }
    if (Changed) throw EqnPermanentInternetError(SResourceChanged, ResourceChangedCode);
    // Its first bytes are the segment's only when the segment starts the resource.
    if (ResourcePos != 0) RangeIgnored();
}

void TqnDownLoadThreader::TakeSourceValidators() {
    if (!FKeptETag.empty() || !FKeptLastModified.empty()) return;
    TqnHttpResponseHeader Header;
    Header.ParseHeader(*ResponseHeader());
    FKeptETag = IsStrongETag(Header.ETag()) ? Header.ETag() : "";
    FKeptLastModified = Header.LastModified();
    if (FKeptETag.empty() && FKeptLastModified.empty()) return;
    SourceETag = FKeptETag;
    SourceLastModified = FKeptLastModified;
    if (OnSourceValidators) Raise([&] { OnSourceValidators(this); });
}

void TqnDownLoadThreader::ProcessFtp(TqnConnectAction* Action) {
    TqnCustomThreader::ProcessFtp(Action);
    if (FGetResourceInfoOnly || ResourceSize == 0 || Stopping()) return;
    const TqnResourceInfo* Kept = ResourceInfo();
    FKeptSize = Kept ? Kept->Size() : 0;
    do {
        std::unique_ptr<TqnFtpOpenFileAction> File = OpenFtpPart(Action);
        if (!File) return;
        ReadData(File.get());
        // The part's transfer ends with its action: a segment cut short closes it here.
    } while (TakeNextSegment());
}

std::unique_ptr<TqnFtpOpenFileAction> TqnDownLoadThreader::OpenFtpPart(TqnConnectAction* Action) {
    // A segment that ends before the file does is asked for as a range, so that the server sends
    // no byte past it; one that reaches the end needs no end, and from byte 0 no REST at all.
    int64_t Last = -1;
    if (ResourceSize >= 0) {
        auto Guard = LockData();
        TakeSegmentCut();
        const int64_t End = ResourcePos + SegmentRemaining();
        if (End <= ResourcePos) return nullptr; // cut where it stands
        if (FKeptSize <= 0 || End < FKeptSize) Last = End - 1;
    }
    auto File = std::make_unique<TqnFtpOpenFileAction>(
        Connection(), Action->SessionHandle(), Action->ResourceHandle(), FtpPath(), GENERIC_READ,
        FTP_TRANSFER_TYPE_BINARY, static_cast<uint64_t>(ResourcePos), Last);
    if (!FireOwn(File.get(), GetWaitTime(TimeOut), true)) {
        if (Stopping()) return nullptr;
        if (File->ErrorCode() == static_cast<int32_t>(ERROR_INTERNET_INVALID_OPERATION)) {
            // The server refuses REST: a part after the first, or a first one that ends before
            // the file does, cannot be fetched from it; a whole file begins anew on the next try.
            if (FSegmentStart > 0 || Last >= 0) RangeIgnored();
            FFtpCannotStartLater = true;
        }
        throw EqnInternetError(File->ErrorText(), File->ErrorCode(), File->ErrorDetail());
    }
    if (Stopping()) return nullptr;
    if (FKeptSize > 0) {
        // The SIZE the transfer was started with must still be the plan's: bytes of a file that
        // changed are never stitched to those stored.
        TqnFtpGetFileSizeAction Size(Connection(), Action->SessionHandle(), File->ResourceHandle());
        FireOwn(&Size, GetWaitTime(TimeOut));
        if (Size.FileSize() > 0 && Size.FileSize() != FKeptSize) {
            // Another server's copy of another size is not the resource of the plan.
            if (OtherServer) throw EqnPermanentInternetError(SSourceDiffers, SourceDiffersCode);
            throw EqnPermanentInternetError(SResourceChanged, ResourceChangedCode);
        }
    }
    return File;
}

void TqnDownLoadThreader::BeforeRetry() {
    const TqnResourceInfo* Info = ResourceInfo();
    const bool Ftp = UrlParser()->UrlKind() == ukFtp;
    const bool CanGoOn =
        ResourceSize >= 0 && Info && (Ftp ? !FFtpCannotStartLater : Info->AllowsRanges());
    if (!CanGoOn && FSegmentProceed > 0) RestartSegment();
}

void TqnDownLoadThreader::RestartSegment() {
    if (FSegmentStart != 0) RangeIgnored(); // a later segment cannot be fetched from the start
    {
        auto Guard = LockData();
        ResourcePos = FSegmentStart;
        FSegmentProceed = 0;
    }
    // The item counts the segment's bytes from nothing again.
    if (OnDataItemProceed) {
        TqnResourceInfo* Info = ResourceInfo();
        Raise([&] { OnDataItemProceed(this, Info, FSegmentStart, "", 0); });
    }
    if (DataStream() && ResourceSize < 0) {
        // Nothing of the old attempt may stay behind the new one.
        auto Guard = LockData();
        DataStream()->SetSize(FSegmentStart);
    }
}

void TqnDownLoadThreader::ReadData(TqnInternetResourceAction* Source) {
    if (ReportEveryChunk)
        ReadChunks(Source);
    else
        ReadIntoStream(Source);
}

[[noreturn]] void TqnDownLoadThreader::ReadFailed(const TqnInternetAction& Read) {
    if (Read.ErrorCode() == static_cast<int32_t>(ERROR_INTERNET_TIMEOUT))
        throw EqnTimeoutInternetError(SRequestTimeout, RequestTimeoutCode);
    throw EqnInternetError(Read.ErrorText(), Read.ErrorCode(), Read.ErrorDetail());
}

bool TqnDownLoadThreader::SegmentStored() {
    auto Guard = LockData();
    TakeSegmentCut();
    return ResourceSize >= 0 && SegmentRemaining() <= 0 && !Stopping();
}

void TqnDownLoadThreader::CheckEndOfData() {
    // A segment of known size that ends early has a hole: the attempt failed, and the next one
    // asks for the rest.
    if (ResourceSize >= 0 && FSegmentProceed < ResourceSize && !Stopping())
        throw EqnInternetError(EqnInternetError::GetErrorText(ERROR_INTERNET_CONNECTION_ABORTED),
                               ERROR_INTERNET_CONNECTION_ABORTED);
}

void TqnDownLoadThreader::ReadIntoStream(TqnInternetResourceAction* Source) {
    using Clock = std::chrono::steady_clock;
    constexpr auto ReportEvery = std::chrono::milliseconds(200);
    TqnInternetReadToSinkAction Read(nullptr, Source->SessionHandle(), Source->ResourceHandle(),
                                     &TqnDownLoadThreader::StoreFromClient, this);
    FSegmentFull = false;
    FStoreFailure = nullptr;
    FUnreported = 0;
    auto ReportedAt = Clock::now();
    try {
        do {
            int64_t Wanted = INT64_MAX;
            if (ResourceSize >= 0) {
                auto Guard = LockData();
                TakeSegmentCut();
                Wanted = SegmentRemaining();
            }
            if (Wanted <= 0) break; // the segment was cut where this worker stands
            Wanted = Allowance(Wanted);
            if (Wanted <= 0) break; // stopping
            Read.SetBytesWanted(static_cast<uint64_t>(Wanted));
            const bool Done = FireOwn(&Read, INFINITE, true);
            if (RateLimit) RateLimit->GiveBack(Wanted - static_cast<int64_t>(Read.BytesTaken()));
            if (FStoreFailure) std::rethrow_exception(std::exchange(FStoreFailure, nullptr));
            if (!Done && SegmentStored()) break; // cut where it stood, and let go
            if (!Done) ReadFailed(Read);
            if (Read.BytesTaken() == 0 && !FSegmentFull) {
                CheckEndOfData();
                break;
            }
            if (Clock::now() - ReportedAt >= ReportEvery) {
                ReportStored();
                ReportedAt = Clock::now();
            }
        } while (!FSegmentFull && !Stopping());
    } catch (...) {
        ReportStored(); // what is stored counts, whatever ended the read
        throw;
    }
    ReportStored();
}

size_t TqnDownLoadThreader::StoreFromClient(void* Self, const char* Data, size_t Size) {
    auto* This = static_cast<TqnDownLoadThreader*>(Self);
    try {
        return This->Store(Data, Size);
    } catch (...) {
        // Nothing may cross the client's own code: the read ends, and the failure is raised.
        This->FStoreFailure = std::current_exception();
        return 0;
    }
}

size_t TqnDownLoadThreader::Store(const char* Data, size_t Size) {
    // The segment's end is taken, the bytes clamped to it and the position moved under the lock
    // a cut takes, so that no byte beyond a cut is ever written by this worker.
    auto Guard = LockData();
    if (ResourceSize >= 0) {
        TakeSegmentCut();
        const int64_t Left = SegmentRemaining();
        if (static_cast<int64_t>(Size) >= Left) {
            Size = static_cast<size_t>(std::max<int64_t>(Left, 0));
            FSegmentFull = true;
        }
    }
    if (TqnStream* Stream = DataStream(); Stream && Size > 0) {
        Stream->SetPosition(ResourcePos);
        Stream->WriteBuffer(Data, static_cast<int64_t>(Size));
    }
    FSegmentProceed += static_cast<int64_t>(Size);
    ResourcePos += static_cast<int64_t>(Size);
    FUnreported += static_cast<int64_t>(Size);
    return Size;
}

void TqnDownLoadThreader::ReportStored() {
    const int64_t Stored = std::exchange(FUnreported, 0);
    if (Stored == 0 || !OnDataItemProceed) return;
    TqnResourceInfo* Info = ResourceInfo();
    const int64_t Position = ResourcePos;
    const auto Size = static_cast<int32_t>(std::min<int64_t>(Stored, INT32_MAX));
    Raise([&] { OnDataItemProceed(this, Info, Position, nullptr, Size); });
}

void TqnDownLoadThreader::ReadChunks(TqnInternetResourceAction* Source) {
    FBuffer.assign(static_cast<size_t>(BatchSize) + 1, '\0');
    // Reads run on this thread rather than the connection's: the client bounds a silent read by
    // the session's receive time-out, and Stop closes the worker's own session, so the call keeps
    // its time-out and its cancel without two thread switches per chunk.
    TqnInternetReadFileAction Read(nullptr, Source->SessionHandle(), Source->ResourceHandle(),
                                   FBuffer.data());
    bool SegmentDone = false;
    do {
        int64_t ToRead = BatchSize;
        if (ResourceSize >= 0) {
            auto Guard = LockData();
            TakeSegmentCut();
            ToRead = std::min(ToRead, SegmentRemaining());
        }
        if (ToRead <= 0) break; // the segment was cut where this worker stands
        ToRead = Allowance(ToRead);
        if (ToRead <= 0) break; // stopping
        Read.SetBytesToRead(static_cast<uint32_t>(ToRead));
        const bool Done = FireOwn(&Read, INFINITE, true);
        if (RateLimit) RateLimit->GiveBack(ToRead - static_cast<int64_t>(Read.BytesRead()));
        if (!Done) {
            if (SegmentStored()) break; // cut where it stood, and let go
            ReadFailed(Read);
        }
        FBytesRead = static_cast<int32_t>(Read.BytesRead());
        FBuffer[static_cast<size_t>(FBytesRead)] = '\0'; // the chunk ends with a zero byte
        if (FBytesRead == 0) {
            CheckEndOfData();
            break;
        }
        {
            // The segment may have been cut while the chunk was read: its end is taken, the
            // chunk clamped to it and the position moved, all under the lock the cut takes, so
            // that no byte beyond the cut is ever written by this worker.
            auto Guard = LockData();
            if (ResourceSize >= 0) {
                TakeSegmentCut();
                if (FBytesRead >= SegmentRemaining()) {
                    FBytesRead = static_cast<int32_t>(SegmentRemaining());
                    SegmentDone = true;
                }
            }
            if (TqnStream* Stream = DataStream(); Stream && FBytesRead > 0) {
                Stream->SetPosition(ResourcePos);
                Stream->WriteBuffer(FBuffer.data(), FBytesRead);
            }
            FSegmentProceed += FBytesRead;
            ResourcePos += FBytesRead;
        }
        if (OnDataItemProceed && FBytesRead > 0) {
            FBuffer[static_cast<size_t>(FBytesRead)] = '\0';
            TqnResourceInfo* Info = ResourceInfo();
            const int64_t Position = ResourcePos;
            Raise([&] { OnDataItemProceed(this, Info, Position, FBuffer.data(), FBytesRead); });
        }
    } while (!SegmentDone && !Stopping());
    FBuffer.clear();
    FBuffer.shrink_to_fit();
}

} // namespace qn
