// The race: qnget against aria2c, axel and curl, all downloading from nginx on loopback in the
// same run. Each scenario runs every tool in alternating rounds; the medians of wall time, CPU
// time and peak RSS (from /usr/bin/time) are printed with qnget's ratio to each peer and the
// goal it is held to. Nothing here fails on a number: it is read by people.

#include "bench/run_peer.h"
#include "tests/servers/nginx_server.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string Folder = "/tmp/qn-race";
const std::string Target = Folder + "/file.bin";
const int Rounds = std::getenv("QN_RACE_ROUNDS") ? std::atoi(std::getenv("QN_RACE_ROUNDS")) : 3;
// QN_RACE_ONLY=<n>: only the n-th scenario (1 to 8).
const int Only = std::getenv("QN_RACE_ONLY") ? std::atoi(std::getenv("QN_RACE_ONLY")) : 0;
int Scenario = 0;

struct Sample {
    double Wall = 0, Cpu = 0;
    long PeakKiB = 0;
};

struct Tool {
    std::string Name;
    std::vector<std::string> Arguments; // the URL is added last
    std::string OwnUrl = "";            // in place of the scenario's
};

// Runs the tool under /usr/bin/time, with Url last unless it is empty.
Sample Run(const Tool& T, const std::string& Url) {
    std::system(("rm -rf " + Folder + " && mkdir -p " + Folder).c_str());
    const std::string Times = "/tmp/qn-race-time.txt";
    std::vector<std::string> Command = {"/usr/bin/time", "-f", "%e %U %S %M", "-o", Times};
    Command.insert(Command.end(), T.Arguments.begin(), T.Arguments.end());
    if (!Url.empty()) Command.push_back(Url);
    qn::bench::RunPeer(Command);
    Sample S;
    double User = 0, System = 0;
    std::ifstream(Times) >> S.Wall >> User >> System >> S.PeakKiB;
    S.Cpu = User + System;
    return S;
}

// Runs the tool and checks the file it wrote.
Sample Measure(const Tool& T, const std::string& Url, int64_t Size) {
    const Sample S = Run(T, T.OwnUrl.empty() ? Url : T.OwnUrl);
    struct stat Status{};
    if (::stat(Target.c_str(), &Status) != 0 || Status.st_size != Size)
        throw std::runtime_error(T.Name + " did not write the whole file");
    return S;
}

Sample Median(std::vector<Sample> Values) {
    auto At = [&](auto Field) {
        std::sort(Values.begin(), Values.end(),
                  [&](const Sample& A, const Sample& B) { return A.*Field < B.*Field; });
        return Values[Values.size() / 2].*Field;
    };
    Sample M;
    M.Wall = At(&Sample::Wall);
    M.Cpu = At(&Sample::Cpu);
    M.PeakKiB = At(&Sample::PeakKiB);
    return M;
}

// Each tool's median in alternating rounds, with qnget's ratios to the others. Measure runs one
// tool once.
void Race(const std::string& Title, const std::vector<Tool>& Tools, const std::string& Goal,
          const std::function<Sample(const Tool&)>& Measure, int64_t Size) {
    if (++Scenario != Only && Only != 0) return;
    std::printf("\n== %s\n   goal: %s\n", Title.c_str(), Goal.c_str());
    std::map<std::string, std::vector<Sample>> Samples;
    for (int Round = 0; Round < Rounds; ++Round)
        for (const Tool& T : Tools) Samples[T.Name].push_back(Measure(T));
    const Sample Ours = Median(Samples[Tools.front().Name]);
    for (const Tool& T : Tools) {
        const Sample M = Median(Samples[T.Name]);
        std::printf("   %-26s wall %7.2f s (%6.1f MiB/s)  cpu %6.2f s  peak RSS %7ld KiB", T.Name.c_str(),
                    M.Wall, Size / 1048576.0 / M.Wall, M.Cpu, M.PeakKiB);
        if (&T != &Tools.front())
            std::printf("   qnget/this: wall %.2f cpu %.2f", Ours.Wall / M.Wall, Ours.Cpu / M.Cpu);
        std::printf("\n");
    }
}

void Race(const std::string& Title, const std::string& Url, int64_t Size,
          const std::vector<Tool>& Tools, const std::string& Goal) {
    Race(Title, Tools, Goal, [&](const Tool& T) { return Measure(T, Url, Size); }, Size);
}

