// Fetching 1,000 files of 4 KiB from nginx on loopback, one after another: our client through one
// session (which keeps its connection for the next request), our client with a new session per
// file (a new connection each time), and one `curl` invocation given all the URLs (which keeps
// its connection too). Medians of alternating rounds; the ratios over curl come last (below 1 is
// faster than curl).

#include "bench/run_peer.h"
#include "platform/internet/internet_client.h"
#include "platform/last_error.h"
#include "tests/servers/nginx_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int Files = 1000;
constexpr uint64_t FileSize = 4096;
constexpr int Rounds = 5;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point Start) {
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

std::string PathOf(int I) {
    return "/files/small/" + std::to_string(I) + ".bin";
}

void Fetch(qn::HINTERNET Connection, const std::string& Path) {
    using namespace qn;
    HINTERNET Request = HttpOpenRequest(Connection, "GET", Path.c_str(), nullptr, nullptr, nullptr,
                                        INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION, 0);
    if (!HttpSendRequest(Request, nullptr, 0, nullptr, 0))
        throw std::runtime_error("send failed: " + std::to_string(GetLastError()));
    char Buffer[8192];
    uint64_t Total = 0;
    uint32_t Read = 0;
    while (InternetReadFile(Request, Buffer, sizeof Buffer, &Read) && Read > 0) Total += Read;
    InternetCloseHandle(Request);
    if (Total != FileSize) throw std::runtime_error("short read: " + std::to_string(Total));
}

qn::HINTERNET Open(int Port, qn::HINTERNET& Session) {
    using namespace qn;
    Session = InternetOpen("qn-bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    return InternetConnect(Session, "127.0.0.1", static_cast<INTERNET_PORT>(Port), nullptr, nullptr,
                           INTERNET_SERVICE_HTTP, 0, 0);
}

void OneSession(int Port) {
    qn::HINTERNET Session;
    qn::HINTERNET Connection = Open(Port, Session);
    for (int I = 0; I < Files; ++I) Fetch(Connection, PathOf(I));
    qn::InternetCloseHandle(Session);
}

void SessionPerFile(int Port) {
    for (int I = 0; I < Files; ++I) {
        qn::HINTERNET Session;
        Fetch(Open(Port, Session), PathOf(I));
        qn::InternetCloseHandle(Session);
    }
}

void Curl(const std::string& ConfigFile) {
    qn::bench::RunPeer({"curl", "-s", "-f", "-K", ConfigFile});
}

} // namespace

int main() {
    qn::test::NginxServer Nginx;
    const std::string ConfigFile = "/tmp/qn-bench-small-files.curl";
    {
        std::ofstream Config(ConfigFile);
        for (int I = 0; I < Files; ++I) {
            Nginx.AddFile(PathOf(I), FileSize);
            Config << "url = \"" << Nginx.Url(qn::test::NginxServer::Http, PathOf(I)) << "\"\n"
                   << "output = \"/dev/null\"\n";
        }
    }
    Curl(ConfigFile); // the files into the page cache before timing

    std::map<std::string, std::vector<double>> Times;
    for (int Round = 0; Round < Rounds; ++Round) {
        auto Start = Clock::now();
        Curl(ConfigFile);
        Times["curl, one invocation"].push_back(Seconds(Start));
        Start = Clock::now();
        OneSession(Nginx.HttpPort());
        Times["client, one session"].push_back(Seconds(Start));
        Start = Clock::now();
        SessionPerFile(Nginx.HttpPort());
        Times["client, session per file"].push_back(Seconds(Start));
    }
    std::map<std::string, double> Median;
    for (auto& [Name, Values] : Times) {
        std::sort(Values.begin(), Values.end());
        Median[Name] = Values[Values.size() / 2];
        std::printf("%-26s median %.3f s  (%.0f files/s)\n", Name.c_str(), Median[Name],
                    Files / Median[Name]);
    }
    for (const char* Ours : {"client, one session", "client, session per file"})
        std::printf("%s / curl: %.2f\n", Ours, Median[Ours] / Median["curl, one invocation"]);
    std::remove(ConfigFile.c_str());
    return 0;
}
