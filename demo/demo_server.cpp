/*
 * Builds a folder of generated files and serves it with a private nginx process on the loopback
 * address. The constructor makes a temporary folder, MakeContent fills it and records each file in
 * FFiles, and StartNginx then writes a configuration, forks and polls until the port answers. The
 * entries of FFiles have no Url until then, since the port is chosen last. FPid is positive only
 * while there is a child to stop or reap, so StopNginx can be called at any stage. Both the
 * destructor and a failing constructor stop nginx first and remove the folder after.
 */
#include "demo/demo_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qn {

namespace {

constexpr const char* Nginx = "/usr/sbin/nginx";
// An odd step: its multiples modulo 2^64 repeat only after 2^64 blocks, so no two blocks of one
// file feed the same value to Mix.
constexpr uint64_t Golden = 0x9e3779b97f4a7c15ULL;

// Each step can be undone modulo 2^64, so different inputs give different outputs. Zero maps to
// zero.
uint64_t Mix(uint64_t Z) {
    Z = (Z ^ (Z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    Z = (Z ^ (Z >> 27)) * 0x94d049bb133111ebULL;
    return Z ^ (Z >> 31);
}

// The content is a splitmix64 stream per file: word Block of file Index is a pure function of
// the seed, the index and the block, so a reader can check any range on its own.
uint64_t FileKey(uint64_t Seed, size_t Index) {
    // The index is mixed before the seed is added. With a plain sum, seed 1 with index 2 and seed
    // 2 with index 1 would produce the same file.
    return Mix(Seed + Mix(static_cast<uint64_t>(Index) + 1) + Golden);
}

uint64_t ContentWord(uint64_t Key, uint64_t Block) {
    return Mix(Key + (Block + 1) * Golden);
}

// Port 0 is a valid argument: in a bind it lets the kernel choose.
sockaddr_in Loopback(int Port) {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return Address;
}

// Binds to port 0 and reads back the number the kernel picked. The socket is closed before the
// return, so the port is not reserved, and StartNginx has to cope with losing it.
int FreeLoopbackPort() {
    int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Socket < 0)
        throw EqnDemoServerError("cannot open a socket: " + std::string(strerror(errno)));
    sockaddr_in Address = Loopback(0);
    socklen_t Length = sizeof Address;
    bool Bound = ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0 &&
                 ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0;
    ::close(Socket);
    if (!Bound) throw EqnDemoServerError("no free port on 127.0.0.1");
    return ntohs(Address.sin_port);
}

// A finished TCP handshake is enough for a yes; no HTTP request is sent.
bool Accepts(int Port) {
    int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Socket < 0) return false;
    sockaddr_in Address = Loopback(Port);
    bool Connected = ::connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
    ::close(Socket);
    return Connected;
}

void WriteText(const std::filesystem::path& Path, const std::string& Text) {
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream Out(Path, std::ios::binary);
    Out << Text;
    // Closing before the test flushes the buffer, so a full disk shows in the stream's state. A
    // file that never opened fails the same test.
    Out.close();
    if (!Out) throw EqnDemoServerError("cannot write " + Path.string());
}

std::string Hex(const unsigned char* Bytes, unsigned Length) {
    static const char Digits[] = "0123456789abcdef";
    std::string Result;
    for (unsigned I = 0; I < Length; ++I) {
        // The high half goes first: 0x3c becomes "3" and then "c".
        Result += Digits[Bytes[I] >> 4];
        Result += Digits[Bytes[I] & 15];
    }
    return Result;
}

// Works on one character at a time, so the & of an entity just written is not escaped again.
// Quotes matter because MakeContent puts the result inside a double-quoted href.
std::string HtmlEscape(const std::string& Text) {
    std::string Result;
    for (char C : Text) {
        switch (C) {
        case '&':
            Result += "&amp;";
            break;
        case '<':
            Result += "&lt;";
            break;
        case '>':
            Result += "&gt;";
            break;
        case '"':
            Result += "&quot;";
            break;
        default:
            Result += C;
        }
    }
    return Result;
}

} // namespace

