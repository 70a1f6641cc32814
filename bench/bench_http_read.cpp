// Pulling a 1 GiB file from nginx on loopback: our client (HttpSendRequest, then InternetReadFile
// in 8 KiB and in 64 KiB chunks) against `curl -o /dev/null` in the same run. Each contender runs
// several rounds, alternating, and the median wall-clock time stands for it; the ratios of ours
// over curl are printed at the end (below 1 is faster than curl).

#include "bench/run_peer.h"
#include "platform/internet/internet_client.h"
#include "platform/last_error.h"
#include "tests/servers/nginx_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint64_t FileSize = 1ull << 30;
constexpr int Rounds = 5;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point Start) {
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

void ReadWithClient(int Port, uint32_t ChunkSize) {
    using namespace qn;
    HINTERNET Session = InternetOpen("qn-bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET Connection = InternetConnect(Session, "127.0.0.1", static_cast<INTERNET_PORT>(Port),
                                           nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET Request = HttpOpenRequest(Connection, "GET", "/files/big.bin", nullptr, nullptr,
                                        nullptr, INTERNET_FLAG_RELOAD, 0);
    if (!HttpSendRequest(Request, nullptr, 0, nullptr, 0))
        throw std::runtime_error("send failed: " + std::to_string(GetLastError()));
    std::vector<char> Buffer(ChunkSize);
    uint64_t Total = 0;
    uint32_t Read = 0;
    while (InternetReadFile(Request, Buffer.data(), ChunkSize, &Read) && Read > 0) Total += Read;
    InternetCloseHandle(Session);
    if (Total != FileSize) throw std::runtime_error("short read: " + std::to_string(Total));
}

void ReadWithCurl(const std::string& Url) {
    qn::bench::RunPeer({"curl", "-s", "-f", "-o", "/dev/null", Url});
}

} // namespace

int main() {
    qn::test::NginxServer Nginx;
    Nginx.AddFile("/files/big.bin", FileSize);
    const std::string Url = Nginx.Url(qn::test::NginxServer::Http, "/files/big.bin");
    ReadWithCurl(Url); // the file into the page cache before timing

    std::map<std::string, std::vector<double>> Times;
    for (int Round = 0; Round < Rounds; ++Round) {
        auto Start = Clock::now();
        ReadWithCurl(Url);
        Times["curl -o /dev/null"].push_back(Seconds(Start));
        Start = Clock::now();
        ReadWithClient(Nginx.HttpPort(), 8 * 1024);
        Times["client, 8 KiB reads"].push_back(Seconds(Start));
        Start = Clock::now();
        ReadWithClient(Nginx.HttpPort(), 64 * 1024);
        Times["client, 64 KiB reads"].push_back(Seconds(Start));
    }
    std::map<std::string, double> Median;
    for (auto& [Name, Values] : Times) {
        std::sort(Values.begin(), Values.end());
        Median[Name] = Values[Values.size() / 2];
        std::printf("%-24s median %.3f s  (%.0f MiB/s)\n", Name.c_str(), Median[Name],
                    FileSize / 1048576.0 / Median[Name]);
    }
    for (const char* Ours : {"client, 8 KiB reads", "client, 64 KiB reads"})
        std::printf("%s / curl: %.2f\n", Ours, Median[Ours] / Median["curl -o /dev/null"]);
    return 0;
}
