/*
 * Runs gzip decoding beside a download. Follow and Finish raise the stored byte count under FLock
 * and wake Run, which reads the coded sibling up to that count and pushes the bytes through the
 * inflater, the bounded stream and the file stream. Run gathers its outcome in locals, publishes
 * it under the same lock and then sets the event, so the accessors agree once Ended is set.
 * Destruction stops the thread, joins it and removes the output unless decoding completed.
 */
#include "engine/following_decoder.h"

#include "decompress/gzip_inflate_stream.h"
#include "engine/target_file.h"
#include "platform/stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace qn {

namespace {

// Raised through the decoder's own writes when it is asked to stop: no fault of the body.
struct TqnDecodingStopped {};

// A stream that takes what a decoder writes and passes it on, up to a limit, and as long as
// the decoding is wanted: a bomb that is being stopped writes no further megabytes first.
class TqnBoundedStream : public TqnStream {
public:
    TqnBoundedStream(TqnStream& Destination, int64_t Limit, const std::atomic<bool>& Stop)
        : FDestination(Destination), FLimit(Limit), FStop(Stop) {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* Buffer, int32_t Count) override {
        if (FStop) throw TqnDecodingStopped{};
        // Counted before the write, so the buffer that crosses the limit never reaches the file:
        // with a limit of 1000 and 900 written, a write of 200 throws with size 1100, while one of
        // 100 still passes.
        FWritten += Count;
        if (FLimit > 0 && FWritten > FLimit)
            throw EqnDecodedSizeError(
                Format("The decoded resource is larger than the allowed %lld bytes",
                       static_cast<long long>(FLimit)),
                FWritten);
        return FDestination.Write(Buffer, Count);
    }
    // Nothing moves here: whatever is asked, the answer is the count of bytes written so far.
    int64_t Seek(int64_t, TqnSeekOrigin) override { return FWritten; }
    void SetSize(int64_t) override {}

private:
    TqnStream& FDestination;
    int64_t FLimit;
    const std::atomic<bool>& FStop;
    int64_t FWritten = 0;
};

// Owns a descriptor until the scope ends.
struct TqnHandleCloser {
    int Handle;
    ~TqnHandleCloser() { ::close(Handle); }
};

} // namespace

TqnFollowingDecoder::TqnFollowingDecoder(TqnTargetFile& Target, int64_t Limit)
    : FTarget(Target), FLimit(Limit), FCodedName(Target.SiblingName()),
      FDecodedName(Target.LocalFile() + "~~") {
    const int Destination = Target.CreateDecodedSibling();
    int Source;
    // A constructor that throws gets no destructor call, so the new output file must be closed and
    // removed here.
    try {
        Source = Target.DuplicateSibling();
    } catch (...) {
        ::close(Destination);
        Target.RemoveDecodedSibling();
        throw;
    }
    // Started last, when the members Run uses are initialized; from here on Run closes Source.
    FThread = std::thread([this, Source, Destination] { Run(Source, Destination); });
}

TqnFollowingDecoder::~TqnFollowingDecoder() {
    {
        std::lock_guard<std::mutex> Guard(FLock);
        // Set under the lock so that it cannot fall between the thread's check of its condition
        // and its sleep, where the notification would be lost.
        FStop = true;
    }
    FWake.notify_one();
    FThread.join();
    // The thread has been joined, so FComplete is final and needs no lock.
    if (!FComplete) FTarget.RemoveDecodedSibling();
}

void TqnFollowingDecoder::Follow(int64_t Stored) {
    {
        std::lock_guard<std::mutex> Guard(FLock);
        if (Stored <= FStored) return;
        FStored = Stored;
    }
    FWake.notify_one();
}

int64_t TqnFollowingDecoder::Followed() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FStored;
}

void TqnFollowingDecoder::Finish(int64_t Size) {
    {
        std::lock_guard<std::mutex> Guard(FLock);
        // A Size below what Follow already announced does not take bytes back.
        FStored = std::max(FStored, Size);
        FWhole = true;
    }
    FWake.notify_one();
}

bool TqnFollowingDecoder::OverLimit() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FOverLimit;
}

std::exception_ptr TqnFollowingDecoder::Failure() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FFailure;
}

bool TqnFollowingDecoder::Complete() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FComplete;
}

void TqnFollowingDecoder::Run(int Source, int Destination) {
    // Enough to keep the inflater busy, small enough that a stop is heard at once.
    constexpr size_t ChunkSize = 256 * 1024;
    const TqnHandleCloser SourceCloser{Source};
    std::exception_ptr Failure;
    bool OverLimit = false;
    bool Complete = false;
    try {
        // Destroyed in reverse order, the inflater before the streams it writes through, and all
        // of them before the outcome is published below.
        TqnFileStream Decoded(Destination, FDecodedName);
        TqnBoundedStream Bounded(Decoded, FLimit, FStop);
        TqnGZipInflateStream Decoder(Bounded);
        std::vector<char> Buffer(ChunkSize);
        int64_t Read = 0;
        for (;;) {
            int64_t Stored;
            bool Whole;
            {
                std::unique_lock<std::mutex> Guard(FLock);
                // FWhole alone also ends the wait, so a body with nothing left to read reaches the
                // break instead of sleeping forever.
                FWake.wait(Guard, [&] { return FStop || FStored > Read || FWhole; });
                if (FStop) throw TqnDecodingStopped{};
                Stored = FStored;
                Whole = FWhole;
            }
            if (Read >= Stored) {
                if (Whole) break;
                continue;
            }
            // With 1,000,000 bytes stored and 786,432 read, this asks for the remaining 213,568
            // rather than a full buffer of 262,144; bytes past Stored may not be written yet.
            const auto Want = static_cast<size_t>(
                std::min<int64_t>(Stored - Read, static_cast<int64_t>(Buffer.size())));
            // Reads at an explicit offset, so the result does not depend on the descriptor's file
            // position.
            const ssize_t Count = ::pread(Source, Buffer.data(), Want, Read);
            if (Count < 0 && errno == EINTR) continue;
            if (Count < 0)
                throw EqnFileStreamError("Cannot read " + FCodedName + ": " + std::strerror(errno),
                                         errno);
            // Told stored, yet not there: the sibling is not what the plan says.
            if (Count == 0)
                throw EqnFileStreamError(Format("%s ends before byte %lld", FCodedName.c_str(),
                                                static_cast<long long>(Stored)));
            Decoder.Write(Buffer.data(), static_cast<int32_t>(Count));
            Read += Count;
        }
        Decoder.Finish(); // a body cut short decodes without a word until here
        Decoded.Flush();
        // Reached only after both Finish and Flush succeeded; a failure in either leaves the
        // output marked for removal.
        Complete = true;
    } catch (const TqnDecodingStopped&) {
    } catch (const EqnDecodedSizeError&) {
        Failure = std::current_exception();
        OverLimit = true;
    } catch (...) {
        Failure = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> Guard(FLock);
        // After a stop these are no failure, not over the limit and not complete.
        FFailure = Failure;
        FOverLimit = OverLimit;
        FComplete = Complete;
    }
    FEnded.SetEvent();
}

} // namespace qn
