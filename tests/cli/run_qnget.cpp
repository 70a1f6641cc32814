/*
 * Runs qnget as a child process with a chosen folder, environment and input, and gathers its
 * output and exit status for a test. RunQnget takes its environment from ChildEnvironment, spawns
 * the child on three pipes, reads both output pipes together until they close, and then reaps the
 * process. The shorter RunQnget only fills in a QngetCall and passes it on. FilesIn is called
 * separately and shows what a run left in the folder, without the .home directory that
 * ChildEnvironment creates there.
 */
#include "tests/cli/run_qnget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qn::test {

namespace {

// Ignores case, so HTTP_PROXY and https_proxy both match. The length test comes first because
// size() - 6 would wrap around for a shorter name such as PROXY.
bool IsProxyVariable(const std::string& Name) {
    std::string Lower;
    for (char C : Name) Lower += static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Lower.size() >= 6 && Lower.compare(Lower.size() - 6, 6, "_proxy") == 0;
}

} // namespace

std::vector<std::string> ChildEnvironment(const QngetCall& Call) {
    // The mkdir result is ignored, so a second call in the same folder simply finds the directory
    // already there.
    const std::string Home = Call.Folder + "/.home";
    ::mkdir(Home.c_str(), 0700);
    std::vector<std::pair<std::string, std::optional<std::string>>> Changes = {
        {"HOME", Home}, {"XDG_CONFIG_HOME", Home + "/.config"}};
    Changes.insert(Changes.end(), Call.Environment.begin(), Call.Environment.end());
    std::vector<std::string> Environment;
    for (char** Entry = environ; *Entry; ++Entry) {
        const std::string Text = *Entry;
        const std::string Name = Text.substr(0, Text.find('='));
        // An inherited entry is dropped if it is a proxy variable or is named in Changes. The loop
        // below then adds back those with a value, so a proxy set by the call survives while a
        // name paired with nullopt stays absent.
        bool Changed = IsProxyVariable(Name);
        for (const auto& Change : Changes) Changed = Changed || Change.first == Name;
        if (!Changed) Environment.push_back(Text);
    }
    for (const auto& Change : Changes)
        if (Change.second) Environment.push_back(Change.first + "=" + *Change.second);
    return Environment;
}

