#pragma once

// Shared helpers of the decompression tests: zlib as the reference encoder, our decoders driven
// in pieces, and a bit writer for hand-made deflate streams.

#include "decompress/gzip_inflate_stream.h"
#include "decompress/inflater.h"
#include "decompress/zlib_error.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qn::test {

enum Wrapper { RawDeflate, ZLibWrapper, GZipWrapper };

inline const char* WrapperName(Wrapper W) {
    return W == RawDeflate ? "raw" : W == ZLibWrapper ? "zlib" : "gzip";
}

// Compresses with zlib: Level 0 gives stored blocks; Strategy as deflateInit2 takes it.
inline std::string Compress(const std::string& Data, Wrapper W, int Level,
                            int Strategy = Z_DEFAULT_STRATEGY) {
    z_stream S{};
    int Bits = W == RawDeflate ? -15 : W == ZLibWrapper ? 15 : 31;
    if (deflateInit2(&S, Level, Z_DEFLATED, Bits, 9, Strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string Out(deflateBound(&S, Data.size()) + 64, '\0');
    S.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    S.avail_in = static_cast<uInt>(Data.size());
    S.next_out = reinterpret_cast<Bytef*>(Out.data());
    S.avail_out = static_cast<uInt>(Out.size());
    int Result = deflate(&S, Z_FINISH);
    Out.resize(S.total_out);
    deflateEnd(&S);
    if (Result != Z_STREAM_END) throw std::runtime_error("deflate");
    return Out;
}

inline const uint8_t* Bytes(const std::string& S) {
    return reinterpret_cast<const uint8_t*>(S.data());
}

// What a decoder produced before it finished, ran dry or raised.
struct Decoded {
    std::string Output;
    bool Finished = false;
    bool Failed = false;
    int32_t Code = 0;
    std::string Message;
    // For the gzip stream, what its end-of-input check raised after the last write: 0 for
    // nothing (or when a write had failed already).
    int32_t FinishCode = 0;
    std::string FinishMessage;
};

// Feeds the inflater pieces of Piece bytes (the last may be shorter) and pulls output in odd
// sized chunks, as a streaming caller would.
inline Decoded InflatePieces(const std::string& Data, bool NoHeader, size_t Piece) {
    Decoded R;
    TqnInflater Inflater(NoHeader);
    std::vector<uint8_t> Buffer(997);
    size_t Position = 0;
    try {
        for (;;) {
            if (Inflater.IsInputExhausted() && Position < Data.size()) {
                size_t N = std::min(Piece, Data.size() - Position);
                // The offset form: the whole input stays in place and a window of it is given.
                Inflater.SupplyInput(Bytes(Data), static_cast<int32_t>(Position),
                                     static_cast<int32_t>(N));
                Position += N;
            }
            int32_t Got = Inflater.InflateTo(Buffer.data(), 0, static_cast<int32_t>(Buffer.size()));
            R.Output.append(reinterpret_cast<const char*>(Buffer.data()), static_cast<size_t>(Got));
            if (Got == 0 &&
                (Inflater.IsFinished() || Position == Data.size() || Inflater.IsDictionaryNeeded()))
                break;
            if (Got == 0 && !Inflater.IsInputExhausted())
                throw std::runtime_error("the inflater stopped with unread input");
        }
    } catch (const EqnZLibError& E) {
        R.Failed = true;
        R.Code = E.ErrorCode();
        R.Message = E.what();
    }
    R.Finished = Inflater.IsFinished();
    return R;
}

// Writes the gzip data into the gzip stream in pieces of Piece bytes, then asks it whether the
// data ended at the end of a member.
inline Decoded GunzipPieces(const std::string& Data, size_t Piece) {
    Decoded R;
    TqnMemoryStream Destination;
    TqnGZipInflateStream Stream(Destination);
    try {
        for (size_t Position = 0; Position < Data.size(); Position += Piece) {
            size_t N = std::min(Piece, Data.size() - Position);
            if (Stream.Write(Data.data() + Position, static_cast<int32_t>(N)) !=
                static_cast<int32_t>(N))
                throw std::runtime_error("the gzip stream did not take every byte");
        }
    } catch (const EqnZLibError& E) {
        R.Failed = true;
        R.Code = E.ErrorCode();
        R.Message = E.what();
    }
    if (!R.Failed) {
        try {
            Stream.Finish();
        } catch (const EqnZLibError& E) {
            R.FinishCode = E.ErrorCode();
            R.FinishMessage = E.what();
        }
    }
    R.Output.assign(reinterpret_cast<const char*>(Destination.Memory()),
                    static_cast<size_t>(Destination.Size()));
    return R;
}

// Deflate bits, least significant first; Huffman codes go most significant bit first.
class BitWriter {
public:
    BitWriter& Bits(uint32_t Value, int Count) {
        for (int I = 0; I < Count; ++I) Bit((Value >> I) & 1);
        return *this;
    }
    BitWriter& Code(uint32_t Value, int Length) {
        for (int I = Length - 1; I >= 0; --I) Bit((Value >> I) & 1);
        return *this;
    }
    // A symbol of the fixed literal/length code.
    BitWriter& Fixed(int Symbol) {
        if (Symbol < 144) return Code(0x30 + Symbol, 8);
        if (Symbol < 256) return Code(0x190 + Symbol - 144, 9);
        if (Symbol < 280) return Code(Symbol - 256, 7);
        return Code(0xC0 + Symbol - 280, 8);
    }
    BitWriter& Align() {
        while (FCount != 0) Bit(0);
        return *this;
    }
    BitWriter& Byte(uint8_t Value) { return Bits(Value, 8); }
    std::string Data() const {
        std::string Out = FData;
        if (FCount != 0) Out.push_back(static_cast<char>(FPending));
        return Out;
    }

private:
    void Bit(uint32_t B) {
        FPending |= static_cast<uint8_t>(B << FCount);
        if (++FCount == 8) {
            FData.push_back(static_cast<char>(FPending));
            FPending = 0;
            FCount = 0;
        }
    }
    std::string FData;
    uint8_t FPending = 0;
    int FCount = 0;
};

inline std::string RandomBytes(size_t Size, uint32_t Seed) {
    std::mt19937 Random(Seed);
    std::string Out(Size, '\0');
    for (auto& C : Out) C = static_cast<char>(Random());
    return Out;
}

// A small gzip member around raw deflate data, with the header fields given by Flags.
inline std::string GZipMember(const std::string& Data, uint8_t Flags, int Level = 6) {
    std::string Out = {'\x1F', '\x8B', '\x08', static_cast<char>(Flags), 1, 2, 3, 4, 0, 3};
    if (Flags & 0x04)
        Out += std::string("\x05\x00"
                           "extra",
                           7);
    if (Flags & 0x08) Out += std::string("name.txt\0", 9);
    if (Flags & 0x10) Out += std::string("a comment\0", 10);
    if (Flags & 0x02) Out += std::string("\xAB\xCD", 2);
    Out += Compress(Data, RawDeflate, Level);
    uint32_t Crc = crc32(0, Bytes(Data), static_cast<uInt>(Data.size()));
    auto Size = static_cast<uint32_t>(Data.size());
    for (int I = 0; I < 4; ++I) Out.push_back(static_cast<char>(Crc >> (8 * I)));
    for (int I = 0; I < 4; ++I) Out.push_back(static_cast<char>(Size >> (8 * I)));
    return Out;
}

} // namespace qn::test
