/*
 * Moves the process's cookies between the internet layer's store and a text file. Loading turns
 * cookies on and adds the file's text to the store; saving writes to a temporary file and renames
 * it over the target, so a failed write leaves the former file as it was.
 */
#include "engine/cookie_file.h"

#include "platform/exception.h"
#include "platform/internet/cookies.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace qn {

namespace {

[[noreturn]] void Fail(const std::string& What, const std::string& FileName, int Error) {
    throw EqnFileStreamError(What + ": " + FileName + ": " + std::strerror(Error), Error);
}

} // namespace

int LoadCookieFile(const std::string& FileName) {
    std::ifstream In(FileName, std::ios::binary);
    // A stream need not set errno, so a missing file is assumed when it is 0.
    if (!In) Fail("Cannot read the cookies", FileName, errno ? errno : ENOENT);
    const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EnableInternetCookies(true);
    return AddInternetCookies(Text);
}

void KeepCookies() {
    EnableInternetCookies(true);
}

void SaveCookieFile(const std::string& FileName) {
    const std::string Text = InternetCookiesText();
    // Beside the target, because rename cannot cross file systems.
    const std::string Temporary = FileName + ".qn-cookies~";
    const int Handle = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Handle < 0) Fail("Cannot write the cookies", Temporary, errno);
    size_t Done = 0;
    while (Done < Text.size()) {
        const ssize_t Written = ::write(Handle, Text.data() + Done, Text.size() - Done);
        if (Written < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as an I/O error; otherwise the loop could spin.
        if (Written <= 0) {
            const int Error = Written < 0 ? errno : EIO;
            ::close(Handle);
            ::unlink(Temporary.c_str());
            Fail("Cannot write the cookies", Temporary, Error);
        }
        Done += static_cast<size_t>(Written);
    }
    // The data must reach the disk before the rename makes it the real file.
    int Error = ::fsync(Handle) == 0 ? 0 : errno;
    if (::close(Handle) != 0 && Error == 0) Error = errno;
    if (Error != 0) {
        ::unlink(Temporary.c_str());
        Fail("Cannot write the cookies", Temporary, Error);
    }
    if (::rename(Temporary.c_str(), FileName.c_str()) != 0) {
        // Saved first, as unlink may change errno.
        const int Error = errno;
        ::unlink(Temporary.c_str());
        Fail("Cannot write the cookies", FileName, Error);
    }
}

} // namespace qn
