// The HTML parser over the pages installed on this machine: every .htm/.html file below the
// folders of QN_HTML_CORPUS (colon-separated; /usr/share/doc by default, where documentation
// packages such as python3-doc and cmake-doc put large HTML trees). Before the timings, one pass
// parses every page with each parse method and reports the slowest page and any attribute value
// or text node that does not stand at its position, so a crash or a hang shows on real pages.
// The peer is reading the same files: pages per second of reading, of reading and parsing, and
// of parsing pages already in memory.
#include "html/html_parser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> CorpusFolders() {
    const char* Env = std::getenv("QN_HTML_CORPUS");
    std::string List = Env && *Env ? Env : "/usr/share/doc";
    std::vector<std::string> Folders;
    size_t Start = 0;
    while (Start <= List.size()) {
        size_t End = List.find(':', Start);
        if (End == std::string::npos) End = List.size();
        if (End > Start) Folders.push_back(List.substr(Start, End - Start));
        Start = End + 1;
    }
    return Folders;
}

bool IsHtml(const fs::path& Path) {
    std::string Ext = Path.extension().string();
    std::transform(Ext.begin(), Ext.end(), Ext.begin(),
                   [](unsigned char C) { return std::tolower(C); });
    return Ext == ".htm" || Ext == ".html";
}

// Each file once, also when folders or links lead to it twice.
const std::vector<std::string>& CorpusFiles() {
    static const std::vector<std::string> Files = [] {
        std::set<std::string> Seen;
        for (const std::string& Folder : CorpusFolders()) {
            std::error_code Error;
            fs::recursive_directory_iterator It(Folder,
                                                fs::directory_options::follow_directory_symlink |
                                                    fs::directory_options::skip_permission_denied,
                                                Error);
            for (; !Error && It != fs::recursive_directory_iterator(); It.increment(Error)) {
                if (!It->is_regular_file(Error) || !IsHtml(It->path())) continue;
                fs::path Real = fs::canonical(It->path(), Error);
                if (!Error) Seen.insert(Real.string());
            }
        }
        return std::vector<std::string>(Seen.begin(), Seen.end());
    }();
    return Files;
}

std::string ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

const std::vector<std::string>& CorpusTexts() {
    static const std::vector<std::string> Texts = [] {
        std::vector<std::string> Result;
        for (const std::string& File : CorpusFiles()) Result.push_back(ReadFile(File));
        return Result;
    }();
    return Texts;
}

int64_t CorpusBytes() {
    int64_t Bytes = 0;
    for (const std::string& Text : CorpusTexts()) Bytes += static_cast<int64_t>(Text.size());
    return Bytes;
}

// Values and text nodes that are not found at their positions in the page.
int CountMisplaced(const qn::TqnHtmlParser& Parser, const std::string& Text) {
    int Misplaced = 0;
    for (const qn::TqnHtmlTag* Tag : Parser.Tags()) {
        if (Tag->IsText() && Text.compare(static_cast<size_t>(Tag->Position() - 1),
                                          Tag->Text().size(), Tag->Text()) != 0)
            ++Misplaced;
        for (int A = 0; A < Tag->AttributeCount(); ++A) {
            const qn::TqnHtmlAttribute* Attribute = Tag->Attributes(A);
            if (Attribute->ValuePosition() > 0 &&
                Text.compare(static_cast<size_t>(Attribute->ValuePosition() - 1),
                             Attribute->Value().size(), Attribute->Value()) != 0)
                ++Misplaced;
        }
    }
    return Misplaced;
}

