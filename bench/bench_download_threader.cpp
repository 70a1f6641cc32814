// One download worker pulling a 1 GiB file from nginx on loopback into a memory-mapped file, with
// 8 KiB and 64 KiB chunks (each chunk: a read on the connection's thread, a write under the
// item's lock, an event on the owner thread), against `curl -o FILE` in the same run. Medians of
// alternating rounds: wall time, CPU time (all threads; curl's as a child), and peak RSS.

#include "bench/run_peer.h"
#include "engine/download_threader.h"
#include "tests/servers/nginx_server.h"
#include "util/special_streams.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int64_t FileSize = 1ll << 30;
// Odd, so that the middle element after sorting is the true median.
constexpr int Rounds = 5;
const char* Target = "/tmp/qn-bench-download.bin";

using Clock = std::chrono::steady_clock;

// User plus system time. RUSAGE_SELF covers all threads of this process, RUSAGE_CHILDREN only
// children that have ended and been waited for.
double CpuSeconds(int Who) {
    rusage Usage{};
    getrusage(Who, &Usage);
    return Usage.ru_utime.tv_sec + Usage.ru_utime.tv_usec / 1e6 + Usage.ru_stime.tv_sec +
           Usage.ru_stime.tv_usec / 1e6;
}

// A high-water mark that never falls, in KiB on Linux; for children it is that of the largest one,
// not a sum.
long PeakKiB(int Who) {
    rusage Usage{};
    getrusage(Who, &Usage);
    return Usage.ru_maxrss;
}

struct Sample {
    double Wall, Cpu;
};

Sample WithWorker(const std::string& Url, int32_t BatchSize) {
    const auto Start = Clock::now();
    const double Cpu = CpuSeconds(RUSAGE_SELF);
    {
        // The inner block puts the destruction of worker and stream inside the measured time.
        // Worker is declared after Stream and Lock, so it is destroyed before the objects it
        // points to.
        qn::TqnFileMappingStream Stream(Target, FileSize, qn::fmCreate);
        qn::TqnCriticalSection Lock;
        qn::TqnDownLoadThreader Worker(Url, false, &Stream);
        Worker.BatchSize = BatchSize;
        Worker.DataLock = &Lock;
        int64_t Stored = 0;
        Worker.OnDataItemProceed = [&](qn::TqnCustomThreader*, qn::TqnResourceInfo*, int64_t,
                                       const char*, int32_t Size) { Stored += Size; };
        Worker.Start();
        Worker.WaitFor();
        // A run counts only if the worker reports success and the sizes passed to the callback add
        // up to exactly FileSize.
        if (Worker.Status() != qn::psSuccess || Stored != FileSize)
            throw std::runtime_error("worker failed: " + Worker.LastError());
    }
    return {std::chrono::duration<double>(Clock::now() - Start).count(),
            CpuSeconds(RUSAGE_SELF) - Cpu};
}

Sample WithCurl(const std::string& Url) {
    const auto Start = Clock::now();
    const double Cpu = CpuSeconds(RUSAGE_CHILDREN);
    // With -f curl fails on an HTTP error status instead of saving the error page as the file.
    qn::bench::RunPeer({"curl", "-s", "-f", "-o", Target, Url});
    return {std::chrono::duration<double>(Clock::now() - Start).count(),
            CpuSeconds(RUSAGE_CHILDREN) - Cpu};
}

} // namespace

int main() {
    qn::test::NginxServer Nginx;
    Nginx.AddFile("/files/big.bin", FileSize);
    const std::string Url = Nginx.Url(qn::test::NginxServer::Http, "/files/big.bin");
    WithCurl(Url); // the file into the page cache before timing
    // Taken before the first worker runs, so the final peak can be compared with it.
    const long BasePeak = PeakKiB(RUSAGE_SELF);

    std::map<std::string, std::vector<Sample>> Samples;
    // Each round runs all three variants, so a slow drift of the machine affects them alike.
    for (int Round = 0; Round < Rounds; ++Round) {
        Samples["curl -o FILE"].push_back(WithCurl(Url));
        Samples["worker, 8 KiB chunks"].push_back(WithWorker(Url, 8 * 1024));
        Samples["worker, 64 KiB chunks"].push_back(WithWorker(Url, 64 * 1024));
    }
    std::map<std::string, Sample> Median;
    for (auto& [Name, Values] : Samples) {
        // Wall and CPU times are sorted separately, so the two medians may come from different
        // rounds.
        std::vector<double> Wall, Cpu;
        for (const Sample& S : Values) {
            Wall.push_back(S.Wall);
            Cpu.push_back(S.Cpu);
        }
        std::sort(Wall.begin(), Wall.end());
        std::sort(Cpu.begin(), Cpu.end());
        Median[Name] = {Wall[Wall.size() / 2], Cpu[Cpu.size() / 2]};
        std::printf("%-24s wall %.3f s (%.0f MiB/s)  cpu %.3f s\n", Name.c_str(), Median[Name].Wall,
                    FileSize / 1048576.0 / Median[Name].Wall, Median[Name].Cpu);
    }
    std::printf("peak RSS: this process %ld KiB (%ld KiB before the workers; mapped file pages "
                "count), curl %ld KiB\n",
                PeakKiB(RUSAGE_SELF), BasePeak, PeakKiB(RUSAGE_CHILDREN));
    // These names must match the keys used above exactly: operator[] would insert a zeroed Sample
    // for an unknown one.
    for (const char* Ours : {"worker, 8 KiB chunks", "worker, 64 KiB chunks"}) {
        // Character 8 is the first digit of the chunk size: '8' gives 131072 chunks, '6' gives
        // 16384. A wall time of 0.5 s over 131072 chunks prints as 3.81 us.
        const double Chunks = static_cast<double>(FileSize) / (Ours[8] == '8' ? 8192 : 65536);
        std::printf("%s / curl: wall %.2f, cpu %.2f; %.2f us per chunk\n", Ours,
                    Median[Ours].Wall / Median["curl -o FILE"].Wall,
                    Median[Ours].Cpu / Median["curl -o FILE"].Cpu,
                    Median[Ours].Wall / Chunks * 1e6);
    }
    // Every run writes to the same path, so a single removal at the end is enough.
    std::remove(Target);
    return 0;
}
