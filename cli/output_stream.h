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

} // namespace qn::cli
