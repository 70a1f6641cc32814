/*
 * Two in-memory views of where a download's bytes go: straight to a descriptor in order, or into a
 * string with a size cap. For the descriptor, Seek only moves a number, and Write compares it with
 * the count already sent. The capped stream checks the end of a change before the base class makes
 * it.
 */
#include "cli/output_stream.h"

#include "util/special_streams.h"

#include <cerrno>
#include <unistd.h>

namespace qn::cli {

int32_t TqnStandardOutputStream::Read(void*, int32_t) {
    return 0; // what went out is gone
}

int32_t TqnStandardOutputStream::Write(const void* Buffer, int32_t Count) {
    // After 100 bytes, a seek to 0 and back to 100 is harmless; a write at 0 throws.
    if (FPosition != FWritten)
        throw EqnStreamError("Standard output cannot go back to byte " + std::to_string(FPosition) +
                             " after " + std::to_string(FWritten) + " bytes were written");
    const char* Data = static_cast<const char*>(Buffer);
    int32_t Done = 0;
    while (Done < Count) {
        const ssize_t Written =
            ::write(FDescriptor, Data + Done, static_cast<size_t>(Count - Done));
        if (Written < 0 && errno == EINTR) continue;
        // A result of 0 leaves errno unset, so it is reported as EIO instead of looping forever.
        if (Written <= 0)
            throw EqnStreamError("WriteFile error: " + std::to_string(Written < 0 ? errno : EIO),
                                 "standard output", Written < 0 ? errno : EIO);
        Done += static_cast<int32_t>(Written);
    }
    FWritten += Done;
    FPosition = FWritten;
    return Done;
}

// Nothing is checked here; a bad position shows up at the next Write.
int64_t TqnStandardOutputStream::Seek(int64_t Offset, TqnSeekOrigin Origin) {
    switch (Origin) {
    case soBeginning:
        FPosition = Offset;
        break;
    case soCurrent:
        FPosition += Offset;
        break;
    case soEnd:
        FPosition = FWritten + Offset;
        break;
    }
    return FPosition;
}

void TqnDocumentStream::CheckLimit(int64_t Size) const {
    if (Size > FLimit)
        throw EqnStreamError("The document is larger than " + std::to_string(FLimit) +
                             " bytes, more than qnget reads into memory");
}

int32_t TqnDocumentStream::Write(const void* Buffer, int32_t Count) {
    // With a limit of 100, 20 bytes at position 80 pass, at 81 they throw.
    CheckLimit(Position() + Count);
    return TqnStringStream::Write(Buffer, Count);
}

void TqnDocumentStream::SetSize(int64_t NewSize) {
    CheckLimit(NewSize);
    TqnStringStream::SetSize(NewSize);
}

} // namespace qn::cli