QngetResult RunQnget(const QngetCall& Call) {
    QngetResult Result;
    std::vector<std::string> Environment = ChildEnvironment(Call);

    // Argv and Envp hold bare pointers into Call and Environment, so those strings must stay
    // unchanged until the spawn returns. With the wrapper {"sh", "-c", S} the child gets sh -c S,
    // then qnget's path, which the shell sees as $0, then Args.
    std::vector<char*> Argv;
    for (const std::string& Arg : Call.Wrapper) Argv.push_back(const_cast<char*>(Arg.c_str()));
    Argv.push_back(const_cast<char*>(QNGET_PATH));
    for (const std::string& Arg : Call.Args) Argv.push_back(const_cast<char*>(Arg.c_str()));
    Argv.push_back(nullptr);
    std::vector<char*> Envp;
    for (std::string& Entry : Environment) Envp.push_back(Entry.data());
    Envp.push_back(nullptr);

    int In[2], Out[2], Err[2];
    // O_CLOEXEC keeps the pipe ends out of the spawned program; the copies that dup2 makes on 0, 1
    // and 2 do not carry the flag and stay open.
    if (::pipe2(In, O_CLOEXEC) != 0 || ::pipe2(Out, O_CLOEXEC) != 0 ||
        ::pipe2(Err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return Result;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, In[0], 0);
    posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
    posix_spawn_file_actions_adddup2(&Actions, Err[1], 2);
    posix_spawn_file_actions_addchdir_np(&Actions, Call.Folder.c_str());
    // A session of its own, without a controlling terminal: a prompt finds no terminal to ask
    // on rather than the one the tests were started from.
    posix_spawnattr_t Attributes;
    posix_spawnattr_init(&Attributes);
    posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSID);
    pid_t Pid = -1;
    // A wrapper may be a bare name such as sh, so posix_spawnp looks it up in PATH. Both calls
    // return the error number instead of setting errno.
    const int Spawned =
        Call.Wrapper.empty()
            ? posix_spawn(&Pid, QNGET_PATH, &Actions, &Attributes, Argv.data(), Envp.data())
            : posix_spawnp(&Pid, Argv[0], &Actions, &Attributes, Argv.data(), Envp.data());
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attributes);
    ::close(In[0]);
    ::close(Out[1]);
    ::close(Err[1]);
    if (Spawned != 0) {
        ADD_FAILURE() << "posix_spawn: " << std::strerror(Spawned);
        ::close(In[1]);
        ::close(Out[0]);
        ::close(Err[0]);
        return Result;
    }
    // The input is small: it fits in the pipe.
    if (!Call.Input.empty()) (void)!::write(In[1], Call.Input.data(), Call.Input.size());
    ::close(In[1]);

    const auto Start = std::chrono::steady_clock::now();
    bool Signalled = false;
    pollfd Fds[2] = {{Out[0], POLLIN, 0}, {Err[0], POLLIN, 0}};
    std::string* Sinks[2] = {&Result.Out, &Result.Err};
    // Counts the output pipes still open. Reading both in one loop keeps the child from blocking
    // on a full stderr pipe while the test waits on stdout, or the reverse.
    int Open = 2;
    while (Open > 0) {
        const auto Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - Start)
                                 .count();
        // A SignalAfterMs of 0 fires on the first pass and a negative one never does. Signalled
        // limits it to one sending.
        if (Call.SignalAfterMs >= 0 && !Signalled && Elapsed >= Call.SignalAfterMs) {
            ::kill(Pid, Call.Signal);
            Signalled = true;
        }
        if (Elapsed > 120000) {
            ADD_FAILURE() << "qnget did not end within two minutes";
            ::kill(Pid, SIGKILL);
            break;
        }
        // The 20 ms timeout brings the loop back to the time checks above even when the child
        // prints nothing.
        if (::poll(Fds, 2, 20) < 0 && errno != EINTR) break;
        for (int I = 0; I < 2; ++I) {
            // POLLHUP can arrive with data still in the pipe, so it leads to a read too; only a
            // read of 0 or a real error closes the descriptor. Setting fd to -1 makes poll skip
            // that entry.
            if (Fds[I].fd < 0 || !(Fds[I].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char Buffer[4096];
            const ssize_t Read = ::read(Fds[I].fd, Buffer, sizeof Buffer);
            if (Read > 0) {
                Sinks[I]->append(Buffer, static_cast<size_t>(Read));
            } else if (Read == 0 || errno != EINTR) {
                ::close(Fds[I].fd);
                Fds[I].fd = -1;
                --Open;
            }
        }
    }
    for (pollfd& Fd : Fds)
        if (Fd.fd >= 0) ::close(Fd.fd);
    int Status = 0;
    while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    // An exit code of 3 gives 3, while death by SIGKILL (9) gives 137.
    Result.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    return Result;
}

QngetResult RunQnget(const std::string& Folder, const std::vector<std::string>& Args,
                     int KillAfterMs) {
    QngetCall Call;
    Call.Folder = Folder;
    Call.Args = Args;
    Call.SignalAfterMs = KillAfterMs;
    Call.Signal = SIGKILL;
    return RunQnget(Call);
}

std::vector<std::string> FilesIn(const std::string& Folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> Names;
    for (const auto& Entry : fs::recursive_directory_iterator(Folder)) {
        const std::string Relative = fs::relative(Entry.path(), Folder).string();
        // Drops .home and what lies below it, and directories, so an empty subfolder leaves no
        // trace in the list.
        if (Relative.rfind(".home", 0) == 0 || !Entry.is_regular_file()) continue;
        Names.push_back(Relative);
    }
    // Directory iteration has no fixed order; sorting lets a test compare the list with a literal
    // one.
    std::sort(Names.begin(), Names.end());
    return Names;
}

} // namespace qn::test
