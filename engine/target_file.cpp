/*
 * Manages the on-disk life of one download, from claiming its name to renaming the finished data
 * into place. The constructor claims the name in a process-wide set, and Open then gets the folder
 * descriptor, the sibling and an exclusive lock on it. The methods that remove or write beside the
 * sibling do so only while FSibling is set, which means the lock is held. FDecoded decides whether
 * KeepOrigin, ContentDigest, SetDate and Commit act on "~~" or on "~". KeepOrigin and
 * ContentDigest find the file by that name, so they have to run before Commit renames it away.
 */
#include "engine/target_file.h"

#include "engine/piece_check.h"
#include "inet/resource_info.h"
#include "platform/exception.h"
#include "platform/strings.h"
#include "util/crc32c.h"
#include "util/file_names.h"
#include "util/internet_date.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace qn {

namespace {

// The local files that running downloads of this process write to.
std::mutex HeldLock;
// Holds names as CanonicalTarget gives them. The constructor adds one, the destructor takes it
// out, and HeldLock guards every access.
std::set<std::string> Held;

// The absolute form of a local file name, so that two spellings of one file compare equal.
std::string CanonicalTarget(const std::string& Name) {
    // Only the folder is resolved, because the file itself often does not exist yet and realpath
    // fails on a missing path.
    const std::string Folder = ExtractFilePath(Name);
    char Resolved[PATH_MAX];
    if (!Folder.empty() && realpath(Folder.c_str(), Resolved))
        return EnsureTrailingBackslash(Resolved) + ExtractFileName(Name);
    // Without a folder part, or with a folder that cannot be resolved, the name is compared as
    // written.
    return Name;
}

const std::string ResumeSuffix = ".qnresume";
// "<file>.qnresume.tmp" and six random letters: a temporary of the resume file.
const std::string TemporaryMark = ".tmp";
// RemoveUnfinishedResumeFiles recognises temporaries by this exact length, so WriteResumePlan and
// that method must keep using the same value.
constexpr size_t TemporaryRandom = 6;

// The generator is per thread, so concurrent downloads need no lock here. Letters has 62
// characters and a closing NUL, so sizeof is 63 and the last index picked is 61.
std::string RandomLetters(size_t Count) {
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 Generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> Pick(0, sizeof(Letters) - 2);
    std::string Result;
    for (size_t I = 0; I < Count; ++I) Result += Letters[Pick(Generator)];
    return Result;
}

// A write may take only part of the text, so the loop goes on from where the last one stopped. An
// interrupted call is repeated; a count of zero is a failure, as it would otherwise loop forever.
bool WriteAll(int Handle, const std::string& Text) {
    for (size_t Done = 0; Done < Text.size();) {
        const ssize_t Count = ::write(Handle, Text.data() + Done, Text.size() - Done);
        if (Count < 0 && errno == EINTR) continue;
        if (Count <= 0) return false;
        Done += static_cast<size_t>(Count);
    }
    return true;
}

// A UTF-8 text cut to at most Limit bytes without splitting a character.
std::string CutUtf8(const std::string& Text, size_t Limit) {
    if (Text.size() <= Limit) return Text;
    // Text[End] is the first byte dropped. If it is a continuation byte, the cut lies inside a
    // character and moves back to its start: "aé" is 61 C3 A9, so with Limit 2 the byte A9 moves
    // End to 1 and "a" is left.
    size_t End = Limit;
    while (End > 0 && (static_cast<unsigned char>(Text[End]) & 0xC0) == 0x80) --End;
    return Text.substr(0, End);
}

// The attribute a decoded file carries: its coded origin, as JSON.
constexpr const char* OriginAttribute = "user.quillon.origin";

// The keys written here are the ones KeptOrigin reads back; changing one makes files already
// marked look as if they had no origin.
std::string OriginText(const TqnResourceInfo& Info) {
    return nlohmann::json{
        {"size", Info.Size()}, {"etag", Info.ETag()}, {"lastModified", Info.LastModifiedText()}}
        .dump();
}

// A symbolic link, a folder or a missing file gives -1, which equals no resource size since
// IsCompleteDownload turns away sizes of zero or less first.
int64_t PlainFileSize(const std::string& Name) {
    struct stat Info {};
    return ::lstat(Name.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) ? Info.st_size : -1;
}

} // namespace

