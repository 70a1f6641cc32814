// The URLs of style sheets: what a browser would load, where each stands, and nothing from
// comments, other strings or URLs that cannot be read.

#include "html/css_references.h"

#include <gmock/gmock.h>

namespace qn::test {
namespace {

// "url@offset" for each reference, and "import:" before those of @import.
std::vector<std::string> Found(std::string_view Css) {
    std::vector<std::string> Out;
    for (const TqnCssReference& R : FindCssReferences(Css)) {
        // The place given is the text as written: replacing it touches nothing else.
        EXPECT_LE(R.Offset + R.Length, Css.size());
        Out.push_back(std::string(R.Import ? "import:" : "") + R.Url + "@" +
                      std::to_string(R.Offset) + "=" + std::string(Css.substr(R.Offset, R.Length)));
    }
    return Out;
}

TEST(CssReferences, AReferenceIsReadAsABrowserReadsIt) {
    const struct {
        const char* Css;
        std::vector<std::string> Expected;
    } Cases[] = {
        {"a{background:url(a.png)}", {"a.png@17=a.png"}},
        {"a{background:URL( \"b c.png\" )}", {"b c.png@19=b c.png"}},
        {"a{b:url('q\"uote.png')}", {"q\"uote.png@9=q\"uote.png"}},
        {"a{b:url(  sp.png  )}", {"sp.png@10=sp.png"}},
        // Escapes: hexadecimal with the blank that ends them, and a character taken as itself.
        {"a{b:url(p\\28 1\\29.png)}", {"p(1).png@8=p\\28 1\\29.png"}},
        {"a{b:url(\"x\\\"y.png\")}", {"x\"y.png@9=x\\\"y.png"}},
        // A backslash before a line break in a string continues the line.
        {"a{b:url(\"long\\\nname.png\")}", {"longname.png@9=long\\\nname.png"}},
        {"@import \"base.css\";", {"import:base.css@9=base.css"}},
        {"@import url(print.css) print;", {"import:print.css@12=print.css"}},
        {"@IMPORT /* why */ 'c.css';", {"import:c.css@19=c.css"}},
        // data: URLs are references like any other; their ")" inside quotes ends nothing.
        {"a{b:url(\"data:image/svg+xml;utf8,<svg>)</svg>\")} c{d:url(e.png)}",
         {"data:image/svg+xml;utf8,<svg>)</svg>@9=data:image/svg+xml;utf8,<svg>)</svg>",
          "e.png@57=e.png"}},
        {"a{b:url(one.png), url(two.png)}", {"one.png@8=one.png", "two.png@22=two.png"}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Css);
        EXPECT_EQ(Found(Case.Css), Case.Expected);
    }
}

TEST(CssReferences, CommentsStringsAndBrokenUrlsAreNoReferences) {
    const struct {
        const char* Css;
        std::vector<std::string> Expected;
    } Cases[] = {
        {"/* url(no.png) */ a{b:url(yes.png)}", {"yes.png@26=yes.png"}},
        {"a{content:\"url(no.png)\"} b{c:url(yes.png)}", {"yes.png@33=yes.png"}},
        {"a{content:'it\\'s url(no.png)'}", {}},
        // Another function whose name ends in "url".
        {"a{b:myurl(no.png) c:url(yes.png)}", {"yes.png@24=yes.png"}},
        // Not readable: a blank inside, a quote inside, a string cut by a line break.
        {"a{b:url(no thing.png)} c{d:url(ok.png)}", {"ok.png@31=ok.png"}},
        {"a{b:url(no\"pe.png)} c{d:url(ok.png)}", {"ok.png@28=ok.png"}},
        {"a{b:url(\"cut\n.png\")} c{d:url(ok.png)}", {"ok.png@29=ok.png"}},
        {"a{b:url(\"x\" y)} c{d:url(ok.png)}", {"ok.png@24=ok.png"}},
        // Cut off at the end.
        {"a{b:url(open.png", {}},
        {"a{b:url(\"open.png\"", {}},
        {"/* never closed url(x.png)", {}},
        {"@import", {}},
        {"@importer url(z.png)", {"z.png@14=z.png"}},
        {"", {}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Css);
        EXPECT_EQ(Found(Case.Css), Case.Expected);
    }
}

TEST(CssReferences, AWrittenUrlStaysInsideItsUrlFunction) {
    EXPECT_EQ(CssUrlText("a b(1)'\"\\.png"), "a%20b%281%29%27%22%5C.png");
    EXPECT_EQ(CssUrlText("../img/a%20b.png#x"), "../img/a%20b.png#x");
    // What it writes reads back as itself, quoted or not.
    const std::string Written = CssUrlText("odd (name) \"x\".png");
    EXPECT_EQ(Found("a{b:url(" + Written + ")}"),
              std::vector<std::string>{Written + "@8=" + Written});
}

} // namespace
} // namespace qn::test
