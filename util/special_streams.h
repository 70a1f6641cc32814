#pragma once

#include "platform/exception.h"
#include "platform/stream.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qn {

// A file or mapping operation that the system refused; the message ends with the error code.
class EqnStreamError : public Exception {
public:
    explicit EqnStreamError(const std::string& Message, std::string FileName = {},
                            int SystemError = 0)
        : Exception(Message), FFileName(std::move(FileName)), FSystemError(SystemError) {}

    const std::string& FileName() const { return FFileName; }
    int SystemError() const { return FSystemError; }
    // The system's words and the file: "No space left on device: /data/file~".
    std::string Detail() const;

private:
    std::string FFileName;
    int FSystemError;
};

// A fixed-size file, the target of a segmented download: the file has its full length from the
// start and workers write their ranges into it in place, in any order. Writes go straight into
// the file's pages; reads see the file through memory-mapped views of 4 MiB at fixed places, the
// last ones used staying mapped (under a lock of their own), so that reading in sequence maps a
// view once rather than once per call: unmapping a shared view stops every thread of the process
// to flush its address translations. Callers share one stream position and write under one lock.
class TqnFileMappingStream : public TqnStream {
public:
    // fmCreate creates the file for this stream alone, replacing one that exists unless another
    // stream holds it; any other mode opens an existing file, with the advisory lock its sharing
    // asks for (see OpenStreamFile). A file shorter than Size is extended to it, its blocks taken
    // at once where the file system can, so that a full disk fails here and not in a write.
    TqnFileMappingStream(const std::string& FileName, int64_t Size, uint16_t Mode,
                         TqnFileOpenOptions Options = {});
    // Takes over a descriptor open for reading and writing (its lock is its opener's business).
    // A file shorter than Size is extended sparsely: its blocks are taken as bytes are written,
    // and a full disk fails that write.
    TqnFileMappingStream(int Handle, std::string FileName, int64_t Size);
    ~TqnFileMappingStream() override;
    TqnFileMappingStream(const TqnFileMappingStream&) = delete;
    TqnFileMappingStream& operator=(const TqnFileMappingStream&) = delete;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    // Not clamped: a position past the end reads nothing and writes fail in the mapping.
    int64_t Seek(int64_t Offset, TqnSeekOrigin Origin) override;
    int64_t Size() override { return FSize; }
    // Changes the logical size only; the file and its mapping keep theirs.
    void SetSize(int64_t NewSize) override;

    // Waits until the bytes written are on the storage; raises "FlushFileBuffers error: " with
    // the code when they cannot be (a full disk, a failing device). Call it before the stream is
    // released: the destructor flushes nothing and reports nothing.
    void Flush() override;

    const std::string& FileName() const { return FFileName; }
    // How many views are kept mapped (16 at first; at least 1). Their pages count in the
    // process's resident memory: a stream written at few places at once needs few.
    void SetMaxViews(size_t Value) { FMaxViews = std::max<size_t>(Value, 1); }

private:
    // Extends the file from OldSize to the mapping's size; returns 0 or the error code.
    int Extend(int64_t OldSize);
    // Hands the caller the address of Count bytes at the position, mapping a view when no kept
    // one holds them.
    template <typename Use> void WithView(int64_t Count, Use&& UseView);
    void ReleaseViews();
    bool ReadOnly() const { return FMode != fmCreate && (FMode & 3) == fmOpenRead; }

    std::string FFileName;
    int FHandle = -1;
    uint16_t FMode;
    int64_t FSize;
    int64_t FMappingSize = 0;
    int64_t FPosition = 0;
    int64_t FUnflushed = 0; // bytes written since writeback was last started
    static constexpr int64_t WritebackEvery = 16 << 20;
    int64_t FGranularity;
    static constexpr int64_t ViewSize = 4 << 20; // a multiple of every page size
    size_t FMaxViews = 16;
    struct View {
        uint8_t* Address;
        size_t Length;
        int64_t Offset;
    };
    std::mutex FViewLock;     // guards the views
    std::vector<View> FViews; // the least recently used first
};

// A read-only concatenation of the streams it owns, in the order they were added.
class TqnMultiStream : public TqnStream {
public:
    ~TqnMultiStream() override;

    void AddStream(std::unique_ptr<TqnStream> Stream);

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void*, int32_t) override { return 0; }
    // Clamped to 0 … the total size.
    int64_t Seek(int64_t Offset, TqnSeekOrigin Origin) override;
    int64_t Size() override;
    void SetSize(int64_t) override {}

private:
    std::vector<std::unique_ptr<TqnStream>> FStreams;
    int64_t FPosition = 0;
};

// A stream that keeps no data, only a position and a size: written bytes are dropped, and reads
// move the position without touching the buffer.
class TqnNonPersistentStream : public TqnStream {
public:
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TqnSeekOrigin Origin) override;
    int64_t Size() override { return FSize; }
    void SetSize(int64_t NewSize) override;

private:
    int64_t FPosition = 0;
    int64_t FSize = 0;
};

} // namespace qn