std::optional<std::string> ReadSmallFile(int Folder, const std::string& Leaf, int64_t Limit) {
    const int Handle =
        ::openat(Folder, Leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (Handle < 0) return std::nullopt;
    struct stat Info {};
    std::optional<std::string> Text;
    // The type and size are taken from the open descriptor, not from the name, so they describe
    // the very file that is read even if the name is replaced meanwhile.
    if (::fstat(Handle, &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_size <= Limit) {
        std::string Bytes(static_cast<size_t>(Info.st_size), '\0');
        size_t Done = 0;
        while (Done < Bytes.size()) {
            const ssize_t Count = ::read(Handle, Bytes.data() + Done, Bytes.size() - Done);
            if (Count < 0 && errno == EINTR) continue;
            if (Count <= 0) break;
            Done += static_cast<size_t>(Count);
        }
        // The file may have shrunk since fstat; the unread rest of the buffer is dropped so that
        // no zero bytes pass for content.
        Bytes.resize(Done);
        Text = std::move(Bytes);
    }
    ::close(Handle);
    return Text;
}

TqnTargetFile::TqnTargetFile(const std::string& LocalFile)
    : FLocalFile(LocalFile), FFolderName(ExtractFilePath(LocalFile)),
      FLeaf(ExtractFileName(LocalFile)) {
    // An empty FHeld afterwards means the claim failed. The constructor does not throw for it:
    // Open reports it as EBUSY, and the destructor leaves the other object's entry alone.
    FHeld = CanonicalTarget(LocalFile);
    std::lock_guard<std::mutex> Guard(HeldLock);
    if (!Held.insert(FHeld).second) FHeld.clear(); // another object of this process holds it
}

TqnTargetFile::~TqnTargetFile() {
    if (FSibling >= 0) ::close(FSibling);
    if (FFolder >= 0) ::close(FFolder);
    if (FHeld.empty()) return;
    std::lock_guard<std::mutex> Guard(HeldLock);
    Held.erase(FHeld);
}

// Takes HeldLock, which is not recursive, so it must not be called with that lock held.
bool TqnTargetFile::IsHeld(const std::string& Name) {
    std::lock_guard<std::mutex> Guard(HeldLock);
    return Held.count(CanonicalTarget(Name)) > 0;
}

std::string TqnTargetFile::FreeName(const std::string& Name) {
    const std::string Folder = ExtractFilePath(Name);
    const std::string File = ExtractFileName(Name);
    // The counter goes before the last dot: "a.tar.gz" becomes "a.tar1.gz". A name without a dot,
    // or with only a leading one, gets it at the end: ".profile" becomes ".profile1".
    size_t Dot = File.rfind('.');
    if (Dot == std::string::npos || Dot == 0) Dot = File.size();
    std::string Candidate = Name;
    for (int Counter = 1; FileExists(Candidate) || FileExists(Candidate + "~") || IsHeld(Candidate);
         ++Counter)
        Candidate = Folder + File.substr(0, Dot) + std::to_string(Counter) + File.substr(Dot);
    return Candidate;
}

std::string TqnTargetFile::ShortenedName(const std::string& Name, size_t Limit) {
    if (Name.size() <= Limit) return Name;
    const size_t Dot = Name.rfind('.');
    // An extension of a sensible length is what tells a desktop what the file is: it stays.
    std::string Extension;
    // The 16 bytes include the dot. With Limit 10, "longreport.pdf" keeps ".pdf", its stem is cut
    // to 6 bytes, and "longre.pdf" results. A longer ending counts as part of the stem and is cut
    // with it.
    if (Dot != std::string::npos && Dot > 0 && Name.size() - Dot <= 16)
        Extension = Name.substr(Dot);
    const std::string Stem = Extension.empty() ? Name : Name.substr(0, Dot);
    // This also keeps the unsigned subtraction below from wrapping round.
    if (Extension.size() >= Limit) return "";
    const std::string Cut = CutUtf8(Stem, Limit - Extension.size());
    return Cut.empty() ? "" : Cut + Extension;
}

[[noreturn]] void TqnTargetFile::Fail(const std::string& What, const std::string& Leaf,
                                      int Error) const {
    // An exhausted quota is reported as a full disk, so callers have one code to test for both.
    if (Error == EDQUOT) Error = ENOSPC;
    throw EqnFileStreamError(What + ": " + FFolderName + Leaf + ": " + std::strerror(Error), Error);
}

// Going through the folder's descriptor keeps all files in the same folder even if its path is
// renamed or replaced during the download. O_NOFOLLOW makes a link at the leaf fail with ELOOP.
int TqnTargetFile::OpenInFolder(const std::string& Leaf, int Flags, mode_t Mode) const {
    return ::openat(FFolder, Leaf.c_str(), Flags | O_NOFOLLOW | O_CLOEXEC, Mode);
}

void TqnTargetFile::Open() {
    if (FSibling >= 0) return;
    if (FHeld.empty())
        Fail("Cannot write", FLeaf + "~", EBUSY); // another download of this process has it
    // The folder stays open when a later step fails, so another call of Open goes on with the same
    // one.
    if (FFolder < 0) {
        CreateFileDirectories(FLocalFile);
        const std::string Folder = FFolderName.empty() ? "." : FFolderName;
        FFolder = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (FFolder < 0) Fail("Cannot open the folder", "", errno);
    }
    struct stat Before {};
    // Must be asked before the open below, which creates the sibling and so would make it always
    // found. RemoveUnfinishedResumeFiles depends on the answer.
    FSiblingFound = ::fstatat(FFolder, (FLeaf + "~").c_str(), &Before, AT_SYMLINK_NOFOLLOW) == 0;
    // Never truncated on opening: until the lock is held the file may be another download's.
    const int Handle = OpenInFolder(FLeaf + "~", O_RDWR | O_CREAT | O_NONBLOCK, 0666);
    if (Handle < 0) {
        const int Error = errno;
        if (Error == ELOOP)
            throw EqnFileStreamError(
                "Refusing to write through the symbolic link " + FFolderName + FLeaf + "~", Error);
        Fail("Cannot create file", FLeaf + "~", Error);
    }
    struct stat Info {};
    int Error = 0;
    if (::fstat(Handle, &Info) != 0)
        Error = errno;
    else if (!S_ISREG(Info.st_mode))
        Error = EINVAL;
    else if (::flock(Handle, LOCK_EX | LOCK_NB) != 0)
        Error = errno == EWOULDBLOCK ? EBUSY : errno;
    // Fail throws, so the descriptor has to be closed first.
    if (Error) {
        ::close(Handle);
        if (Error == EINVAL) Fail("Not a regular file", FLeaf + "~", Error);
        if (Error == EBUSY) Fail("Another download writes", FLeaf + "~", Error);
        Fail("Cannot lock", FLeaf + "~", Error);
    }
    // Reads and writes wait for the disk again: O_NONBLOCK only kept the open from waiting.
    ::fcntl(Handle, F_SETFL, ::fcntl(Handle, F_GETFL) & ~O_NONBLOCK);
    // Set only now that the file is checked and locked; the other methods take a set FSibling as
    // proof of the lock.
    FSibling = Handle;
}

int64_t TqnTargetFile::SiblingSize() const {
    struct stat Info {};
    return FSibling >= 0 && ::fstat(FSibling, &Info) == 0 ? Info.st_size : -1;
}

void TqnTargetFile::TruncateSibling() {
    if (::ftruncate(FSibling, 0) != 0) Fail("Cannot empty", FLeaf + "~", errno);
}

// The copy shares the open file description, and with it the file position and the lock. Closing
// the copy does not release the lock while FSibling is open.
int TqnTargetFile::DuplicateSibling() const {
    const int Handle = ::fcntl(FSibling, F_DUPFD_CLOEXEC, 0);
    if (Handle < 0) Fail("Cannot open", FLeaf + "~", errno);
    return Handle;
}

void TqnTargetFile::CheckFreeSpace(int64_t Size) const {
    struct statvfs Info {};
    struct stat Sibling {};
    // An unknown size or a failed query skips the check; a disk that is really full then shows
    // when writing.
    if (Size <= 0 || ::fstatvfs(FFolder, &Info) != 0 || ::fstat(FSibling, &Sibling) != 0) return;
    // st_blocks counts allocated units of 512 bytes, so holes in the sibling are not taken as
    // space it has. With Size 10,000,000 and 8192 blocks, 4,194,304 bytes are there and 5,805,696
    // must be free.
    const int64_t Have = static_cast<int64_t>(Sibling.st_blocks) * 512;
    const auto Free = static_cast<int64_t>(Info.f_bavail) * static_cast<int64_t>(Info.f_frsize);
    if (Size - Have > Free)
        throw EqnFileStreamError(
            Format("No space left on device: %s (%lld bytes needed, %lld free)",
                   FFolderName.c_str(), static_cast<long long>(Size - Have),
                   static_cast<long long>(Free)),
            ENOSPC);
}

void TqnTargetFile::RemoveSibling() {
    if (FSibling >= 0) ::unlinkat(FFolder, (FLeaf + "~").c_str(), 0);
}

std::optional<TqnResumePlan> TqnTargetFile::ReadResumePlan() const {
    const std::optional<std::string> Text =
        ReadSmallFile(FFolder, FLeaf + ResumeSuffix, MaxResumeFileSize);
    return Text ? TqnResumePlan::FromText(*Text) : std::nullopt;
}

bool TqnTargetFile::WriteResumePlan(const std::string& Text) const {
    if (FSibling < 0) return false;
    const std::string Final = FLeaf + ResumeSuffix;
    std::string Temporary;
    int Handle = -1;
    // O_EXCL refuses a name that exists, so no other file is overwritten. Only such a clash is
    // tried again with new letters; other errors end the attempt.
    for (int Try = 0; Try < 16 && Handle < 0; ++Try) {
        Temporary = Final + TemporaryMark + RandomLetters(TemporaryRandom);
        Handle = OpenInFolder(Temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (Handle < 0 && errno != EEXIST) return false;
    }
    if (Handle < 0) return false;
    // The data is flushed before the rename, or a power cut could leave the final name on an
    // incomplete plan. Until the rename succeeds, an earlier resume file stays untouched.
    const bool Written = WriteAll(Handle, Text) && ::fsync(Handle) == 0;
    ::close(Handle);
    if (!Written || ::renameat(FFolder, Temporary.c_str(), FFolder, Final.c_str()) != 0) {
        ::unlinkat(FFolder, Temporary.c_str(), 0);
        return false;
    }
    // False here means only that the rename may not survive a power cut; the new plan is already
    // in place.
    return ::fsync(FFolder) == 0;
}

void TqnTargetFile::RemoveResumeFile() const {
    if (FSibling >= 0) ::unlinkat(FFolder, (FLeaf + ResumeSuffix).c_str(), 0);
}

void TqnTargetFile::RemoveUnfinishedResumeFiles() const {
    if (FSibling < 0 || !FSiblingFound) return; // only under the lock, only after an earlier run
    const std::string Prefix = FLeaf + ResumeSuffix + TemporaryMark;
    // closedir closes the descriptor given to fdopendir, so the listing gets one of its own and
    // FFolder stays open.
    const int Listing = ::openat(FFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Listing < 0) return;
    DIR* Folder = ::fdopendir(Listing);
    if (!Folder) {
        ::close(Listing);
        return;
    }
    std::vector<std::string> Found;
    while (const dirent* Entry = ::readdir(Folder)) {
        const std::string Leaf = Entry->d_name;
        // For "a.zip" the prefix "a.zip.qnresume.tmp" has 18 bytes, so only names of exactly 24
        // bytes that begin with it are looked at.
        if (Leaf.size() == Prefix.size() + TemporaryRandom &&
            Leaf.compare(0, Prefix.size(), Prefix) == 0)
            Found.push_back(Leaf);
    }
    ::closedir(Folder);
    // Only a regular file that holds a plan is a temporary of ours.
    for (const std::string& Leaf : Found)
        if (const auto Text = ReadSmallFile(FFolder, Leaf, MaxResumeFileSize);
            Text && TqnResumePlan::FromText(*Text))
            ::unlinkat(FFolder, Leaf.c_str(), 0);
}

std::optional<uint32_t> TqnTargetFile::SiblingChecksum(uint32_t Crc, int64_t Pos,
                                                       int64_t Size) const {
    // Reads in pieces of at most 1 MiB: 2.5 MiB takes two full pieces and a half one. A Size of
    // zero or less reads nothing and gives Crc back.
    std::vector<char> Buffer(static_cast<size_t>(std::clamp<int64_t>(Size, 0, 1 << 20)));
    uint32_t Value = Crc;
    for (int64_t Done = 0; Done < Size;) {
        const auto Want = static_cast<size_t>(std::min<int64_t>(Size - Done, Buffer.size()));
        // pread leaves the file position alone, which the descriptors from DuplicateSibling share.
        const ssize_t Count = ::pread(FSibling, Buffer.data(), Want, Pos + Done);
        if (Count < 0 && errno == EINTR) continue;
        // The end of the file before Size bytes counts as failure, so a sibling that is too short
        // never yields a checksum.
        if (Count <= 0) return std::nullopt;
        Value = Crc32c(Value, Buffer.data(), static_cast<size_t>(Count));
        Done += Count;
    }
    return Value;
}

int TqnTargetFile::CreateDecodedSibling() {
    const std::string Leaf = FLeaf + "~~";
    // A decoded sibling left by an earlier run is ours too: the sibling's lock covers it.
    ::unlinkat(FFolder, Leaf.c_str(), 0);
    // The new file is not whole yet, so Commit and the others stay with the coded sibling until
    // UseDecodedSibling is called.
    FDecoded = false;
    const int Handle = OpenInFolder(Leaf, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (Handle < 0) Fail("Cannot create file", Leaf, errno);
    return Handle;
}

void TqnTargetFile::RemoveDecodedSibling() {
    FDecoded = false;
    if (FSibling >= 0) ::unlinkat(FFolder, (FLeaf + "~~").c_str(), 0);
}

bool TqnTargetFile::IsCompleteDownload(const std::string& Name, const TqnResourceInfo& Info) {
    // Without a known, positive size there is nothing to compare, so the file counts as
    // incomplete.
    if (Info.Size() <= 0) return false;
    if (!Info.Compressed()) return PlainFileSize(Name) == Info.Size();
    const std::optional<TqnOrigin> Origin = KeptOrigin(Name);
    // A validator the server no longer sends tells nothing; one that differs, a new resource.
    return Origin && Origin->Size == Info.Size() &&
           (Info.ETag().empty() || Origin->ETag == Info.ETag()) &&
           (Info.LastModifiedText().empty() || Origin->LastModified == Info.LastModifiedText());
}

void TqnTargetFile::RemoveStaleResumeFile(const std::string& Name, const TqnResourceInfo& Info) {
    const std::string Resume = Name + ResumeSuffix;
    const std::optional<std::string> Text = ReadSmallFile(AT_FDCWD, Resume, MaxResumeFileSize);
    const std::optional<TqnResumePlan> Plan = Text ? TqnResumePlan::FromText(*Text) : std::nullopt;
    if (Plan && Plan->Size == Info.Size() && IsCompleteDownload(Name, Info))
        ::unlink(Resume.c_str());
}

std::optional<TqnTargetFile::TqnOrigin> TqnTargetFile::KeptOrigin(const std::string& Name) {
    char Kept[1024];
    // Reads the attribute of a link itself, not of its target. A value over 1024 bytes makes the
    // call fail and counts as no origin, as do malformed JSON and a missing or mistyped key.
    const ssize_t Length = ::lgetxattr(Name.c_str(), OriginAttribute, Kept, sizeof Kept);
    if (Length <= 0) return std::nullopt;
    try {
        const auto Origin = nlohmann::json::parse(std::string(Kept, static_cast<size_t>(Length)));
        return TqnOrigin{Origin.at("size").get<int64_t>(), Origin.at("etag").get<std::string>(),
                         Origin.at("lastModified").get<std::string>()};
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The attribute belongs to the file, not its name, so it goes along when Commit renames the file.
void TqnTargetFile::KeepOrigin(const TqnResourceInfo& Info) const {
    const int Handle = OpenInFolder(FLeaf + (FDecoded ? "~~" : "~"), O_WRONLY);
    if (Handle < 0) return;
    const std::string Text = OriginText(Info);
    // A file system without user attributes keeps nothing: the file is then fetched again.
    ::fsetxattr(Handle, OriginAttribute, Text.data(), Text.size(), 0);
    ::close(Handle);
}

bool TqnTargetFile::KnowsDigest(const std::string& Algorithm) {
    // The qualifier is needed: a plain KnowsDigest would find this member and call itself without
    // end.
    return qn::KnowsDigest(Algorithm);
}

std::string TqnTargetFile::ContentDigest(const std::string& Algorithm) const {
    const std::string Leaf = FLeaf + (FDecoded ? "~~" : "~");
    const int Handle = OpenInFolder(Leaf, O_RDONLY);
    if (Handle < 0) Fail("Cannot read", Leaf, errno);
    // The descriptor is this method's own, so it is closed both on return and when FileDigest
    // throws.
    try {
        std::string Digest = FileDigest(Handle, FFolderName + Leaf, Algorithm);
        ::close(Handle);
        return Digest;
    } catch (...) {
        ::close(Handle);
        throw;
    }
}

// Belongs after the last write to the file, as a later one would move the modification time on.
void TqnTargetFile::SetDate(double LocalDateTime) const {
    const int Handle = FDecoded ? OpenInFolder(FLeaf + "~~", O_WRONLY) : FSibling;
    if (Handle < 0) return;
    SetHandleDateTime(Handle, LocalDateTime);
    if (Handle != FSibling) ::close(Handle);
}

void TqnTargetFile::Commit() {
    const std::string From = FLeaf + (FDecoded ? "~~" : "~");
    // The rename replaces an existing local file in one step, so the name shows either the old
    // file or the finished one. The resume file goes only afterwards: a run that ends in between
    // leaves a stale one, which RemoveStaleResumeFile handles.
    if (::renameat(FFolder, From.c_str(), FFolder, FLeaf.c_str()) != 0)
        Fail("Cannot replace", FLeaf, errno);
    if (FDecoded) ::unlinkat(FFolder, (FLeaf + "~").c_str(), 0);
    RemoveResumeFile();
    // An error raised here comes after the local file has already been replaced.
    if (::fsync(FFolder) != 0) Fail("Cannot flush the folder of", FLeaf, errno);
}

} // namespace qn