// Many small files from a list: each tool gets the list, and every file must be there whole.
// The requests each tool made are counted in nginx's access log.
void RaceMany(const qn::test::NginxServer& Nginx, int Files, int64_t FileSize,
              const std::string& Goal) {
    const std::string List = "/tmp/qn-race-list.txt", CurlConfig = "/tmp/qn-race-list.curl";
    {
        std::ofstream Urls(List), Config(CurlConfig);
        for (int I = 0; I < Files; ++I) {
            const std::string Name = "f" + std::to_string(I) + ".bin";
            Nginx.AddFile("/many/" + Name, static_cast<uint64_t>(FileSize));
            const std::string Url = Nginx.Url(qn::test::NginxServer::Http, "/many/" + Name);
            Urls << Url << "\n";
            Config << "url = \"" << Url << "\"\noutput = \"" << Folder << "/" << Name << "\"\n";
        }
    }
    const std::vector<Tool> Tools = {
        {"qnget -j 16 -i", {QNGET_PATH, "-q", "-j", "16", "-d", Folder, "-i", List}},
        {"aria2c -j 16 -i", {"aria2c", "-q", "-j", "16", "-d", Folder, "-i", List}},
        {"curl, all URLs", {"curl", "-s", "-f", "-K", CurlConfig}},
    };
    std::map<std::string, size_t> Requests;
    auto Lines = [&] {
        const std::string Log = Nginx.AccessLog();
        return static_cast<size_t>(std::count(Log.begin(), Log.end(), '\n'));
    };
    Race(std::to_string(Files) + " files of " + std::to_string(FileSize) + " bytes from a list",
         Tools, Goal,
         [&](const Tool& T) {
             const size_t Before = Lines();
             const Sample S = Run(T, "");
             Requests[T.Name] = Lines() - Before;
             for (int I = 0; I < Files; ++I) {
                 struct stat Status{};
                 const std::string File = Folder + "/f" + std::to_string(I) + ".bin";
                 if (::stat(File.c_str(), &Status) != 0 || Status.st_size != FileSize)
                     throw std::runtime_error(T.Name + " did not write " + File);
             }
             return S;
         },
         static_cast<int64_t>(Files) * FileSize);
    for (const auto& [Name, Count] : Requests)
        std::printf("   %-26s requests in nginx's log: %zu\n", Name.c_str(), Count);
}

} // namespace

