#include "tests/servers/fault_server.h"

#include "tests/servers/content.h"

#include <openssl/evp.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qn::test {

namespace {

constexpr uint64_t Chunk = uint64_t{64} * 1024;
// A request head longer than this is no request of a test.
constexpr size_t MaxHead = size_t{64} * 1024;

std::optional<uint64_t> Number(std::string_view Text) {
    uint64_t Value = 0;
    auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Error != std::errc() || End != Text.data() + Text.size() || Text.empty())
        return std::nullopt;
    return Value;
}

bool EqualNoCase(std::string_view A, std::string_view B) {
    return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](unsigned char X, unsigned char Y) {
        return std::tolower(X) == std::tolower(Y);
    });
}

std::string Trim(std::string_view Text) {
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t' || Text.back() == '\r'))
        Text.remove_suffix(1);
    return std::string(Text);
}

struct Request {
    std::string Method, Path, Query, Version;
    std::vector<std::pair<std::string, std::string>> Fields;

    std::string Field(std::string_view Name) const {
        for (const auto& [Key, Value] : Fields)
            if (EqualNoCase(Key, Name)) return Value;
        return {};
    }
    bool KeepAlive() const {
        std::string Connection = Field("Connection");
        if (Version == "HTTP/1.0") return EqualNoCase(Connection, "keep-alive");
        return !EqualNoCase(Connection, "close");
    }
    // The numbers after the path's first part: /reset/10/100 gives {10, 100}.
    std::vector<uint64_t> Arguments() const {
        std::vector<uint64_t> Result;
        size_t At = Path.find('/', 1);
        while (At != std::string::npos) {
            size_t Next = Path.find('/', At + 1);
            auto Value = Number(std::string_view(Path).substr(At + 1, Next - At - 1));
            if (!Value) return {};
            Result.push_back(*Value);
            At = Next;
        }
        return Result;
    }
    std::string Name() const { return Path.substr(0, Path.find('/', 1)); }
    // A text from the query with its percent escapes undone; empty if it has none.
    std::string QueryText(const std::string& Key) const {
        for (size_t At = 0; At <= Query.size();) {
            size_t End = std::min(Query.find('&', At), Query.size());
            std::string_view Pair = std::string_view(Query).substr(At, End - At);
            if (Pair.rfind(Key + "=", 0) == 0) {
                std::string Text;
                for (size_t I = Key.size() + 1; I < Pair.size(); ++I) {
                    if (Pair[I] == '%' && I + 2 < Pair.size() &&
                        std::isxdigit(static_cast<unsigned char>(Pair[I + 1])) &&
                        std::isxdigit(static_cast<unsigned char>(Pair[I + 2]))) {
                        Text += static_cast<char>(
                            std::stoi(std::string(Pair.substr(I + 1, 2)), nullptr, 16));
                        I += 2;
                    } else {
                        Text += Pair[I];
                    }
                }
                return Text;
            }
            At = End + 1;
        }
        return {};
    }
    // A number from the query, e.g. 2 for "faults" in "?faults=2"; -1 if it has none.
    int QueryNumber(const std::string& Key) const {
        for (size_t At = 0; At <= Query.size();) {
            size_t End = std::min(Query.find('&', At), Query.size());
            std::string_view Pair = std::string_view(Query).substr(At, End - At);
            if (Pair.rfind(Key + "=", 0) == 0)
                if (auto Value = Number(Pair.substr(Key.size() + 1)))
                    return static_cast<int>(*Value);
            At = End + 1;
        }
        return -1;
    }
};

