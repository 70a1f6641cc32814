#include "platform/stream.h"

#include "platform/exception.h"
#include "platform/last_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qn {

bool ReplaceFileDurably(const std::string& File, const std::string& Text) {
    std::string Temporary = File + ".XXXXXX";
    const int Fd = mkstemp(Temporary.data()); // 0600
    if (Fd < 0) return false;
    bool Written = true;
    for (size_t Done = 0; Written && Done < Text.size();) {
        const ssize_t Count = ::write(Fd, Text.data() + Done, Text.size() - Done);
        if (Count < 0 && errno == EINTR) continue;
        Written = Count > 0;
        if (Written) Done += static_cast<size_t>(Count);
    }
    Written = Written && ::fsync(Fd) == 0;
    const int Saved = errno;
    ::close(Fd);
    if (!Written || std::rename(Temporary.c_str(), File.c_str()) != 0) {
        const int Error = Written ? errno : Saved;
        ::unlink(Temporary.c_str());
        errno = Error;
        return false;
    }
    const size_t Slash = File.rfind('/');
    const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : File.substr(0, Slash);
    if (const int Dir = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); Dir >= 0) {
        ::fsync(Dir);
        ::close(Dir);
    }
    return true;
}

namespace {

// errno as the last error; a full quota reads as a full disk, since its number is taken by one of
// the platform's own codes.
uint32_t StreamErrno() {
    return static_cast<uint32_t>(errno == EDQUOT ? ENOSPC : errno);
}

} // namespace

int64_t TqnStream::Size() {
    int64_t Pos = Seek(0, soCurrent);
    int64_t Result = Seek(0, soEnd);
    Seek(Pos, soBeginning);
    return Result;
}

void TqnStream::ReadBuffer(void* Buffer, int32_t Count) {
    if (Count != 0 && Read(Buffer, Count) != Count) throw EqnFileStreamError("Stream read error");
}

void TqnStream::WriteBuffer(const void* Buffer, int32_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) throw EqnFileStreamError("Stream write error");
}

int64_t TqnStream::CopyFrom(TqnStream& Source, int64_t Count) {
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    constexpr int64_t BufferSize = 64 * 1024;
    std::vector<uint8_t> Buffer(static_cast<size_t>(std::min(Count, BufferSize)));
    int64_t Left = Count;
    while (Left > 0) {
        auto N = static_cast<int32_t>(std::min(Left, BufferSize));
        Source.ReadBuffer(Buffer.data(), N);
        WriteBuffer(Buffer.data(), N);
        Left -= N;
    }
    return Count;
}

template <typename Buffer> int32_t TqnBufferStream<Buffer>::Read(void* Data, int32_t Count) {
    int64_t Available = Size() - FPosition;
    if (Count <= 0 || Available <= 0) return 0;
    auto N = static_cast<int32_t>(std::min<int64_t>(Count, Available));
    std::memcpy(Data, FBuffer.data() + FPosition, static_cast<size_t>(N));
    FPosition += N;
    return N;
}

template <typename Buffer> int32_t TqnBufferStream<Buffer>::Write(const void* Data, int32_t Count) {
    if (Count <= 0) return 0;
    if (FPosition + Count > Size()) FBuffer.resize(static_cast<size_t>(FPosition + Count));
    std::memcpy(FBuffer.data() + FPosition, Data, static_cast<size_t>(Count));
    FPosition += Count;
    return Count;
}

template <typename Buffer>
int64_t TqnBufferStream<Buffer>::Seek(int64_t Offset, TqnSeekOrigin Origin) {
    int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : Size();
    return FPosition = std::max<int64_t>(0, Base + Offset);
}

template <typename Buffer> void TqnBufferStream<Buffer>::SetSize(int64_t NewSize) {
    FBuffer.resize(static_cast<size_t>(std::max<int64_t>(0, NewSize)));
    FPosition = std::min(FPosition, Size());
}

template class TqnBufferStream<std::vector<uint8_t>>;
template class TqnBufferStream<std::string>;

void TqnMemoryStream::Clear() {
    FBuffer.clear();
    FPosition = 0;
}

void TqnMemoryStream::LoadFromStream(TqnStream& Source) {
    Source.SetPosition(0);
    SetSize(Source.Size());
    if (Size() > 0) Source.ReadBuffer(FBuffer.data(), static_cast<int32_t>(Size()));
    FPosition = 0;
}

void TqnMemoryStream::SaveToStream(TqnStream& Dest) const {
    if (!FBuffer.empty()) Dest.WriteBuffer(FBuffer.data(), static_cast<int32_t>(FBuffer.size()));
}

