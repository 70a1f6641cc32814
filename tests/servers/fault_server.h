#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qn::test {

// An HTTP/1.1 server of our own, in this process, that misbehaves on request. The path chooses
// the behaviour; every body is the content of content.h (byte i of the resource is
// ExpectedByte(i)). Connections are kept alive where the answer allows it.
//   /size/<n>                 n bytes, with Accept-Ranges, Last-Modified and ETag; a Range
//                             (bytes=a-b, a-, -s; the first of several) gets 206, or 416
//   /stall-header             reads the request and never answers
//   /stall-body/<n>/<total>   announces total bytes, sends n, then stalls
//   /reset/<n>/<total>        announces total bytes, sends n, then resets the connection
//   /close/<n>/<total>        announces total bytes, sends n, then closes the connection
//   /status/<code>            that status with a short text body (3xx: Location /size/16, or
//                             the percent-encoded URL of "?to=", itself for "?to=self"; 401: a
//                             Basic challenge; with
//                             "?retry-after=<percent-encoded text>" a Retry-After of that text)
//   /no-ranges/<n>            200 without Accept-Ranges, whatever the Range
//   /ignore-ranges/<n>        offers byte ranges (Accept-Ranges, ETag) but answers every Range
//                             with 200 and the whole resource
//   /no-length/<n>            n bytes without Content-Length, ended by closing
//   /wrong-range/<n>          a Range is answered with 206 for a range one byte off
//   /auth-basic/<n>           as /size/<n> with User / Password, else 401 with a Basic challenge
//   /cookie-set               a short text that sets the cookie "qn-session=yes" (Path=/)
//   /cookie-needed/<n>        as /size/<n> with that cookie, else 403
//   /folded/<n>               n bytes, with folded header lines: a " Content-Length: 5" that
//                             continues X-Note, a Content-Type and a Content-Disposition in two
//                             lines each
//   /bad-head/<k>             an answer no client can read: 1 no status line, 2 a 200 KiB
//                             header line, 3 a 400 KiB header block, 4 a status line without
//                             a number
//   /versioned/<n>            as /size/<n>, but of the version SetVersion chose (0 at first):
//                             another version has other bytes (VersionContent) and another ETag
//   /count                    the number of requests so far, as text
// The three faults stall-body, reset and close honour a Range (the n bytes then count from its
// start). With "?faults=k" only the first k requests for that path misbehave; later ones are
// served like /size/<total>, so that a client's retry can succeed. With "?rate=r" (also after
// "&") the content goes at about r bytes per second (with "slow-below=o" only for a Range that
// begins before byte o, so that one segment of a download is slow and the others are not, or go
// at "fast-rate=f"); with
// "disposition=<percent-encoded text>" /size, /versioned and /ignore-ranges send it as their
// Content-Disposition; with "untyped=1" the resources of these paths and of the faults come without
// a Content-Type; with "modified=<percent-encoded text>" their Last-Modified is that text; with
// "coded=1" /size, /stall-body, /reset and /close serve their n or total content bytes gzip-coded
// (see CodedContent): sizes, cuts and ranges then count the coded bytes; with "bad=<a>-<b>" the
// content bytes a to b are sent wrong, as a mirror with a bad copy would.
class FaultServer {
public:
    static constexpr const char* User = "alice";
    static constexpr const char* Password = "wonder land";
    static constexpr const char* LastModified = "Wed, 01 Jan 2025 00:00:00 GMT";

    FaultServer();
    // Ends every connection, stalled ones included, and waits for their threads.
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    int Port() const { return FPort; }
    // "http://127.0.0.1:<port><Path>".
    std::string Url(const std::string& Path) const;

    // The version /versioned serves from the next request on: the resource changes on the server.
    void SetVersion(int Version) { FVersion = Version; }
    // Count bytes from Offset of the resource in that version (1 to 255; 0 is MakeContent's).
    static std::string VersionContent(uint64_t Offset, uint64_t Count, int Version);
    // The resource of Size content bytes as "?coded=1" serves it: MakeContent's bytes in a gzip
    // stream of stored blocks (Content-Encoding: gzip), whose bytes the ranges count.
    static std::string CodedContent(uint64_t Size);

    int RequestCount() const { return FRequestCount.load(); }
    int ConnectionCount() const { return FConnectionCount.load(); }
    // The request line and header lines of the last request, as received.
    std::string LastRequestHeaders() const;
    // Those of every request so far, in the order they arrived.
    std::vector<std::string> RequestHeaders() const;
    // When each request arrived, in the same order.
    std::vector<std::chrono::steady_clock::time_point> RequestTimes() const;

private:
    void AcceptConnections();
    void Serve(int Socket);
    void Record(const std::string& Head);
    // Whether the request for Path should still misbehave, given its "?faults=" limit.
    bool FaultDue(const std::string& Path, int Limit);

    int FListen = -1;
    int FStop[2] = {-1, -1}; // written once to stop: every waiting thread sees it readable
    int FPort = 0;
    std::thread FAcceptThread;
    std::atomic<int> FRequestCount{0};
    std::atomic<int> FConnectionCount{0};
    std::atomic<int> FVersion{0};
    mutable std::mutex FMutex; // guards the two below
    std::vector<std::string> FRequests;
    std::vector<std::chrono::steady_clock::time_point> FRequestTimes;
    std::map<std::string, int> FFaultsDone;
    // The accept thread's own; threads that ended are joined at the next accept, so that a long
    // test does not pile them up.
    struct Worker {
        std::thread Thread;
        std::atomic<bool> Done{false};
    };
    std::list<Worker> FConnections;
};

} // namespace qn::test