std::optional<Request> Parse(const std::string& Head) {
    Request R;
    size_t LineEnd = Head.find("\r\n");
    std::string_view Line = std::string_view(Head).substr(0, LineEnd);
    size_t First = Line.find(' '), Second = Line.rfind(' ');
    if (First == std::string_view::npos || Second == First) return std::nullopt;
    R.Method = Line.substr(0, First);
    std::string Target(Line.substr(First + 1, Second - First - 1));
    R.Version = Line.substr(Second + 1);
    size_t Question = Target.find('?');
    R.Path = Target.substr(0, Question);
    if (Question != std::string::npos) R.Query = Target.substr(Question + 1);
    for (size_t At = LineEnd + 2; At < Head.size();) {
        size_t End = Head.find("\r\n", At);
        std::string_view Field = std::string_view(Head).substr(At, End - At);
        size_t Colon = Field.find(':');
        if (Colon != std::string_view::npos)
            R.Fields.emplace_back(Trim(Field.substr(0, Colon)), Trim(Field.substr(Colon + 1)));
        if (End == std::string::npos) break;
        At = End + 2;
    }
    return R;
}

struct ByteRange {
    uint64_t First, Last;
};
enum RangeAnswer { WholeResource, PartOfResource, Unsatisfiable };

// The first range of a "bytes=" Range field, checked against the resource's size.
RangeAnswer ParseRange(const std::string& Field, uint64_t Size, ByteRange& Range) {
    if (Field.rfind("bytes=", 0) != 0) return WholeResource;
    std::string_view RangeText = std::string_view(Field).substr(6);
    RangeText = RangeText.substr(0, RangeText.find(','));
    size_t Dash = RangeText.find('-');
    if (Dash == std::string_view::npos) return WholeResource;
    auto First = Number(Trim(RangeText.substr(0, Dash)));
    auto Last = Number(Trim(RangeText.substr(Dash + 1)));
    if (!First) { // a suffix: the last bytes
        if (!Last || *Last == 0) return Unsatisfiable;
        Range = {Size - std::min(*Last, Size), Size - 1};
        return Size == 0 ? Unsatisfiable : PartOfResource;
    }
    if (Last && *Last < *First) return WholeResource;
    if (*First >= Size) return Unsatisfiable;
    Range = {*First, std::min(Last.value_or(Size - 1), Size - 1)};
    return PartOfResource;
}

