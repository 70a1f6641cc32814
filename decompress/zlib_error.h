#pragma once

#include "platform/exception.h"

#include <cstdint>
#include <string>

namespace qn {

// Codes of the decompression failures.
enum TqnZLibErrorCode : int32_t {
    zeOldInputNotProcessed = -101,
    zeInvalidStreamOperation = -102,
    zeInvalidCrc = -103,
    zeInvalidDataSize = -104,
    zeNotByteAligned = -105,
    zeArgumentOutOfRange = -106,
    // A set of code lengths that overfills the code space, or input that uses a code the set
    // leaves unassigned.
    zeInvalidHuffmanCode = -107,
    // A match that reaches back before the first byte of output.
    zeDistanceTooFarBack = -108,
    zeUnknownError = -110,
    zeStaticTreeLength = -111,
    zeWindowFull = -112,
    zeInvalidOperation = -113,
    zeHeaderChecksum = -114,
    zeUnknownMethod = -115,
    zeIllegalLengthCode = -116,
    zeIllegalDistanceCode = -117,
    zeUnknownMode = -118,
    zeAdlerMismatch = -119,
    zeUnknownBlockType = -120,
    zeBrokenStoredBlock = -121,
    zeNeedDictionary = -122,
    // The gzip data ended anywhere but right after a complete member whose trailer matched:
    // an empty input, or one cut in a header, the compressed data or a trailer.
    zeUnexpectedEnd = -123,
};

// Every failure of the inflater and of the gzip stream: the code and its fixed text.
class EqnZLibError : public Exception {
public:
    explicit EqnZLibError(int32_t ErrorCode);

    int32_t ErrorCode() const { return Code(); }

    // The text that goes with a code; an unknown code gets the text of zeUnknownError.
    static std::string MessageOf(int32_t ErrorCode);
};

} // namespace qn
