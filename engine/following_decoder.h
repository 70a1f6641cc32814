#pragma once

#include "platform/exception.h"
#include "platform/sync.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace qn {

class TqnTargetFile;

// Decodes the gzip-coded sibling of a download into "<file>~~" on a thread of its own while the
// body is still being fetched, so that the wait after the last byte is short and a body that
// decodes past the limit is caught long before it is all there. The item tells it how far the
// bytes stored from byte 0 on reach; it reads only those, through a descriptor of its own, and
// never holds a lock of the item while it inflates.
//
// Used from the item's thread only; the target file outlives it. The decoded sibling goes with
// the decoder unless the decoder ended well (see Complete).
class TqnFollowingDecoder {
public:
    // Makes "<file>~~" anew and starts the thread. Limit: the most decoded bytes (0: none).
    TqnFollowingDecoder(TqnTargetFile& Target, int64_t Limit);
    // Ends the thread, at once when it is still decoding.
    ~TqnFollowingDecoder();
    TqnFollowingDecoder(const TqnFollowingDecoder&) = delete;
    TqnFollowingDecoder& operator=(const TqnFollowingDecoder&) = delete;

    // The bytes from 0 up to Stored are in the sibling and stay as they are. Never less than
    // before (a plan that lost bytes needs a new decoder).
    void Follow(int64_t Stored);
    // What Follow was told last.
    int64_t Followed() const;
    // The body is whole at Size bytes: the decoder ends after them, and Ended is set.
    void Finish(int64_t Size);
    TqnEvent& Ended() { return FEnded; }
    // Whether the decoded bytes passed the limit (the failure is then EqnDecodedSizeError).
    bool OverLimit() const;
    // Why the decoder ended early: EqnDecodedSizeError, EqnZLibError or a file error; none
    // while it goes on or when it ended well.
    std::exception_ptr Failure() const;
    // Whether the whole body was decoded into "<file>~~".
    bool Complete() const;

private:
    void Run(int Source, int Destination);

    TqnTargetFile& FTarget;
    const int64_t FLimit;
    const std::string FCodedName;
    const std::string FDecodedName;
    // Set under FLock too, so that a waiting thread hears it; read without it while inflating.
    std::atomic<bool> FStop{false};
    mutable std::mutex FLock; // guards the fields below, up to the thread
    std::condition_variable FWake;
    int64_t FStored = 0;
    bool FWhole = false;
    bool FOverLimit = false;
    bool FComplete = false;
    std::exception_ptr FFailure;
    TqnEvent FEnded{true, false};
    std::thread FThread;
};

// A gzip-coded body that decodes to more than the limit allows.
class EqnDecodedSizeError : public Exception {
public:
    EqnDecodedSizeError(const std::string& Message, int64_t DecodedSize)
        : Exception(Message), FDecodedSize(DecodedSize) {}
    int64_t DecodedSize() const { return FDecodedSize; }

private:
    int64_t FDecodedSize;
};

} // namespace qn