std::string Reason(int Status) {
    switch (Status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 407:
        return "Proxy Authentication Required";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

std::string Base64(const std::string& Text) {
    std::string Out(4 * ((Text.size() + 2) / 3) + 1, '\0');
    int Length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(Out.data()),
                                 reinterpret_cast<const unsigned char*>(Text.data()),
                                 static_cast<int>(Text.size()));
    Out.resize(static_cast<size_t>(Length));
    return Out;
}

// One accepted connection: non-blocking, and every wait also watches the stop pipe, so that a
// stalled connection ends as soon as the server stops.
class Connection {
public:
    Connection(int Socket, int Stop) : FSocket(Socket), FStop(Stop) {}
    ~Connection() {
        if (FSocket >= 0) ::close(FSocket);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The next request head, up to its empty line; nothing once the client closed or the server
    // stops.
    std::optional<std::string> ReadHead() {
        for (;;) {
            size_t End = FBuffer.find("\r\n\r\n");
            if (End != std::string::npos) {
                std::string Head = FBuffer.substr(0, End + 4);
                FBuffer.erase(0, End + 4);
                return Head;
            }
            if (FBuffer.size() > MaxHead || !Receive()) return std::nullopt;
        }
    }

    // A request body is read and dropped: no path here needs one.
    bool Skip(uint64_t Count) {
        while (FBuffer.size() < Count)
            if (!Receive()) return false;
        FBuffer.erase(0, Count);
        return true;
    }

    bool Send(std::string_view Data) {
        while (!Data.empty()) {
            if (!Wait(POLLOUT)) return false;
            ssize_t Sent = ::send(FSocket, Data.data(), Data.size(), MSG_NOSIGNAL);
            if (Sent < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return false;
            }
            Data.remove_prefix(static_cast<size_t>(Sent));
        }
        return true;
    }

    bool SendContent(uint64_t Offset, uint64_t Count, int Version = 0) {
        // Paced in pieces of a tenth of a second's bytes when a rate is set.
        const uint64_t Piece = FRate > 0 ? std::max<uint64_t>(FRate / 10, 1) : Chunk;
        for (uint64_t Done = 0; Done < Count; Done += Piece) {
            const uint64_t Part = std::min(Piece, Count - Done);
            std::string Bytes = FCoded ? FCoded->substr(Offset + Done, Part)
                                       : FaultServer::VersionContent(Offset + Done, Part, Version);
            for (uint64_t I = 0; I < Part; ++I)
                if (Offset + Done + I >= FBadFirst && Offset + Done + I < FBadEnd)
                    Bytes[I] = static_cast<char>(Bytes[I] ^ 0x5A);
            if (!Send(Bytes)) return false;
            pollfd Stop{FStop, POLLIN, 0};
            if (FRate > 0 && Done + Piece < Count && ::poll(&Stop, 1, 100) != 0) return false;
        }
        return true;
    }
    // The content bytes [First, End) are sent wrong from now on.
    void SetBadBytes(uint64_t First, uint64_t End) {
        FBadFirst = First;
        FBadEnd = End;
    }
    // Bytes per second of the content sent from now on; 0 or less: as fast as it goes.
    void SetRate(int Rate) { FRate = Rate; }
    // The content sent from now on is the coded resource (CodedContent), or MakeContent's.
    void SetCoded(std::optional<std::string> Coded) { FCoded = std::move(Coded); }

    // Holds the connection open, answering nothing, until the client goes or the server stops.
    void Stall() {
        while (Receive()) FBuffer.clear();
    }

    // Ends with a reset (RST) rather than a FIN. The bytes sent before are first let through,
    // since a reset drops what the peer has not acknowledged.
    void Reset() {
        for (int Tries = 0; Tries < 200; ++Tries) {
            int Pending = 0;
            if (::ioctl(FSocket, SIOCOUTQ, &Pending) != 0 || Pending == 0) break;
            pollfd Stop{FStop, POLLIN, 0};
            if (::poll(&Stop, 1, 5) != 0) break;
        }
        linger Linger{1, 0};
        ::setsockopt(FSocket, SOL_SOCKET, SO_LINGER, &Linger, sizeof Linger);
        ::close(FSocket);
        FSocket = -1;
    }

    void Close() {
        ::shutdown(FSocket, SHUT_WR);
        ::close(FSocket);
        FSocket = -1;
    }

private:
    // Waits for the socket; false when the server stops first.
    bool Wait(short Events) {
        pollfd Fds[2] = {{FSocket, Events, 0}, {FStop, POLLIN, 0}};
        for (;;) {
            int Ready = ::poll(Fds, 2, -1);
            if (Ready < 0 && errno == EINTR) continue;
            return Ready > 0 && Fds[1].revents == 0;
        }
    }

    // Appends what arrives to the buffer; false once the client closed or the server stops.
    bool Receive() {
        for (;;) {
            if (!Wait(POLLIN)) return false;
            char Data[4096];
            ssize_t Count = ::recv(FSocket, Data, sizeof Data, 0);
            if (Count > 0) {
                FBuffer.append(Data, static_cast<size_t>(Count));
                return true;
            }
            if (Count == 0 || (errno != EAGAIN && errno != EINTR)) return false;
        }
    }

    int FSocket;
    int FStop;
    int FRate = 0;
    std::optional<std::string> FCoded;
    uint64_t FBadFirst = 0, FBadEnd = 0;
    std::string FBuffer;
};

enum Next { KeepOpen, CloseConnection };

// Builds a status line and header; Fields are complete lines without their CRLF.
std::string Head(int Status, const std::vector<std::string>& Fields, bool KeepAlive) {
    std::string Result = "HTTP/1.1 " + std::to_string(Status) + " " + Reason(Status) + "\r\n";
    Result += "Server: qn-fault\r\n";
    for (const auto& Field : Fields) Result += Field + "\r\n";
    if (!KeepAlive) Result += "Connection: close\r\n";
    return Result + "\r\n";
}

Next Answer(Connection& C, const Request& R, int Status, const std::string& Text,
            std::vector<std::string> Fields = {}) {
    bool Body = Status != 204 && Status != 304;
    if (Body) {
        Fields.push_back("Content-Type: text/plain");
        Fields.push_back("Content-Length: " + std::to_string(Text.size()));
    }
    bool KeepAlive = R.KeepAlive();
    if (!C.Send(Head(Status, Fields, KeepAlive))) return CloseConnection;
    if (Body && R.Method != "HEAD" && !C.Send(Text)) return CloseConnection;
    return KeepAlive ? KeepOpen : CloseConnection;
}

// The head of a resource of Size bytes as asked by R's Range; Range receives what is sent.
std::string ResourceHead(const Request& R, uint64_t Size, bool Ranges, ByteRange& Range,
                         bool KeepAlive, bool& Unsatisfied, int Version = 0,
                         bool HonourRange = true) {
    std::string Modified = R.QueryText("modified");
    if (Modified.empty()) Modified = FaultServer::LastModified;
    std::vector<std::string> Fields = {"Last-Modified: " + Modified};
    if (R.QueryNumber("coded") == 1) Fields.push_back("Content-Encoding: gzip");
    if (R.QueryNumber("untyped") != 1)
        Fields.insert(Fields.begin(), "Content-Type: application/octet-stream");
    if (std::string Disposition = R.QueryText("disposition"); !Disposition.empty())
        Fields.push_back("Content-Disposition: " + Disposition);
    if (Ranges) {
        Fields.push_back("Accept-Ranges: bytes");
        Fields.push_back("ETag: \"qn-" + std::to_string(Size) +
                         (Version ? "-v" + std::to_string(Version) : std::string()) + "\"");
    }
    RangeAnswer Kind =
        Ranges && HonourRange ? ParseRange(R.Field("Range"), Size, Range) : WholeResource;
    Unsatisfied = Kind == Unsatisfiable;
    if (Kind == Unsatisfiable) {
        Fields.push_back("Content-Range: bytes */" + std::to_string(Size));
        Fields.push_back("Content-Length: 0");
        return Head(416, Fields, KeepAlive);
    }
    if (Kind == WholeResource) {
        Range = {0, Size - 1};
        Fields.push_back("Content-Length: " + std::to_string(Size));
        return Head(200, Fields, KeepAlive);
    }
    Fields.push_back("Content-Range: bytes " + std::to_string(Range.First) + "-" +
                     std::to_string(Range.Last) + "/" + std::to_string(Size));
    Fields.push_back("Content-Length: " + std::to_string(Range.Last - Range.First + 1));
    return Head(206, Fields, KeepAlive);
}

Next SendResource(Connection& C, const Request& R, uint64_t Size, bool Ranges, int Version = 0,
                  bool HonourRange = true) {
    ByteRange Range{};
    bool Unsatisfied = false;
    bool KeepAlive = R.KeepAlive();
    if (!C.Send(ResourceHead(R, Size, Ranges, Range, KeepAlive, Unsatisfied, Version, HonourRange)))
        return CloseConnection;
    if (!Unsatisfied && Size > 0 && R.Method != "HEAD" &&
        !C.SendContent(Range.First, Range.Last - Range.First + 1, Version))
        return CloseConnection;
    return KeepAlive ? KeepOpen : CloseConnection;
}

} // namespace

FaultServer::FaultServer() {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&Address), sizeof Address) ||
        ::listen(FListen, 64) ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&Address), &Length) ||
        ::pipe2(FStop, O_CLOEXEC)) {
        if (FListen >= 0) ::close(FListen);
        throw std::runtime_error("fault server: cannot listen on loopback");
    }
    FPort = ntohs(Address.sin_port);
    FAcceptThread = std::thread([this] { AcceptConnections(); });
}

