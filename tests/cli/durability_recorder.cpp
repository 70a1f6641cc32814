// Preloaded into qnget by the durability test: records, in the order they happen, each flush of a
// file or folder, each rename, and each line qnget writes to its standard output or error, into
// the file that QN_DURABILITY_LOG names. Files are named by their paths.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Appends one line to the log, or does nothing when the variable is unset or the log can't be
// opened. It uses raw system calls because write() here would come back to the replacement below.
void Record(const char* What, const char* A, const char* B) {
    const char* Log = getenv("QN_DURABILITY_LOG");
    if (!Log) return;
    char Line[3 * PATH_MAX];
    // Without B the line still ends in a space after A; the durability test searches for "fsync
    // <folder> " with that space, so a longer path doesn't match.
    const int Length = snprintf(Line, sizeof Line, "%s %s %s\n", What, A, B ? B : "");
    const int Fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, Log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (Fd < 0) return;
    syscall(SYS_write, Fd, Line, Length > 0 && Length < static_cast<int>(sizeof Line) ? static_cast<size_t>(Length) : sizeof Line - 1);
    syscall(SYS_close, Fd);
}

// readlink adds no terminator, so one byte is kept back for it; a failed lookup gives an empty
// path.
void PathOf(int Fd, char* Path, size_t Size = PATH_MAX) {
    char Link[64];
    snprintf(Link, sizeof Link, "/proc/self/fd/%d", Fd);
    const ssize_t Length = readlink(Link, Path, Size - 1);
    Path[Length > 0 ? Length : 0] = '\0';
}

// With Folder open on /tmp/d, "a~" becomes "/tmp/d/a~"; absolute names and names relative to the
// working directory stay as given.
void PathAt(int Folder, const char* Name, char* Path) {
    if (Name[0] == '/' || Folder == AT_FDCWD) {
        snprintf(Path, PATH_MAX, "%s", Name);
        return;
    }
    char Base[PATH_MAX / 2];
    PathOf(Folder, Base, sizeof Base);
    snprintf(Path, PATH_MAX, "%s/%s", Base, Name);
}

} // namespace

extern "C" {

int fsync(int Fd) {
    char Path[PATH_MAX];
    const int Result = static_cast<int>(syscall(SYS_fsync, Fd));
    PathOf(Fd, Path);
    // Recorded after the system call returns, so later log lines come from after the flush.
    Record("fsync", Path, nullptr);
    return Result;
}

int fdatasync(int Fd) {
    char Path[PATH_MAX];
    const int Result = static_cast<int>(syscall(SYS_fdatasync, Fd));
    PathOf(Fd, Path);
    Record("fdatasync", Path, nullptr);
    return Result;
}

int renameat(int FromFolder, const char* From, int ToFolder, const char* To) {
    char A[PATH_MAX], B[PATH_MAX];
    PathAt(FromFolder, From, A);
    PathAt(ToFolder, To, B);
    const int Result = static_cast<int>(syscall(SYS_renameat, FromFolder, From, ToFolder, To));
    // A failed rename changed no name, so it leaves no line.
    if (Result == 0) Record("rename", A, B);
    return Result;
}

int rename(const char* From, const char* To) {
    return renameat(AT_FDCWD, From, AT_FDCWD, To);
}

ssize_t write(int Fd, const void* Buffer, size_t Count) {
    const ssize_t Result = syscall(SYS_write, Fd, Buffer, Count);
    if ((Fd == 1 || Fd == 2) && Result > 0) {
        char Text[256];
        const size_t Length = std::min(static_cast<size_t>(Result), sizeof Text - 1);
        memcpy(Text, Buffer, Length);
        Text[Length] = '\0';
        // Line breaks become spaces so that one write stays one log line.
        for (char* C = Text; *C; ++C)
            if (*C == '\n' || *C == '\r') *C = ' ';
        Record("output", Text, nullptr);
    }
    return Result;
}

} // extern "C"
