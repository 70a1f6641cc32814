#include "decompress/zlib_error.h"

namespace qn {

std::string EqnZLibError::MessageOf(int32_t ErrorCode) {
    switch (ErrorCode) {
    case zeOldInputNotProcessed:
        return "Old input was not completely processed";
    case zeInvalidStreamOperation:
        return "Invalid Stream operation";
    case zeInvalidCrc:
        return "Uncompressing error - invalid crc";
    case zeInvalidDataSize:
        return "Uncompressing error - invalid data size";
    case zeNotByteAligned:
        return "Bit buffer is not byte aligned";
    case zeArgumentOutOfRange:
        return "Argument out of range";
    case zeInvalidHuffmanCode:
        return "Invalid Huffman code";
    case zeDistanceTooFarBack:
        return "Invalid distance too far back";
    case zeStaticTreeLength:
        return "Static tree length illegal";
    case zeWindowFull:
        return "Window is full";
    case zeInvalidOperation:
        return "Invalid operation";
    case zeHeaderChecksum:
        return "Header checksum illegal";
    case zeUnknownMethod:
        return "Compression Method unknown";
    case zeIllegalLengthCode:
        return "Illegal rep length code";
    case zeIllegalDistanceCode:
        return "Illegal rep dist code";
    case zeUnknownMode:
        return "Inflater unknown mode";
    case zeAdlerMismatch:
        return "Adler chksum doesn't match";
    case zeUnknownBlockType:
        return "Unknown block type ";
    case zeBrokenStoredBlock:
        return "Broken uncompressed block";
    case zeNeedDictionary:
        return "Need a dictionary";
    case zeUnexpectedEnd:
        return "Unexpected end of gzip data";
    default:
        return "Unknown error";
    }
}

EqnZLibError::EqnZLibError(int32_t ErrorCode) : Exception(MessageOf(ErrorCode), ErrorCode) {}

} // namespace qn
