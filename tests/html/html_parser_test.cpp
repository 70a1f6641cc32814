/*
 * Runs the HTML parser over short pages and checks what it reports: the list of tags and texts,
 * their owners and positions, the values of attributes, and the order of events. A parse fills the
 * tag list together with narrower lists such as links, forms and tables, whose entries are seen
 * here by index or through handlers. Which texts become objects depends on the parse method, and
 * closing tags become objects only on request. Positions count from 1 in the parsed text. Two
 * helpers turn lists into one line of text, and a third compares each value with the text at its
 * position. The checker that finds comment markers is tested alone near the end.
 */
#include "html/html_parser.h"
#include "platform/stored_form.h"
#include "platform/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qn;

namespace {

// Every object of the tag list in one line: names of tags ("/" before a closing one) and texts
// in brackets.
std::string Outline(const TqnHtmlParser& Parser) {
    // Takes the objects in list order, so one string comparison checks presence, order and kind
    // together. Texts keep their blanks inside the brackets, as in "[Next ] b".
    std::string Out;
    for (const TqnHtmlTag* Tag : Parser.Tags()) {
        if (!Out.empty()) Out += ' ';
        if (Tag->IsText())
            Out += "[" + Tag->Text() + "]";
        else
            Out += (Tag->IsClosingTag() ? "/" : "") + Tag->TagName();
    }
    return Out;
}

// Works on any tag list, such as the tags of a link or the controls of a form. Unlike Outline it
// does not mark closing tags.
std::string Names(const TqnHtmlTagList& List) {
    std::string Out;
    for (const TqnHtmlTag* Tag : List) {
        if (!Out.empty()) Out += ' ';
        Out += Tag->IsText() ? "[" + Tag->Text() + "]" : Tag->TagName();
    }
    return Out;
}

// What a rewriter relies on: each value with a position stands at that position in the text.
void ExpectValuesAtTheirPositions(const TqnHtmlParser& Parser, const std::string& Text) {
    for (const TqnHtmlTag* Tag : Parser.Tags())
        for (int I = 0; I < Tag->AttributeCount(); ++I) {
            const TqnHtmlAttribute* A = Tag->Attributes(I);
            // Position 0 stands for an attribute written without a value, so the value has to be
            // empty. For "<input checked>" there is nothing in the text to compare with.
            if (A->ValuePosition() == 0) {
                EXPECT_EQ(A->Value(), "") << A->AttributeName();
                continue;
            }
            // Stops the helper on a negative position, which the cast to size_t below would turn
            // into a huge offset and make substr throw.
            ASSERT_GE(A->ValuePosition(), 1);
            // Positions count from 1 and substr from 0, hence the minus 1. The length compared is
            // that of the value, so a quoted value has to point behind its opening quote.
            EXPECT_EQ(Text.substr(static_cast<size_t>(A->ValuePosition() - 1), A->Value().size()),
                      A->Value())
                << Tag->TagName() << " " << A->AttributeName() << " in " << Text;
        }
}

} // namespace

TEST(HtmlParser, LinkWithItsTagsAndValuePosition) {
    const std::string Text = R"(<a href="x.htm">Next <b>page</b></a> after)";
    TqnHtmlParser Parser;
    // Tags only is the default, and tests that set no method depend on it: their outlines leave
    // out text that is in neither a link nor a title.
    ASSERT_EQ(Parser.ParseMethod(), pmTagsOnly);
    Parser.Parse(Text);
    ASSERT_EQ(Parser.Links().Count(), 1);
    TqnHtmlLink* Link = Parser.Links()[0];
    // The page writes "href" and the search "HREF": names of attributes are found whatever their
    // case.
    TqnHtmlAttribute* Href = Link->FindAttribute("HREF");
    ASSERT_NE(Href, nullptr);
    EXPECT_EQ(Href->Value(), "x.htm");
    // The nine characters before the value are <a href=" with its quote, so the value starts at
    // 10.
    EXPECT_EQ(Href->ValuePosition(), 10);
    EXPECT_EQ(Href->OwnerTag(), Link);
    EXPECT_EQ(Names(Link->LinkTags()), "[Next ] b [page]");
    // The opening tag takes up places 1 to 16. The text starts at 17, which is also the position
    // of the link, because an opening tag is placed after its ">".
    EXPECT_EQ(Link->LinkTags()[0]->Position(), 17);
    EXPECT_EQ(Link->Position(), 17);
    // The source is the text between the angle brackets, without them.
    EXPECT_EQ(Link->Source(), R"(a href="x.htm")");
    // Text outside the link is not wanted with tags only.
    EXPECT_EQ(Outline(Parser), "a [Next ] b [page]");
}