void TqnMemoryStream::LoadFromFile(const std::string& FileName) {
    TqnFileStream File(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(File);
}

void TqnMemoryStream::SaveToFile(const std::string& FileName) const {
    TqnFileStream File(FileName, fmCreate);
    SaveToStream(File);
}

std::string TqnStringStream::ReadString(int32_t Count) {
    std::string Result(static_cast<size_t>(std::max(0, Count)), '\0');
    Result.resize(static_cast<size_t>(Read(Result.data(), Count)));
    return Result;
}

void TqnStringStream::WriteString(const std::string& Text) {
    Write(Text.data(), static_cast<int32_t>(Text.size()));
}

int OpenStreamFile(const std::string& FileName, uint16_t Mode, int Access,
                   TqnFileOpenOptions Options) {
    const bool Create = Mode == fmCreate;
    int Flags = (Create ? O_RDWR | O_CREAT : Access) | O_CLOEXEC;
    if (Options.Contains(foNoFollow)) Flags |= O_NOFOLLOW;
    // Never O_TRUNC: the file may be another stream's, written through its mapping this moment.
    int Handle = ::open(FileName.c_str(), Flags, 0666);
    if (Handle < 0) return -1;
    const int Share = Mode & 0xF0;
    const bool Writes = Create || (Mode & 3) == fmOpenWrite || (Mode & 3) == fmOpenReadWrite;
    int Lock = 0;
    if (Create || Share == fmShareExclusive)
        Lock = LOCK_EX;
    else if (Share == fmShareDenyRead)
        Lock = LOCK_SH;
    else if (Share != fmShareDenyNone)
        Lock = Writes ? LOCK_EX : Share == fmShareDenyWrite ? LOCK_SH : 0;
    // flock rather than fcntl locks: those belong to the process, so two items of one download
    // list would never see each other's.
    int Error = 0;
    if (Lock && ::flock(Handle, Lock | LOCK_NB) != 0)
        Error = errno == EWOULDBLOCK ? EACCES : errno;
    else if (Create && ::ftruncate(Handle, 0) != 0)
        Error = errno;
    if (Error) {
        ::close(Handle);
        errno = Error;
        return -1;
    }
    return Handle;
}

TqnFileStream::TqnFileStream(const std::string& FileName, uint16_t Mode, TqnFileOpenOptions Options)
    : FFileName(FileName) {
    static const int Access[] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDONLY};
    FHandle = OpenStreamFile(FileName, Mode, Access[Mode & 3], Options);
    if (FHandle >= 0) return;
    const int Error = errno;
    throw EqnFileStreamError(
        Format(Mode == fmCreate ? "Cannot create file \"%s\". %s" : "Cannot open file \"%s\". %s",
               FileName.c_str(), std::strerror(Error)),
        Error);
}

TqnFileStream::~TqnFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

int32_t TqnFileStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    ssize_t N;
    do N = ::read(FHandle, Buffer, static_cast<size_t>(Count));
    while (N < 0 && errno == EINTR);
    if (N < 0) {
        SetLastError(StreamErrno());
        return 0;
    }
    return static_cast<int32_t>(N);
}

int32_t TqnFileStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    auto Bytes = static_cast<const char*>(Buffer);
    int32_t Done = 0;
    while (Done < Count) {
        ssize_t N = ::write(FHandle, Bytes + Done, static_cast<size_t>(Count - Done));
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) {
            SetLastError(StreamErrno());
            break;
        }
        Done += static_cast<int32_t>(N);
    }
    return Done;
}

int64_t TqnFileStream::Seek(int64_t Offset, TqnSeekOrigin Origin) {
    static const int Whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t Result = ::lseek(FHandle, Offset, Whence[Origin]);
    if (Result < 0) SetLastError(StreamErrno());
    return Result;
}

void TqnFileStream::Flush() {
    if (::fdatasync(FHandle) == 0) return;
    const uint32_t Error = StreamErrno();
    SetLastError(Error);
    throw EqnFileStreamError(
        Format("Stream write error: %s", std::strerror(static_cast<int>(Error))),
        static_cast<int32_t>(Error));
}

void TqnFileStream::SetSize(int64_t NewSize) {
    int64_t Pos = Position();
    if (::ftruncate(FHandle, NewSize) != 0)
        throw EqnFileStreamError(Format("Stream write error: %s", std::strerror(errno)), errno);
    if (Pos > NewSize) Seek(NewSize, soBeginning);
}

} // namespace qn
