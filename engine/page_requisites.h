#pragma once

// The requisites of a page, as wget -p takes them: what a browser loads to show the page
// (style sheets and icons, scripts, images of every size, sources, posters, objects and the URLs
// of its CSS), as opposed to the links a reader follows.

#include "engine/url_list.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qn {

class TqnHtmlParser;

// Whether a <link rel="..."> names something the page needs: stylesheet, icon (also "shortcut
// icon"), apple-touch-icon or preload, among its blank-separated words, without letter case.
bool IsRequisiteRel(std::string_view Rel);

// The URLs of a srcset value with their offsets in it: every candidate's, descriptors
// ("2x", "100w") left out.
struct TqnSrcsetCandidate {
    size_t Offset = 0;
    std::string Url;
};
std::vector<TqnSrcsetCandidate> SrcsetCandidates(std::string_view Value);

// Adds the requisites of the parsed page (its bytes as parsed: Page) to List, each marked as a
// requisite, with its text as written, its position in the page and its context. A URL that is
// never followed (data:, javascript:, an empty one) is left out. <img src> is among them: an
// image shown in the page is part of it.
void AddPageRequisites(const TqnHtmlParser& Parser, std::string_view Page, TqnUrlList* List);

// Adds the href of each <link> that names no requisite (next, prev, search, alternate...) to
// List as a link a reader may follow, so that a grab follows it as it does <a href> and a
// browsable copy never keeps a relative link to a file it did not fetch.
void AddOtherLinkTags(const TqnHtmlParser& Parser, TqnUrlList* List);

// Adds the URLs of a style sheet (its url() and @import) to List as requisites in CSS context,
// positions counted from 1 at its first byte plus Start - 1.
void AddStyleSheetRequisites(std::string_view Css, int32_t Start, TqnLinkContext Context,
                             TqnUrlList* List);

} // namespace qn
