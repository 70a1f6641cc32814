#pragma once

// Metalink documents: Metalink 4 (application/metalink4+xml, namespace
// urn:ietf:params:xml:ns:metalink) and the older Metalink 3.0 (namespace
// http://www.metalinker.org/) that many mirror networks still serve. Each file of a document
// comes with its sources, size and hashes, ready to become a download item.
//
// The XML is read with expat, a streaming parser that loads no DTD and no external entity; a
// document that declares a DOCTYPE or entities is refused outright, so no entity can expand.

#include "platform/exception.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qn {

// A document that cannot be used: not XML, not a Metalink, or a file in it that cannot be
// downloaded as described (no name, no source, a malformed hash, pieces that do not fit).
class EqnMetalinkError : public Exception {
public:
    using Exception::Exception;
};

struct TqnMetalinkSource {
    std::string Url;
    // Lower is better, 1 the best. Metalink 4's priority as given; Metalink 3.0's preference
    // (100 best, 0 worst) as 101 - preference; 999999 when the document gives none.
    int Priority = 999999;
    std::string Location; // ISO 3166 country code, lower case; empty when not given
};

struct TqnMetalinkFile {
    std::string Name;  // as the document gives it (see MetalinkFileName)
    int64_t Size = -1; // -1 when not given
    // http, https and ftp sources only, the best first (stable among equals).
    std::vector<TqnMetalinkSource> Sources;
    // The strongest whole-file hash the document gives, as TqnDownLoadItem::SetExpectedDigest
    // takes it ("sha-512", "sha-256", "sha-1" or "md5", lower-case hex); empty when none.
    std::string HashAlgorithm, Hash;
    // The hashes of consecutive pieces of PieceLength bytes (the last one may be shorter), with
    // the strongest algorithm the document gives them in; empty when none.
    std::string PieceAlgorithm;
    int64_t PieceLength = 0;
    std::vector<std::string> Pieces;
};

// Limits of a document: a Metalink is a small description, never a bulk transfer.
inline constexpr size_t MaxMetalinkSize = 16 << 20;
inline constexpr size_t MaxMetalinkFiles = 10000;
inline constexpr size_t MaxMetalinkSources = 1000;   // per file
inline constexpr size_t MaxMetalinkPieces = 1 << 20; // per file

// The files of a Metalink 4 or 3.0 document, in document order. Raises EqnMetalinkError with
// what is wrong.
std::vector<TqnMetalinkFile> ReadMetalink(const std::string& Document);

// application/metalink4+xml or application/metalink+xml (parameters and case aside).
bool IsMetalinkContentType(const std::string& ContentType);

// A name from a Metalink that can stand in a folder: its last path component, without leading
// dots, control or invisible characters (the rules for names a server gives); empty when none
// is left ("..", "dir/").
std::string MetalinkFileName(const std::string& Name);

} // namespace qn
