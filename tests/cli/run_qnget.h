#pragma once

// qnget run as a child process (spawned, never forked without exec: the test program has threads).

#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qn::test {

struct QngetCall {
    std::vector<std::string> Args;
    std::string Folder; // the working folder; also HOME and XDG_CONFIG_HOME live below it
    // Environment variables set (a value) or removed (none); every *_proxy variable is removed
    // unless set here.
    std::vector<std::pair<std::string, std::optional<std::string>>> Environment;
    std::string Input; // standard input
    // A program that runs qnget, given qnget's path and arguments after its own: a shell that
    // prepares a mount namespace first, say.
    std::vector<std::string> Wrapper;
    int SignalAfterMs = -1; // sends Signal this long after the start
    int Signal = SIGKILL;
};

struct QngetResult {
    int Exit = -1; // the exit code, or 128 + the signal that ended it
    std::string Out;
    std::string Err;
};

QngetResult RunQnget(const QngetCall& Call);
// The environment a call runs in ("NAME=value" texts).
std::vector<std::string> ChildEnvironment(const QngetCall& Call);
// The same, with arguments only, in Folder; killed (SIGKILL) after KillAfterMs when it is 0 or more.
QngetResult RunQnget(const std::string& Folder, const std::vector<std::string>& Args,
                     int KillAfterMs = -1);
// The files below a folder (its .home left out), relative and sorted.
std::vector<std::string> FilesIn(const std::string& Folder);

} // namespace qn::test
