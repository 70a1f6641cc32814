// The password prompt of -u USER on a terminal of the test's own (a pseudo-terminal): what is
// typed is never echoed, and the terminal's echo comes back on every way out, Ctrl-C included.

#include "tests/cli/run_qnget.h"
#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/process.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace qn::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// qnget with a pseudo-terminal as its controlling terminal and standard streams.
class TerminalRun {
public:
    TerminalRun(const std::string& Folder, const std::vector<std::string>& Args) {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(FMaster, 0);
        ::grantpt(FMaster);
        ::unlockpt(FMaster);
        char Name[128] = {};
        ::ptsname_r(FMaster, Name, sizeof Name);
        QngetCall Call;
        Call.Folder = Folder;
        std::vector<std::string> Environment = ChildEnvironment(Call);
        std::vector<char*> Envp;
        for (std::string& Entry : Environment) Envp.push_back(Entry.data());
        Envp.push_back(nullptr);
        std::vector<char*> Argv{const_cast<char*>(QNGET_PATH)};
        for (const std::string& Arg : Args) Argv.push_back(const_cast<char*>(Arg.c_str()));
        Argv.push_back(nullptr);
        posix_spawnattr_t Attributes;
        posix_spawnattr_init(&Attributes);
        // A session of its own, in which the terminal opened first becomes the controlling one.
        posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_addopen(&Actions, 0, Name, O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&Actions, 0, 1);
        posix_spawn_file_actions_adddup2(&Actions, 0, 2);
        posix_spawn_file_actions_addchdir_np(&Actions, Folder.c_str());
        EXPECT_EQ(posix_spawn(&FPid, QNGET_PATH, &Actions, &Attributes, Argv.data(), Envp.data()),
                  0);
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attributes);
    }
    ~TerminalRun() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FMaster >= 0) ::close(FMaster);
    }

    // Reads what the program writes until Text has come (true) or 20 seconds passed.
    bool WaitFor(const std::string& Text) {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Output.find(Text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > Deadline || !ReadSome(100)) return false;
        }
        return true;
    }
    void Type(const std::string& Text) { (void)!::write(FMaster, Text.data(), Text.size()); }
    bool Echoes() const {
        struct termios Settings {};
        // On the master side this reads the terminal's settings.
        return ::tcgetattr(FMaster, &Settings) == 0 && (Settings.c_lflag & ECHO) != 0;
    }
    // Reads until the program has ended; its exit code (128 + a signal).
    int Wait() {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ReadSome(100)) {
            if (std::chrono::steady_clock::now() > Deadline) {
                ADD_FAILURE() << "qnget did not end";
                ::kill(FPid, SIGKILL);
            }
        }
        int Status = 0;
        ::waitpid(FPid, &Status, 0);
        FPid = -1;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    }

    std::string Output;

private:
    // False once the other side is closed.
    bool ReadSome(int Milliseconds) {
        pollfd Fd{FMaster, POLLIN, 0};
        if (::poll(&Fd, 1, Milliseconds) <= 0)
            return FPid > 0 && ::waitpid(FPid, nullptr, WNOHANG) == 0;
        char Buffer[1024];
        const ssize_t Read = ::read(FMaster, Buffer, sizeof Buffer);
        if (Read <= 0) return errno == EINTR || errno == EAGAIN;
        Output.append(Buffer, static_cast<size_t>(Read));
        return true;
    }

    int FMaster = -1;
    pid_t FPid = -1;
};

TEST(QngetPromptTest, ThePasswordIsAskedForWithoutEcho) {
    FaultServer Faults;
    TempFolder Dir("qn-prompt");
    TerminalRun Run(Dir.Path(), {"-u", "alice", Faults.Url("/auth-basic/5000")});
    ASSERT_TRUE(Run.WaitFor("Password for user 'alice': ")) << Run.Output;
    Run.Type("wonder land\n");
    EXPECT_EQ(Run.Wait(), 0) << Run.Output;
    EXPECT_THAT(Run.Output, Not(HasSubstr("wonder")));
    EXPECT_EQ(ReadWholeFile(Dir / "5000"), MakeContent(5000));
    EXPECT_TRUE(Run.Echoes());
}

TEST(QngetPromptTest, CtrlCAtThePromptPutsTheTerminalBack) {
    FaultServer Faults;
    TempFolder Dir("qn-prompt");
    TerminalRun Run(Dir.Path(), {"-u", "alice", Faults.Url("/auth-basic/5000")});
    ASSERT_TRUE(Run.WaitFor("Password for user 'alice': ")) << Run.Output;
    EXPECT_FALSE(Run.Echoes());
    Run.Type("half");
    Run.Type("\x03"); // the terminal's interrupt character: SIGINT
    EXPECT_EQ(Run.Wait(), 130) << Run.Output;
    EXPECT_THAT(Run.Output, Not(HasSubstr("half")));
    EXPECT_TRUE(Run.Echoes());
    EXPECT_EQ(Faults.RequestCount(), 0);
}

} // namespace
} // namespace qn::test
