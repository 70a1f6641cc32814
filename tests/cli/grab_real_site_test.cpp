// A grab of a real site no one here wrote: Python's HTML documentation (Debian's python3-doc),
// served by nginx on loopback, grabbed browsable by qnget and mirrored by wget2 -r -np -p -k.
// The same pages come out, and every local link and requisite of every saved page leads to a
// saved file. Skipped when the package is not installed.

#include "tests/cli/run_qnget.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// Where python3-doc puts the documentation (a link to the versioned folder).
const char* const DocumentationFolder = "/usr/share/doc/python3/html";

int RunProgram(const std::vector<std::string>& Arguments) {
    std::vector<char*> Argv;
    for (const std::string& Argument : Arguments)
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t Pid = -1;
    const int Failed = posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Failed) return -1;
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

bool IsPage(const fs::path& Path) {
    return Path.extension() == ".html" || Path.extension() == ".htm";
}

// The pages below Folder, relative to it, a folder's "index.htm" read as "index.html".
std::set<std::string> PagesBelow(const fs::path& Folder) {
    std::set<std::string> Pages;
    for (const auto& Entry : fs::recursive_directory_iterator(Folder)) {
        if (!Entry.is_regular_file() || !IsPage(Entry.path())) continue;
        std::string Name = fs::relative(Entry.path(), Folder).string();
        if (Name.ends_with("/index.htm") || Name == "index.htm") Name += "l";
        Pages.insert(Name);
    }
    return Pages;
}

std::string PercentDecoded(const std::string& Text) {
    std::string Out;
    for (size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == '%' && I + 2 < Text.size() && std::isxdigit(static_cast<unsigned char>(Text[I + 1])) &&
            std::isxdigit(static_cast<unsigned char>(Text[I + 2]))) {
            Out += static_cast<char>(std::stoi(Text.substr(I + 1, 2), nullptr, 16));
            I += 2;
        } else {
            Out += Text[I];
        }
    }
    return Out;
}

std::string Unescaped(std::string Text) {
    for (const auto& [From, To] : std::vector<std::pair<std::string, std::string>>{
             {"&amp;", "&"}, {"&#39;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}}) {
        for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + 1))
            Text.replace(At, From.size(), To);
    }
    return Text;
}

// What a reader of the saved copy would find broken, checked with its own simple reading of
// the files (not the grab's): a relative link or requisite that leads to no saved file, and a
// link left pointing at the server to a file that was saved after all.
struct LinkCheck {
    int Checked = 0;
    std::vector<std::string> Broken;
    std::vector<std::string> AtServer;
};

