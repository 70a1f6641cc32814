#pragma once

#include "platform/exception.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qn {

// The demo server could not be set up or started (no nginx, no free port, a full disk).
class EqnDemoServerError : public Exception {
public:
    using Exception::Exception;
};

// What the demo server serves: files of these sizes, their bytes a function of Seed alone, so
// two runs with one seed serve identical files; each connection is held to RateBytesPerSecond
// (0: no limit), which keeps a download slow enough for its segments to be seen.
struct TqnDemoOptions {
    uint64_t Seed = 2024;
    uint64_t RateBytesPerSecond = 2 * 1024 * 1024;
    std::vector<uint64_t> Sizes = {1024 * 1024, 8 * 1024 * 1024, 32 * 1024 * 1024};
};

struct TqnDemoFile {
    std::string Name; // "demo-8M.bin"
    std::string Url;  // "http://127.0.0.1:<port>/files/demo-8M.bin"
    uint64_t Size = 0;
    std::string Sha256; // lower-case hex
};

// A local web server for trying the downloaders without a network: a folder of its own under
// the temporary folder holding generated files, their SHA-256 list (SHA256SUMS, in the format
// of sha256sum -c) and a small news page, served by nginx on a free port of 127.0.0.1 only.
// nginx answers byte ranges and sends ETag and Last-Modified, so segmented downloads and resumes
// work as against any web server. Destroying the object stops nginx and removes the folder.
//
// nginx is told to die with the thread that created the server (so that a killed program leaves
// no server behind): create it on a thread that outlives its use, such as the main thread.
class TqnDemoServer {
public:
    explicit TqnDemoServer(const TqnDemoOptions& Options = {});
    ~TqnDemoServer();
    TqnDemoServer(const TqnDemoServer&) = delete;
    TqnDemoServer& operator=(const TqnDemoServer&) = delete;

    // "http://127.0.0.1:<port>/"
    const std::string& BaseUrl() const { return FBaseUrl; }
    int Port() const { return FPort; }
    const std::vector<TqnDemoFile>& Files() const { return FFiles; }
    std::string ChecksumsUrl() const { return FBaseUrl + "SHA256SUMS"; }
    std::string NewsUrl() const { return FBaseUrl + "news.html"; }
    // The server's own folder; the served files are under Folder() + "/htdocs".
    const std::string& Folder() const { return FFolder; }
    const TqnDemoOptions& Options() const { return FOptions; }

    // The demo file's name for a size: "demo-1M.bin", "demo-64K.bin", "demo-1000.bin".
    static std::string FileName(uint64_t Size);
    // Byte Offset of the demo file Index (0-based in Sizes) for a seed: any part of a file can be
    // checked without the file.
    static unsigned char ContentByte(uint64_t Seed, size_t Index, uint64_t Offset);

private:
    void MakeContent();
    void WriteConfig();
    void StartNginx();
    void StopNginx();
    std::string ErrorLog() const;

    TqnDemoOptions FOptions;
    std::string FFolder;
    std::string FBaseUrl;
    int FPort = 0;
    pid_t FPid = -1;
    std::vector<TqnDemoFile> FFiles;
};

} // namespace qn
