// A page's links go through what a grab does with them: read from the page, cleaned, resolved
// against the page's URL, mapped to a local name and written back into the page. Beyond not
// crashing: a local name never leaves the grab folder, a link written back names exactly its
// file, and a rewrite changes the page only where a link stood.
#include "engine/site_grabber.h"
#include "html/html_parser.h"
#include "util/idn.h"
#include "util/url_encoding.h"
#include "util/url_parser.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void CheckLocalPath(const std::string& Relative) {
    if (Relative.empty() || Relative.front() == '/' || Relative.back() == '/') std::abort();
    size_t Start = 0;
    while (Start <= Relative.size()) {
        size_t End = Relative.find('/', Start);
        if (End == std::string::npos) End = Relative.size();
        const std::string Segment = Relative.substr(Start, End - Start);
        if (Segment.empty() || Segment == "." || Segment == ".." ||
            Segment.find('\\') != std::string::npos)
            std::abort();
        for (unsigned char C : Segment)
            if (C < 32 || C == 127) std::abort();
        Start = End + 1;
    }
    // The reference written into a page decodes back to the very name.
    const std::string Reference = qn::FilePathAsReference(Relative);
    for (char C : Reference)
        if (C == '#' || C == '?' || C == ' ' || C == '"' || C == ':' ||
            static_cast<unsigned char>(C) >= 127)
            std::abort();
    const qn::TqnBytes Decoded = qn::TqnPercentEncoder().DecodeBytes(Reference);
    if (std::string(Decoded.begin(), Decoded.end()) != Relative) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Page(reinterpret_cast<const char*>(Data), Size);
    qn::TqnHtmlParser Parser;
    Parser.SetParseMethod(qn::pmTagsOnly);
    Parser.Parse(Page);
    std::vector<qn::TqnLinkReplacement> Replacements;
    auto Follow = [&](qn::TqnHtmlTag* Tag, const char* Name) {
        qn::TqnHtmlAttribute* Attribute = Tag->FindAttribute(Name);
        if (!Attribute || Attribute->Value().empty()) return;
        const std::string Reference = qn::CleanReference(Attribute->Value());
        if (!qn::IsFollowedReference(Reference)) return;
        qn::TqnUrlParser Url;
        Url.ResolveUrl("http://site.example/a/b.htm", Reference);
        CheckLocalPath(qn::GrabbedRelativePath(Url.Path()));
        Replacements.push_back({Attribute->ValuePosition(), Attribute->Value(), "x"});
        // A position a handler got wrong.
        Replacements.push_back({Attribute->ValuePosition() + 1, Attribute->Value(), "y"});
    };
    for (qn::TqnHtmlFrame* Frame : Parser.Frames()) Follow(Frame, "src");
    for (qn::TqnHtmlLink* Link : Parser.Links()) Follow(Link, "href");
    for (qn::TqnHtmlImage* Image : Parser.Images()) Follow(Image, "src");

    std::string Text = Page;
    const int Made = qn::ApplyLinkReplacements(Text, Replacements);
    if (Made < 0 || static_cast<size_t>(Made) > Replacements.size()) std::abort();
    if (Made == 0 && Text != Page) std::abort();
    // Also straight on the input's own path.
    CheckLocalPath(qn::GrabbedRelativePath(Page));
    return 0;
}