void Survey() {
    const auto& Files = CorpusFiles();
    const auto& Texts = CorpusTexts();
    std::printf("HTML corpus: %zu files, %.1f MB\n", Files.size(), CorpusBytes() / 1e6);
    const char* MethodNames[] = {"pmAll", "pmTagsOnly", "pmTextOnly"};
    for (int Method = qn::pmAll; Method <= qn::pmTextOnly; ++Method) {
        qn::TqnHtmlParser Parser;
        Parser.SetParseMethod(static_cast<qn::TqnHtmlParseMethod>(Method));
        Parser.SetIncludeClosingTags(true);
        double Slowest = 0;
        size_t SlowestIndex = 0;
        int64_t Tags = 0, Links = 0, Images = 0, Frames = 0, Tables = 0, Titled = 0;
        int64_t Misplaced = 0, PagesWithMisplaced = 0;
        for (size_t I = 0; I < Texts.size(); ++I) {
            auto Start = std::chrono::steady_clock::now();
            Parser.Parse(Texts[I]);
            double Seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
            if (Seconds > Slowest) {
                Slowest = Seconds;
                SlowestIndex = I;
            }
            Tags += Parser.Tags().Count();
            Links += Parser.Links().Count();
            Images += Parser.Images().Count();
            Frames += Parser.Frames().Count();
            Tables += Parser.Tables().Count();
            Titled += !Parser.Title().empty();
            int M = CountMisplaced(Parser, Texts[I]);
            Misplaced += M;
            PagesWithMisplaced += M > 0;
        }
        std::printf("%-10s objects %lld, links %lld, images %lld, frames %lld, tables %lld, "
                    "pages with a title %lld; misplaced values or texts %lld on %lld pages; "
                    "slowest page %.2f ms (%s, %zu bytes)\n",
                    MethodNames[Method], static_cast<long long>(Tags),
                    static_cast<long long>(Links), static_cast<long long>(Images),
                    static_cast<long long>(Frames), static_cast<long long>(Tables),
                    static_cast<long long>(Titled), static_cast<long long>(Misplaced),
                    static_cast<long long>(PagesWithMisplaced), Slowest * 1e3,
                    Texts.empty() ? "-" : Files[SlowestIndex].c_str(),
                    Texts.empty() ? size_t(0) : Texts[SlowestIndex].size());
    }
}

bool HaveCorpus(benchmark::State& State) {
    if (!CorpusFiles().empty()) return true;
    State.SkipWithError("no HTML files: install a documentation package (python3-doc, "
                        "cmake-doc) or set QN_HTML_CORPUS");
    return false;
}

void ReadFiles(benchmark::State& State) {
    if (!HaveCorpus(State)) return;
    for (auto _ : State)
        for (const std::string& File : CorpusFiles()) benchmark::DoNotOptimize(ReadFile(File));
    State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(CorpusFiles().size()));
    State.SetBytesProcessed(State.iterations() * CorpusBytes());
}

void ReadAndParseFiles(benchmark::State& State) {
    if (!HaveCorpus(State)) return;
    qn::TqnHtmlParser Parser;
    Parser.SetParseMethod(static_cast<qn::TqnHtmlParseMethod>(State.range(0)));
    for (auto _ : State)
        for (const std::string& File : CorpusFiles()) Parser.Parse(ReadFile(File));
    State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(CorpusFiles().size()));
    State.SetBytesProcessed(State.iterations() * CorpusBytes());
}

void ParsePagesInMemory(benchmark::State& State) {
    if (!HaveCorpus(State)) return;
    qn::TqnHtmlParser Parser;
    Parser.SetParseMethod(static_cast<qn::TqnHtmlParseMethod>(State.range(0)));
    for (auto _ : State)
        for (const std::string& Text : CorpusTexts()) Parser.Parse(Text);
    State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(CorpusTexts().size()));
    State.SetBytesProcessed(State.iterations() * CorpusBytes());
}

} // namespace

BENCHMARK(ReadFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadAndParseFiles)
    ->ArgName("method")
    ->Arg(qn::pmTagsOnly)
    ->Arg(qn::pmAll)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ParsePagesInMemory)
    ->ArgName("method")
    ->Arg(qn::pmTagsOnly)
    ->Arg(qn::pmAll)
    ->Arg(qn::pmTextOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int Argc, char** Argv) {
    benchmark::Initialize(&Argc, Argv);
    if (benchmark::ReportUnrecognizedArguments(Argc, Argv)) return 1;
    Survey();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
