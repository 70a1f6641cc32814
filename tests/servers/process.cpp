/*
 * Gives server fixtures their loopback ports, child processes, temporary folders and environment
 * settings. A fixture typically takes a port from FreeLoopbackPort, writes its configuration
 * through TempFolder, starts the program with ServerProcess and polls with WaitForPort until it
 * answers. Ports are probed and not held: the probing socket is closed before the number is
 * returned, so another process may take it in between. The classes undo their work in their
 * destructors, so a fixture should declare its folder before its process, which then stops before
 * the folder is removed.
 */
#include "tests/servers/process.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace qn::test {

namespace {

sockaddr_in Loopback(int Port) {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return Address;
}

// The pointers borrow from Arguments, which must outlive the result unchanged. The closing null is
// how execvp finds the end of the list.
std::vector<char*> Argv(const std::vector<std::string>& Arguments) {
    std::vector<char*> Result;
    Result.reserve(Arguments.size() + 1);
    for (const auto& A : Arguments) Result.push_back(const_cast<char*>(A.c_str()));
    Result.push_back(nullptr);
    return Result;
}

} // namespace

// Binding to port 0 lets the system choose; getsockname then reads back the number it chose.
int FreeLoopbackPort() {
    int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address = Loopback(0);
    socklen_t Length = sizeof Address;
    if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
        ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
        ::close(Socket);
        throw std::runtime_error("no free loopback port");
    }
    ::close(Socket);
    return ntohs(Address.sin_port);
}

int FreeLoopbackPortRange(int Count) {
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        const int First = FreeLoopbackPort();
        // The last port is First + Count - 1: with Count 10, First 65526 ends at 65535 and passes,
        // while 65527 is drawn again.
        if (First + Count > 65536) continue;
        bool Free = true;
        // First itself was bound a moment ago by FreeLoopbackPort, so the probing starts one above
        // it.
        for (int Port = First + 1; Free && Port < First + Count; ++Port) {
            int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in Address = Loopback(Port);
            Free = ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
            ::close(Socket);
        }
        if (Free) return First;
    }
    throw std::runtime_error("no free range of loopback ports");
}

// Makes a fresh connection for each try. True says that something listens there, not which process
// does.
bool WaitForPort(int Port, std::chrono::milliseconds Limit) {
    auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (std::chrono::steady_clock::now() < Deadline) {
        int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Address = Loopback(Port);
        bool Connected =
            ::connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
        ::close(Socket);
        if (Connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string RunAndCapture(const std::vector<std::string>& Arguments) {
    int Pipe[2];
    if (::pipe(Pipe) != 0) throw std::runtime_error("pipe");
    pid_t Pid = ::fork();
    if (Pid == 0) {
        ::dup2(Pipe[1], 1);
        ::close(Pipe[0]);
        ::close(Pipe[1]);
        auto Args = Argv(Arguments);
        ::execvp(Args[0], Args.data());
        // _Exit skips the exit handlers and stream buffers that the child inherited from the test.
        std::_Exit(127);
    }
    ::close(Pipe[1]);
    std::string Output;
    char Buffer[4096];
    ssize_t N;
    // Reading ends when the last write end closes, which is why the parent closed its own above.
    // Waiting for the child before reading could hang once its output filled the pipe.
    while ((N = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0)
        Output.append(Buffer, static_cast<size_t>(N));
    ::close(Pipe[0]);
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    return Output;
}

std::string ReadWholeFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Returns right after the fork. A program that cannot be executed shows only as a child that exits
// with 127, so callers wait for its port.
void ServerProcess::Start(const std::vector<std::string>& Arguments) {
    Stop();
    FPid = ::fork();
    if (FPid == 0) {
        ::setpgid(0, 0); // its own group, so that stopping it takes its children too
        auto Args = Argv(Arguments);
        ::execvp(Args[0], Args.data());
        std::_Exit(127);
    }
    if (FPid < 0) throw std::runtime_error("fork");
}

// Asks with SIGTERM, waits about 2 seconds (200 times 10 ms), then kills. The second signal goes
// to the process itself, in case it has not made its group yet.
void ServerProcess::Stop() {
    if (FPid <= 0) return;
    ::kill(-FPid, SIGTERM);
    ::kill(FPid, SIGTERM);
    int Status = 0;
    for (int I = 0; I < 200 && ::waitpid(FPid, &Status, WNOHANG) == 0; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Zero means still running. A child reaped in the loop gives -1 here, so it is not signalled
    // again.
    if (::waitpid(FPid, &Status, WNOHANG) == 0) {
        ::kill(-FPid, SIGKILL);
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, &Status, 0);
    }
    // A reaped pid can be reused by the system, so it must not be kept for a later Stop.
    FPid = -1;
}

TempFolder::TempFolder(const std::string& Prefix) {
    std::string Pattern = (std::filesystem::temp_directory_path() / (Prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so Pattern holds the real path afterwards.
    if (!::mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp");
    FPath = Pattern;
}

TempFolder::~TempFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
}

// Makes missing parent folders first, so the Leaf "temp/.keep" also creates "temp". An existing
// file is replaced.
void TempFolder::Write(const std::string& Leaf, const std::string& Content) const {
    std::filesystem::create_directories(std::filesystem::path(*this / Leaf).parent_path());
    std::ofstream(*this / Leaf, std::ios::binary) << Content;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string Name, const std::string& Value)
    : FName(std::move(Name)) {
    // Copied before setenv, which may invalidate the pointer. A variable set to nothing still
    // counts as set and is put back as such.
    if (const char* Previous = std::getenv(FName.c_str())) FPrevious = Previous;
    ::setenv(FName.c_str(), Value.c_str(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    if (FPrevious)
        ::setenv(FName.c_str(), FPrevious->c_str(), 1);
    else
        ::unsetenv(FName.c_str());
}

} // namespace qn::test