int main() {
    // Loopback only: no proxy of the environment stands between the tools and nginx.
    for (const char* Name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "ftp_proxy"})
        ::unsetenv(Name);
    qn::test::NginxServer Nginx;
    Nginx.AddFile("/files/64m.bin", 64 << 20);
    Nginx.AddFile("/files/1g.bin", 1ll << 30);
    auto Url = [&](const std::string& Path) {
        return Nginx.Url(qn::test::NginxServer::Http, Path);
    };
    const std::string Qnget = QNGET_PATH;
    auto Aria = [](int Connections) {
        return Tool{"aria2c -x" + std::to_string(Connections) + " -s" +
                        std::to_string(Connections) + " -k1M",
                    {"aria2c", "-q", "-x" + std::to_string(Connections),
                     "-s" + std::to_string(Connections), "-k1M", "--file-allocation=falloc",
                     "--allow-overwrite=true", "-d", Folder, "-o", "file.bin"}};
    };
    auto Axel = [](int Connections) {
        return Tool{"axel -n " + std::to_string(Connections),
                    {"axel", "-q", "-n", std::to_string(Connections), "-o", Target}};
    };
    auto Ours = [&](int Connections) {
        return Tool{"qnget -x " + std::to_string(Connections),
                    {Qnget, "-q", "-x", std::to_string(Connections), "-o", Target}};
    };

    Race("64 MiB, 2 MiB/s per connection, 8 connections",
         Url("/slow/files/64m.bin?rate=2097152"), 64 << 20, {Ours(8), Aria(8), Axel(8)},
         "qnget <= 0.95 x the faster peer");
    Race("64 MiB, every other connection at 512 KiB/s, the others at 4 MiB/s",
         Url("/mixed/files/64m.bin?slow=524288&fast=4194304"), 64 << 20,
         {Ours(8), Aria(8), Axel(8)}, "qnget <= 1.0 x aria2c");
    Race("1 GiB, no limit, one connection", Url("/files/1g.bin"), 1ll << 30,
         {Ours(1), Tool{"curl -o", {"curl", "-s", "-f", "-o", Target}},
          // What curl costs with the durability qnget gives: the file flushed before it ends.
          Tool{"curl -o && sync -d",
               {"sh", "-c", "curl -s -f -o \"$0\" \"$1\" && sync -d \"$0\"", Target}},
          Aria(1), Axel(1)},
         "wall <= 1.0 x curl && sync, <= 1.1 x curl; cpu <= 1.0 x curl; peak RSS <= 16 MiB");
    RaceMany(Nginx, 1000, 4096, "wall <= 1.0 x aria2c and curl; exactly 1000 requests");
    Nginx.AddFile("/files/32m.bin", 32 << 20);
    Race("32 MiB, the first connection at 32 KiB/s, the others at 4 MiB/s",
         Url("/first-slow/files/32m.bin?slow=32768&fast=4194304"), 32 << 20,
         {Ours(4),
          Tool{"qnget -x 3, all at 4 MiB/s",
               {Qnget, "-q", "-x", "3", "-o", Target},
               Url("/first-slow/files/32m.bin?slow=4194304&fast=4194304")},
          // axel keeps each connection's quarter: 8 MiB at 32 KiB/s, over four minutes a round.
          Aria(4)},
         "qnget -x 4 <= 1.1 x qnget on the fast connections alone");
    // A rate held over the whole run, however many connections share it.
    Race("64 MiB at a limit of 4 MiB/s over 8 connections", Url("/files/64m.bin"), 64 << 20,
         {Tool{"qnget -x 8 --limit-rate 4M",
               {Qnget, "-q", "-x", "8", "--limit-rate", "4M", "-o", Target}},
          Tool{"aria2c -x8 -s8 limit 4M",
               {"aria2c", "-q", "-x8", "-s8", "--max-overall-download-limit=4M",
                "--allow-overwrite=true", "-d", Folder, "-o", "file.bin"}},
          Tool{"curl --limit-rate 4M", {"curl", "-s", "-f", "--limit-rate", "4M", "-o", Target}}},
         "16 s +- 5 % (4 MiB/s held)");
    // Standard output: the bytes in order, whatever number of connections is asked for.
    const std::string Source = Nginx.Root() + "/files/64m.bin";
    Race("64 MiB to standard output", {
             Tool{"qnget -o - > file", {"sh", "-c", "\"$0\" -q -x 4 -o - \"$2\" > \"$1\"",
                                         Qnget, Target}},
             Tool{"curl > file", {"sh", "-c", "curl -s -f \"$1\" > \"$0\"", Target}},
         },
         "the file equals the server's (cmp); wall <= 1.1 x curl",
         [&](const Tool& T) {
             const Sample S = Run(T, Url("/files/64m.bin"));
             if (std::system(("cmp -s " + Source + " " + Target).c_str()) != 0)
                 throw std::runtime_error(T.Name + " wrote another file");
             return S;
         },
         64 << 20);
    // One file from three servers of different speeds: the work follows the fast ones.
    {
        qn::test::NginxServer Second, Third;
        Second.AddFile("/files/64m.bin", 64 << 20);
        Third.AddFile("/files/64m.bin", 64 << 20);
        const std::vector<std::string> Sources = {
            Url("/slow/files/64m.bin?rate=1048576"),
            Second.Url(qn::test::NginxServer::Http, "/slow/files/64m.bin?rate=2097152"),
            Third.Url(qn::test::NginxServer::Http, "/slow/files/64m.bin?rate=4194304")};
        Tool Mirrored{"qnget -x 6 --mirror x2", {Qnget, "-q", "-x", "6", "-o", Target, Sources[0],
                                                 "--mirror", Sources[1], "--mirror", Sources[2]}};
        Tool AriaMirrored = Aria(6);
        AriaMirrored.Name = "aria2c -x6 -s6, 3 URLs";
        AriaMirrored.Arguments.insert(AriaMirrored.Arguments.end(), Sources.begin(), Sources.end());
        Race("64 MiB from three servers at 1, 2 and 4 MiB/s per connection, 6 connections",
             {Mirrored, AriaMirrored},
             "qnget <= 1.0 x aria2c; within 10 % of 14 MiB/s (two connections a server)",
             [&](const Tool& T) { return Measure(T, "", 64 << 20); }, 64 << 20);
    }
    std::system(("rm -rf " + Folder).c_str());
    return 0;
}
