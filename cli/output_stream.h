#pragma once

#include "platform/stream.h"

namespace qn::cli {

// Standard output as a download's data stream ("-o -"): bytes are written as they come, in
// order. A write anywhere but right after the last byte written fails (a pipe cannot go back),
// as does one the reader no longer takes; nothing can be read back.
class TqnStandardOutputStream : public TqnStream {
public:
    explicit TqnStandardOutputStream(int Descriptor = 1) : FDescriptor(Descriptor) {}

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TqnSeekOrigin Origin) override;
    int64_t Size() override { return FWritten; }
    void SetSize(int64_t) override {}

private:
    int FDescriptor;
    int64_t FWritten = 0;
    int64_t FPosition = 0;
};

// A document fetched into memory (a Metalink) of at most Limit bytes: a larger one fails its
// download at once rather than fill the memory.
class TqnDocumentStream : public TqnStringStream {
public:
    explicit TqnDocumentStream(int64_t Limit) : FLimit(Limit) {}

    int32_t Write(const void* Buffer, int32_t Count) override;
    void SetSize(int64_t NewSize) override;

private:
    void CheckLimit(int64_t Size) const;
    int64_t FLimit;
};

} // namespace qn::cli