LinkCheck CheckLinks(const fs::path& Root, const std::string& ServerPrefix) {
    static const std::regex Attribute(R"re(\b(?:href|src|poster|data)\s*=\s*(?:"([^"]*)"|'([^']*)'))re",
                                      std::regex::icase);
    static const std::regex Srcset(R"re(\bsrcset\s*=\s*"([^"]*)")re", std::regex::icase);
    static const std::regex StyleAttribute(R"re(\sstyle\s*=\s*"([^"]*)")re", std::regex::icase);
    static const std::regex CssUrl(R"re(\burl\(\s*["']?([^"')]+?)["']?\s*\)|@import\s+["']([^"']+)["'])re",
                                   std::regex::icase);
    LinkCheck Check;
    auto Look = [&](const fs::path& File, std::string Reference) {
        Reference = Unescaped(Reference);
        while (!Reference.empty() && std::isspace(static_cast<unsigned char>(Reference.front())))
            Reference.erase(0, 1);
        if (Reference.empty() || Reference[0] == '#') return;
        const std::string Lower = [&] {
            std::string L = Reference;
            for (char& C : L) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
            return L;
        }();
        for (const char* Scheme : {"mailto:", "javascript:", "data:", "tel:"})
            if (Lower.rfind(Scheme, 0) == 0) return;
        ++Check.Checked;
        const std::string Where = fs::relative(File, Root).string() + ": " + Reference;
        std::string Path = Reference.substr(0, Reference.find_first_of("#?"));
        if (Lower.rfind(ServerPrefix, 0) == 0) {
            // Left at the server: fine for what the grab did not fetch, wrong for what it did.
            std::string Local = PercentDecoded(Path.substr(ServerPrefix.size()));
            if (Local.empty() || Local.back() == '/') Local += "index.htm";
            if (fs::is_regular_file(Root / Local)) Check.AtServer.push_back(Where);
            return;
        }
        if (Lower.find("://") != std::string::npos || Lower.rfind("//", 0) == 0) return;
        if (Path.empty()) return; // a query of the page itself
        const fs::path Target = File.parent_path() / PercentDecoded(Path);
        if (!fs::is_regular_file(Target)) Check.Broken.push_back(Where);
    };
    for (const auto& Entry : fs::recursive_directory_iterator(Root)) {
        if (!Entry.is_regular_file()) continue;
        const bool Css = Entry.path().extension() == ".css";
        if (!IsPage(Entry.path()) && !Css) continue;
        const std::string Text = ReadWholeFile(Entry.path().string());
        if (!Css) {
            for (std::sregex_iterator It(Text.begin(), Text.end(), Attribute), End; It != End; ++It)
                Look(Entry.path(), (*It)[1].matched ? (*It)[1].str() : (*It)[2].str());
            for (std::sregex_iterator It(Text.begin(), Text.end(), Srcset), End; It != End; ++It) {
                std::istringstream Candidates(std::regex_replace((*It)[1].str(), std::regex(","), " , "));
                bool Expect = true;
                for (std::string Word; Candidates >> Word;) {
                    if (Word == ",") Expect = true;
                    else if (Expect) Look(Entry.path(), Word), Expect = false;
                }
            }
        }
        // CSS: the style sheet's, or a page's <style> elements and style attributes.
        std::vector<std::string> Styles;
        if (Css) {
            Styles.push_back(Text);
        } else {
            for (size_t At = Text.find("<style"); At != std::string::npos;
                 At = Text.find("<style", At + 1)) {
                const size_t Open = Text.find('>', At);
                const size_t Close = Text.find("</style", At);
                if (Open == std::string::npos || Close == std::string::npos || Close < Open) break;
                Styles.push_back(Text.substr(Open + 1, Close - Open - 1));
            }
            for (std::sregex_iterator It(Text.begin(), Text.end(), StyleAttribute), End; It != End;
                 ++It)
                Styles.push_back(Unescaped((*It)[1].str()));
        }
        for (const std::string& Style : Styles)
            for (std::sregex_iterator It(Style.begin(), Style.end(), CssUrl), End; It != End; ++It)
                Look(Entry.path(), (*It)[1].matched ? (*It)[1].str() : (*It)[2].str());
    }
    return Check;
}

std::string Listed(const std::vector<std::string>& Lines, size_t Most = 30) {
    std::string Text;
    for (size_t I = 0; I < Lines.size() && I < Most; ++I) Text += "  " + Lines[I] + "\n";
    if (Lines.size() > Most) Text += "  ... " + std::to_string(Lines.size() - Most) + " more\n";
    return Text;
}

std::vector<std::string> Difference(const std::set<std::string>& A, const std::set<std::string>& B) {
    std::vector<std::string> Out;
    std::set_difference(A.begin(), A.end(), B.begin(), B.end(), std::back_inserter(Out));
    return Out;
}

TEST(GrabRealSite, PythonsDocumentationBrowsableOfflineAsWget2MirrorsIt) {
    if (!fs::is_directory(DocumentationFolder) ||
        !fs::exists(fs::path(DocumentationFolder) / "index.html"))
        GTEST_SKIP() << "python3-doc is not installed (apt-get install python3-doc, or "
                        "./run.sh deps): no real site to grab";
    if (::access("/usr/bin/wget2", X_OK) != 0) GTEST_SKIP() << "wget2 is not installed";
    NginxServer Nginx;
    // The server's root holds the documentation under /doc/python/, a folder below the host's
    // root as a manual usually is.
    fs::create_directories(Nginx.Root() + "/doc");
    fs::create_directory_symlink(fs::canonical(DocumentationFolder), Nginx.Root() + "/doc/python");
    const std::string Root = Nginx.Url(NginxServer::Http, "/doc/python/");

    TempFolder Ours("qn-grab-python");
    const QngetResult R = RunQnget(Ours.Path(), {"--grab=inf", "--make-browsable", "-q", "-d",
                                                 "copy", Root});
    // The package leaves out a page its pages link to (whatsnew/changelog.html): a 404 of a
    // file the tree does not hold is the site's, and the only failure allowed.
    EXPECT_TRUE(R.Exit == 0 || R.Exit == 8) << R.Err.substr(0, 4000);
    std::istringstream Errors(R.Err);
    for (std::string Line; std::getline(Errors, Line);) {
        const size_t Failed = Line.find(": failed: ");
        if (Failed == std::string::npos) continue;
        const size_t At = Line.find(Root);
        if (At == std::string::npos || At > Failed) {
            ADD_FAILURE() << "a failure off the site: " << Line;
            continue;
        }
        const std::string Url = Line.substr(At, Failed - At);
        EXPECT_THAT(Line, ::testing::HasSubstr("404 Not Found"));
        EXPECT_FALSE(fs::exists(fs::path(DocumentationFolder) / Url.substr(Root.size()))) << Line;
    }
    TempFolder Theirs("qn-wget2-python");
    const int Wget = RunProgram({"wget2", "--no-config", "-q", "-r", "-l", "inf", "-np", "-p",
                                 "-k", "-nH", "--hsts=off", "--tries=1", "-P", Theirs.Path(), Root});
    EXPECT_TRUE(Wget == 0 || Wget == 8) << "wget2 exited with " << Wget;

    const fs::path OurCopy = fs::path(Ours.Path()) / "copy/doc/python";
    const fs::path TheirCopy = fs::path(Theirs.Path()) / "doc/python";
    ASSERT_TRUE(fs::is_directory(OurCopy));
    ASSERT_TRUE(fs::is_directory(TheirCopy));
    const std::set<std::string> OurPages = PagesBelow(OurCopy);
    const std::set<std::string> TheirPages = PagesBelow(TheirCopy);
    EXPECT_GT(OurPages.size(), 300u);
    EXPECT_EQ(Difference(OurPages, TheirPages), std::vector<std::string>{})
        << "pages only qnget saved:\n" << Listed(Difference(OurPages, TheirPages));
    EXPECT_EQ(Difference(TheirPages, OurPages), std::vector<std::string>{})
        << "pages only wget2 saved:\n" << Listed(Difference(TheirPages, OurPages));

    const LinkCheck Check = CheckLinks(fs::path(Ours.Path()) / "copy", Root.substr(0, Root.find("/doc/")) + "/");
    EXPECT_GT(Check.Checked, 10000);
    EXPECT_TRUE(Check.Broken.empty()) << Check.Broken.size() << " broken local links:\n"
                                      << Listed(Check.Broken);
    EXPECT_TRUE(Check.AtServer.empty()) << Check.AtServer.size()
                                        << " links left at the server to saved files:\n"
                                        << Listed(Check.AtServer);
}

} // namespace
} // namespace qn::test
