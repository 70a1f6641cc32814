// Raw deflate, zlib data and gzip files of any bytes: no fault, no hang, and the same output and
// the same failure (for gzip, including the end-of-input check) whether the input comes whole or
// in pieces.
//
// Input: the first byte picks the decoder (raw, zlib, gzip stream), the second the piece size
// and the size of the chunks the output is pulled in; the rest is the compressed data.
#include "decompress/gzip_inflate_stream.h"
#include "decompress/inflater.h"
#include "decompress/zlib_error.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// What came out: its length, a hash of it, and the failure code (0 for none).
struct Result {
    uint64_t Length = 0;
    uint64_t Hash = 14695981039346656037ull;
    int32_t Code = 0;

    void Add(const uint8_t* Bytes, size_t Count) {
        Length += Count;
        for (size_t I = 0; I < Count; ++I) Hash = (Hash ^ Bytes[I]) * 1099511628211ull;
    }
    bool operator==(const Result&) const = default;
};

// A destination that keeps only the length and hash of what is written.
class HashStream : public qn::TqnStream {
public:
    explicit HashStream(Result& R) : FResult(R) {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* Buffer, int32_t Count) override {
        FResult.Add(static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Count));
        return Count;
    }
    int64_t Seek(int64_t, qn::TqnSeekOrigin) override {
        return static_cast<int64_t>(FResult.Length);
    }
    void SetSize(int64_t) override {}

private:
    Result& FResult;
};

Result Inflate(const uint8_t* Data, size_t Size, bool NoHeader, size_t Piece, size_t Chunk) {
    Result R;
    qn::TqnInflater Inflater(NoHeader);
    std::vector<uint8_t> Buffer(Chunk);
    size_t Position = 0;
    try {
        for (;;) {
            if (Inflater.IsInputExhausted() && Position < Size) {
                size_t N = Piece < Size - Position ? Piece : Size - Position;
                Inflater.SupplyInput(Data + Position, 0, static_cast<int32_t>(N));
                Position += N;
            }
            int32_t Got = Inflater.InflateTo(Buffer.data(), 0, static_cast<int32_t>(Buffer.size()));
            R.Add(Buffer.data(), static_cast<size_t>(Got));
            if (Got > 0) continue;
            if (Inflater.IsFinished() || Inflater.IsDictionaryNeeded() || Position == Size) break;
            // Nothing came out, yet the input is not used up: the decoder is stuck.
            if (!Inflater.IsInputExhausted()) std::abort();
        }
    } catch (const qn::EqnZLibError& E) {
        R.Code = E.ErrorCode();
    }
    return R;
}

Result Gunzip(const uint8_t* Data, size_t Size, size_t Piece) {
    Result R;
    HashStream Destination(R);
    qn::TqnGZipInflateStream Stream(Destination);
    try {
        for (size_t Position = 0; Position < Size; Position += Piece) {
            size_t N = Piece < Size - Position ? Piece : Size - Position;
            if (Stream.Write(Data + Position, static_cast<int32_t>(N)) != static_cast<int32_t>(N))
                std::abort();
        }
    } catch (const qn::EqnZLibError& E) {
        R.Code = E.ErrorCode();
    }
    if (Stream.Seek(0, qn::soCurrent) != static_cast<int64_t>(Size) && R.Code == 0) std::abort();
    // Whether the data ended at the end of a member may not depend on how it was cut up; after a
    // failed write the check raises that failure again.
    try {
        Stream.Finish();
        if (R.Code != 0) std::abort();
    } catch (const qn::EqnZLibError& E) {
        if (R.Code != 0 && E.ErrorCode() != R.Code) std::abort();
        if (R.Code == 0) R.Code = E.ErrorCode();
    }
    return R;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 2) return 0;
    int Mode = Data[0] % 3;
    size_t Piece = 1 + Data[1] % 16;
    static constexpr size_t Chunks[4] = {4093, 1, 7, 258};
    size_t Chunk = Chunks[Data[1] >> 6];
    Data += 2;
    Size -= 2;
    Result Whole, Pieces;
    if (Mode == 2) {
        Whole = Gunzip(Data, Size, Size == 0 ? 1 : Size);
        Pieces = Gunzip(Data, Size, Piece);
    } else {
        Whole = Inflate(Data, Size, Mode == 0, Size == 0 ? 1 : Size, 4093);
        Pieces = Inflate(Data, Size, Mode == 0, Piece, Chunk);
    }
    if (!(Whole == Pieces)) std::abort();
    return 0;
}
