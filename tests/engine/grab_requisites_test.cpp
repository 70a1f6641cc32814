// A grab that brings each page's requisites along (style sheets and what they import, scripts,
// icons, images of every size), at the page's level, and rewrites them in pages and style
// sheets alike, on a small site on loopback.

#include "engine/multi_downloader.h"
#include "engine/site_grabber.h"

#include "tests/engine/download_checks.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <set>

namespace qn::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const char* const Png = "\x89PNG\r\n\x1a\n";


std::set<std::string> InSite(std::initializer_list<std::string> Names) {
    std::set<std::string> Result;
    for (const std::string& Name : Names) Result.insert("req/" + Name);
    return Result;
}

class GrabRequisitesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Nginx = std::make_unique<NginxServer>();
        Nginx->AddText("/req/index.html",
                       "<html><head>\n"
                       "<link rel=stylesheet href=\"css/style.css\">\n"
                       "<link rel=\"shortcut icon\" href=\"/req/fav.ico\">\n"
                       "<link rel=next href=\"page.html\">\n"
                       "<script src=\"js/app.js\"></script>\n"
                       "<script src=\"js/missing.js\"></script>\n"
                       "<style>\n@import \"css/extra.css\";\np { background: url(img/p.png) }\n"
                       "</style></head><body>\n"
                       "<img src=\"img/a.png\" srcset=\"img/a2.png 2x, img/a3.png 3x\">\n"
                       "<div style=\"background: url('img/bg.png')\">x</div>\n"
                       "<video poster=img/poster.png></video>\n"
                       "<a href=\"page.html\">Page</a> <a href=\"img/linked.png\">Big</a>\n"
                       "</body></html>\n");
        Nginx->AddText("/req/css/style.css",
                       "@import url(base.css);\n"
                       "body { background: url(/req/img/body.png) }\n"
                       ".dot { background: url(data:image/gif;base64,R0lGOD==) }\n"
                       "/* url(none.png) */\n"
                       ".q { background: url( \"../img/q.png\" ) }\n");
        Nginx->AddText("/req/css/base.css", "h1 { background: url(../img/h1.png) }\n");
        Nginx->AddText("/req/css/extra.css", "em { color: red }\n");
        Nginx->AddText("/req/js/app.js", "var app = 1;\n");
        Nginx->AddText("/req/page.html",
                       "<html><head><link rel=stylesheet href=\"css/style.css\"></head>\n"
                       "<body><img src=\"img/deep.png\"><a href=\"last.html\">L</a></body></html>\n");
        Nginx->AddText("/req/last.html", "<html><body>last</body></html>\n");
        for (const char* Image : {"fav.ico", "img/p.png", "img/a.png", "img/a2.png", "img/a3.png",
                                  "img/bg.png", "img/poster.png", "img/linked.png",
                                  "img/body.png", "img/q.png", "img/h1.png", "img/deep.png",
                                  "img/none.png"})
            Nginx->AddText(std::string("/req/") + Image, Png);
    }
    static void TearDownTestSuite() { Nginx.reset(); }

    struct Grab {
        TempFolder Folder{"qn-grab-req"};
        TqnZovazAzidEdadaz Control;
        TqnDownLoadItem* Root = nullptr;
        std::vector<std::string> Errors;

        Grab(int32_t MaxLevel, TqnGrabOptions Options, const std::string& Path = "/req/") {
            Control.SetLocalFolder(Folder.Path());
            Control.SetReconnectAfter(50);
            Control.SetTryCount(1);
            Control.OnError = [this](TqnMultiInternetControl*, TqnInternetItem* Item,
                                     const std::string& Text,
                                     int32_t) { Errors.push_back(Item->URL() + ": " + Text); };
            Root = Control.Grab(Nginx->Url(NginxServer::Http, Path), MaxLevel, Options);
            Control.WaitWhileBusy();
        }
        std::string Page(const std::string& Name) const {
            return ReadWholeFile(Folder / ("req/" + Name));
        }
        TqnDownLoadItem* ItemOf(const std::string& Path) const {
            for (int I = 0; I < Control.DownLoadList()->Count(); ++I)
                if (Control.DownLoadList()->Items(I)->URL() == Nginx->Url(NginxServer::Http, Path))
                    return Control.DownLoadList()->Items(I);
            return nullptr;
        }
    };

    static std::unique_ptr<NginxServer> Nginx;
};
std::unique_ptr<NginxServer> GrabRequisitesTest::Nginx;

