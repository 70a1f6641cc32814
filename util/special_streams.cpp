#include "util/special_streams.h"

#include "platform/last_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn {

namespace {

int64_t AllocationGranularity() {
    static const int64_t Granularity = sysconf(_SC_PAGESIZE);
    return Granularity;
}

[[noreturn]] void Fail(const char* What, int Error, const std::string& FileName) {
    // A full quota reads as a full disk: its own number is one of the platform's codes.
    if (Error == EDQUOT) Error = ENOSPC;
    SetLastError(static_cast<uint32_t>(Error));
    throw EqnStreamError(What + std::to_string(Error), FileName, Error);
}

// The position after a seek that is not clamped.
int64_t MovedPosition(int64_t Position, int64_t Size, int64_t Offset, TqnSeekOrigin Origin) {
    switch (Origin) {
    case soBeginning:
        return Offset;
    case soCurrent:
        return Position + Offset;
    case soEnd:
        return Size + Offset;
    }
    return Position;
}

} // namespace

std::string EqnStreamError::Detail() const {
    if (FSystemError == 0) return {};
    std::string Text = std::strerror(FSystemError);
    if (!FFileName.empty()) Text += ": " + FFileName;
    return Text;
}

TqnFileMappingStream::TqnFileMappingStream(const std::string& FileName, int64_t Size, uint16_t Mode,
                                           TqnFileOpenOptions Options)
    : FFileName(FileName), FMode(Mode), FSize(Size), FGranularity(AllocationGranularity()) {
    // A shared mapping needs read access to the file even when the stream only writes. A created
    // file is emptied only once this stream holds it: another stream's mapping over it would
    // lose its bytes, and its next write would kill the process.
    FHandle = OpenStreamFile(FileName, Mode, ReadOnly() ? O_RDONLY : O_RDWR, Options);
    if (FHandle < 0)
        Fail(Mode == fmCreate ? "FileCreate error: " : "FileOpen error: ", errno, FFileName);
    // The mapping's size: the size asked for, the file's own for 0. A file shorter than that is
    // extended, so that every byte of the mapping is backed by the file.
    struct stat St {};
    int Error = 0;
    if (::fstat(FHandle, &St) != 0) Error = errno;
    FMappingSize = Size > 0 ? Size : St.st_size;
    if (!Error && FMappingSize <= 0) Error = EINVAL;
    if (!Error && St.st_size < FMappingSize) Error = ReadOnly() ? EACCES : Extend(St.st_size);
    if (Error) {
        ::close(FHandle);
        Fail("CreateFileMapping error: ", Error, FFileName);
    }
}

TqnFileMappingStream::TqnFileMappingStream(int Handle, std::string FileName, int64_t Size)
    : FFileName(std::move(FileName)), FHandle(Handle), FMode(fmOpenReadWrite), FSize(Size),
      FGranularity(AllocationGranularity()) {
    struct stat St {};
    int Error = 0;
    if (::fstat(FHandle, &St) != 0) Error = errno;
    FMappingSize = Size > 0 ? Size : St.st_size;
    if (!Error && FMappingSize <= 0) Error = EINVAL;
    if (!Error && St.st_size < FMappingSize && ::ftruncate(FHandle, FMappingSize) != 0)
        Error = errno;
    if (Error) {
        ::close(FHandle);
        FHandle = -1;
        Fail("CreateFileMapping error: ", Error, FFileName);
    }
}

int TqnFileMappingStream::Extend(int64_t OldSize) {
    // The blocks are taken now, while a full disk is still an error: a mapped write that finds no
    // free block raises SIGBUS and takes the whole process down.
    if (::fallocate(FHandle, 0, 0, FMappingSize) == 0) return 0;
    const int Error = errno;
    if (Error == EOPNOTSUPP || Error == ENOSYS)
        return ::ftruncate(FHandle, FMappingSize) == 0 ? 0 : errno; // sparse, as before
    // A created file is this stream's own: it gives back what the failed reservation took.
    if (FMode == fmCreate) ::ftruncate(FHandle, OldSize);
    return Error;
}

void TqnFileMappingStream::Flush() {
    if (ReadOnly()) return;
    // The views are the file's own cached pages, so writing the file back writes them too.
    if (::fdatasync(FHandle) != 0) Fail("FlushFileBuffers error: ", errno, FFileName);
}

TqnFileMappingStream::~TqnFileMappingStream() {
    ReleaseViews();
    if (FHandle >= 0) ::close(FHandle);
}

template <typename Use> void TqnFileMappingStream::WithView(int64_t Count, Use&& UseView) {
    // Bytes beyond the mapping have no file behind them; touching them would kill the process.
    if (FPosition + Count > FMappingSize) Fail("MapViewOfFile error: ", EACCES, FFileName);
    const int Protection = ReadOnly() ? PROT_READ : PROT_READ | PROT_WRITE;
    const int64_t Window = FPosition - FPosition % ViewSize;
    if (FPosition + Count > Window + ViewSize) {
        // Bytes across the border of two views: a view of their own, for this call only.
        const int64_t Offset = FPosition - FPosition % FGranularity;
        const auto Length = static_cast<size_t>(FPosition + Count - Offset);
        void* View = ::mmap(nullptr, Length, Protection, MAP_SHARED, FHandle, Offset);
        if (View == MAP_FAILED) Fail("MapViewOfFile error: ", errno, FFileName);
        struct Unmap {
            void* Address;
            size_t Length;
            ~Unmap() { ::munmap(Address, Length); }
        } Guard{View, Length};
        UseView(static_cast<uint8_t*>(View) + (FPosition - Offset));
        return;
    }
    std::lock_guard<std::mutex> Guard(FViewLock);
    auto Found = std::find_if(FViews.begin(), FViews.end(),
                              [&](const View& V) { return V.Offset == Window; });
    if (Found == FViews.end()) {
        if (FViews.size() >= FMaxViews) {
            ::munmap(FViews.front().Address, FViews.front().Length);
            FViews.erase(FViews.begin());
        }
        const auto Length = static_cast<size_t>(std::min(ViewSize, FMappingSize - Window));
        void* Address = ::mmap(nullptr, Length, Protection, MAP_SHARED, FHandle, Window);
        if (Address == MAP_FAILED) Fail("MapViewOfFile error: ", errno, FFileName);
        FViews.push_back({static_cast<uint8_t*>(Address), Length, Window});
        Found = std::prev(FViews.end());
    } else if (Found != std::prev(FViews.end())) {
        std::rotate(Found, std::next(Found), FViews.end()); // the newest last
        Found = std::prev(FViews.end());
    }
    UseView(Found->Address + (FPosition - Window));
}

