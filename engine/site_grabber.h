#pragma once

// What a grab of a web site needs besides the downloader itself: which hosts and references it
// follows, where a URL's copy goes in the grab folder, and how the links of a saved page are
// turned to the local copies.

#include "engine/download_item.h"
#include "engine/request_pacer.h"
#include "engine/robots_rules.h"
#include "engine/url_list.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qn {

class TqnResourceInfo;

// Whether a resource with this information is downloaded during a grab: never an error answer;
// every type with gaGrabAll; otherwise HTML, and images, audio and video, or application data
// when the options ask for them.
bool IsGrabbedContent(const TqnResourceInfo& Info, TqnGrabOptions Options);

// Whether a link to Host stays on the grabbed site: the root's host or a permitted one, or a
// name below one of them ("www.site.example" below "site.example"), without letter case. A host
// that merely contains the name ("site.example.elsewhere.example") is another site.
bool IsGrabHost(std::string_view Host, std::string_view RootHost,
                const std::vector<std::string>& PermittedHosts);

// The character references of an attribute value decoded (&amp;, &#38;, &#x26; and the few
// named ones a URL may hold); unknown or unterminated ones stay as written.
std::string DecodeCharacterReferences(std::string_view Text);

// A reference as a browser reads it from an attribute: references decoded, surrounding blanks
// and the tabs and line breaks inside left out.
std::string CleanReference(std::string_view Text);

// Whether a grab follows the reference at all: not when it is empty or only a fragment (the
// page itself), nor when its scheme is other than http, https or ftp (javascript:, data:,
// mailto:, tel:).
bool IsFollowedReference(std::string_view Reference);

// The place below the grab folder of a URL's path, with "/" between folders: "." and ".."
// segments and empty ones left out ("/" and "\" both part segments), so that no path leads
// outside the folder; "index.htm" for a path that names a folder. Control characters become "_".
std::string GrabbedRelativePath(std::string_view UrlPath);

// The name with a counter put before the extension of its own file name ("a/b.c/d.htm",
// 2 → "a/b.c/d2.htm"; "a.b/README", 1 → "a.b/README1").
std::string NumberedFileName(const std::string& Name, int Counter);

// A relative file path written as a URL reference that names exactly that file: "%", blanks,
// "#", "?", ":", quotes, "<", ">", "&", controls and everything beyond ASCII percent-encoded.
std::string FilePathAsReference(std::string_view Path);

// The text as it may stand inside an attribute value: "&", "<", ">" and quotes as references.
std::string AttributeText(std::string_view Text);

// A reference (a relative file path already written by FilePathAsReference, or a URL) as it
// replaces a link's text in its context.
std::string ReferenceInContext(std::string_view Reference, TqnLinkContext Context);

// Whether a resource of this content type is a style sheet, whose URLs a grab follows too.
bool IsStyleSheetType(std::string_view ContentType);

// A replacement of the link text Url at TextPos (1 is the first byte).
struct TqnLinkReplacement {
    int32_t TextPos = 0;
    std::string Url;
    std::string Replacement;
};

// Replaces, in the text as it is, each Url that stands exactly at its position; positions are
// those of the text before any replacement. A replacement out of range, not matching the text,
// or overlapping one already made is skipped. Returns the number made.
int ApplyLinkReplacements(std::string& Text, std::vector<TqnLinkReplacement> Replacements);

// A link of a parsed page: its text and place, the URL it leads to (without fragment) and its
// fragment ("#x", or empty).
struct TqnGrabbedLink {
    int32_t TextPos = 0;
    std::string Text;
    std::string Url;
    std::string Fragment;
    bool IsBase = false; // the page's <base href>
    TqnLinkContext Context = lcAttribute;
};

struct TqnGrabbedPage {
    std::string File;
    TqnDownLoadItem* Item = nullptr; // none once the item is gone
    std::vector<TqnGrabbedLink> Links;
};

// What a running grab remembers until it ends.
struct TqnGrabRecord {
    bool Active = false;
    bool MakeBrowsable = false;
    // The local names given out, and the one each URL (without fragment) got.
    std::set<std::string> Names;
    std::map<std::string, std::string> NameOfUrl;
    // The items this grab started.
    std::set<TqnDownLoadItem*> Items;
    // Those of them that are requisites of a page: fetched whatever their type.
    std::set<TqnDownLoadItem*> Requisites;
    // The items of the list by URL, those there before the grab included: a link to one of
    // them is not fetched again. A page may link to thousands of URLs; each is looked up here.
    std::unordered_map<std::string, TqnDownLoadItem*> ItemOfUrl;
    // The URL each of them is filed under there.
    std::unordered_map<TqnDownLoadItem*, std::string> UrlOfItem;
    // Files an item under its URL; the first item of a URL keeps it.
    void File(const std::string& Url, TqnDownLoadItem* Item) {
        if (ItemOfUrl.emplace(Url, Item).second) UrlOfItem.emplace(Item, Url);
    }
    // The robots.txt rules of each site ("scheme://host:port") met so far.
    std::map<std::string, std::shared_ptr<TqnRobotsRules>> RobotsOfSite;
    // The turns of the requests to each host, with a wait between requests.
    std::map<std::string, std::shared_ptr<TqnRequestPacer>> PacerOfSite;
    // The pages whose links are turned to the local copies when the grab ends.
    std::vector<TqnGrabbedPage> Pages;
};

} // namespace qn
