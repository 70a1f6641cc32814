/*
 * Forks a child that enters its own mount namespace, mounts the tmpfs and runs the check, while
 * the parent collects the answer through a pipe. The parent reads to the end before it reaps the
 * child, and death by a signal overrides any text received.
 */
#include "tests/servers/small_file_system.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qn::test {

namespace {

// Without root: a user namespace of one's own, where one may mount a tmpfs as its root.
bool InOwnUserNamespace() {
    // Read before unshare, since ids not yet mapped in the new namespace read as the overflow id.
    const std::string Uid = std::to_string(::getuid()), Gid = std::to_string(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // Without privileges, setgroups must be denied before gid_map may be written.
    std::ofstream("/proc/self/setgroups") << "deny";
    // Maps root inside to the caller outside, for one id: user 1000 gives "0 1000 1".
    std::ofstream("/proc/self/uid_map") << "0 " << Uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << Gid << " 1";
    return ::getuid() == 0;
}

} // namespace

std::string InSmallFileSystem(const std::string& Dir, const char* Options,
                              const std::function<std::string()>& Check) {
    std::filesystem::create_directories(Dir);
    int Pipe[2];
    if (::pipe(Pipe) != 0) return "skip: no pipe";
    const pid_t Child = ::fork();
    if (Child == 0) {
        ::close(Pipe[0]);
        std::string Answer;
        // Making the mounts private keeps the tmpfs from propagating to the parent's namespace.
        if ((::unshare(CLONE_NEWNS) != 0 && !InOwnUserNamespace()) ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("qn-small", Dir.c_str(), "tmpfs", 0, Options) != 0) {
            Answer = std::string("skip: no file system of our own: ") + std::strerror(errno);
        } else {
            try {
                Answer = Check();
            } catch (const std::exception& E) {
                // An exception must not leave this block, or the child would unwind into its copy
                // of the caller's stack.
                Answer = E.what();
            }
        }
        (void)!::write(Pipe[1], Answer.data(), Answer.size());
        ::_exit(0); // the namespace and its mounts go with the child
    }
    ::close(Pipe[1]);
    std::string Answer;
    char Buffer[256];
    // Ends once the write end is closed everywhere, which is why the parent closed its own copy
    // first.
    for (ssize_t N; (N = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0;) Answer.append(Buffer, N);
    ::close(Pipe[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    if (WIFSIGNALED(Status)) return "killed by signal " + std::to_string(WTERMSIG(Status));
    return Answer;
}

} // namespace qn::test