void TqnFileMappingStream::ReleaseViews() {
    for (const View& V : FViews) ::munmap(V.Address, V.Length);
    FViews.clear();
}

int32_t TqnFileMappingStream::Read(void* Buffer, int32_t Count) {
    if (FPosition < 0 || Count < 0 || FPosition >= FSize) return 0;
    auto N = static_cast<int32_t>(std::min<int64_t>(Count, FSize - FPosition));
    if (N == 0) return 0;
    WithView(N, [&](const uint8_t* Bytes) { std::memcpy(Buffer, Bytes, static_cast<size_t>(N)); });
    FPosition += N;
    return N;
}

int32_t TqnFileMappingStream::Write(const void* Buffer, int32_t Count) {
    if (FPosition < 0 || Count <= 0) return 0;
    if (ReadOnly() || FPosition + Count > FMappingSize)
        Fail("MapViewOfFile error: ", EACCES, FFileName);
    // Written into the file's pages, which the views share: a store into a view the first time
    // makes the kernel zero each page before it is overwritten (a third of the CPU time of a
    // large download), and a failing disk would end the process with SIGBUS rather than an error.
    const auto* Bytes = static_cast<const char*>(Buffer);
    for (int32_t Done = 0; Done < Count;) {
        const ssize_t Written =
            ::pwrite(FHandle, Bytes + Done, static_cast<size_t>(Count - Done), FPosition + Done);
        if (Written < 0 && errno == EINTR) continue;
        if (Written <= 0) Fail("WriteFile error: ", Written < 0 ? errno : ENOSPC, FFileName);
        Done += static_cast<int32_t>(Written);
    }
    FPosition += Count;
    // The kernel is asked to start writing back now and then, without waiting for it: the flush
    // that makes a finished download durable then finds little left to do.
    FUnflushed += Count;
    if (FUnflushed >= WritebackEvery) {
        FUnflushed = 0;
        ::sync_file_range(FHandle, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return Count;
}

int64_t TqnFileMappingStream::Seek(int64_t Offset, TqnSeekOrigin Origin) {
    return FPosition = MovedPosition(FPosition, FSize, Offset, Origin);
}

void TqnFileMappingStream::SetSize(int64_t NewSize) {
    if (NewSize == FSize) return;
    FSize = NewSize;
    if (FPosition > FSize) FPosition = FSize;
}

TqnMultiStream::~TqnMultiStream() {
    while (!FStreams.empty()) FStreams.pop_back(); // the last part first
}

void TqnMultiStream::AddStream(std::unique_ptr<TqnStream> Stream) {
    FStreams.push_back(std::move(Stream));
}

int64_t TqnMultiStream::Size() {
    int64_t Total = 0;
    for (const auto& S : FStreams) Total += S->Size();
    return Total;
}

int32_t TqnMultiStream::Read(void* Buffer, int32_t Count) {
    auto Out = static_cast<uint8_t*>(Buffer);
    int32_t Total = 0, Remaining = Count;
    int64_t Start = 0;
    for (const auto& Part : FStreams) {
        if (Remaining <= 0) break;
        int64_t PartSize = Part->Size();
        if (FPosition < Start + PartSize) {
            Part->SetPosition(FPosition - Start);
            int32_t Got = Part->Read(Out, Remaining);
            if (Got > 0) {
                FPosition += Got;
                Total += Got;
                Out += Got;
                Remaining -= Got;
            }
            if (Remaining <= 0) break;
        }
        Start += PartSize;
    }
    return Total;
}

int64_t TqnMultiStream::Seek(int64_t Offset, TqnSeekOrigin Origin) {
    int64_t Total = Size();
    FPosition = std::clamp<int64_t>(MovedPosition(FPosition, Total, Offset, Origin), 0, Total);
    return FPosition;
}

int32_t TqnNonPersistentStream::Read(void*, int32_t Count) {
    if (FPosition < 0 || Count < 0 || FPosition >= FSize) return 0;
    auto N = static_cast<int32_t>(std::min<int64_t>(Count, FSize - FPosition));
    FPosition += N;
    return N;
}

int32_t TqnNonPersistentStream::Write(const void*, int32_t Count) {
    if (FPosition < 0 || Count < 0 || FPosition + Count <= 0) return 0;
    FPosition += Count;
    FSize = std::max(FSize, FPosition);
    return Count;
}

int64_t TqnNonPersistentStream::Seek(int64_t Offset, TqnSeekOrigin Origin) {
    return FPosition = MovedPosition(FPosition, FSize, Offset, Origin);
}

void TqnNonPersistentStream::SetSize(int64_t NewSize) {
    if (NewSize == FSize) return;
    FSize = NewSize;
    if (FPosition > FSize) FPosition = FSize;
}

} // namespace qn
