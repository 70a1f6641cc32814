#include "engine/piece_check.h"

#include "platform/exception.h"
#include "platform/strings.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace qn {

namespace {

const EVP_MD* DigestNamed(const std::string& Algorithm) {
    const std::string Name = LowerCaseAscii(Algorithm);
    if (Name == "sha-256") return EVP_sha256();
    if (Name == "sha-512") return EVP_sha512();
    if (Name == "sha-1") return EVP_sha1();
    if (Name == "md5") return EVP_md5();
    return nullptr;
}

[[noreturn]] void CannotRead(const std::string& Name, int Error) {
    throw EqnFileStreamError("Cannot read: " + Name + ": " + std::strerror(Error), Error);
}

} // namespace

bool KnowsDigest(const std::string& Algorithm) {
    return DigestNamed(Algorithm) != nullptr;
}

std::string FileDigest(int Handle, const std::string& Name, const std::string& Algorithm,
                       int64_t Pos, int64_t Size) {
    const EVP_MD* Kind = DigestNamed(Algorithm);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!Kind || !Context || EVP_DigestInit_ex(Context.get(), Kind, nullptr) != 1)
        throw EqnFileStreamError("Cannot compute the " + Algorithm + " digest of " + Name, EINVAL);
    std::vector<char> Buffer(1 << 20);
    int64_t Left = Size;
    while (Left != 0) {
        const size_t Want = Left < 0 ? Buffer.size()
                                     : static_cast<size_t>(std::min<int64_t>(Left, Buffer.size()));
        const ssize_t Count = ::pread(Handle, Buffer.data(), Want, Pos);
        if (Count < 0 && errno == EINTR) continue;
        if (Count < 0) CannotRead(Name, errno);
        if (Count == 0) {
            if (Left > 0) CannotRead(Name, EIO); // the file ends before the bytes asked for
            break;
        }
        if (EVP_DigestUpdate(Context.get(), Buffer.data(), static_cast<size_t>(Count)) != 1)
            throw EqnFileStreamError("Cannot compute the digest of " + Name, EINVAL);
        Pos += Count;
        if (Left > 0) Left -= Count;
    }
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int Length = 0;
    if (EVP_DigestFinal_ex(Context.get(), Digest, &Length) != 1)
        throw EqnFileStreamError("Cannot compute the digest of " + Name, EINVAL);
    static constexpr char Hex[] = "0123456789abcdef";
    std::string Text;
    for (unsigned int I = 0; I < Length; ++I) {
        Text += Hex[Digest[I] >> 4];
        Text += Hex[Digest[I] & 15];
    }
    return Text;
}

bool TqnPieceHashes::Fit(int64_t Size) const {
    if (Length <= 0 || Size <= 0 || Hashes.empty() || !KnowsDigest(Algorithm)) return false;
    return (Size - 1) / Length + 1 == static_cast<int64_t>(Hashes.size());
}

void TqnPieceCheck::Begin(const TqnPieceHashes& Hashes, int64_t Size) {
    FHashes = Hashes;
    FSize = Size;
    FActive = Hashes.Fit(Size);
    FState.assign(FActive ? Hashes.Hashes.size() : 0, Unknown);
    FFailures.clear();
    FServed.clear();
}

std::pair<int64_t, int64_t> TqnPieceCheck::PieceRange(int64_t Piece) const {
    const int64_t First = Piece * FHashes.Length;
    return {First, std::min(FHashes.Length, FSize - First)};
}

void TqnPieceCheck::Served(int64_t Pos, int64_t Size, int Source) {
    if (!FActive || Size <= 0) return;
    const int64_t End = Pos + Size;
    // What was served there before (a piece fetched again) is Source's now: a run that reaches
    // into the bytes is cut at Pos, and runs that begin among them go, their part past End kept.
    auto It = FServed.lower_bound(Pos);
    if (It != FServed.begin()) {
        auto Before = std::prev(It);
        const auto [OldEnd, OldSource] = Before->second;
        if (OldEnd > Pos) {
            Before->second.first = Pos;
            if (OldEnd > End) FServed.emplace(End, std::make_pair(OldEnd, OldSource));
        }
    }
    for (It = FServed.lower_bound(Pos); It != FServed.end() && It->first < End;) {
        const auto [OldEnd, OldSource] = It->second;
        It = FServed.erase(It);
        if (OldEnd > End) {
            FServed.emplace(End, std::make_pair(OldEnd, OldSource));
            break;
        }
    }
    auto Inserted = FServed.emplace(Pos, std::make_pair(End, Source)).first;
    if (Inserted != FServed.begin()) {
        auto Before = std::prev(Inserted);
        if (Before->second.first == Pos && Before->second.second == Source) {
            Before->second.first = End;
            FServed.erase(Inserted);
        }
    }
}

std::set<int> TqnPieceCheck::ServedBy(int64_t Piece) const {
    std::set<int> Sources;
    const auto [First, Count] = PieceRange(Piece);
    const int64_t End = First + Count;
    auto It = FServed.upper_bound(First);
    if (It != FServed.begin()) --It;
    for (; It != FServed.end() && It->first < End; ++It)
        if (It->second.first > First) Sources.insert(It->second.second);
    return Sources;
}

std::vector<int64_t> TqnPieceCheck::VerifyStored(int Handle, const std::string& Name,
                                                 std::vector<std::pair<int64_t, int64_t>> Stored) {
    std::vector<int64_t> FoundBad;
    if (!FActive) return FoundBad;
    std::sort(Stored.begin(), Stored.end());
    // Stored runs that touch make one: a piece may span two segments.
    std::vector<std::pair<int64_t, int64_t>> Runs; // first byte, end
    for (const auto& [Pos, Count] : Stored) {
        if (Count <= 0) continue;
        if (!Runs.empty() && Pos <= Runs.back().second)
            Runs.back().second = std::max(Runs.back().second, Pos + Count);
        else
            Runs.emplace_back(Pos, Pos + Count);
    }
    for (const auto& [RunFirst, RunEnd] : Runs) {
        for (int64_t Piece = (RunFirst + FHashes.Length - 1) / FHashes.Length;
             Piece < PieceCount(); ++Piece) {
            const auto [First, Count] = PieceRange(Piece);
            if (First + Count > RunEnd) break;
            uint8_t& State = FState[static_cast<size_t>(Piece)];
            if (State != Unknown) continue;
            const std::string Digest = FileDigest(Handle, Name, FHashes.Algorithm, First, Count);
            State = Digest == LowerCaseAscii(FHashes.Hashes[static_cast<size_t>(Piece)]) ? Good : Bad;
            if (State == Bad) {
                ++FFailures[Piece];
                FoundBad.push_back(Piece);
            }
        }
    }
    return FoundBad;
}

std::vector<int64_t> TqnPieceCheck::BadPieces() const {
    std::vector<int64_t> Pieces;
    for (size_t I = 0; I < FState.size(); ++I)
        if (FState[I] == Bad) Pieces.push_back(static_cast<int64_t>(I));
    return Pieces;
}

void TqnPieceCheck::Refetch(int64_t Piece) {
    FState.at(static_cast<size_t>(Piece)) = Unknown;
}

int TqnPieceCheck::Failures(int64_t Piece) const {
    const auto It = FFailures.find(Piece);
    return It == FFailures.end() ? 0 : It->second;
}

} // namespace qn