// Only whole multiples get a suffix, larger unit first, so the name states the exact size: 1572864
// gives "1536K", not a rounded "1M". The lower bounds keep 0 from passing as a multiple and
// becoming "0M".
std::string TqnDemoServer::FileName(uint64_t Size) {
    constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;
    std::string Amount;
    if (Size >= MiB && Size % MiB == 0)
        Amount = std::to_string(Size / MiB) + "M";
    else if (Size >= KiB && Size % KiB == 0)
        Amount = std::to_string(Size / KiB) + "K";
    else
        Amount = std::to_string(Size);
    return "demo-" + Amount + ".bin";
}

unsigned char TqnDemoServer::ContentByte(uint64_t Seed, size_t Index, uint64_t Offset) {
    // Bytes are taken from a word lowest first, the order MakeContent writes them in. Offset 10 is
    // in block 1, shifted by 16 bits: its third byte. The two places must change together.
    return static_cast<unsigned char>(ContentWord(FileKey(Seed, Index), Offset / 8) >>
                                      (8 * (Offset % 8)));
}

TqnDemoServer::TqnDemoServer(const TqnDemoOptions& Options) : FOptions(Options) {
    // Checked before the folder exists, so this failure leaves nothing to clean up.
    if (::access(Nginx, X_OK) != 0)
        throw EqnDemoServerError(std::string(Nginx) +
                                 " is not installed (Debian package nginx-light)");
    std::string Pattern = (std::filesystem::temp_directory_path() / "qn-demo-XXXXXX").string();
    // mkdtemp replaces the X's inside Pattern itself and creates the folder for its owner alone.
    if (!::mkdtemp(Pattern.data()))
        throw EqnDemoServerError("cannot make a temporary folder: " + std::string(strerror(errno)));
    FFolder = Pattern;
    try {
        MakeContent();
        StartNginx();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the clean-up is done here as well.
        // If MakeContent failed, FPid is still -1 and StopNginx returns at once.
        StopNginx();
        std::error_code Ignored;
        std::filesystem::remove_all(FFolder, Ignored);
        throw;
    }
}

TqnDemoServer::~TqnDemoServer() {
    StopNginx();
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code Ignored;
    std::filesystem::remove_all(FFolder, Ignored);
}

