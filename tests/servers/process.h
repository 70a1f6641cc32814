#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qn::test {

// A free TCP port on the loopback address, as the system hands them out.
int FreeLoopbackPort();
// The first of Count consecutive loopback ports that are free now.
int FreeLoopbackPortRange(int Count);
// Waits until something accepts connections on the loopback port.
bool WaitForPort(int Port, std::chrono::milliseconds Limit);

// Runs a program to its end and returns what it wrote on its standard output.
std::string RunAndCapture(const std::vector<std::string>& Arguments);

// The whole content of a file; empty if there is none (a server's log that was not written yet).
std::string ReadWholeFile(const std::string& Path);

// A server program run by a test, stopped (and waited for) when the object goes.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    void Start(const std::vector<std::string>& Arguments);
    void Stop();
    bool Running() const { return FPid > 0; }

private:
    pid_t FPid = -1;
};

// A folder of the test's own, removed with everything in it when the object goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& Prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& Leaf) const { return FPath + "/" + Leaf; }
    void Write(const std::string& Leaf, const std::string& Content) const;

private:
    std::string FPath;
};

// Sets an environment variable for the life of the object, then puts back what was there, e.g.
// SSL_CERT_FILE to make a client trust a test's certificate authority.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string Name, const std::string& Value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string FName;
    std::optional<std::string> FPrevious;
};

} // namespace qn::test
