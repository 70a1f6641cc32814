// What a page needs to be shown: which tags and attributes name its requisites, every
// candidate of a srcset, the URLs of its CSS, and where each stands so that it can be rewritten.

#include "engine/page_requisites.h"

#include "html/html_parser.h"

#include <gmock/gmock.h>

namespace qn::test {
namespace {

// "text" for each requisite, "text->reference" where the reference differs, "(css)" and
// "(style=)" for the contexts; each checked to stand at its position in the page.
std::vector<std::string> Requisites(const std::string& Page) {
    TqnHtmlParser Parser;
    Parser.SetParseMethod(pmTagsOnly);
    Parser.Parse(Page);
    TqnUrlList List;
    AddPageRequisites(Parser, Page, &List);
    std::vector<std::string> Out;
    for (int I = 0; I < List.Count(); ++I) {
        const TqnUrlItem* Item = List.Items(I);
        EXPECT_TRUE(Item->Requisite());
        EXPECT_GE(Item->TextPos(), 1) << Item->Url();
        if (Item->TextPos() >= 1)
            EXPECT_EQ(Page.substr(Item->TextPos() - 1, Item->Url().size()), Item->Url());
        std::string Entry = Item->Url();
        if (!Item->Reference().empty()) Entry += "->" + Item->Reference();
        if (Item->Context() == lcCss) Entry += "(css)";
        if (Item->Context() == lcCssInAttribute) Entry += "(style=)";
        Out.push_back(Entry);
    }
    return Out;
}

TEST(PageRequisites, EachKindOfTagGivesWhatThePageShows) {
    using V = std::vector<std::string>;
    const struct {
        const char* Html;
        V Expected;
    } Cases[] = {
        {"<link rel=stylesheet href=style.css>", V{"style.css"}},
        {"<LINK REL=\"Shortcut Icon\" HREF='fav.ico'>", V{"fav.ico"}},
        {"<link rel=\"apple-touch-icon\" href=\"touch.png\">", V{"touch.png"}},
        {"<link rel=preload href=font.woff2 as=font>", V{"font.woff2"}},
        {"<link rel=\"alternate stylesheet\" href=alt.css>", V{"alt.css"}},
        // Links a reader follows, not the page's parts.
        {"<link rel=next href=next.html><link rel=canonical href=/x><link href=norel.css>", V{}},
        {"<script src=\"js/app.js\"></script><script>var a = 1;</script>", V{"js/app.js"}},
        {"<img src=a.png srcset=\"a-2x.png 2x, a-3x.png 3x\">", V{"a.png", "a-2x.png", "a-3x.png"}},
        {"<img srcset=\"s.png 100w,m.png 500w, l.png\">", V{"s.png", "m.png", "l.png"}},
        // A comma ends a URL only before a blank: a browser reads "a,b.png" as one URL.
        {"<img srcset=\"one.png, two.png 2x\">", V{"one.png", "two.png"}},
        {"<img srcset=\"a,b.png 2x\">", V{"a,b.png"}},
        {"<picture><source srcset=\"p.webp\" type=image/webp><source src=p.ogg></picture>",
         V{"p.webp", "p.ogg"}},
        {"<video poster=cover.jpg src=film.webm></video><audio src=s.mp3></audio>",
         V{"cover.jpg", "film.webm", "s.mp3"}},
        {"<input type=image src=go.png><input type=text src=not.png>", V{"go.png"}},
        {"<object data=movie.swf></object><embed src=clip.swf>", V{"movie.swf", "clip.swf"}},
        {"<div style=\"background: url('bg.png') no-repeat\">", V{"bg.png(style=)"}},
        {"<style>\n@import \"base.css\";\nbody { background: url(b\\ g.png) }\n</style>"
         "<p>url(not-css.png)</p>",
         V{"base.css(css)", "b\\ g.png->b g.png(css)"}},
        // Never followed: data:, javascript:, empty and fragment-only references.
        {"<img src=\"data:image/png;base64,AAAA\"><script src=\"javascript:x\"></script>"
         "<div style=\"background:url(data:image/gif;base64,R0l=)\"><img src=\"\"><img src=#top>",
         V{}},
        // A value over several lines keeps its true positions.
        {"<img\n srcset=\"x1.png 1x,\n   x2.png 2x\"\n style=\"background:\n url(y.png)\">",
         V{"x1.png", "x2.png", "y.png(style=)"}},
        // Character references stay as written: the text rewritten is the text that stands.
        {"<script src=\"a.js?v=1&amp;w=2\"></script>", V{"a.js?v=1&amp;w=2"}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Html);
        EXPECT_EQ(Requisites(Case.Html), Case.Expected);
    }
}

TEST(PageRequisites, AStyleSheetsUrlsAreItsRequisites) {
    const std::string Css = "@import url(\"print.css\");\n/* url(old.png) */\n"
                            "h1 { background: url(../img/h.png) }\n"
                            "@font-face { src: url(f.woff2) format('woff2'), url(data:font/woff;base64,AA) }";
    TqnUrlList List;
    AddStyleSheetRequisites(Css, 1, lcCss, &List);
    ASSERT_EQ(List.Count(), 3);
    const char* Expected[] = {"print.css", "../img/h.png", "f.woff2"};
    for (int I = 0; I < 3; ++I) {
        EXPECT_EQ(List.Items(I)->Url(), Expected[I]);
        EXPECT_EQ(Css.substr(List.Items(I)->TextPos() - 1, List.Items(I)->Url().size()),
                  Expected[I]);
        EXPECT_EQ(List.Items(I)->Context(), lcCss);
    }
}

TEST(PageRequisites, OtherLinkTagsAreLinks) {
    const std::string Page = "<link rel=next href=n.html><link rel=stylesheet href=s.css>"
                             "<link rel=search href=\"os.xml\"><link rel=next>";
    TqnHtmlParser Parser;
    Parser.SetParseMethod(pmTagsOnly);
    Parser.Parse(Page);
    TqnUrlList List;
    AddOtherLinkTags(Parser, &List);
    ASSERT_EQ(List.Count(), 2);
    EXPECT_EQ(List.Items(0)->Url(), "n.html");
    EXPECT_EQ(List.Items(1)->Url(), "os.xml");
    EXPECT_EQ(Page.substr(List.Items(1)->TextPos() - 1, 6), "os.xml");
    EXPECT_FALSE(List.Items(0)->Requisite() || List.Items(1)->Requisite());
}

TEST(PageRequisites, RelWordsAreWholeWords) {
    EXPECT_TRUE(IsRequisiteRel("icon"));
    EXPECT_TRUE(IsRequisiteRel(" shortcut\ticon "));
    EXPECT_TRUE(IsRequisiteRel("STYLESHEET"));
    EXPECT_FALSE(IsRequisiteRel("stylesheets"));
    EXPECT_FALSE(IsRequisiteRel("iconic"));
    EXPECT_FALSE(IsRequisiteRel(""));
}

} // namespace
} // namespace qn::test
