// A polite grab on loopback: robots.txt read and obeyed (and ignored when told), the root's
// folder as the floor of its pages but not of their requisites, and a wait between requests to
// one host.

#include "engine/multi_downloader.h"
#include "engine/request_pacer.h"
#include "engine/site_grabber.h"

#include "tests/engine/download_checks.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"

#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>

namespace qn::test {
namespace {

namespace fs = std::filesystem;


// The paths the server was asked for, in order, from its access log.
std::vector<std::string> Requested(const std::string& Log) {
    std::vector<std::string> Paths;
    std::istringstream Lines(Log);
    std::string Method, Path;
    for (std::string Line; std::getline(Lines, Line);) {
        std::istringstream Words(Line);
        if (Words >> Method >> Path) Paths.push_back(Path);
    }
    return Paths;
}

class GrabPolitenessTest : public ::testing::Test {
protected:
    // A manual below /m/v2/ with a page that links above it, a shared style sheet above it,
    // parts that robots.txt keeps from qnget, from everyone, and from another crawler only.
    void SetUp() override {
        Nginx = std::make_unique<NginxServer>();
        Nginx->AddText("/robots.txt", "User-agent: *\n"
                                      "Disallow: /m/v2/private/\n"
                                      "Disallow: /m/v2/drafts/\n"
                                      "Allow: /m/v2/drafts/ready.html\n\n"
                                      "User-agent: otherbot\nDisallow: /\n");
        Nginx->AddText("/m/v2/index.html",
                       "<html><head><link rel=stylesheet href=\"../shared/style.css\"></head>"
                       "<body><a href=\"a.html\">A</a> <a href=\"../v1/old.html\">Old</a>\n"
                       "<a href=\"/m/index.html\">Up</a> <a href=\"private/p.html\">P</a>\n"
                       "<a href=\"drafts/d.html\">D</a> <a href=\"drafts/ready.html\">R</a>\n"
                       "<img src=\"private/secret.png\"></body></html>\n");
        Nginx->AddText("/m/v2/a.html", "<html><body>a</body></html>\n");
        Nginx->AddText("/m/v2/private/p.html", "<html><body>p</body></html>\n");
        Nginx->AddText("/m/v2/private/secret.png", "png");
        Nginx->AddText("/m/v2/drafts/d.html", "<html><body>d</body></html>\n");
        Nginx->AddText("/m/v2/drafts/ready.html", "<html><body>ready</body></html>\n");
        Nginx->AddText("/m/v1/old.html", "<html><body>old</body></html>\n");
        Nginx->AddText("/m/index.html", "<html><body>up</body></html>\n");
        Nginx->AddText("/m/shared/style.css", "body { color: black }\n");
    }

    std::set<std::string> GrabFiles(TqnGrabOptions Options, int32_t WaitMs = 0) {
        TempFolder Folder("qn-grab-polite");
        TqnZovazAzidEdadaz Control;
        Control.SetLocalFolder(Folder.Path());
        Control.SetTryCount(3);
        Control.SetRobotsAgent("qnget");
        Control.SetGrabWait(WaitMs);
        EXPECT_NE(Control.Grab(Nginx->Url(NginxServer::Http, "/m/v2/"), 0, Options), nullptr);
        Control.WaitWhileBusy();
        return FilesBelow(Folder.Path());
    }

    std::unique_ptr<NginxServer> Nginx;
};

TEST_F(GrabPolitenessTest, RobotsTxtAndTheRootsFolderHoldTheGrabBack) {
    const TqnGrabOptions Polite{gaGrabRequisites, gaObeyRobots, gaNoParent};
    // The shared style sheet is a requisite: it may come from above the folder.
    EXPECT_EQ(GrabFiles(Polite), (std::set<std::string>{"m/v2/index.htm", "m/v2/a.html",
                                                        "m/v2/drafts/ready.html",
                                                        "m/shared/style.css"}));
    // robots.txt was asked for once, before the root page.
    const std::vector<std::string> Asked = Requested(Nginx->AccessLog());
    ASSERT_FALSE(Asked.empty());
    EXPECT_EQ(Asked.front(), "/robots.txt");
    EXPECT_EQ(std::count(Asked.begin(), Asked.end(), "/robots.txt"), 1);
    for (const char* Never : {"/m/v2/private/p.html", "/m/v2/private/secret.png",
                              "/m/v2/drafts/d.html", "/m/v1/old.html", "/m/index.html"})
        EXPECT_EQ(std::count(Asked.begin(), Asked.end(), Never), 0) << Never;
}

TEST_F(GrabPolitenessTest, EachRuleCanBeLifted) {
    EXPECT_EQ(GrabFiles({gaGrabRequisites, gaNoParent}),
              (std::set<std::string>{"m/v2/index.htm", "m/v2/a.html", "m/v2/drafts/ready.html",
                                     "m/v2/drafts/d.html", "m/v2/private/p.html",
                                     "m/v2/private/secret.png", "m/shared/style.css"}));
    EXPECT_EQ(GrabFiles({gaGrabRequisites, gaObeyRobots}),
              (std::set<std::string>{"m/v2/index.htm", "m/v2/a.html", "m/v2/drafts/ready.html",
                                     "m/v1/old.html", "m/index.html", "m/shared/style.css"}));
}

TEST_F(GrabPolitenessTest, AMissingRobotsTxtForbidsNothing) {
    fs::remove(Nginx->Root() + "/robots.txt");
    EXPECT_EQ(GrabFiles({gaObeyRobots, gaNoParent}),
              (std::set<std::string>{"m/v2/index.htm", "m/v2/a.html", "m/v2/drafts/ready.html",
                                     "m/v2/drafts/d.html", "m/v2/private/p.html"}));
    // Its 404 is the answer: asked once, though the grab tries everything else three times.
    const std::vector<std::string> Asked = Requested(Nginx->AccessLog());
    EXPECT_EQ(std::count(Asked.begin(), Asked.end(), "/robots.txt"), 1);
}

TEST_F(GrabPolitenessTest, RequestsToOneHostWaitTheirTurn) {
    // Nine files, robots.txt not read: with 300 ms between requests the grab takes at least
    // 2.4 s, however many run at once. (A bound on the least time only: never flaky.)
    const auto Start = std::chrono::steady_clock::now();
    const std::set<std::string> Files = GrabFiles({gaGrabRequisites, gaGrabImages}, 300);
    const auto Took = std::chrono::steady_clock::now() - Start;
    EXPECT_EQ(Files.size(), 9u);
    EXPECT_GE(Took, std::chrono::milliseconds(300 * (9 - 1)));
}

TEST(RequestPacer, EachTurnComesAGapAfterTheLast) {
    TqnRequestPacer Pacer(std::chrono::milliseconds(10000));
    EXPECT_EQ(Pacer.TakeTurn(), 0);
    const int32_t Second = Pacer.TakeTurn();
    const int32_t Third = Pacer.TakeTurn();
    EXPECT_GT(Second, 9000);
    EXPECT_LE(Second, 10000);
    EXPECT_GT(Third, 19000);
    EXPECT_LE(Third, 20000);
    // Without a gap, every request may go at once.
    TqnRequestPacer None(std::chrono::milliseconds(0));
    EXPECT_EQ(None.TakeTurn(), 0);
    EXPECT_EQ(None.TakeTurn(), 0);
}

} // namespace
} // namespace qn::test
