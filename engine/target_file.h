#pragma once

#include "engine/resume_file.h"
#include "platform/exception.h"
#include "platform/stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qn {

// A download's files in its folder, all owned here: the local file, its sibling "<file>~" the
// data goes to, the decoded sibling "<file>~~" of a gzip-coded body, the resume file
// "<file>.qnresume" and its temporaries. Each is opened relative to the folder's descriptor and
// never through a symbolic link; the sibling's lock is taken before any of them is touched, so a
// second writer, in this process or another, changes nothing of a running download.
class TqnResourceInfo;

class TqnTargetFile {
public:
    // The name is held in this process until the object goes (see IsHeld).
    explicit TqnTargetFile(const std::string& LocalFile);
    ~TqnTargetFile();
    TqnTargetFile(const TqnTargetFile&) = delete;
    TqnTargetFile& operator=(const TqnTargetFile&) = delete;

    // Whether a running download of this process holds the local file Name.
    static bool IsHeld(const std::string& Name);
    // Name, or the first of "name1.ext", "name2.ext"… that no file, sibling, link or running
    // download uses.
    static std::string FreeName(const std::string& Name);
    // The longest name the engine gives a local file, in bytes: the folder's limit less what its
    // own files add ("~~", ".qnresume" and a temporary's suffix).
    static constexpr size_t MaxNameLength = 255 - 24;
    // Name cut to Limit bytes, its extension kept (when it is short) and no character split;
    // empty when nothing of it would be left.
    static std::string ShortenedName(const std::string& Name, size_t Limit = MaxNameLength);

    // Whether the local file Name holds the whole of the resource the information describes: a
    // plain file of its size, or a file decoded from a coded body of that size and validators.
    static bool IsCompleteDownload(const std::string& Name, const TqnResourceInfo& Info);
    // Removes a resume file left beside a complete local file (a run that ended between the
    // rename and the removal): only one whose plan is of that resource's size.
    static void RemoveStaleResumeFile(const std::string& Name, const TqnResourceInfo& Info);

    const std::string& LocalFile() const { return FLocalFile; }
    std::string SiblingName() const { return FLocalFile + "~"; }

    // Creates the folder when missing, opens the sibling (creating it) and locks it. Raises
    // EqnFileStreamError when another download writes it, when it is a symbolic link or not a
    // regular file, or when it cannot be made.
    void Open();
    int64_t SiblingSize() const;
    // Empties the sibling: nothing of it is resumed.
    void TruncateSibling();
    // A descriptor of the open sibling for a stream to own; the lock stays with this object.
    int DuplicateSibling() const;
    // Raises EqnFileStreamError "No space left on device: FOLDER" when the folder's file system
    // cannot take Size more bytes than the sibling has already.
    void CheckFreeSpace(int64_t Size) const;
    // Removes the sibling (a download that can never be resumed leaves nothing behind).
    void RemoveSibling();

    // The resume file: read only when it is a regular file of a plausible size, without waiting
    // on a pipe; none when it is missing, too large or not a plan.
    std::optional<TqnResumePlan> ReadResumePlan() const;
    // Written whole through a temporary and renamed over, each step flushed; false on failure.
    bool WriteResumePlan(const std::string& Text) const;
    void RemoveResumeFile() const;
    // Removes the temporaries of the resume file that an interrupted write left: only files of
    // the engine's own name pattern that hold a resume plan. A plan is written only beside its
    // sibling, so the folder is looked through only when Open found a sibling there.
    void RemoveUnfinishedResumeFiles() const;
    // The checksum Crc carried on over Size bytes of the sibling from Pos; none when they
    // cannot be read.
    std::optional<uint32_t> SiblingChecksum(uint32_t Crc, int64_t Pos, int64_t Size) const;

    // Makes the decoded sibling "<file>~~" of a gzip-coded body anew and empty; the descriptor
    // returned is the caller's. Raises EqnFileStreamError when it cannot be made.
    int CreateDecodedSibling();
    // The decoded sibling is whole: it stands in for the sibling from now on.
    void UseDecodedSibling() { FDecoded = true; }
    // Removes the decoded sibling; the coded one stays.
    void RemoveDecodedSibling();
    // Keeps with the file what its resource was (the size of the body as sent and the
    // validators), so that a later run can tell a decoded file complete although its size is
    // not the resource's, and a check can tell whether the resource changed since.
    void KeepOrigin(const TqnResourceInfo& Info) const;
    // What KeepOrigin kept with a file; none when nothing was (or the file system keeps no user
    // attributes).
    struct TqnOrigin {
        int64_t Size = 0;
        std::string ETag;
        std::string LastModified;
    };
    static std::optional<TqnOrigin> KeptOrigin(const std::string& Name);
    // Whether ContentDigest knows the algorithm: "sha-256", "sha-512", "sha-1", "md5".
    static bool KnowsDigest(const std::string& Algorithm);
    // The digest in lower-case hexadecimal of the file that is to become the local file (the
    // decoded sibling, when there is one). Raises EqnFileStreamError when it cannot be read.
    std::string ContentDigest(const std::string& Algorithm) const;
    // Gives the file that is to become the local file the local date-time as its times.
    void SetDate(double LocalDateTime) const;
    // The finished sibling (decoded, when it was) becomes the local file, the resume file goes,
    // and the folder is flushed so that both changes survive a power cut before anyone is told.
    void Commit();

private:
    int OpenInFolder(const std::string& Leaf, int Flags, mode_t Mode = 0600) const;
    [[noreturn]] void Fail(const std::string& What, const std::string& Leaf, int Error) const;

    std::string FLocalFile;
    std::string FFolderName; // with its trailing delimiter
    std::string FLeaf;
    std::string FHeld; // the canonical name held in this process
    int FFolder = -1;
    int FSibling = -1;
    bool FSiblingFound = false; // the sibling was there before Open
    bool FDecoded = false;
};

// The whole of a regular file of at most Limit bytes in the folder (AT_FDCWD: a path), never
// through a link; none otherwise. A pipe or a device is never read, and opening one never waits.
std::optional<std::string> ReadSmallFile(int Folder, const std::string& Name, int64_t Limit);

} // namespace qn
