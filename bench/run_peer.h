#pragma once

// Runs a peer program of a benchmark (curl, for one) and waits for it.

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qn::bench {

// Runs Arguments[0] from PATH with the arguments; throws when it cannot run or fails.
inline void RunPeer(const std::vector<std::string>& Arguments) {
    std::vector<char*> Argv;
    for (const std::string& Argument : Arguments)
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);
    pid_t Child = fork();
    if (Child == 0) {
        execvp(Argv[0], Argv.data());
        _exit(127);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        throw std::runtime_error(Arguments[0] + " failed");
}

} // namespace qn::bench