// What the root page needs, and what its style sheets need in turn.
const std::set<std::string> RootRequisites =
    InSite({"css/style.css", "css/base.css", "css/extra.css", "fav.ico", "js/app.js", "img/p.png",
            "img/a.png", "img/a2.png", "img/a3.png", "img/bg.png", "img/poster.png",
            "img/body.png", "img/q.png", "img/h1.png"});

TEST_F(GrabRequisitesTest, ThePageComesWithWhatItShowsAtItsLevel) {
    // The root alone: its requisites are no level of their own, and they come whatever their
    // type, though the grab takes no images as links.
    Grab G(1, {gaGrabRequisites});
    std::set<std::string> Expected = RootRequisites;
    Expected.insert("req/index.htm");
    EXPECT_EQ(FilesBelow(G.Folder.Path()), Expected);
    for (const char* Path : {"/req/css/style.css", "/req/css/base.css", "/req/img/h1.png"}) {
        ASSERT_NE(G.ItemOf(Path), nullptr) << Path;
        EXPECT_EQ(G.ItemOf(Path)->Level(), 0) << Path;
    }
    // A requisite that fails is reported like any file of the grab.
    EXPECT_THAT(G.Errors, ::testing::Contains(HasSubstr("js/missing.js")));
    // Not browsable: every file as the server sent it.
    EXPECT_EQ(G.Page("css/style.css"), ReadWholeFile(Nginx->Root() + "/req/css/style.css"));
    EXPECT_EQ(G.Page("index.htm"), ReadWholeFile(Nginx->Root() + "/req/index.html"));
}

TEST_F(GrabRequisitesTest, APageOneLevelDownBringsItsOwn) {
    Grab G(2, {gaGrabRequisites});
    std::set<std::string> Expected = RootRequisites;
    for (const char* Name : {"index.htm", "page.html", "img/deep.png"})
        Expected.insert(std::string("req/") + Name);
    // "last.html" is a level further; "img/linked.png" is a link to an image, not taken.
    EXPECT_EQ(FilesBelow(G.Folder.Path()), Expected);
    ASSERT_NE(G.ItemOf("/req/img/deep.png"), nullptr);
    EXPECT_EQ(G.ItemOf("/req/img/deep.png")->Level(), 1);
}

TEST_F(GrabRequisitesTest, WithoutTheOptionAGrabIsAsBefore) {
    // Images are links a level down, and nothing a style sheet names comes.
    Grab G(2, {gaGrabImages});
    EXPECT_EQ(FilesBelow(G.Folder.Path()),
              InSite({"index.htm", "page.html", "img/a.png", "img/linked.png"}));
}

TEST_F(GrabRequisitesTest, PagesAndStyleSheetsLinkToTheLocalCopies) {
    Grab G(1, {gaGrabRequisites, gaMakeBrowsable});
    const std::string Site = Nginx->Url(NginxServer::Http, "/req/");
    const std::string Index = G.Page("index.htm");
    for (const std::string& Link :
         {std::string("<link rel=stylesheet href=\"css/style.css\">"),
          std::string("<link rel=\"shortcut icon\" href=\"fav.ico\">"),
          // A <link> that is no requisite is a link like <a href>: a level further.
          "<link rel=next href=\"" + Site + "page.html\">",
          std::string("<script src=\"js/app.js\"></script>"),
          "<script src=\"" + Site + "js/missing.js\"></script>",
          std::string("@import \"css/extra.css\";\np { background: url(img/p.png) }"),
          std::string("<img src=\"img/a.png\" srcset=\"img/a2.png 2x, img/a3.png 3x\">"),
          std::string("<div style=\"background: url('img/bg.png')\">"),
          std::string("<video poster=img/poster.png>"),
          "<a href=\"" + Site + "img/linked.png\">"})
        EXPECT_THAT(Index, HasSubstr(Link));
    // The style sheet: its absolute URL made relative to where it is saved, every other byte as
    // it was (the data: URL, the comment, the blanks inside url( )).
    EXPECT_EQ(G.Page("css/style.css"),
              "@import url(base.css);\n"
              "body { background: url(../img/body.png) }\n"
              ".dot { background: url(data:image/gif;base64,R0lGOD==) }\n"
              "/* url(none.png) */\n"
              ".q { background: url( \"../img/q.png\" ) }\n");
    EXPECT_EQ(G.Page("css/base.css"), "h1 { background: url(../img/h1.png) }\n");
}

} // namespace
} // namespace qn::test
