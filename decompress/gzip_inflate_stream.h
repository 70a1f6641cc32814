#pragma once

#include "decompress/checksum.h"
#include "decompress/inflater.h"
#include "platform/stream.h"

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace qn {

// A write-only stream that decodes the gzip data written into it and writes the decoded bytes
// to a destination stream. Writes may cut the header, the compressed data and the trailer
// anywhere. Every member of a multi-member file is decoded; bytes after a member that do not
// begin another member are ignored. Position and size are the number of bytes written.
//
// Writes alone never tell a complete file from one that stops short: data cut anywhere is
// decoded as far as it goes without a failure. Call Finish after the last write to learn which.
class TqnGZipInflateStream : public TqnStream {
public:
    // The destination is referenced, not owned, and stays open.
    explicit TqnGZipInflateStream(TqnStream& Destination);
    ~TqnGZipInflateStream() override;

    // Reads nothing.
    int32_t Read(void* Buffer, int32_t Count) override;
    // Takes every byte. A failure raises EqnZLibError (or the destination's error); later writes
    // raise the same failure again.
    int32_t Write(const void* Buffer, int32_t Count) override;
    // Only the current end is a valid target (zeInvalidStreamOperation otherwise).
    int64_t Seek(int64_t Offset, TqnSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;

    // Checks that what was written so far ends right after a complete member whose CRC-32 and
    // size matched (bytes after it that open no member are ignored, as by Write). Raises
    // EqnZLibError zeUnexpectedEnd when it does not: nothing written, or the input stopped in
    // a header, in the compressed data or in a trailer. After a failed write it raises that
    // failure again. Changes nothing, so more writes may follow.
    void Finish() const;

private:
    enum TqnGZipHeaderStage : uint8_t {
        ghFixed,       // identification, method, flags, time, extra flags, system
        ghExtraLength, // the two length bytes of the extra field
        ghExtra,       // the extra field itself
        ghName,        // the zero-terminated file name
        ghComment,     // the zero-terminated comment
        ghHeaderCrc,   // the two bytes of the header CRC
        ghDone,
    };

    void ResetMember();
    // Each takes what it needs from the front of the bytes and returns how many it took.
    int32_t ReadHeader(const uint8_t* Bytes, int32_t Count);
    int32_t FeedInflater(const uint8_t* Bytes, int32_t Count);
    int32_t ReadTrailer(const uint8_t* Bytes, int32_t Count);
    // Moves to the next header field the flags announce.
    void NextHeaderStage();

    TqnStream* FDestination;
    // The fixed part of the header, and later the trailer, until they are complete.
    std::unique_ptr<TqnMemoryStream> FRawData;
    std::unique_ptr<TqnInflater> FInflater;
    std::unique_ptr<TqnCrc32> FDataCrc;
    int64_t FTotalWritten = 0;
    // Modulo 2^32, as the trailer stores it.
    uint32_t FDecodedSize = 0;
    bool FInContent = false;
    bool FInTrailer = false;
    TqnGZipHeaderStage FHeaderStage = ghFixed;
    uint8_t FHeaderFlags = 0;
    int32_t FHeaderSkip = 0;
    int32_t FMembers = 0;
    bool FIgnoreRest = false;
    std::vector<uint8_t> FOutput;
    std::exception_ptr FFailure;
};

} // namespace qn