FaultServer::~FaultServer() {
    (void)!::write(FStop[1], "x", 1);
    FAcceptThread.join();
    // No thread is added once the accept thread ended, so the list can be walked unlocked.
    for (auto& W : FConnections) W.Thread.join();
    ::close(FListen);
    ::close(FStop[0]);
    ::close(FStop[1]);
}

std::string FaultServer::VersionContent(uint64_t Offset, uint64_t Count, int Version) {
    std::string Bytes = MakeContent(Offset, Count);
    if (Version)
        for (char& Byte : Bytes) Byte = static_cast<char>(Byte ^ (Version & 0xFF));
    return Bytes;
}

std::string FaultServer::CodedContent(uint64_t Size) {
    const std::string Content = MakeContent(0, Size);
    std::string Coded("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
    auto Add16 = [&](uint32_t Value) {
        Coded += static_cast<char>(Value & 0xFF);
        Coded += static_cast<char>((Value >> 8) & 0xFF);
    };
    size_t At = 0;
    do {
        // Stored blocks of at most 65535 bytes: a header of the final flag, LEN and NLEN.
        const size_t Block = std::min<size_t>(Content.size() - At, 65535);
        Coded += static_cast<char>(At + Block == Content.size() ? 1 : 0);
        Add16(static_cast<uint32_t>(Block));
        Add16(static_cast<uint32_t>(~Block & 0xFFFF));
        Coded.append(Content, At, Block);
        At += Block;
    } while (At < Content.size());
    uint32_t Crc = 0xFFFFFFFF;
    for (unsigned char Byte : Content) {
        Crc ^= Byte;
        for (int Bit = 0; Bit < 8; ++Bit) Crc = (Crc >> 1) ^ (0xEDB88320 & (0 - (Crc & 1)));
    }
    Crc = ~Crc;
    Add16(Crc & 0xFFFF);
    Add16(Crc >> 16);
    Add16(static_cast<uint32_t>(Size & 0xFFFF));
    Add16(static_cast<uint32_t>((Size >> 16) & 0xFFFF));
    return Coded;
}

std::string FaultServer::Url(const std::string& Path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + Path;
}

std::string FaultServer::LastRequestHeaders() const {
    std::lock_guard Lock(FMutex);
    return FRequests.empty() ? std::string() : FRequests.back();
}

std::vector<std::string> FaultServer::RequestHeaders() const {
    std::lock_guard Lock(FMutex);
    return FRequests;
}

std::vector<std::chrono::steady_clock::time_point> FaultServer::RequestTimes() const {
    std::lock_guard Lock(FMutex);
    return FRequestTimes;
}

void FaultServer::Record(const std::string& Head) {
    std::lock_guard Lock(FMutex);
    FRequests.push_back(Head);
    FRequestTimes.push_back(std::chrono::steady_clock::now());
    ++FRequestCount;
}

bool FaultServer::FaultDue(const std::string& Path, int Limit) {
    if (Limit < 0) return true;
    std::lock_guard Lock(FMutex);
    return FFaultsDone[Path]++ < Limit;
}

void FaultServer::AcceptConnections() {
    pollfd Fds[2] = {{FListen, POLLIN, 0}, {FStop[0], POLLIN, 0}};
    for (;;) {
        if (::poll(Fds, 2, -1) < 0 && errno != EINTR) return;
        if (Fds[1].revents) return;
        if (!(Fds[0].revents & POLLIN)) continue;
        int Socket = ::accept4(FListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (Socket < 0) continue;
        ++FConnectionCount;
        FConnections.remove_if([](Worker& W) {
            if (!W.Done) return false;
            W.Thread.join();
            return true;
        });
        Worker& W = FConnections.emplace_back();
        W.Thread = std::thread([this, Socket, &W] {
            Serve(Socket);
            W.Done = true;
        });
    }
}

void FaultServer::Serve(int Socket) {
    Connection C(Socket, FStop[0]);
    while (auto Text = C.ReadHead()) {
        Record(*Text);
        auto R = Parse(*Text);
        if (!R) {
            C.Send(Head(400, {"Content-Length: 0"}, false));
            return;
        }
        if (auto Length = Number(R->Field("Content-Length")); Length && !C.Skip(*Length)) return;
        C.SetRate(R->QueryNumber("rate"));
        // "bad=<first>-<last>": those content bytes are sent wrong (a mirror with a bad copy).
        C.SetBadBytes(0, 0);
        if (unsigned long long First = 0, Last = 0;
            std::sscanf(R->QueryText("bad").c_str(), "%llu-%llu", &First, &Last) == 2 &&
            Last >= First)
            C.SetBadBytes(First, Last + 1);
        // "slow-below=o": only answers for a range that begins before byte o are paced at the
        // rate; the others go at "fast-rate" when there is one, unpaced otherwise.
        if (const int SlowBelow = R->QueryNumber("slow-below"); SlowBelow >= 0) {
            const std::string Range = R->Field("Range");
            const size_t Digits = Range.find_first_of("0123456789");
            if (Range.rfind("bytes=", 0) == 0 && Digits == 6 &&
                std::stoull(Range.substr(Digits)) >= static_cast<uint64_t>(SlowBelow))
                C.SetRate(std::max(R->QueryNumber("fast-rate"), 0));
        }
        std::vector<uint64_t> Arguments = R->Arguments();
        std::string Name = R->Name();
        auto Has = [&](size_t Count) { return Arguments.size() == Count; };
        Next After = KeepOpen;
        // A coded resource: its size is that of the coded bytes, which are what is sent.
        C.SetCoded(std::nullopt);
        if (R->QueryNumber("coded") == 1 && !Arguments.empty() &&
            (Name == "/size" || Name == "/stall-body" || Name == "/reset" || Name == "/close")) {
            std::string Coded = FaultServer::CodedContent(Arguments.back());
            Arguments.back() = Coded.size();
            C.SetCoded(std::move(Coded));
        }

        if (Name == "/size" && Has(1)) {
            After = SendResource(C, *R, Arguments[0], true);
        } else if (Name == "/versioned" && Has(1)) {
            After = SendResource(C, *R, Arguments[0], true, FVersion.load());
        } else if (Name == "/stall-header" && Has(0)) {
            C.Stall();
            return;
        } else if ((Name == "/stall-body" || Name == "/reset" || Name == "/close") && Has(2)) {
            uint64_t Sent = Arguments[0], Total = Arguments[1];
            if (!FaultDue(R->Path, R->QueryNumber("faults"))) {
                After = SendResource(C, *R, Total, true);
            } else {
                ByteRange Range{};
                bool Unsatisfied = false;
                if (!C.Send(ResourceHead(*R, Total, true, Range, false, Unsatisfied))) return;
                if (Unsatisfied) return C.Close();
                uint64_t Count = std::min(Sent, Range.Last - Range.First + 1);
                if (Total > 0 && !C.SendContent(Range.First, Count)) return;
                if (Name == "/stall-body") C.Stall();
                if (Name == "/reset") return C.Reset();
                return C.Close();
            }
        } else if (Name == "/status" && Has(1)) {
            int Status = static_cast<int>(Arguments[0]);
            std::vector<std::string> Fields;
            if (Status >= 300 && Status < 400 && Status != 304) {
                const std::string To = R->QueryText("to");
                // "to=self": a redirect to itself, a loop.
                const std::string Self = R->Path + "?" + R->Query;
                Fields.push_back("Location: " + (To.empty()     ? "/size/16"
                                                 : To == "self" ? Self
                                                                : To));
            }
            if (std::string After = R->QueryText("retry-after"); !After.empty())
                Fields.push_back("Retry-After: " + After);
            if (Status == 401) Fields.push_back("WWW-Authenticate: Basic realm=\"q\"");
            if (Status == 407) Fields.push_back("Proxy-Authenticate: Basic realm=\"q\"");
            After = Answer(C, *R, Status, "status " + std::to_string(Status) + "\n", Fields);
        } else if (Name == "/ignore-ranges" && Has(1)) {
            After = SendResource(C, *R, Arguments[0], true, 0, false);
        } else if (Name == "/no-ranges" && Has(1)) {
            After = SendResource(C, *R, Arguments[0], false);
        } else if (Name == "/no-length" && Has(1)) {
            if (!C.Send(Head(200, {"Content-Type: application/octet-stream"}, false))) return;
            if (R->Method != "HEAD") C.SendContent(0, Arguments[0]);
            return C.Close();
        } else if (Name == "/wrong-range" && Has(1)) {
            uint64_t Size = Arguments[0];
            ByteRange Asked{};
            if (ParseRange(R->Field("Range"), Size, Asked) == PartOfResource && Size > 1) {
                // One byte before what was asked, or after it when it starts at 0.
                uint64_t First = Asked.First > 0 ? Asked.First - 1 : 1;
                uint64_t Last = std::min(First + (Asked.Last - Asked.First), Size - 1);
                std::string Range = "bytes=" + std::to_string(First) + "-" + std::to_string(Last);
                Request Shifted = *R;
                for (auto& [Key, Value] : Shifted.Fields)
                    if (EqualNoCase(Key, "Range")) Value = Range;
                After = SendResource(C, Shifted, Size, true);
            } else {
                After = SendResource(C, *R, Size, true);
            }
        } else if (Name == "/cookie-set") {
            After = Answer(C, *R, 200, "cookie set\n", {"Set-Cookie: qn-session=yes; Path=/"});
        } else if (Name == "/cookie-needed" && Has(1)) {
            if (R->Field("Cookie").find("qn-session=yes") != std::string::npos)
                After = SendResource(C, *R, Arguments[0], true);
            else
                After = Answer(C, *R, 403, "no cookie\n");
        } else if (Name == "/auth-basic" && Has(1)) {
            if (R->Field("Authorization") == "Basic " + Base64(std::string(User) + ":" + Password))
                After = SendResource(C, *R, Arguments[0], true);
            else
                After = Answer(C, *R, 401, "authorization required\n",
                               {"WWW-Authenticate: Basic realm=\"q\""});
        } else if (Name == "/folded" && Has(1)) {
            const uint64_t Size = Arguments[0];
            std::string Head = "HTTP/1.1 200 OK\r\nServer: qn-fault\r\nX-Note: first\r\n"
                               " Content-Length: 5\r\n"
                               "Content-Type: text/plain;\r\n\tcharset=utf-8\r\n"
                               "Content-Disposition: attachment;\r\n filename=\"a b.bin\"\r\n"
                               "Content-Length: " +
                               std::to_string(Size) + "\r\nConnection: close\r\n\r\n";
            if (!C.Send(Head)) return;
            if (R->Method != "HEAD") C.SendContent(0, Size);
            return C.Close();
        } else if (Name == "/bad-head" && Has(1)) {
            std::string Text;
            switch (Arguments[0]) {
            case 1:
                Text = "no status line here\r\n";
                break;
            case 2:
                Text = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(200 * 1024, 'x') + "\r\n\r\n";
                break;
            case 3:
                Text = "HTTP/1.1 200 OK\r\n";
                for (int I = 0; I < 4000; ++I)
                    Text += "X-Field-" + std::to_string(I) + ": " + std::string(90, 'y') + "\r\n";
                Text += "\r\n";
                break;
            default:
                Text = "HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n";
            }
            C.Send(Text);
            return C.Close();
        } else if (Name == "/count" && Has(0)) {
            After = Answer(C, *R, 200, std::to_string(RequestCount()) + "\n");
        } else {
            After = Answer(C, *R, 404, "not found\n");
        }
        if (After == CloseConnection) return C.Close();
    }
}

} // namespace qn::test
