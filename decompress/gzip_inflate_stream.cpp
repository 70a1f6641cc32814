#include "decompress/gzip_inflate_stream.h"

#include "decompress/zlib_error.h"

#include <algorithm>

namespace qn {

namespace {

constexpr int32_t OutputBufferSize = 16384;
constexpr int32_t FixedHeaderSize = 10;
constexpr int32_t TrailerSize = 8;

constexpr uint8_t FlagHeaderCrc = 0x02;
constexpr uint8_t FlagExtra = 0x04;
constexpr uint8_t FlagName = 0x08;
constexpr uint8_t FlagComment = 0x10;

uint32_t ReadLittleEndian32(const uint8_t* Bytes) {
    return Bytes[0] | (uint32_t(Bytes[1]) << 8) | (uint32_t(Bytes[2]) << 16) |
           (uint32_t(Bytes[3]) << 24);
}

} // namespace

TqnGZipInflateStream::TqnGZipInflateStream(TqnStream& Destination)
    : FDestination(&Destination), FRawData(std::make_unique<TqnMemoryStream>()),
      FInflater(std::make_unique<TqnInflater>(true)), FDataCrc(std::make_unique<TqnCrc32>()),
      FOutput(OutputBufferSize) {
    ResetMember();
}

TqnGZipInflateStream::~TqnGZipInflateStream() = default;

void TqnGZipInflateStream::ResetMember() {
    FDataCrc->Reset();
    FDecodedSize = 0;
    FRawData->Clear();
    FInContent = false;
    FInTrailer = false;
    FHeaderStage = ghFixed;
    FHeaderFlags = 0;
    FHeaderSkip = 0;
}

int32_t TqnGZipInflateStream::Read(void*, int32_t) {
    return 0;
}

int64_t TqnGZipInflateStream::Seek(int64_t Offset, TqnSeekOrigin Origin) {
    int64_t Target = 0;
    if (Origin == soBeginning)
        Target = Offset;
    else if (Origin == soCurrent || Origin == soEnd)
        Target = Offset + FTotalWritten;
    if (Target != FTotalWritten) throw EqnZLibError(zeInvalidStreamOperation);
    return FTotalWritten;
}

void TqnGZipInflateStream::SetSize(int64_t NewSize) {
    if (NewSize != FTotalWritten) throw EqnZLibError(zeInvalidStreamOperation);
}

int32_t TqnGZipInflateStream::Write(const void* Buffer, int32_t Count) {
    if (FFailure) std::rethrow_exception(FFailure);
    if (Count < 0) throw EqnZLibError(zeArgumentOutOfRange);
    FTotalWritten += Count;
    const auto* Bytes = static_cast<const uint8_t*>(Buffer);
    int32_t Position = 0;
    try {
        while (!FIgnoreRest) {
            if (!FInContent) {
                Position += ReadHeader(Bytes + Position, Count - Position);
                if (!FInContent) break;
            }
            if (!FInTrailer) {
                Position += FeedInflater(Bytes + Position, Count - Position);
                if (!FInTrailer) break;
            }
            Position += ReadTrailer(Bytes + Position, Count - Position);
            if (FInTrailer || Position == Count) break;
        }
    } catch (...) {
        // The inflater may still reference this piece; nothing may use it again.
        FFailure = std::current_exception();
        throw;
    }
    return Count;
}

void TqnGZipInflateStream::Finish() const {
    if (FFailure) std::rethrow_exception(FFailure);
    // Between members the stream waits for the first byte of a header it has not seen yet.
    bool AtMemberEnd =
        FIgnoreRest || (!FInContent && FHeaderStage == ghFixed && FRawData->Size() == 0);
    if (FMembers == 0 || !AtMemberEnd) throw EqnZLibError(zeUnexpectedEnd);
}

void TqnGZipInflateStream::NextHeaderStage() {
    for (;;) {
        FHeaderStage = static_cast<TqnGZipHeaderStage>(FHeaderStage + 1);
        switch (FHeaderStage) {
        case ghExtraLength:
        case ghExtra:
            if (FHeaderFlags & FlagExtra) return;
            break;
        case ghName:
            if (FHeaderFlags & FlagName) return;
            break;
        case ghComment:
            if (FHeaderFlags & FlagComment) return;
            break;
        case ghHeaderCrc:
            if (FHeaderFlags & FlagHeaderCrc) {
                FHeaderSkip = 2;
                return;
            }
            break;
        default:
            FHeaderStage = ghDone;
            FRawData->Clear();
            FInContent = true;
            return;
        }
    }
}

int32_t TqnGZipInflateStream::ReadHeader(const uint8_t* Bytes, int32_t Count) {
    int32_t Used = 0;
    while (!FInContent && Used < Count) {
        switch (FHeaderStage) {
        case ghFixed:
        case ghExtraLength: {
            int32_t Wanted = (FHeaderStage == ghFixed ? FixedHeaderSize : FixedHeaderSize + 2) -
                             static_cast<int32_t>(FRawData->Size());
            int32_t Take = std::min(Wanted, Count - Used);
            FRawData->WriteBuffer(Bytes + Used, Take);
            Used += Take;
            const uint8_t* Raw = FRawData->Memory();
            // The first member is taken as it comes; after a complete member, bytes that do not
            // open another one are not gzip data and are ignored, as gzip itself does.
            if (FMembers > 0 && FHeaderStage == ghFixed &&
                (Raw[0] != 0x1F || (FRawData->Size() > 1 && Raw[1] != 0x8B))) {
                FIgnoreRest = true;
                return Count;
            }
            if (Take < Wanted) break;
            if (FHeaderStage == ghFixed) {
                FHeaderFlags = Raw[3];
            } else {
                FHeaderSkip = Raw[FixedHeaderSize] | (Raw[FixedHeaderSize + 1] << 8);
            }
            NextHeaderStage();
            break;
        }
        case ghExtra:
        case ghHeaderCrc: {
            int32_t Take = std::min(FHeaderSkip, Count - Used);
            Used += Take;
            FHeaderSkip -= Take;
            if (FHeaderSkip == 0) NextHeaderStage();
            break;
        }
        case ghName:
        case ghComment: {
            const uint8_t* End = Bytes + Count;
            const uint8_t* Zero = std::find(Bytes + Used, End, 0);
            if (Zero == End) return Count;
            Used = static_cast<int32_t>(Zero - Bytes) + 1;
            NextHeaderStage();
            break;
        }
        case ghDone:
            FInContent = true;
            break;
        }
    }
    // The header may end with the last byte of a field that has nothing after it.
    if (!FInContent && FHeaderStage == ghExtra && FHeaderSkip == 0) NextHeaderStage();
    return Used;
}

int32_t TqnGZipInflateStream::FeedInflater(const uint8_t* Bytes, int32_t Count) {
    if (Count > 0) FInflater->SupplyInput(Bytes, 0, Count);
    // Drained until it stops, the inflater has read the whole piece or finished. It stops short
    // of the end only with fewer than 16 bits buffered, and the next symbol consumes them all;
    // so when it finishes, the bytes it has not consumed all come from this piece, and no byte
    // of a piece needs to be held back for the next write.
    for (;;) {
        int32_t Decoded = FInflater->InflateTo(FOutput.data(), 0, OutputBufferSize);
        if (Decoded == 0) break;
        FDestination->WriteBuffer(FOutput.data(), Decoded);
        FDataCrc->Update(FOutput.data(), Decoded);
        FDecodedSize += static_cast<uint32_t>(Decoded);
    }
    if (FInflater->IsDictionaryNeeded()) throw EqnZLibError(zeNeedDictionary);
    if (!FInflater->IsFinished()) return Count;
    FInTrailer = true;
    return Count - std::min(FInflater->UnreadInput(), Count);
}

int32_t TqnGZipInflateStream::ReadTrailer(const uint8_t* Bytes, int32_t Count) {
    int32_t Take = std::min(TrailerSize - static_cast<int32_t>(FRawData->Size()), Count);
    FRawData->WriteBuffer(Bytes, Take);
    if (FRawData->Size() < TrailerSize) return Take;
    const uint8_t* Raw = FRawData->Memory();
    if (ReadLittleEndian32(Raw) != FDataCrc->Value()) throw EqnZLibError(zeInvalidCrc);
    if (ReadLittleEndian32(Raw + 4) != FDecodedSize) throw EqnZLibError(zeInvalidDataSize);
    ++FMembers;
    ResetMember();
    FInflater = std::make_unique<TqnInflater>(true);
    return Take;
}

} // namespace qn
