#include "engine/page_requisites.h"

#include "engine/site_grabber.h"
#include "html/css_references.h"
#include "html/html_parser.h"
#include "platform/strings.h"

#include <algorithm>

namespace qn {

namespace {

bool IsHtmlBlank(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f';
}

// The 1-based position in the page of Text, which stands Offset bytes into the attribute's
// value as the parser gave it. The parser leaves line breaks and tabs of a tag out of a value,
// so the text may stand further on in the page; 0 when it is not found there (never rewritten).
int32_t PositionInPage(std::string_view Page, const TqnHtmlAttribute& Attribute, size_t Offset,
                       std::string_view Text) {
    if (Attribute.ValuePosition() < 1 || Text.empty()) return 0;
    const size_t Start = static_cast<size_t>(Attribute.ValuePosition()) - 1 + Offset;
    if (Start > Page.size()) return 0;
    if (Page.compare(Start, Text.size(), Text) == 0) return static_cast<int32_t>(Start + 1);
    const size_t Limit = Attribute.ValuePosition() - 1 + Attribute.Value().size() * 2 + 16;
    const size_t Found = Page.find(Text, Start);
    if (Found == std::string_view::npos || Found > Limit) return 0;
    return static_cast<int32_t>(Found + 1);
}

void AddRequisite(TqnUrlList* List, const std::string& Text, int32_t TextPos,
                  const std::string& Reference, TqnLinkContext Context) {
    if (!IsFollowedReference(CleanReference(Reference.empty() ? Text : Reference))) return;
    TqnUrlItem* Item = List->Add(Text, TextPos);
    if (!Reference.empty() && Reference != Text) Item->SetReference(Reference);
    Item->SetRequisite(true);
    Item->SetContext(Context);
}

void AddAttribute(TqnUrlList* List, const TqnHtmlTag* Tag, const char* Name) {
    const TqnHtmlAttribute* Attribute = Tag->FindAttribute(Name);
    if (!Attribute || Attribute->Value().empty()) return;
    AddRequisite(List, Attribute->Value(), Attribute->ValuePosition(), "", lcAttribute);
}

void AddSrcset(TqnUrlList* List, std::string_view Page, const TqnHtmlTag* Tag) {
    const TqnHtmlAttribute* Attribute = Tag->FindAttribute("srcset");
    if (!Attribute) return;
    for (const TqnSrcsetCandidate& Candidate : SrcsetCandidates(Attribute->Value()))
        AddRequisite(List, Candidate.Url,
                     PositionInPage(Page, *Attribute, Candidate.Offset, Candidate.Url), "",
                     lcAttribute);
}

void AddStyleAttribute(TqnUrlList* List, std::string_view Page, const TqnHtmlTag* Tag) {
    const TqnHtmlAttribute* Attribute = Tag->FindAttribute("style");
    if (!Attribute || Attribute->Value().empty()) return;
    const std::string& Value = Attribute->Value();
    for (const TqnCssReference& Found : FindCssReferences(Value)) {
        const std::string Text = Value.substr(Found.Offset, Found.Length);
        AddRequisite(List, Text, PositionInPage(Page, *Attribute, Found.Offset, Text), Found.Url,
                     lcCssInAttribute);
    }
}

bool SameName(const TqnHtmlTag* Tag, const char* Name) {
    return SameTextAscii(Tag->TagName(), Name);
}

// Where the content of the <style> element ends: at its closing tag, or the end of the page.
size_t StyleEnd(std::string_view Page, size_t Start) {
    for (size_t At = Page.find("</", Start); At != std::string_view::npos;
         At = Page.find("</", At + 2))
        if (Page.size() - At >= 7 && SameTextAscii(Page.substr(At + 2, 5), "style")) return At;
    return Page.size();
}

} // namespace

bool IsRequisiteRel(std::string_view Rel) {
    static const char* const Kinds[] = {"stylesheet", "icon", "apple-touch-icon", "preload"};
    size_t I = 0;
    while (I < Rel.size()) {
        while (I < Rel.size() && IsHtmlBlank(Rel[I])) ++I;
        const size_t Start = I;
        while (I < Rel.size() && !IsHtmlBlank(Rel[I])) ++I;
        const std::string_view Word = Rel.substr(Start, I - Start);
        for (const char* Kind : Kinds)
            if (!Word.empty() && SameTextAscii(Word, Kind)) return true;
    }
    return false;
}

std::vector<TqnSrcsetCandidate> SrcsetCandidates(std::string_view Value) {
    std::vector<TqnSrcsetCandidate> Candidates;
    size_t I = 0;
    while (I < Value.size()) {
        while (I < Value.size() && (IsHtmlBlank(Value[I]) || Value[I] == ',')) ++I;
        if (I >= Value.size()) break;
        const size_t Start = I;
        while (I < Value.size() && !IsHtmlBlank(Value[I])) ++I;
        std::string_view Url = Value.substr(Start, I - Start);
        if (Url.ends_with(',')) {
            // "a.png,b.png 2x": the comma ends a candidate without descriptors.
            while (Url.ends_with(',')) Url.remove_suffix(1);
        } else {
            // Descriptors up to the comma that ends the candidate; a "(" holds commas.
            int Depth = 0;
            for (; I < Value.size(); ++I) {
                if (Value[I] == '(') ++Depth;
                if (Value[I] == ')' && Depth > 0) --Depth;
                if (Value[I] == ',' && Depth == 0) break;
            }
        }
        if (!Url.empty()) Candidates.push_back({Start, std::string(Url)});
    }
    return Candidates;
}

void AddPageRequisites(const TqnHtmlParser& Parser, std::string_view Page, TqnUrlList* List) {
    for (const TqnHtmlTag* Tag : Parser.Tags()) {
        if (Tag->IsText() || Tag->IsClosingTag()) continue;
        if (SameName(Tag, "link")) {
            if (IsRequisiteRel(Tag->AttributeValue("rel"))) AddAttribute(List, Tag, "href");
        } else if (SameName(Tag, "script") || SameName(Tag, "embed") || SameName(Tag, "audio")) {
            AddAttribute(List, Tag, "src");
        } else if (SameName(Tag, "img") || SameName(Tag, "source")) {
            AddAttribute(List, Tag, "src");
            AddSrcset(List, Page, Tag);
        } else if (SameName(Tag, "video")) {
            AddAttribute(List, Tag, "poster");
            AddAttribute(List, Tag, "src");
        } else if (SameName(Tag, "input")) {
            if (SameTextAscii(Tag->AttributeValue("type"), "image")) AddAttribute(List, Tag, "src");
        } else if (SameName(Tag, "object")) {
            AddAttribute(List, Tag, "data");
        } else if (SameName(Tag, "style") && Tag->Position() >= 1 &&
                   static_cast<size_t>(Tag->Position()) <= Page.size() + 1) {
            const size_t Start = static_cast<size_t>(Tag->Position()) - 1;
            const size_t End = StyleEnd(Page, Start);
            AddStyleSheetRequisites(Page.substr(Start, End - Start), Tag->Position(), lcCss, List);
        }
        AddStyleAttribute(List, Page, Tag);
    }
}

void AddOtherLinkTags(const TqnHtmlParser& Parser, TqnUrlList* List) {
    for (const TqnHtmlTag* Tag : Parser.Tags()) {
        if (Tag->IsText() || Tag->IsClosingTag() || !SameName(Tag, "link") ||
            IsRequisiteRel(Tag->AttributeValue("rel")))
            continue;
        const TqnHtmlAttribute* Href = Tag->FindAttribute("href");
        if (Href && !Href->Value().empty()) List->Add(Href->Value(), Href->ValuePosition());
    }
}

void AddStyleSheetRequisites(std::string_view Css, int32_t Start, TqnLinkContext Context,
                             TqnUrlList* List) {
    for (const TqnCssReference& Found : FindCssReferences(Css))
        AddRequisite(List, std::string(Css.substr(Found.Offset, Found.Length)),
                     Start + static_cast<int32_t>(Found.Offset), Found.Url, Context);
}

} // namespace qn