void TqnDemoServer::MakeContent() {
    const std::filesystem::path Root = FFolder + "/htdocs";
    std::filesystem::create_directories(Root / "files");
    std::string Sums;
    // One buffer of 1 MiB serves all files, so memory use does not grow with their sizes.
    std::vector<unsigned char> Buffer(1 << 20);
    for (size_t Index = 0; Index < FOptions.Sizes.size(); ++Index) {
        TqnDemoFile File;
        File.Size = FOptions.Sizes[Index];
        File.Name = FileName(File.Size);
        // Names are equal exactly when sizes are. A second file of one size would overwrite the
        // first and share its URL.
        for (const TqnDemoFile& Other : FFiles)
            if (Other.Name == File.Name)
                throw EqnDemoServerError("two demo files of " + std::to_string(File.Size) +
                                         " bytes");
        const std::filesystem::path Path = Root / "files" / File.Name;
        std::ofstream Out(Path, std::ios::binary);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Hash(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
        if (!Hash || EVP_DigestInit_ex(Hash.get(), EVP_sha256(), nullptr) != 1)
            throw EqnDemoServerError("SHA-256 is not available");
        const uint64_t Key = FileKey(FOptions.Seed, Index);
        // A size of 0 skips the loop and leaves an empty file with the digest of empty input.
        for (uint64_t Offset = 0; Offset < File.Size; Offset += Buffer.size()) {
            // Offset is a multiple of the buffer's size, itself a multiple of 8.
            const size_t Count =
                static_cast<size_t>(std::min<uint64_t>(Buffer.size(), File.Size - Offset));
            // Words are cut at the end of the data: a file of 10 bytes takes 8 from the first word
            // and 2 from the second.
            for (size_t I = 0; I < Count; I += 8) {
                uint64_t Word = ContentWord(Key, (Offset + I) / 8);
                for (size_t B = 0; B < 8 && I + B < Count; ++B)
                    Buffer[I + B] = static_cast<unsigned char>(Word >> (8 * B));
            }
            Out.write(reinterpret_cast<const char*>(Buffer.data()),
                      static_cast<std::streamsize>(Count));
            // The digest is fed the bytes just generated, so the file need not be read again.
            EVP_DigestUpdate(Hash.get(), Buffer.data(), Count);
        }
        Out.close();
        if (!Out) throw EqnDemoServerError("cannot write " + Path.string());
        unsigned char Digest[EVP_MAX_MD_SIZE];
        unsigned Length = 0;
        EVP_DigestFinal_ex(Hash.get(), Digest, &Length);
        File.Sha256 = Hex(Digest, Length);
        Sums += File.Sha256 + "  " + File.Name + "\n";
        FFiles.push_back(File);
    }
    WriteText(Root / "SHA256SUMS", Sums);

    std::string News = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Quillon demo news</title>\n</head>\n<body>\n"
                       "<h1>Quillon demo news</h1>\n"
                       "<p>This page comes from the local demo server. Its files:</p>\n<ul>\n";
    // The links are relative because the port is not known when the page is written.
    for (const TqnDemoFile& File : FFiles)
        News += "<li><a href=\"files/" + HtmlEscape(File.Name) + "\">" + HtmlEscape(File.Name) +
                "</a>, " + std::to_string(File.Size) + " bytes, SHA-256 " + File.Sha256 + "</li>\n";
    News += "</ul>\n<p><a href=\"SHA256SUMS\">SHA256SUMS</a></p>\n</body>\n</html>\n";
    WriteText(Root / "news.html", News);
}

// Needs FPort to be set, and runs again for each attempt because the listen line holds the port.
void TqnDemoServer::WriteConfig() {
    const std::string& Dir = FFolder;
    std::string Config;
    // One foreground process: stopping it stops the server, and nothing is left behind.
    Config += "daemon off;\nmaster_process off;\n";
    // As root nginx would switch to a user that may not read our folder.
    if (::geteuid() == 0) Config += "user root;\n";
    Config += "pid " + Dir + "/nginx.pid;\nerror_log " + Dir + "/error.log warn;\n";
    Config += "events {\n    worker_connections 256;\n}\nhttp {\n";
    Config += "    types {\n        text/html html;\n        application/octet-stream bin;\n    }\n"
              "    default_type text/plain;\n    charset utf-8;\n";
    // The Range asked for is logged, so that one can see the segments come in.
    Config += "    log_format qn '$time_local $request $status $body_bytes_sent \"$http_range\"';\n"
              "    access_log " +
              Dir + "/access.log qn;\n";
    // The built-in paths may not be writable for an ordinary user. nginx creates these folders
    // itself but not their parent, which is made at the end of this method.
    for (const char* Temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        Config += "    " + std::string(Temp) + "_temp_path " + Dir + "/temp/" + Temp + ";\n";
    Config += "    server {\n        listen 127.0.0.1:" + std::to_string(FPort) +
              ";\n"
              "        server_name localhost;\n        root " +
              Dir +
              "/htdocs;\n"
              "        autoindex on;\n";
    // The limit covers /files/ only; the news page and the checksum list are sent at full speed.
    if (FOptions.RateBytesPerSecond > 0)
        Config += "        location /files/ {\n            limit_rate " +
                  std::to_string(FOptions.RateBytesPerSecond) + ";\n        }\n";
    Config += "    }\n}\n";
    WriteText(Dir + "/nginx.conf", Config);
    std::filesystem::create_directories(Dir + "/temp");
}

void TqnDemoServer::StartNginx() {
    // The port is free when asked for but may be taken before nginx binds it: try a few.
    for (int Attempt = 0; Attempt < 5; ++Attempt) {
        FPort = FreeLoopbackPort();
        WriteConfig();
        std::error_code Ignored;
        // The log is searched for a port clash below, so a line left by the attempt before must
        // not be found there.
        std::filesystem::remove(FFolder + "/error.log", Ignored);

        // Argv points into these strings, so they must live until the exec. They are built before
        // the fork because the child may not allocate memory.
        const std::string Prefix = FFolder + "/", ErrorLogPath = FFolder + "/error.log",
                          ConfigPath = FFolder + "/nginx.conf";
        std::vector<const char*> Argv = {
            Nginx,  "-p", Prefix.c_str(), "-e", ErrorLogPath.c_str(), "-c", ConfigPath.c_str(),
            nullptr};
        // Opened in the parent, where a failure can still be thrown. The copies dup2 makes in the
        // child do not inherit the close-on-exec flag.
        int Null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (Null < 0) throw EqnDemoServerError("cannot open /dev/null");
        sigset_t NoSignals;
        sigemptyset(&NoSignals);
        const pid_t Parent = ::getpid();
        FPid = ::fork();
        if (FPid == 0) {
            // Only async-signal-safe calls from here to exec: the parent may have threads.
            // A parent that waits for its signals with them blocked must not pass that on.
            ::sigprocmask(SIG_SETMASK, &NoSignals, nullptr);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died between the fork and the prctl, no death signal will come any
            // more. The changed parent id reveals that case.
            if (::getppid() != Parent) ::_exit(127);
            ::dup2(Null, 0);
            ::dup2(Null, 1);
            // nginx must not hold the host's other descriptors: a pipe end it kept open would
            // keep the host's reader from ever seeing the end of its input.
            ::close_range(3, ~0U, 0);
            ::execv(Nginx, const_cast<char* const*>(Argv.data()));
            ::_exit(127);
        }
        ::close(Null);
        if (FPid < 0) {
            FPid = -1;
            throw EqnDemoServerError("cannot start nginx: " + std::string(strerror(errno)));
        }
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool Exited = false;
        while (std::chrono::steady_clock::now() < Deadline) {
            int Status = 0;
            // Asked before the port is tried, so an nginx that gave up is noticed at once and not
            // after the full ten seconds. The call also reaps the child, and FPid is cleared
            // because the system may give that id to another process.
            if (::waitpid(FPid, &Status, WNOHANG) == FPid) {
                Exited = true;
                FPid = -1;
                break;
            }
            if (Accepts(FPort)) {
                FBaseUrl = "http://127.0.0.1:" + std::to_string(FPort) + "/";
                for (TqnDemoFile& File : FFiles) File.Url = FBaseUrl + "files/" + File.Name;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string Log = ErrorLog();
        // The time ran out with nginx still running, so it has to be stopped before the error is
        // raised.
        if (!Exited) {
            StopNginx();
            throw EqnDemoServerError("nginx did not start listening:\n" + Log);
        }
        // A port taken meanwhile is worth another try; anything else is not.
        if (Log.find("Address already in use") == std::string::npos)
            throw EqnDemoServerError("nginx did not start:\n" + Log);
    }
    throw EqnDemoServerError("nginx found no free port on 127.0.0.1");
}

// Allows 500 waits of 10 ms, about five seconds, for an orderly end, and then kills.
void TqnDemoServer::StopNginx() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    int Status = 0;
    for (int I = 0; I < 500 && ::waitpid(FPid, &Status, WNOHANG) == 0; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Only 0 means still running. If the loop above has already reaped the child, this call fails
    // with -1 and nothing is killed.
    if (::waitpid(FPid, &Status, WNOHANG) == 0) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, &Status, 0);
    }
    FPid = -1;
}

// A log that does not exist reads as an empty string, which StartNginx treats as a failure other
// than a port clash.
std::string TqnDemoServer::ErrorLog() const {
    std::ifstream In(FFolder + "/error.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

} // namespace qn
