#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qn {

// Whether FileDigest knows the algorithm: "sha-256", "sha-512", "sha-1", "md5" (any case).
bool KnowsDigest(const std::string& Algorithm);
// The digest, in lower-case hexadecimal, of Size bytes of the open file Handle from Pos (to the
// end when Size is negative). Raises EqnFileStreamError, with Name, when the file cannot be read
// or holds fewer bytes.
std::string FileDigest(int Handle, const std::string& Name, const std::string& Algorithm,
                       int64_t Pos = 0, int64_t Size = -1);

// The hashes of a resource's pieces as a publisher gives them: pieces of Length bytes, the
// last one shorter, each with its digest in hexadecimal.
struct TqnPieceHashes {
    std::string Algorithm;
    int64_t Length = 0;
    std::vector<std::string> Hashes;

    bool Empty() const { return Hashes.empty(); }
    // Whether they describe a resource of Size bytes: one hash per piece.
    bool Fit(int64_t Size) const;
};

// Verifies a download's pieces as their bytes are stored, and remembers which source served
// which bytes, so that a bad piece can be fetched again from another one.
class TqnPieceCheck {
public:
    // A new run over a resource of Size bytes: no piece verified yet. Hashes that do not fit the
    // size verify nothing (Active is false).
    void Begin(const TqnPieceHashes& Hashes, int64_t Size);
    bool Active() const { return FActive; }
    int64_t PieceCount() const { return static_cast<int64_t>(FHashes.Hashes.size()); }
    // The bytes of a piece: its first and its count.
    std::pair<int64_t, int64_t> PieceRange(int64_t Piece) const;

    // Bytes [Pos, Pos + Size) came from Source.
    void Served(int64_t Pos, int64_t Size, int Source);
    // The sources that served bytes of the piece in this run.
    std::set<int> ServedBy(int64_t Piece) const;

    // Verifies every piece not yet verified whose bytes all lie in Stored (first byte and count
    // of each stored run, in any order), reading them from Handle. Returns the pieces found bad
    // now; they stay bad (and are not read again) until Refetch.
    std::vector<int64_t> VerifyStored(int Handle, const std::string& Name,
                                      std::vector<std::pair<int64_t, int64_t>> Stored);
    // The pieces found bad and not fetched again yet.
    std::vector<int64_t> BadPieces() const;
    // The piece's bytes are fetched again: it is verified once they are stored.
    void Refetch(int64_t Piece);
    // The times a piece was found bad in this run.
    int Failures(int64_t Piece) const;

private:
    TqnPieceHashes FHashes;
    int64_t FSize = 0;
    bool FActive = false;
    enum : uint8_t { Unknown, Good, Bad };
    std::vector<uint8_t> FState;
    std::map<int64_t, int> FFailures;
    // Served runs by first byte: their end and their source; neighbours of one source merge.
    std::map<int64_t, std::pair<int64_t, int>> FServed;
};

} // namespace qn