TEST(HtmlParser, AttributeForms) {
    struct Case {
        std::string Tag;
        std::vector<std::pair<std::string, std::string>> Attributes;
    };
    // Only the first "=" splits name and value, so c=d=e gives "d=e". No blank is needed after a
    // closing quote, a quoted word with no name before it gives nothing, and an unclosed quote
    // still yields its value. The words after !DOCTYPE are no attributes, although a bare word
    // such as "checked" is one in other tags.
    const Case Cases[] = {
        {R"(<img src=a.gif alt="A b">)", {{"src", "a.gif"}, {"alt", "A b"}}},
        {"<input checked>", {{"checked", ""}}},
        {R"(<p a = "x" b='y "z"' c=d=e>)", {{"a", "x"}, {"b", R"(y "z")"}, {"c", "d=e"}}},
        {R"(<p a="" b>)", {{"a", ""}, {"b", ""}}},
        {"<p a\tb\r\nc=1>", {{"a", ""}, {"b", ""}, {"c", "1"}}},
        {R"(<p a="x"b="y">)", {{"a", "x"}, {"b", "y"}}},
        {R"(<p "junk" a=1>)", {{"a", "1"}}},
        // an "=" after a complete value drops it; what follows starts afresh
        {R"(<p b='y "z"'= cd=e>)", {{"cd", "e"}}},
        {R"(<p b="y"= c="">)", {{"c", ""}}},
        {R"(<p a="open>)", {{"a", "open"}}},
        {R"(<!DOCTYPE html PUBLIC "-//W3C//DTD">)", {}},
    };
    for (const Case& C : Cases) {
        TqnHtmlParser Parser;
        Parser.Parse(C.Tag);
        ASSERT_EQ(Parser.Tags().Count(), 1) << C.Tag;
        const TqnHtmlTag* Tag = Parser.Tags()[0];
        // Comparing the counts first keeps the loop inside both lists and catches attributes that
        // should not be there.
        ASSERT_EQ(Tag->AttributeCount(), static_cast<int>(C.Attributes.size())) << C.Tag;
        for (size_t I = 0; I < C.Attributes.size(); ++I) {
            EXPECT_EQ(Tag->Attributes(static_cast<int>(I))->AttributeName(), C.Attributes[I].first)
                << C.Tag;
            EXPECT_EQ(Tag->Attributes(static_cast<int>(I))->Value(), C.Attributes[I].second)
                << C.Tag;
        }
        ExpectValuesAtTheirPositions(Parser, C.Tag);
    }
    TqnHtmlParser Parser;
    Parser.Parse("<input checked>");
    // An attribute without a value and a missing one both give "" as their value. Only
    // FindAttribute tells them apart, by returning null for the missing one.
    EXPECT_EQ(Parser.Tags()[0]->FindAttribute("checked")->ValuePosition(), 0);
    EXPECT_EQ(Parser.Tags()[0]->AttributeValue("missing"), "");
    EXPECT_EQ(Parser.Tags()[0]->FindAttribute("missing"), nullptr);
}

TEST(HtmlParser, ValuesKeepTheirPositionsWhenATagLosesCharacters) {
    // A "<" inside a tag is left out of its text; the values behind it must still point at
    // themselves, or rewriting them would damage the page.
    const std::string Text = "<p>\r\n<a <b href=\"x.htm\" <title=y>z</a>"
                             "<img\tsrc=\"i.png\"/><a <</x href=q>";
    TqnHtmlParser Parser;
    Parser.SetParseMethod(pmAll);
    Parser.Parse(Text);
    // Three tags begin with "<a" or "<img", but only the first is a link. The last one has "</"
    // inside and is not counted as a link, even though it has an href.
    ASSERT_EQ(Parser.Links().Count(), 1);
    EXPECT_EQ(Parser.Links()[0]->AttributeValue("href"), "x.htm");
    EXPECT_EQ(Parser.Links()[0]->AttributeValue("title"), "y");
    EXPECT_EQ(Parser.Images()[0]->AttributeValue("src"), "i.png");
    // The href value stands at 18 in the whole text. One "<" was dropped before it, so counting in
    // the shortened tag would give 17; for the title value, behind two dropped ones, it would give
    // 30 instead of 32.
    ExpectValuesAtTheirPositions(Parser, Text);
}

TEST(HtmlParser, SelfClosingMarks) {
    TqnHtmlParser Parser;
    Parser.Parse("<a href=http://server/><b>bold</b><br/><div/><p>");
    ASSERT_EQ(Parser.Links().Count(), 1);
    EXPECT_EQ(Parser.Links()[0]->AttributeValue("href"), "http://server");
    // The link ended at once: nothing joins it, and its text is not wanted.
    EXPECT_EQ(Parser.Links()[0]->LinkTags().Count(), 0);
    EXPECT_EQ(Outline(Parser), "a b br div p");
    // Neither a self-closed nor a non-nesting tag stays open to own what follows.
    EXPECT_EQ(Parser.Tags()[4]->OwnerTag(), nullptr);
}

TEST(HtmlParser, ElementStackDecidesOwners) {
    struct Case {
        std::string Text;
        std::string Owners; // the owner's name for each object ("-" for none)
    };
    const Case Cases[] = {
        // the closing "p" does not match the open "b": later tags are owned by "b"
        {"<p>one<b>two</p><i>", "- p p b b"},
        // "td " is not "td"
        {"<table><tr><td>x</td ><i>", "- table tr td td"},
        // non-nesting tags stay out of the stack; "</ul>" does not match the open "li"
        {"<ul><li><img src=a><br><input></ul><hr>", "- ul li li li li"},
        // a closing tag for nothing open changes nothing
        {"</div><p></x><i>", "- p"},
    };
    for (const Case& C : Cases) {
        TqnHtmlParser Parser;
        // Texts are kept as well, so that their owners show up in the list: "one" is owned by "p"
        // and "two" by "b".
        Parser.SetParseMethod(pmAll);
        Parser.Parse(C.Text);
        std::string Owners;
        for (const TqnHtmlTag* Tag : Parser.Tags()) {
            if (!Owners.empty()) Owners += ' ';
            // A null owner means that no element was open when the object was read.
            Owners += Tag->OwnerTag() ? Tag->OwnerTag()->TagName() : "-";
        }
        EXPECT_EQ(Owners, C.Owners) << C.Text;
    }
}

TEST(HtmlParser, CommentsClose) {
    struct Case {
        std::string Text;
        std::string Outline;
    };
    // The hyphens that open a comment can also serve to close it, so "<!-->" is complete. Extra
    // hyphens before the ">" do no harm, but "->" with a single hyphen does not close. A comment
    // that is never closed takes in the rest of the text, tags included.
    const Case Cases[] = {
        {"<!-- <a href=x> --><a href=y>", "!-- a"},
        {"<!-- x ---><a href=y>", "!-- a"},
        {"<!----><a href=y>", "!-- a"},
        {"<!------ banner ------><a href=y>", "!-- a"},
        {"<!-- a -- b -> c --><a href=y>", "!-- a"},
        {"<!--><a href=y>", "!-- a"},
        {"<!--- x -><a href=z> --><a href=y>", "!-- a"},
        {"<!-- never closed <a href=y>", "!--"},
        {"<!DOCTYPE html><!--x--><!--y--><a href=y>", "!DOCTYPE !-- !-- a"},
        // an end marker outside a comment closes nothing
        {"<p title=\"-->\">--><a href=y>", "p a"},
    };
    for (const Case& C : Cases) {
        TqnHtmlParser Parser;
        Parser.Parse(C.Text);
        EXPECT_EQ(Outline(Parser), C.Outline) << C.Text;
        // The case that is never closed has no link after it and skips this check. For the others
        // the value "y" proves that the right link was found, since the links inside the comments
        // point to x or z.
        if (C.Outline.ends_with(" a")) {
            ASSERT_EQ(Parser.Links().Count(), 1) << C.Text;
            EXPECT_EQ(Parser.Links()[0]->AttributeValue("href"), "y") << C.Text;
        }
    }
}

TEST(HtmlParser, ClosingObjects) {
    const std::string Text = "</p><div><!-- c --><b>x</b></div>";
    TqnHtmlParser Parser;
    // Without this the list would hold no closing objects. It has to be set before Parse.
    Parser.SetIncludeClosingTags(true);
    std::vector<std::string> Seen;
    // The handler sees closing objects too, each with its position already set.
    Parser.OnParseTag = [&](TqnHtmlParser*, TqnHtmlTag* Tag) {
        Seen.push_back((Tag->IsClosingTag() ? "/" : "") + Tag->TagName() + "@" +
                       std::to_string(Tag->Position()));
    };
    Parser.Parse(Text);
    EXPECT_EQ(Outline(Parser), "/p div !-- /!-- b /b /div");
    // Opening tags are positioned after their ">", closing ones at their "<" and the end of a
    // comment at its "-->".
    EXPECT_EQ(Seen, (std::vector<std::string>{"/p@1", "div@10", "!--@14", "/!--@17", "b@23",
                                              "/b@24", "/div@28"}));
    const TqnHtmlTagList& Tags = Parser.Tags();
    // A closing tag at the top level has no owner; others get the owner of what they close.
    EXPECT_EQ(Tags[0]->OwnerTag(), nullptr);
    // The end of a comment has no owner here, even though the comment stands inside the "div".
    EXPECT_EQ(Tags[3]->OwnerTag(), nullptr);
    // The closing "b" gets the "div" as its owner, not the "b" it closes.
    EXPECT_EQ(Tags[5]->OwnerTag(), Tags[1]);
    EXPECT_EQ(Tags[6]->OwnerTag(), nullptr);
    EXPECT_EQ(Tags[5]->Source(), "");
}

TEST(HtmlParser, SlashAtTheEndOfTheText) {
    // Parsed from a buffer that ends exactly there, so reading past it would be caught.
    for (std::string Text : {"<a href=x/", "<a/", "</", "/", "<p>a/", "<a href=\"/"}) {
        // A std::string keeps a null behind its last character, which would hide a read one place
        // too far. The vector has no such extra character.
        std::vector<char> Exact(Text.begin(), Text.end());
        TqnHtmlParser Parser;
        Parser.SetParseMethod(pmAll);
        Parser.SetIncludeClosingTags(true);
        Parser.Parse(std::string_view(Exact.data(), Exact.size()));
        // No "a" tag here reaches its ">", so none becomes a link, not even when its href was
        // already begun.
        EXPECT_EQ(Parser.Links().Count(), 0) << Text;
    }
}

TEST(HtmlParser, ScriptIsReadLikeAnyText) {
    TqnHtmlParser Parser;
    Parser.SetIncludeClosingTags(true);
    Parser.Parse("<script>if (a<b) x();</script><p>");
    // From the "<" in the script to the next ">" is one closing tag that matches nothing.
    EXPECT_EQ(Outline(Parser), "script /b) x();script p");
    // The odd closing name does not match "script", so that element stays open and owns the "p".
    EXPECT_EQ(Parser.Tags()[2]->OwnerTag(), Parser.Tags()[0]);
}

TEST(HtmlParser, WhatTextIsWanted) {
    const std::string Text = "<html><head><title>T</title></head><body>a/b <a href=x>link/1</a> "
                             "c/d<p>e</p> tail";
    struct Case {
        TqnHtmlParseMethod Method;
        std::string Outline;
    };
    // The text " tail" is in none of the outlines, not even with pmAll: text with no tag after it
    // gives no object. Blanks at the edges of a text are kept, as in "[a/b ]".
    const Case Cases[] = {
        {pmTagsOnly, "html head title [T] body a [link/1] p"},
        {pmAll, "html head title [T] body [a/b ] a [link/1] [ c/d] p [e]"},
        {pmTextOnly, "[T] [a/b ] [link/1] [ c/d] [e]"},
    };
    for (const Case& C : Cases) {
        TqnHtmlParser Parser;
        Parser.SetParseMethod(C.Method);
        Parser.Parse(Text);
        EXPECT_EQ(Outline(Parser), C.Outline) << int(C.Method);
        // With pmTextOnly the text "T" is in the list but its "title" tag is not, and the title is
        // expected to be empty.
        EXPECT_EQ(Parser.Title(), C.Method == pmTextOnly ? "" : "T");
        // The text after a closing "title" is no title.
        Parser.SetIncludeClosingTags(true);
        // The "p" at the end is needed so that "after" becomes an object when all text is wanted.
        // The same parser is used again, so the title has to come from this second page.
        Parser.Parse("<head><title>T</title>after<p>");
        EXPECT_EQ(Parser.Title(), C.Method == pmTextOnly ? "" : "T");
    }
    TqnHtmlParser Parser;
    Parser.Parse("<title>T</title>");
    // With tags only, the text of a title is kept inside a "head" but not without one. With pmAll
    // it is kept in both cases, so the second parse finds it.
    EXPECT_EQ(Parser.Title(), "");
    Parser.SetParseMethod(pmAll);
    Parser.Parse("<title>T</title>");
    EXPECT_EQ(Parser.Title(), "T");
}

TEST(HtmlParser, AnEmptyTitleIsEmpty) {
    const char* Pages[] = {
        "<html><head><title></title></head>Body text<p>",
        "<head><title></title>after</head>",
        "<head><title/>after</head>",
    };
    // Each page is read in all four combinations of method and closing tags. The hard one is pmAll
    // without closing tags: there the text of the body comes right after "title" in the list,
    // where the title's own text would stand.
    for (TqnHtmlParseMethod Method : {pmAll, pmTagsOnly})
        for (bool Closing : {false, true})
            for (const char* Page : Pages) {
                TqnHtmlParser Parser;
                Parser.SetParseMethod(Method);
                Parser.SetIncludeClosingTags(Closing);
                Parser.Parse(Page);
                EXPECT_EQ(Parser.Title(), "") << Page << " / " << int(Method) << " / " << Closing;
            }
}

TEST(HtmlParser, MetaValues) {
    TqnHtmlParser Parser;
    Parser.Parse(R"(<meta name="Keywords" content="k"><meta name=AUTHOR content="Ann">)"
                 R"(<meta name="description" content="d1"><meta name="description" content="d2">)"
                 R"(<meta http-equiv="refresh" content="5">)");
    // Names of meta tags match whatever their case, and of two descriptions the first one counts.
    // A meta tag with http-equiv and no name is still in the list of five.
    EXPECT_EQ(Parser.Keywords(), "k");
    EXPECT_EQ(Parser.Author(), "Ann");
    EXPECT_EQ(Parser.Description(), "d1");
    EXPECT_EQ(Parser.MetaTags().Count(), 5);
    EXPECT_EQ(Parser.Title(), "");
}

TEST(HtmlParser, FramesImagesAndTheirEvents) {
    TqnHtmlParser Parser;
    std::vector<std::string> Events;
    Parser.OnParseFrame = [&](TqnHtmlParser*, TqnHtmlFrame* F) {
        Events.push_back("frame " + F->AttributeValue("src"));
    };
    Parser.OnParseImage = [&](TqnHtmlParser*, TqnHtmlImage* I) {
        Events.push_back("image " + I->AttributeValue("src"));
    };
    Parser.OnParseLink = [&](TqnHtmlParser*, TqnHtmlLink* L) {
        Events.push_back("link " + L->AttributeValue("href"));
    };
    Parser.Parse("<FRAMESET><FRAME SRC=a.htm><iframe src='b.htm'></iframe>"
                 "<A HREF=c.htm><IMG SRC=d.gif></A><img src=e.png>");
    // Events come in the order of the page, across all kinds. A "frame" and an "iframe" both count
    // as frames, and the image inside the link is reported after its link.
    EXPECT_EQ(Events, (std::vector<std::string>{"frame a.htm", "frame b.htm", "link c.htm",
                                                "image d.gif", "image e.png"}));
    EXPECT_EQ(Parser.Frames().Count(), 2);
    EXPECT_EQ(Parser.Images().Count(), 2);
    EXPECT_EQ(Names(Parser.Links()[0]->LinkTags()), "IMG");
}

TEST(HtmlParser, FormsAndControlsInEventOrder) {
    TqnHtmlParser Parser;
    std::vector<std::string> Events;
    Parser.OnParseAttribute = [&](TqnHtmlParser*, TqnHtmlTag* T, TqnHtmlAttribute* A) {
        Events.push_back("attribute " + T->TagName() + "." + A->AttributeName());
    };
    Parser.OnParseTag = [&](TqnHtmlParser*, TqnHtmlTag* T) {
        Events.push_back("tag " + (T->IsText() ? "[" + T->Text() + "]" : T->TagName()));
    };
    Parser.OnParseForm = [&](TqnHtmlParser*, TqnHtmlForm* F) {
        Events.push_back("form " + F->AttributeValue("action"));
    };
    Parser.OnParseFormControl = [&](TqnHtmlParser*, TqnHtmlForm* F, TqnHtmlTag* C) {
        Events.push_back("control " + F->AttributeValue("action") + " " + C->TagName());
    };
    // The controls stand inside a "div", so they must be found for the form at any depth and not
    // only directly below it. The inputs before and after the form belong to none and raise no
    // control event.
    Parser.Parse("<input name=outside><form action=go><div><Input name=q type=text>"
                 "<select name=s><option>1</option></select><textarea>t</textarea></div></form>"
                 "<input name=after>");
    // For each tag the attributes come first, then the tag, then its special event, so a form or
    // control handler can already read the attributes. An "option" is a tag but not a control.
    const std::vector<std::string> Expected = {"attribute input.name",
                                               "tag input",
                                               "attribute form.action",
                                               "tag form",
                                               "form go",
                                               "tag div",
                                               "attribute Input.name",
                                               "attribute Input.type",
                                               "tag Input",
                                               "control go Input",
                                               "attribute select.name",
                                               "tag select",
                                               "control go select",
                                               "tag option",
                                               "tag textarea",
                                               "control go textarea",
                                               "attribute input.name",
                                               "tag input"};
    EXPECT_EQ(Events, Expected);
    ASSERT_EQ(Parser.Forms().Count(), 1);
    EXPECT_EQ(Names(Parser.Forms()[0]->Controls()), "Input select textarea");
}

TEST(HtmlParser, TablesRowsAndCells) {
    TqnHtmlParser Parser;
    Parser.SetParseMethod(pmAll);
    std::vector<std::string> Events;
    Parser.OnParseTable = [&](TqnHtmlParser*, TqnHtmlTable* T) {
        Events.push_back("table " + T->AttributeValue("id"));
    };
    Parser.OnParseTableRow = [&](TqnHtmlParser*, TqnHtmlTable* T, TqnHtmlTableRow*) {
        Events.push_back("row of " + T->AttributeValue("id"));
    };
    Parser.OnParseTableCell = [&](TqnHtmlParser*, TqnHtmlTable* T, TqnHtmlTableRow* R,
                                  TqnHtmlTableCell* C) {
        // The row is looked up in its table while the cell is being reported. It has to be in the
        // list by then, or the index would be -1 instead of 0 or 1.
        Events.push_back("cell " + C->TagName() + " of " + T->AttributeValue("id") + " row " +
                         std::to_string(T->Rows().IndexOf(R)));
    };
    Parser.OnParseTableCellTag = [&](TqnHtmlParser*, TqnHtmlTable* T, TqnHtmlTableRow*,
                                     TqnHtmlTableCell* C, TqnHtmlTag* Tag) {
        Events.push_back("in " + T->AttributeValue("id") + "." + C->TagName() + " " +
                         (Tag->IsText() ? "[" + Tag->Text() + "]" : Tag->TagName()));
    };
    // The row before the table and the cell after it belong to no table and raise no event. The
    // inner table tests that cells return to the outer one: "z" follows it and must go to the
    // outer "td".
    Parser.Parse("<tr><td>loose</td></tr><table id=o><tr><th>h</th><td><b>x</b>"
                 "<table id=i><tr><td>y</td></tr></table>z</td></tr><tr><td>w</td></tr></table>"
                 "<td>after</td>");
    // The inner table is announced as a table first and then as a tag in the outer cell. Its own
    // rows and texts are not reported for the outer cell.
    const std::vector<std::string> Expected = {"table o",
                                               "row of o",
                                               "cell th of o row 0",
                                               "in o.th [h]",
                                               "cell td of o row 0",
                                               "in o.td b",
                                               "in o.td [x]",
                                               "table i",
                                               "in o.td table",
                                               "row of i",
                                               "cell td of i row 0",
                                               "in i.td [y]",
                                               "in o.td [z]",
                                               "row of o",
                                               "cell td of o row 1",
                                               "in o.td [w]"};
    EXPECT_EQ(Events, Expected);
    ASSERT_EQ(Parser.Tables().Count(), 2);
    const TqnHtmlTable* Outer = Parser.Tables()[0];
    ASSERT_EQ(Outer->Rows().Count(), 2);
    EXPECT_EQ(Outer->Rows()[0]->Cells().Count(), 2);
    EXPECT_EQ(Names(Outer->Rows()[0]->Cells()[1]->CellTags()), "b [x] table [z]");
    EXPECT_EQ(Names(Parser.Tables()[1]->Rows()[0]->Cells()[0]->CellTags()), "[y]");
}

TEST(HtmlParser, ListsAndSearch) {
    TqnHtmlParser Parser;
    Parser.Parse(R"(<p class=a><P CLASS="B"><div><p class=c>)");
    const TqnHtmlTagList& Tags = Parser.Tags();
    EXPECT_EQ(Tags.FindTag("p"), Tags[0]);
    // The search includes the tag it starts from. To find the next match, start from the tag after
    // the one found.
    EXPECT_EQ(Tags.FindTag("p", Tags[1]), Tags[1]);
    EXPECT_EQ(Tags.FindTag("p", Tags[2]), Tags[3]);
    EXPECT_EQ(Tags.FindTag("span"), nullptr);
    // A null start means the beginning of the list. Names and values are compared without case, so
    // "b" finds "B".
    EXPECT_EQ(Tags.FindTagWithAttribute("p", "class", nullptr, "b"), Tags[1]);
    EXPECT_EQ(Tags.FindTagWithAttribute("P", "CLASS", Tags[2], "C"), Tags[3]);
    // The only "a" lies before the start, and the search does not go back to the beginning.
    EXPECT_EQ(Tags.FindTagWithAttribute("p", "class", Tags[2], "a"), nullptr);
    EXPECT_EQ(Tags.Last(), Tags[3]);
    EXPECT_EQ(Tags.IndexOf(Tags[2]), 2);
    for (int I = 0; I + 1 < Tags.Count(); ++I) EXPECT_EQ(Tags[I]->NextTag(), Tags[I + 1]);
    EXPECT_EQ(Tags.Last()->NextTag(), nullptr);
    // Four tags have the indexes 0 to 3, so 4 is the first one out of range and throws.
    EXPECT_THROW(Tags.Items(4), EqnListError);
    TqnHtmlTagList Referring;
    // A list made on its own only refers to tags and refuses to take one over.
    EXPECT_THROW(Referring.Add(std::make_unique<TqnHtmlTag>(nullptr)), EqnListError);

    // A new parse starts from nothing.
    Parser.Parse("<title>x</title>");
    // The text "x" is missing because its title is not inside a "head" and only tags are wanted.
    EXPECT_EQ(Outline(Parser), "title");
    Parser.ClearResults();
    EXPECT_EQ(Parser.Tags().Count(), 0);
}

TEST(HtmlParser, ParseLinesPositionsReferToTheJoinedText) {
    TqnStringList Lines;
    Lines.Add("<html>");
    Lines.Add("<a href=\"one.htm\">1</a>");
    Lines.Add("<img src='two.gif'>");
    TqnHtmlParser Parser;
    Parser.ParseLines(Lines);
    ExpectValuesAtTheirPositions(Parser, Lines.Text());
    // The value is at 10 in its own line. The 6 characters of "<html>" and the 2 of the line break
    // come before it, which makes 18.
    EXPECT_EQ(Parser.Links()[0]->FindAttribute("href")->ValuePosition(), 18);
}

TEST(HtmlParser, AParseFromAHandlerIsRefused) {
    TqnHtmlParser Parser;
    Parser.OnParseTag = [](TqnHtmlParser* Sender, TqnHtmlTag*) { Sender->Parse("<b>"); };
    // The inner call throws, and the exception leaves through the handler and the outer Parse.
    EXPECT_THROW(Parser.Parse("<a><b>"), Exception);
    Parser.OnParseTag = nullptr;
    // The refused parse must not leave the parser marked as busy: the same object has to work
    // again at once.
    Parser.Parse("<a href=x>y</a>");
    EXPECT_EQ(Parser.Links().Count(), 1);
}

TEST(HtmlParser, StoredForm) {
    TqnHtmlParser Parser;
    EXPECT_EQ(WriteComponent(Parser), WriteComponent(TqnHtmlParser()));
    // Both settings are changed from their defaults, so a value that was not stored or not read
    // back would show in the copy.
    Parser.SetParseMethod(pmTextOnly);
    Parser.SetIncludeClosingTags(true);
    TqnHtmlParser Copy;
    ReadComponent(Copy, WriteComponent(Parser));
    EXPECT_EQ(Copy.ParseMethod(), pmTextOnly);
    EXPECT_TRUE(Copy.IncludeClosingTags());
    // The value 7 is outside the enumeration. The setter ignores it and the former method stays.
    Copy.SetParseMethod(static_cast<TqnHtmlParseMethod>(7));
    EXPECT_EQ(Copy.ParseMethod(), pmTextOnly);
}

TEST(TagLexemChecker, MarkersCompleteWhereTheTextEndsWithThem) {
    TqnTagLexemChecker Checker;
    Checker.AddStartMarker("<!--");
    Checker.AddEndMarker("-->");
    const std::string Text = "a<!<!--- x --->y<!-->";
    std::string Marks;
    // Each character adds one digit: 0 for nothing, 1 where a start marker is complete, 2 where an
    // end marker is.
    for (char C : Text) Marks += static_cast<char>('0' + Checker.Check(C));
    // The first "<!" is broken off by another "<", which begins a new match, so the 1 falls on the
    // seventh character. The three hyphens before ">" still give a 2. In the last "<!-->" the
    // start is complete at its second hyphen and the end at the very next character.
    EXPECT_EQ(Marks, "000000100000002000012");
    Checker.Reset();
    EXPECT_EQ(Checker.Check('>'), TqnTagLexemChecker::lcNone);
}

TEST(HtmlParser, ADerivedParserChoosesItsNonNestingTags) {
    struct VoidElements : TqnHtmlParser {
        // The base list is filled first, so its own tags stay non-nesting and "meta" is added to
        // them. The override takes effect only because it is called after construction: a call
        // from the base constructor would not reach it.
        void InitNonClosingTags(TqnStrings& List) override {
            TqnHtmlParser::InitNonClosingTags(List);
            List.Add("meta");
        }
    };
    VoidElements Parser;
    Parser.Parse("<head><meta charset=utf-8><title>");
    // The "meta" no longer stays open, so the "title" belongs to the "head".
    EXPECT_EQ(Parser.Tags()[2]->OwnerTag(), Parser.Tags()[0]);
    TqnHtmlParser Plain;
    Plain.Parse("<head><meta charset=utf-8><title>");
    // By default "meta" nests like any other tag and, having no closing tag, becomes the owner of
    // what follows.
    EXPECT_EQ(Plain.Tags()[2]->OwnerTag(), Plain.Tags()[1]);
}
