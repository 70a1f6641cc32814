#pragma once

#include "platform/enum_set.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qn {

// Writes Text as the whole of File, so that a crash leaves either the old file or the new one:
// a new file beside it (readable by the user alone), flushed, renamed over it, and the folder
// flushed so that the rename lasts. False, with errno set, when it cannot.
bool ReplaceFileDurably(const std::string& File, const std::string& Text);

enum TqnSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// A byte stream: reading, writing and positioning with 64-bit sizes and positions.
class TqnStream {
public:
    virtual ~TqnStream() = default;

    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    virtual int64_t Seek(int64_t Offset, TqnSeekOrigin Origin) = 0;
    // The 32-bit form of Seek; positions beyond 2 GiB come back truncated, as callers expect.
    int32_t Seek32(int32_t Offset, TqnSeekOrigin Origin) {
        return static_cast<int32_t>(Seek(Offset, Origin));
    }

    virtual int64_t Size();
    virtual void SetSize(int64_t NewSize) = 0;
    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t Value) { Seek(Value, soBeginning); }

    // Hands what the stream has written to its storage and waits for it there, so that a full
    // disk or a failing device is reported now rather than lost when the stream is closed.
    // Raises the stream's error; streams without storage of their own do nothing.
    virtual void Flush() {}

    // Read or write exactly Count bytes, or raise the stream error.
    void ReadBuffer(void* Buffer, int32_t Count);
    void WriteBuffer(const void* Buffer, int32_t Count);

    // Copies Count bytes from the source's position; Count 0 copies the whole source from its
    // start. Returns the number of bytes copied.
    int64_t CopyFrom(TqnStream& Source, int64_t Count);
};

// A stream over a growable buffer held in memory: the common part of the memory and string
// streams.
template <typename Buffer> class TqnBufferStream : public TqnStream {
public:
    int32_t Read(void* Data, int32_t Count) override;
    int32_t Write(const void* Data, int32_t Count) override;
    int64_t Seek(int64_t Offset, TqnSeekOrigin Origin) override;
    int64_t Size() override { return static_cast<int64_t>(FBuffer.size()); }
    void SetSize(int64_t NewSize) override;

protected:
    TqnBufferStream() = default;
    explicit TqnBufferStream(Buffer Initial) : FBuffer(std::move(Initial)) {}
    Buffer FBuffer;
    int64_t FPosition = 0;
};

// A stream over a growable block of memory.
class TqnMemoryStream : public TqnBufferStream<std::vector<uint8_t>> {
public:
    uint8_t* Memory() { return FBuffer.data(); }
    const uint8_t* Memory() const { return FBuffer.data(); }
    void Clear();
    void LoadFromStream(TqnStream& Source);
    void SaveToStream(TqnStream& Dest) const;
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName) const;
};

// A stream over a std::string, for text payloads.
class TqnStringStream : public TqnBufferStream<std::string> {
public:
    explicit TqnStringStream(std::string Data = {}) : TqnBufferStream(std::move(Data)) {}

    const std::string& DataString() const { return FBuffer; }
    std::string ReadString(int32_t Count);
    void WriteString(const std::string& Text);
};

// 16-bit open modes of a file stream.
constexpr uint16_t fmCreate = 0xFFFF;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

// How a file is opened, beside its mode.
enum TqnFileOpenOption : uint8_t {
    // The name must not be a symbolic link (for names that a server chose): opening one fails.
    foNoFollow,
};
using TqnFileOpenOptions = TqnSet<TqnFileOpenOption>;

// Opens a file for a stream. fmCreate creates the file, or takes an existing one and empties it,
// only once this stream holds it alone. Otherwise the low two bits of the mode give the access
// (Access is the flag to open with: O_RDONLY, O_WRONLY or O_RDWR) and bits 4 to 7 the sharing,
// kept as an advisory lock that the suite's streams honour: exclusive for fmShareExclusive and
// for a writer that does not share writing (fmShareCompat, fmShareDenyWrite), shared for the
// other deny modes, none for fmShareDenyNone and for a reader in compatibility mode. The locks
// hold between two streams of one process as well. Returns the descriptor, or -1 with errno set
// (EACCES when another stream holds the file).
int OpenStreamFile(const std::string& FileName, uint16_t Mode, int Access,
                   TqnFileOpenOptions Options = {});

// A stream over a file, opened as OpenStreamFile says.
class TqnFileStream : public TqnStream {
public:
    TqnFileStream(const std::string& FileName, uint16_t Mode, TqnFileOpenOptions Options = {});
    // Takes over an open descriptor; FileName only names it in messages.
    TqnFileStream(int Handle, std::string FileName) : FFileName(std::move(FileName)), FHandle(Handle) {}
    ~TqnFileStream() override;
    TqnFileStream(const TqnFileStream&) = delete;
    TqnFileStream& operator=(const TqnFileStream&) = delete;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TqnSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    // Waits until the written bytes are on the storage; raises EqnFileStreamError when they
    // cannot be.
    void Flush() override;

    int Handle() const { return FHandle; }
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
    int FHandle = -1;
};

} // namespace qn
