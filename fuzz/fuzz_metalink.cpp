// Any bytes read as a Metalink are either refused with EqnMetalinkError or give files that hold
// what the reader promises: a name, sources of the schemes qnget fetches in order of priority,
// hashes of the right length, and pieces that fit the size; names that stay in their folder.
#include "engine/metalink.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Require(bool Condition) {
    if (!Condition) std::abort();
}

size_t HexLength(const std::string& Algorithm) {
    if (Algorithm == "md5") return 32;
    if (Algorithm == "sha-1") return 40;
    if (Algorithm == "sha-256") return 64;
    if (Algorithm == "sha-512") return 128;
    return 0;
}

bool IsLowerHex(const std::string& Text) {
    for (char C : Text)
        if (!((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'))) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    (void)qn::IsMetalinkContentType(Text);
    const std::string Name = qn::MetalinkFileName(Text);
    Require(Name.find('/') == std::string::npos && (Name.empty() || Name[0] != '.'));

    std::vector<qn::TqnMetalinkFile> Files;
    try {
        Files = qn::ReadMetalink(Text);
    } catch (const qn::EqnMetalinkError&) {
        return 0;
    }
    Require(!Files.empty() && Files.size() <= qn::MaxMetalinkFiles);
    for (const qn::TqnMetalinkFile& File : Files) {
        Require(!File.Name.empty());
        Require(!File.Sources.empty() && File.Sources.size() <= qn::MaxMetalinkSources);
        for (size_t I = 0; I < File.Sources.size(); ++I) {
            const std::string& Url = File.Sources[I].Url;
            Require(Url.find("://") != std::string::npos);
            Require(File.Sources[I].Priority >= 1);
            if (I > 0) Require(File.Sources[I - 1].Priority <= File.Sources[I].Priority);
        }
        Require(File.HashAlgorithm.empty() == File.Hash.empty());
        if (!File.HashAlgorithm.empty())
            Require(File.Hash.size() == HexLength(File.HashAlgorithm) && IsLowerHex(File.Hash));
        if (File.PieceAlgorithm.empty()) {
            Require(File.Pieces.empty());
            continue;
        }
        Require(File.PieceLength > 0 && !File.Pieces.empty());
        if (File.Size >= 0)
            Require(static_cast<int64_t>(File.Pieces.size()) ==
                    (File.Size + File.PieceLength - 1) / File.PieceLength);
        for (const std::string& Piece : File.Pieces)
            Require(Piece.size() == HexLength(File.PieceAlgorithm) && IsLowerHex(Piece));
        const std::string Plain = qn::MetalinkFileName(File.Name);
        Require(Plain.find('/') == std::string::npos && (Plain.empty() || Plain[0] != '.'));
    }
    return 0;
}
