// Grabbing a site with the multi-downloader: the rules that keep a grab on its site and inside
// its folder, the local names, the rewriting of saved pages, and whole grabs of a small site on
// loopback next to what wget2 makes of the same site.

#include "engine/multi_downloader.h"
#include "engine/site_grabber.h"

#include "inet/resource_info.h"
#include "tests/engine/download_checks.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"
#include "util/file_names.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qn::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Rules

TEST(GrabRules, AGrabStaysOnItsSite) {
    const std::vector<std::string> Frames = {"frames.example"};
    const struct {
        const char* Host;
        bool Stays;
    } Cases[] = {
        {"site.example", true},
        {"SITE.Example", true},
        {"www.site.example", true},
        {"a.b.site.example", true},
        {"frames.example", true},
        {"cdn.frames.example", true},
        {"site.example.elsewhere.example", false}, // contains the name, another site
        {"elsewhere.example", false},
        {"notsite.example", false}, // ends with the name, but not after a dot
        {".site.example", false},   // an empty name below it is no host
        {"", false},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(IsGrabHost(Case.Host, "site.example", Frames), Case.Stays) << Case.Host;
    EXPECT_FALSE(IsGrabHost("site.example", "", {}));
}

TEST(GrabRules, OnlyReferencesToDocumentsAreFollowed) {
    const struct {
        const char* Reference;
        bool Followed;
    } Cases[] = {
        {"page.htm", true},
        {"/a/b.htm", true},
        {"?id=2", true},
        {"//cdn.example/x.gif", true},
        {"HTTP://site/x", true},
        {"ftp://site/f.zip", true},
        {"a:b.htm", false},
        {"#top", false},
        {"", false},
        {"javascript:void(0)", false},
        {"data:image/gif;base64,R0lG", false},
        {"mailto:ann@site.example", false},
        {"tel:+123", false},
        {"../up.htm#x", true},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(IsFollowedReference(Case.Reference), Case.Followed) << Case.Reference;

    EXPECT_EQ(DecodeCharacterReferences("view.php?a=1&amp;b=2&#38;c=&#x33;&unknown;&amp"),
              "view.php?a=1&b=2&c=3&unknown;&amp");
    EXPECT_EQ(DecodeCharacterReferences("&#0;&#xD800;&#1114112;"), "&#0;&#xD800;&#1114112;");
    EXPECT_EQ(CleanReference(" \n pa\tge&amp;1.htm\r\n "), "page&1.htm");
}

TEST(GrabRules, TheContentTestTakesWhatTheOptionsAskFor) {
    const struct {
        int Status;
        const char* Type;
        TqnGrabOptions Options;
        bool Taken;
    } Cases[] = {
        {200, "text/html; charset=utf-8", {}, true},
        {200, "TEXT/HTML", {}, true},
        {404, "text/html", {gaGrabAll}, false},
        {200, "image/gif", {}, false},
        {200, "image/gif", {gaGrabImages}, true},
        {200, "application/zip", {gaGrabImages}, false},
        {200, "application/zip", {gaGrabData}, true},
        {200, "audio/ogg", {gaGrabAudioVideo}, true},
        {200, "video/mp4", {gaGrabAudioVideo}, true},
        {200, "text/plain", {gaGrabImages, gaGrabData}, false},
        {200, "text/plain", {gaGrabAll}, true},
    };
    for (const auto& Case : Cases) {
        TqnResourceInfo Info;
        Info.SetStatus(Case.Status, "");
        Info.SetContentType(Case.Type);
        EXPECT_EQ(IsGrabbedContent(Info, Case.Options), Case.Taken) << Case.Type;
    }
}

TEST(GrabRules, AUrlPathMapsInsideTheFolder) {
    const struct {
        const char* Path;
        const char* Local;
    } Cases[] = {
        {"", "index.htm"},
        {"/", "index.htm"},
        {"/dir/", "dir/index.htm"},
        {"/img/a.gif", "img/a.gif"},
        {"/~ann/my notes.htm", "~ann/my notes.htm"},
        {"/../../etc/passwd", "etc/passwd"},
        {"/a/../../b.htm", "b.htm"},
        {"/a/..", "index.htm"},
        {"/a/./b/.", "a/b/index.htm"},
        {"/%2e%2e/%2e%2e/x.htm", "%2e%2e/%2e%2e/x.htm"}, // a folder named so, not a way up
        {"/a\\..\\..\\..\\x.htm", "x.htm"},
        {"\\\\server\\share\\x.htm", "server/share/x.htm"},
        {"//etc/passwd", "etc/passwd"},
        {"/C:\\Windows\\x.htm", "C:/Windows/x.htm"},
        {"/a\x01"
         "b\x7f.htm",
         "a_b_.htm"},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(GrabbedRelativePath(Case.Path), Case.Local) << Case.Path;
}

TEST(GrabRules, ACounterGoesIntoTheFilesOwnName) {
    EXPECT_EQ(NumberedFileName("/g/site.mirror/LICENSE", 1), "/g/site.mirror/LICENSE1");
    EXPECT_EQ(NumberedFileName("/g/site.mirror/index.htm", 2), "/g/site.mirror/index2.htm");
    EXPECT_EQ(NumberedFileName("/g/a.b/.hidden", 1), "/g/a.b/.hidden1");
    EXPECT_EQ(NumberedFileName("/g/a.tar.gz", 1), "/g/a.tar1.gz");

    // Without a grab running, only files on disk take a name; a folder's dot is no extension.
    TempFolder Folder("qn-grab-names");
    Folder.Write("site.mirror/LICENSE", "x");
    Folder.Write("site.mirror/index.htm", "x");
    TqnZovazAzidEdadaz Control;
    const std::string Mirror = Folder / "site.mirror";
    EXPECT_EQ(Control.GrabbedLocalFile("http://h.example/LICENSE", Mirror), Mirror + "/LICENSE1");
    EXPECT_EQ(Control.GrabbedLocalFile("http://h.example/", Mirror), Mirror + "/index1.htm");
    EXPECT_EQ(Control.GrabbedLocalFile("http://h.example/%2e%2e/x", Mirror), Mirror + "/%2e%2e/x");
    // Existing files are replaced when names are kept.
    Control.SetGrabOptions({gaMakeBrowsable});
    EXPECT_EQ(Control.GrabbedLocalFile("http://h.example/LICENSE", Mirror), Mirror + "/LICENSE");
}

TEST(GrabRules, ALinkIsReplacedOnlyWhereItStands) {
    const std::string Page = R"(<a href="a.htm">A</a><img src="b.gif"><a href='a.htm#x'>)";
    const int32_t A = static_cast<int32_t>(Page.find("a.htm")) + 1;
    const int32_t B = static_cast<int32_t>(Page.find("b.gif")) + 1;
    const int32_t AX = static_cast<int32_t>(Page.find("a.htm#x")) + 1;
    const struct {
        const char* Name;
        std::vector<TqnLinkReplacement> Replacements;
        const char* Result;
        int Count;
    } Cases[] = {
        {"out of page order",
         {{AX, "a.htm#x", "local/a.htm#x"}, {B, "b.gif", "i/b.gif"}, {A, "a.htm", "local/a.htm"}},
         R"(<a href="local/a.htm">A</a><img src="i/b.gif"><a href='local/a.htm#x'>)",
         3},
        {"not the text at the position", {{A + 1, "a.htm", "x"}, {B, "b.GIF", "x"}}, nullptr, 0},
        {"overlapping",
         {{A, "a.htm", "1"}, {A + 2, "htm", "2"}, {A, "a.htm", "3"}},
         R"(<a href="1">A</a><img src="b.gif"><a href='a.htm#x'>)",
         1},
        {"out of range",
         {{0, "a", "x"},
          {-5, "a", "x"},
          {static_cast<int32_t>(Page.size()), ">>", "x"},
          {static_cast<int32_t>(Page.size()) + 2, "a", "x"},
          {A, "", "x"}},
         nullptr,
         0},
        {"the last byte",
         {{static_cast<int32_t>(Page.size()), ">", "/>"}},
         R"(<a href="a.htm">A</a><img src="b.gif"><a href='a.htm#x'/>)",
         1},
    };
    for (const auto& Case : Cases) {
        std::string Text = Page;
        EXPECT_EQ(ApplyLinkReplacements(Text, Case.Replacements), Case.Count) << Case.Name;
        EXPECT_EQ(Text, Case.Result ? Case.Result : Page) << Case.Name;
    }
}

TEST(GrabRules, ALocalLinkIsWrittenAsAUrlReference) {
    const struct {
        const char* Path;
        const char* Reference;
    } Cases[] = {
        {"~ann/x.htm", "~ann/x.htm"},
        {"../img/a.gif", "../img/a.gif"},
        {"my notes.htm", "my%20notes.htm"},
        {"a#b?.htm", "a%23b%3F.htm"},
        {"100%.htm", "100%25.htm"},
        {"my%20notes.htm", "my%2520notes.htm"},
        {"\xC3\xA9t\xC3\xA9.htm", "%C3%A9t%C3%A9.htm"},
        {"c:x.htm", "c%3Ax.htm"}, // not a scheme
        {"q\"'<&>.htm", "q%22%27%3C%26%3E.htm"},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(FilePathAsReference(Case.Path), Case.Reference) << Case.Path;
    EXPECT_EQ(AttributeText("http://h/v?a=1&b=\"2\""), "http://h/v?a=1&amp;b=&quot;2&quot;");
}

// Whole grabs

const char* const Gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";


// The names below the site's folder "site/" of a mirror.
std::set<std::string> InSite(std::initializer_list<std::string> Names) {
    std::set<std::string> Result;
    for (const std::string& Name : Names) Result.insert("site/" + Name);
    return Result;
}

std::string Joined(const std::set<std::string>& Names) {
    std::string Text;
    for (const std::string& Name : Names) Text += "  " + Name + "\n";
    return Text;
}

// Runs a program to its end without forking this threaded process's memory; its exit code.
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

class SiteGrabTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Nginx = std::make_unique<NginxServer>();
        // The site: frames, links with fragments, to a missing page, to other hosts and to
        // other schemes, two URLs of one path, a name with an escape, images, three levels.
        Other = "http://localhost:" + std::to_string(Nginx->HttpPort());
        Nginx->AddText("/site/index.html",
                       "<html><head><title>Home</title></head><body>\n"
                       "<iframe src=\"frame.html\"></iframe>\n"
                       "<iframe src=\"" +
                           Other +
                           "/site/side.html\"></iframe>\n"
                           "<a href=\"a.html\">A</a> <a href=\"a.html#part\">A, part</a>\n"
                           "<a href=\"#top\">Top</a> <a href=sub/ title=Sub>Sub</a>\n"
                           "<a href=\"missing.html\">Gone</a>\n"
                           "<a href=\"http://elsewhere.invalid/x.html\">Away</a>\n"
                           "<a href=\"http://elsewhere.invalid/?q=127.0.0.1\">Search</a>\n"
                           "<a href=\"mailto:ann@site.example\">Mail</a> "
                           "<a href=\"javascript:void(0)\">Script</a>\n"
                           "<a href=\"view.html?id=1&amp;s=a\">One</a> "
                           "<a href='view.html?id=2'>Two</a>\n"
                           "<a href=\"my%20notes.html\">Notes</a>\n"
                           "<img src=\"img/logo.gif\">\n</body></html>\n");
        Nginx->AddText(
            "/site/frame.html",
            "<html><body><a href=\"a.html\">A</a><img src=\"img/dot.gif\"></body></html>\n");
        Nginx->AddText("/site/side.html", "<html><body>side</body></html>\n");
        Nginx->AddText("/site/a.html", "<html><body><a href=\"deep/c.html\">C</a>\n"
                                       "<img src=\"img/photo.gif\"></body></html>\n");
        Nginx->AddText(
            "/site/sub/index.html",
            "<html><body><a href=\"../a.html\">A</a> <a href=\"b.html\">B</a></body></html>\n");
        Nginx->AddText("/site/sub/b.html", "<html><body>b</body></html>\n");
        // Served as data: "htm" has no type of its own on this server.
        Nginx->AddText("/site/sub/index.htm", "<html><body>index.htm</body></html>\n");
        Nginx->AddText("/site/deep/c.html", "<html><body><a href=\"d.html\">D</a></body></html>\n");
        Nginx->AddText("/site/deep/d.html", "<html><body>d</body></html>\n");
        Nginx->AddText("/site/based.html", "<html><head><base href=\"deep/\"></head><body>"
                                           "<a href=\"d.html\">D</a></body></html>\n");
        Nginx->AddText("/site/view.html", "<html><body>view</body></html>\n");
        Nginx->AddText("/site/my notes.html", "<html><body>notes</body></html>\n");
        for (const char* Image : {"/site/img/logo.gif", "/site/img/dot.gif", "/site/img/photo.gif"})
            Nginx->AddText(Image, Gif);
    }
    static void TearDownTestSuite() { Nginx.reset(); }

    // Grabs the site into a folder of the test's own and waits for the end.
    struct Grab {
        TempFolder Folder{"qn-grab"};
        TqnZovazAzidEdadaz Control;
        TqnDownLoadItem* Root = nullptr;
        std::vector<std::string> Errors;

        Grab(int32_t MaxLevel, TqnGrabOptions Options, const std::string& Path = "/site/") {
            Control.SetLocalFolder(Folder.Path());
            Control.SetReconnectAfter(50);
            Control.SetTryCount(2);
            Control.OnError = [this](TqnMultiInternetControl*, TqnInternetItem* Item,
                                     const std::string& Text,
                                     int32_t) { Errors.push_back(Item->URL() + ": " + Text); };
            Root = Control.Grab(Nginx->Url(NginxServer::Http, Path), MaxLevel, Options);
        }
        void Wait() {
            Control.WaitWhileBusy();
            EXPECT_FALSE(Control.Grabbing());
        }
        // A saved page below the site's folder.
        std::string Page(const std::string& Name) const {
            return ReadWholeFile(Folder / ("site/" + Name));
        }
    };

    // What wget2 makes of the site with "-r -l Levels -k", below the site's folder.
    static std::set<std::string> MirrorWithWget(const std::string& Levels, TempFolder& Folder) {
        const int Code = RunProgram({"wget2", "--no-config", "-q", "-r", "-l", Levels, "-k", "-nH",
                                     "--robots=off", "--hsts=off", "--tries=1", "-P", Folder.Path(),
                                     Nginx->Url(NginxServer::Http, "/site/")});
        // 8: some link answered with an error (the missing page), which is part of the site.
        EXPECT_TRUE(Code == 0 || Code == 8) << "wget2 exited with " << Code;
        return FilesBelow(Folder.Path());
    }

    // Our files against wget2's for the same levels; the differences are the expected ones.
    static void CompareWithWget(const std::string& Levels, const std::set<std::string>& Ours,
                                const std::set<std::string>& OnlyOurs,
                                const std::set<std::string>& OnlyWgets) {
        if (::access("/usr/bin/wget2", X_OK) != 0) {
            std::cout << "wget2 is not installed: no reference mirror\n";
            return;
        }
        TempFolder Folder("qn-wget2");
        const std::set<std::string> Theirs = MirrorWithWget(Levels, Folder);
        std::set<std::string> Ours1, Theirs1;
        for (const std::string& Name : Ours)
            if (!Theirs.count(Name)) Ours1.insert(Name);
        for (const std::string& Name : Theirs)
            if (!Ours.count(Name)) Theirs1.insert(Name);
        EXPECT_EQ(Ours1, OnlyOurs) << "only ours at -l " << Levels << ":\n" << Joined(Ours1);
        EXPECT_EQ(Theirs1, OnlyWgets) << "only wget2's at -l " << Levels << ":\n"
                                      << Joined(Theirs1);
    }

    static std::unique_ptr<NginxServer> Nginx;
    static std::string Other;
};
std::unique_ptr<NginxServer> SiteGrabTest::Nginx;
std::string SiteGrabTest::Other;

// Why our mirror differs from wget2's, whatever the levels:
// - The root "/site/" is saved as "index.htm" and "/sub/" as "sub/index.htm": a folder's page
//   is "index.htm" here, wget2 names it "index.html".
// - "view.html?id=1&s=a" and "view.html?id=2" are "view.html" and "view1.html" here: the local
//   name drops the query and takes a counter; wget2 keeps the query in the name.
// - "my%20notes.html" keeps the URL's escape in its name here; wget2 decodes it to a blank.
// - wget2 (1.99.1) leaves "&amp;" in "view.html?id=1&amp;s=a" as written and asks the server for
//   that; the character reference is decoded here, as a browser does.
const std::set<std::string> OursAlways =
    InSite({"index.htm", "sub/index.htm", "view.html", "view1.html", "my%20notes.html"});
const std::set<std::string> WgetsAlways = InSite(
    {"index.html", "sub/index.html", "view.html?id=1&amp;s=a", "view.html?id=2", "my notes.html"});

TEST_F(SiteGrabTest, LevelOneIsTheRootPageOnly) {
    Grab G(1, {gaGrabImages});
    ASSERT_NE(G.Root, nullptr);
    G.Wait();
    EXPECT_EQ(FilesBelow(G.Folder.Path()), InSite({"index.htm"}));
    EXPECT_EQ(G.Root->Level(), 0);
    // Not browsable: the page is as the server sent it, decoded from gzip.
    EXPECT_TRUE(G.Root->ResourceInfo() && G.Root->ResourceInfo()->Compressed());
    EXPECT_EQ(G.Page("index.htm"), ReadWholeFile(Nginx->Root() + "/site/index.html"));
    // Only the root stays in the list; every refused link came and went.
    EXPECT_EQ(G.Control.DownLoadList()->Count(), 1);
}

TEST_F(SiteGrabTest, OneLevelOfLinksMadeBrowsable) {
    Grab G(2, {gaGrabImages, gaMakeBrowsable});
    G.Wait();
    const std::set<std::string> Files = FilesBelow(G.Folder.Path());
    EXPECT_EQ(Files, InSite({"index.htm", "frame.html", "a.html", "sub/index.htm", "view.html",
                             "view1.html", "my%20notes.html", "img/logo.gif"}));

    const std::string Site = Nginx->Url(NginxServer::Http, "/site/");
    const std::string Index = G.Page("index.htm");
    for (const std::string& Link :
         {std::string("src=\"frame.html\""), "src=\"" + Other + "/site/side.html\"",
          std::string("href=\"a.html\""), std::string("href=\"a.html#part\""),
          std::string("href=\"#top\""), std::string("href=sub/index.htm title"),
          "href=\"" + Site + "missing.html\"",
          std::string("href=\"http://elsewhere.invalid/x.html\""),
          std::string("href=\"http://elsewhere.invalid/?q=127.0.0.1\""),
          std::string("href=\"mailto:ann@site.example\""),
          std::string("href=\"javascript:void(0)\""), std::string("href=\"view.html\""),
          std::string("href='view1.html'"), std::string("href=\"my%2520notes.html\""),
          std::string("src=\"img/logo.gif\"")})
        EXPECT_THAT(Index, HasSubstr(Link));
    // The links of a page one level down lead to the site where nothing was fetched.
    EXPECT_THAT(G.Page("a.html"), HasSubstr("href=\"" + Site + "deep/c.html\""));
    EXPECT_THAT(G.Page("a.html"), HasSubstr("src=\"" + Site + "img/photo.gif\""));
    EXPECT_THAT(G.Page("sub/index.htm"), HasSubstr("href=\"../a.html\""));
    EXPECT_THAT(G.Page("sub/index.htm"), HasSubstr("href=\"" + Site + "sub/b.html\""));
    EXPECT_THAT(G.Page("frame.html"), HasSubstr("src=\"" + Site + "img/dot.gif\""));

    CompareWithWget("1", Files, OursAlways, WgetsAlways);
}

TEST_F(SiteGrabTest, TwoLevelsKeepThePagesAsSent) {
    Grab G(3, {gaGrabImages});
    G.Wait();
    const std::set<std::string> Files = FilesBelow(G.Folder.Path());
    EXPECT_EQ(Files, InSite({"index.htm", "frame.html", "a.html", "sub/index.htm", "view.html",
                             "view1.html", "my%20notes.html", "img/logo.gif", "img/dot.gif",
                             "img/photo.gif", "deep/c.html", "sub/b.html"}));
    EXPECT_EQ(G.Page("a.html"), ReadWholeFile(Nginx->Root() + "/site/a.html"));
    for (int I = 0; I < G.Control.DownLoadList()->Count(); ++I) {
        TqnDownLoadItem* Item = G.Control.DownLoadList()->Items(I);
        if (Item->URL().ends_with("deep/c.html")) {
            EXPECT_EQ(Item->Level(), 2);
        }
    }
    CompareWithWget("2", Files, OursAlways, WgetsAlways);
}

TEST_F(SiteGrabTest, AnUnlimitedGrabFollowsFramesOfPermittedHosts) {
    Grab G(0, {gaGrabImages, gaMakeBrowsable, gaGrabFrames});
    G.Wait();
    const std::set<std::string> Files = FilesBelow(G.Folder.Path());
    std::set<std::string> Expected =
        InSite({"index.htm", "frame.html", "a.html", "sub/index.htm", "view.html", "view1.html",
                "my%20notes.html", "img/logo.gif", "img/dot.gif", "img/photo.gif", "deep/c.html",
                "deep/d.html", "sub/b.html"});
    Expected.insert("localhost/site/side.html");
    EXPECT_EQ(Files, Expected);
    EXPECT_THAT(G.Control.PermittedHosts(), ::testing::Contains("localhost"));
    const std::string Index = G.Page("index.htm");
    EXPECT_THAT(Index, HasSubstr("src=\"../localhost/site/side.html\""));
    EXPECT_THAT(G.Page("a.html"), HasSubstr("href=\"deep/c.html\""));
    EXPECT_THAT(G.Page("deep/c.html"), HasSubstr("href=\"d.html\""));
    EXPECT_THAT(G.Page("sub/index.htm"), HasSubstr("href=\"b.html\""));

    // The frame of another host is ours only; wget2 stays on the root's host without -H.
    CompareWithWget(
        "inf", Files,
        [&] {
            std::set<std::string> Ours = OursAlways;
            Ours.insert("localhost/site/side.html");
            return Ours;
        }(),
        WgetsAlways);
}

TEST_F(SiteGrabTest, TheItemFinishesWhateverItsPageDoes) {
    // A handler that fails while the links are read, and one that leaves positions that are
    // not the links': the grab goes on and no page is broken.
    Grab G(0, {gaGrabImages, gaMakeBrowsable}, "/site/sub/");
    G.Control.OnExtractUrls = [](TqnZovazAzidEdadaz*, TqnDownLoadItem* Item, TqnStringList*,
                                 TqnUrlList* List, bool& Handled) {
        if (Item->URL().ends_with("/a.html")) throw std::runtime_error("handler failed");
        List->Add("b.html", 3);      // not where it stands
        List->Add("b.html", 100000); // beyond the page
        List->Add("../a.html", 0);   // nowhere
        Handled = true;
    };
    // The root started before the handler was set; its page is read when it ends.
    G.Wait();
    EXPECT_FALSE(G.Control.IsBusy());
    EXPECT_EQ(FilesBelow(G.Folder.Path()), InSite({"sub/index.htm", "sub/b.html", "a.html"}));
    EXPECT_EQ(G.Page("sub/index.htm"), ReadWholeFile(Nginx->Root() + "/site/sub/index.html"));
    EXPECT_THAT(G.Errors, ::testing::Contains(HasSubstr("handler failed")));
    for (int I = 0; I < G.Control.DownLoadList()->Count(); ++I)
        EXPECT_EQ(G.Control.DownLoadList()->Items(I)->Status(), psSuccess);
}

TEST_F(SiteGrabTest, ARedirectOffTheSiteIsNotFollowed) {
    // A link on the site (the fault server, also at 127.0.0.1) that redirects to another host.
    FaultServer Faults;
    const std::string Away = Other + "/site/side.html";
    std::string To;
    for (unsigned char C : Away) {
        char Hex[4];
        std::snprintf(Hex, sizeof Hex, "%%%02X", C);
        To += Hex;
    }
    Nginx->AddText("/site/leaving.html", "<html><body><a href=\"" + Faults.Url("/status/302?to=" + To) +
                                             "\">Away</a> <a href=\"a.html\">A</a></body></html>\n");
    Grab G(2, {}, "/site/leaving.html");
    G.Wait();
    EXPECT_EQ(FilesBelow(G.Folder.Path()), InSite({"leaving.html", "a.html"}));
    EXPECT_FALSE(FileExists(G.Folder / "localhost/site/side.html"));
}

TEST_F(SiteGrabTest, ThousandsOfRefusedLinksCostNoItems) {
    // A page that links to itself under 3000 queries and to another site as often: each link is
    // refused (the level, the host), and none of them becomes an item that comes and goes.
    std::string Page = "<html><body>\n";
    for (int I = 0; I < 3000; ++I)
        Page += "<a href=\"many.html?n=" + std::to_string(I) + "\">" + std::to_string(I) +
                "</a> <a href=\"http://elsewhere.invalid/" + std::to_string(I) + "\">x</a>\n";
    Nginx->AddText("/site/many.html", Page + "</body></html>\n");
    Grab G(1, {gaMakeBrowsable}, "/site/many.html");
    int Added = 0;
    G.Control.OnItemCreated = [&](TqnMultiInternetControl*, TqnInternetItem*) { ++Added; };
    G.Wait();
    EXPECT_EQ(Added, 0);
    EXPECT_EQ(G.Control.DownLoadList()->Count(), 1);
    // Made browsable, the refused links point at the server still.
    EXPECT_THAT(G.Page("many.html"), HasSubstr("many.html?n=2999"));
}

TEST_F(SiteGrabTest, TwoUrlsNeverShareOneFile) {
    // "sub/" and "sub/index.htm" map to one name, and so do "b.html?x=1" and "b.html".
    Grab G(0, {gaGrabAll, gaReplaceExisting}, "/site/sub/");
    G.Control.OnExtractUrls = [&](TqnZovazAzidEdadaz*, TqnDownLoadItem* Item, TqnStringList*,
                                  TqnUrlList* List, bool& Handled) {
        Handled = true;
        if (Item != G.Root) return; // the others' links are not followed
        List->Add("index.htm", 0);
        List->Add("./", 0);
        List->Add("?x=1", 0); // the page's own path with that query
        List->Add("b.html?x=1", 0);
        List->Add("b.html", 0);
    };
    G.Wait();
    EXPECT_EQ(FilesBelow(G.Folder.Path()), InSite({"sub/index.htm", "sub/index1.htm",
                                                   "sub/index2.htm", "sub/b.html", "sub/b1.html"}));
}

TEST_F(SiteGrabTest, APageLinksFromWhereARedirectLedTo) {
    // "/redirect/site/sub/" answers with a redirect to "/site/sub/", whose "../a.html" is
    // "/site/a.html", not "/redirect/site/a.html".
    Grab G(2, {}, "/redirect/site/sub/");
    G.Wait();
    EXPECT_EQ(
        FilesBelow(G.Folder.Path()),
        (std::set<std::string>{"redirect/site/sub/index.htm", "site/a.html", "site/sub/b.html"}));
    ASSERT_TRUE(G.Root->ResourceInfo());
    EXPECT_EQ(G.Root->ResourceInfo()->Url(), Nginx->Url(NginxServer::Http, "/site/sub/"));
}

TEST_F(SiteGrabTest, APageLinksFromItsBase) {
    // Its links resolve against its <base href>; saved, its base is the page itself, so that
    // its links, made relative to where it is saved, stay so.
    Grab G(2, {gaMakeBrowsable}, "/site/based.html");
    G.Wait();
    EXPECT_EQ(FilesBelow(G.Folder.Path()), InSite({"based.html", "deep/d.html"}));
    EXPECT_EQ(G.Page("based.html"),
              "<html><head><base href=\"based.html\"></head><body><a href=\"deep/d.html\">D</a>"
              "</body></html>\n");
}

TEST_F(SiteGrabTest, AStopEndsTheGrab) {
    Grab G(0, {gaGrabImages});
    G.Control.Stop(nullptr);
    EXPECT_FALSE(G.Control.Grabbing());
    G.Control.WaitWhileBusy();
    EXPECT_EQ(G.Control.DownLoadList()->Count(), 1);
    // A new grab may start once the last one is over.
    EXPECT_NE(G.Control.Grab(Nginx->Url(NginxServer::Http, "/site/deep/d.html"), 1, {}), nullptr);
    EXPECT_THROW(G.Control.Grab(Nginx->Url(NginxServer::Http, "/site/deep/c.html"), 1, {}),
                 Exception);
    G.Wait();
    EXPECT_TRUE(FileExists(G.Folder / "site/deep/d.html"));
}

} // namespace
} // namespace qn::test
