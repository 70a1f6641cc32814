#include "app/downloader_test.h"
#include "platform/settings_store.h"
#include "tests/servers/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace qn;
using namespace qn::test;

namespace {

// Whether the process has a handler of its own for the signal (its "SigCgt" mask).
bool Catches(pid_t Pid, int Signal) {
    std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
    for (std::string Line; std::getline(Status, Line);)
        if (Line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(Line.substr(7), nullptr, 16) >> (Signal - 1)) & 1;
    return false;
}

// Waits for the process to end; its exit status, or -1 when it was still running at the limit.
int WaitForExit(pid_t Pid, std::chrono::seconds Limit) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (std::chrono::steady_clock::now() < Deadline) {
        int Status = 0;
        if (waitpid(Pid, &Status, WNOHANG) == Pid)
            return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    return -1;
}

// A logout or a kill ends the program as quitting does: the settings are stored on the way out.
TEST(QnSampleProgram, ATerminationRequestKeepsTheSettings) {
    TempFolder Home("qn-sample-program");
    ScopedEnvironmentVariable Config("XDG_CONFIG_HOME", Home / "config");
    ScopedEnvironmentVariable Cache("XDG_CACHE_HOME", Home / "cache");
    ScopedEnvironmentVariable Platform("QT_QPA_PLATFORM", "offscreen");
    char Program[] = QNSAMPLE_PATH;
    char* Arguments[] = {Program, nullptr};
    pid_t Pid = 0;
    ASSERT_EQ(posix_spawn(&Pid, Program, nullptr, nullptr, Arguments, environ), 0);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Catches(Pid, SIGTERM) && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Catches(Pid, SIGTERM));
    kill(Pid, SIGTERM);
    EXPECT_EQ(WaitForExit(Pid, std::chrono::seconds(30)), 0);

    TqnSettingsStore Store;
    ASSERT_TRUE(Store.OpenKey(SampleSettingsKey, false));
    EXPECT_TRUE(Store.ReadBinaryData("Data").has_value());
}

} // namespace
