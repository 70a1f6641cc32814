/*
 * Downloads a site page by page and, if asked, rewrites the saved pages so that their links lead
 * to the local copies. Grab sets up the shared record FGrab and sends the root URL through
 * ProcessLink, which decides whether a URL is fetched, names its file and starts its item. When an
 * item is done, ItemProcessed has GrabPage read the saved file, collect its links with ExtractUrls
 * and pass them back to ProcessLink, which closes the loop. EndGrab stops that loop and runs
 * RewritePages before it clears the pages and items the rewriting needs. The free functions at the
 * top hold the rules for hosts, references, file names and text replacement that these methods
 * apply.
 */
#include "engine/site_grabber.h"

#include "engine/multi_downloader.h"
#include "engine/page_requisites.h"
#include "html/css_references.h"
#include "html/html_parser.h"
#include "inet/internet_error.h"
#include "inet/resource_info.h"
#include "platform/code_page.h"
#include "platform/exception.h"
#include "platform/strings.h"
#include "util/file_names.h"
#include "util/idn.h"
#include "util/url_parser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qn {

// Rules

bool IsGrabbedContent(const TqnResourceInfo& Info, TqnGrabOptions Options) {
    // Tested before gaGrabAll, so an error page is refused even when the grab takes all content.
    if (Info.StatusCode() >= 400) return false;
    if (Options.Contains(gaGrabAll)) return true;
    const std::string Type = LowerCaseAscii(Info.ContentType());
    auto Has = [&](const char* Word) { return Type.find(Word) != std::string::npos; };
    if (Has("html")) return true;
    if (Has("image") && Options.Contains(gaGrabImages)) return true;
    if ((Has("audio") || Has("video")) && Options.Contains(gaGrabAudioVideo)) return true;
    return Has("application") && Options.Contains(gaGrabData);
}

bool IsGrabHost(std::string_view Host, std::string_view RootHost,
                const std::vector<std::string>& PermittedHosts) {
    const std::string Name = LowerCaseAscii(Host);
    if (Name.empty()) return false;
    auto Within = [&](std::string_view Site) {
        const std::string Lower = LowerCaseAscii(Site);
        if (Lower.empty()) return false;
        if (Name == Lower) return true;
        // The size test demands at least one character before the dot and keeps the index below
        // from wrapping. For "a.site.org" in "site.org", 10 > 9 holds and the character at 10 - 8
        // - 1 = 1 is the dot.
        return Name.size() > Lower.size() + 1 && Name.ends_with(Lower) &&
               Name[Name.size() - Lower.size() - 1] == '.';
    };
    return Within(RootHost) || std::any_of(PermittedHosts.begin(), PermittedHosts.end(), Within);
}

namespace {

// The character a reference ("amp", "#38", "#x26") stands for; false when it is none.
bool ReferencedChar(std::string_view Name, std::string& Out) {
    if (Name.size() > 1 && Name[0] == '#') {
        const bool Hex = Name[1] == 'x' || Name[1] == 'X';
        std::string_view Digits = Name.substr(Hex ? 2 : 1);
        // Eight digits at most keep Code within 32 bits: the largest hexadecimal value is
        // 0xFFFFFFFF. The range check after the loop can therefore rely on a value that has not
        // wrapped.
        if (Digits.empty() || Digits.size() > 8) return false;
        uint32_t Code = 0;
        for (char C : Digits) {
            int Value;
            if (C >= '0' && C <= '9')
                Value = C - '0';
            else if (Hex && C >= 'a' && C <= 'f')
                Value = C - 'a' + 10;
            else if (Hex && C >= 'A' && C <= 'F')
                Value = C - 'A' + 10;
            else
                return false;
            // "#x26" gives 0 * 16 + 2 = 2, then 2 * 16 + 6 = 38, which is "&".
            Code = Code * (Hex ? 16 : 10) + Value;
        }
        // No zero byte, surrogate or value beyond Unicode gets into a URL.
        if (Code == 0 || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return false;
        AppendUtf8(Out, Code);
        return true;
    }
    // Names are matched by exact case. One that is not in this table makes the function return
    // false with Out unchanged, and the caller then copies the text as it stands.
    static const struct {
        const char* Name;
        const char* Text;
    } Named[] = {{"amp", "&"},    {"lt", "<"},          {"gt", ">"},     {"quot", "\""},
                 {"apos", "'"},   {"nbsp", "\xC2\xA0"}, {"sol", "/"},    {"quest", "?"},
                 {"num", "#"},    {"percnt", "%"},      {"equals", "="}, {"colon", ":"},
                 {"period", "."}, {"lowbar", "_"},      {"tilde", "~"}};
    for (const auto& Entry : Named)
        if (Name == Entry.Name) {
            Out += Entry.Text;
            return true;
        }
    return false;
}

bool IsAsciiBlank(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f';
}

} // namespace

// Works in a single pass and does not scan its own output again, so "&amp;lt;" becomes "&lt;" and
// not "<". An "&" that begins no known reference is copied and the scan goes on with the next
// character, which leaves a query such as "?a=1&b=2" intact.
std::string DecodeCharacterReferences(std::string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (size_t I = 0; I < Text.size();) {
        if (Text[I] == '&') {
            const size_t Semicolon = Text.find(';', I + 1);
            // A distance of 12 leaves room for a name of up to 11 characters, enough for the
            // longest accepted numeric form, "#x" with eight digits. A semicolon farther away
            // belongs to other text.
            if (Semicolon != std::string_view::npos && Semicolon - I <= 12 &&
                ReferencedChar(Text.substr(I + 1, Semicolon - I - 1), Out)) {
                I = Semicolon + 1;
                continue;
            }
        }
        Out += Text[I++];
    }
    return Out;
}

// Decoding comes first so that blanks written as references are dropped too: " /a&#10;b " becomes
// "/ab". Spaces inside the text stay; only tabs and line breaks are removed there.
std::string CleanReference(std::string_view Text) {
    const std::string Decoded = DecodeCharacterReferences(Text);
    size_t First = 0, Last = Decoded.size();
    while (First < Last && IsAsciiBlank(Decoded[First])) ++First;
    while (Last > First && IsAsciiBlank(Decoded[Last - 1])) --Last;
    std::string Out;
    for (size_t I = First; I < Last; ++I)
        if (Decoded[I] != '\t' && Decoded[I] != '\n' && Decoded[I] != '\r') Out += Decoded[I];
    return Out;
}

// Expects text that went through CleanReference: a leading blank is not a letter, so " mailto:x"
// would count as relative and be followed. Cleaned, "mailto:x" is refused by its scheme, while
// "a/b:c" is followed because the scan stops at the "/". A reference that is only a fragment stays
// within its page and is not followed.
bool IsFollowedReference(std::string_view Reference) {
    if (Reference.empty() || Reference[0] == '#') return false;
    // A scheme is letters, digits, "+", "-" and "." up to a ":" that comes before any "/", "?"
    // or "#"; what has none is relative to the page.
    size_t I = 0;
    if (!std::isalpha(static_cast<unsigned char>(Reference[0]))) return true;
    while (I < Reference.size() &&
           (std::isalnum(static_cast<unsigned char>(Reference[I])) || Reference[I] == '+' ||
            Reference[I] == '-' || Reference[I] == '.'))
        ++I;
    if (I == Reference.size() || Reference[I] != ':') return true;
    const std::string Scheme = LowerCaseAscii(Reference.substr(0, I));
    return Scheme == "http" || Scheme == "https" || Scheme == "ftp";
}

// Turns a URL path into a relative file path that cannot climb above its start: ".." removes the
// last kept segment, or nothing when none is left. "/a/../../b.htm" gives "b.htm", "/docs/" gives
// "docs/index.htm" and an empty path gives "index.htm".
std::string GrabbedRelativePath(std::string_view UrlPath) {
    std::vector<std::string> Segments;
    std::string Segment;
    bool NamesFolder = true; // the path ends with a delimiter, "." or "..", or is empty
    auto EndSegment = [&] {
        if (Segment == "..") {
            if (!Segments.empty()) Segments.pop_back();
            NamesFolder = true;
        } else if (Segment.empty() || Segment == ".") {
            NamesFolder = true;
        } else {
            Segments.push_back(Segment);
            NamesFolder = false;
        }
        Segment.clear();
    };
    for (char C : UrlPath) {
        // The backslash divides segments as well, so "..\\" is resolved here instead of reaching
        // the file system as part of a name.
        if (C == '/' || C == '\\') {
            EndSegment();
            // Overrides what EndSegment decided: a name followed by a delimiter is a folder,
            // unless a later segment says otherwise.
            NamesFolder = true;
            continue;
        }
        const unsigned char Byte = static_cast<unsigned char>(C);
        Segment += Byte < 32 || Byte == 127 ? '_' : C;
    }
    // The last segment has no delimiter after it. When it is empty, NamesFolder already holds the
    // right answer.
    if (!Segment.empty()) EndSegment();
    if (NamesFolder) Segments.push_back("index.htm");
    std::string Result;
    for (const std::string& Part : Segments) {
        if (!Result.empty()) Result += '/';
        Result += Part;
    }
    return Result;
}

// Puts the counter before the last extension: with 1, "page.htm" becomes "page1.htm" and
// "x.tar.gz" becomes "x.tar1.gz". Without an extension it goes at the end, so "readme" becomes
// "readme1".
std::string NumberedFileName(const std::string& Name, int Counter) {
    const size_t Slash = Name.rfind(PathDelimiter);
    const size_t Start = Slash == std::string::npos ? 0 : Slash + 1;
    size_t Dot = Name.rfind('.');
    // A dot of a folder's name, or one that begins the name, is no extension.
    if (Dot == std::string::npos || Dot <= Start) Dot = Name.size();
    return Name.substr(0, Dot) + std::to_string(Counter) + Name.substr(Dot);
}

// Escapes the bytes that would change meaning in a link: a "?" in a file name would otherwise
// start a query and a "#" a fragment. "/" is kept as the folder delimiter. A space, byte 32,
// becomes "%20", and "%" itself becomes "%25", so a name holding "%20" still leads to the file of
// that name.
std::string FilePathAsReference(std::string_view Path) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string Out;
    for (char C : Path) {
        const unsigned char Byte = static_cast<unsigned char>(C);
        if (Byte <= 32 || Byte >= 127 || std::strchr("%#?:\"'<>&`\\", C)) {
            Out += '%';
            Out += Hex[Byte >> 4];
            Out += Hex[Byte & 15];
        } else {
            Out += C;
        }
    }
    return Out;
}

// Both kinds of quote are escaped, because the replaced value may stand in either kind in the
// page.
std::string AttributeText(std::string_view Text) {
    std::string Out;
    for (char C : Text) {
        switch (C) {
        case '&':
            Out += "&amp;";
            break;
        case '<':
            Out += "&lt;";
            break;
        case '>':
            Out += "&gt;";
            break;
        case '"':
            Out += "&quot;";
            break;
        case '\'':
            Out += "&#39;";
            break;
        default:
            Out += C;
        }
    }
    return Out;
}

// In a style attribute the CSS form is made first and the HTML escaping goes around it. A browser
// undoes them in the opposite order: it decodes the attribute, then reads the result as CSS.
std::string ReferenceInContext(std::string_view Reference, TqnLinkContext Context) {
    switch (Context) {
    case lcCss:
        return CssUrlText(Reference);
    case lcCssInAttribute:
        return AttributeText(CssUrlText(Reference));
    case lcAttribute:
        break;
    }
    return AttributeText(Reference);
}

// Looks for a part of the type, so that parameters do not matter: "text/css; charset=utf-8"
// matches.
bool IsStyleSheetType(std::string_view ContentType) {
    return LowerCaseAscii(ContentType).find("css") != std::string::npos;
}

// Positions count from 1 and refer to the original Text, so the result is built in a separate
// string and earlier replacements do not shift later ones. In "<a href=x.htm>" the link has
// TextPos 9: Start is 8, the first 8 bytes are copied, the replacement is added and Done becomes
// 13, which leaves ">" for the final append. Returns how many replacements were made.
int ApplyLinkReplacements(std::string& Text, std::vector<TqnLinkReplacement> Replacements) {
    // The loop needs ascending positions. The stable sort keeps the given order for equal ones, so
    // of two replacements that fit the same place the first one wins and the second fails the test
    // against Done.
    std::stable_sort(Replacements.begin(), Replacements.end(),
                     [](const auto& A, const auto& B) { return A.TextPos < B.TextPos; });
    std::string Out;
    size_t Done = 0; // the bytes of Text up to here are in Out
    int Count = 0;
    for (const TqnLinkReplacement& R : Replacements) {
        if (R.TextPos < 1 || R.Url.empty()) continue;
        const size_t Start = static_cast<size_t>(R.TextPos) - 1;
        // Skips a replacement that overlaps the previous one or runs past the end. Start is
        // compared with the size before it is subtracted, as the unsigned difference would wrap
        // otherwise.
        if (Start < Done || Start > Text.size() || R.Url.size() > Text.size() - Start) continue;
        // The text must still be what was found when the page was read. If the file has changed
        // since, the link is left alone instead of other bytes being overwritten.
        if (Text.compare(Start, R.Url.size(), R.Url) != 0) continue;
        Out.append(Text, Done, Start - Done);
        Out += R.Replacement;
        Done = Start + R.Url.size();
        ++Count;
    }
    // With nothing replaced Text is untouched, and RewritePages takes the zero as a sign not to
    // write the file.
    if (Count == 0) return 0;
    Out.append(Text, Done, std::string::npos);
    Text = std::move(Out);
    return Count;
}

// The grab of the downloader

namespace {

// Binary mode keeps line ends as they are, which matters because link positions are byte offsets
// into this text. An empty file is a success with empty Bytes; on failure Bytes is not changed.
bool ReadFileBytes(const std::string& Name, std::string& Bytes) {
    std::ifstream File(Name, std::ios::binary);
    if (!File) return false;
    std::ostringstream Text;
    Text << File.rdbuf();
    if (File.bad()) return false;
    Bytes = std::move(Text).str();
    return true;
}

// Saves beside the file first, so that a failure leaves the page as it was.
void ReplaceFileBytes(const std::string& Name, const std::string& Bytes) {
    // The temporary file lies in the same folder, so the rename does not have to cross file
    // systems.
    const std::string Temporary = Name + ".rewrite~";
    {
        // The inner block closes the stream before the file is renamed.
        std::ofstream File(Temporary, std::ios::binary | std::ios::trunc);
        File.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
        // Pushes buffered bytes out now, so that a full disk shows in the stream's state before
        // the old page is replaced.
        File.flush();
        if (!File) {
            std::remove(Temporary.c_str());
            throw Exception("Cannot write " + Temporary);
        }
    }
    if (std::rename(Temporary.c_str(), Name.c_str()) != 0) {
        // Taken before the remove call, which may set errno anew.
        const std::string Reason = std::strerror(errno);
        std::remove(Temporary.c_str());
        throw Exception("Cannot replace " + Name + ": " + Reason);
    }
}

// An item that ended with psErrors counts as well, as long as its file is there: CanGrab reads the
// links of such pages too.
bool IsFetched(TqnDownLoadItem* Item) {
    const TqnProcessStatus Status = Item->Status();
    return !Item->IsBusy() && (Status == psSuccess || Status == psErrors) &&
           !Item->LocalFile().empty() && FileExists(Item->LocalFile());
}

} // namespace

// Starts a grab and returns the root's item, or null when the root was refused. Throws while
// another grab is active. The options, root host and level limit must be set before ProcessLink
// runs, because it and GrabbedLocalFile read them from the fields.
TqnDownLoadItem* TqnZovazAzidEdadaz::Grab(const std::string& RootUrl, int32_t MaxLevel,
                                          TqnGrabOptions Options) {
    if (FGrab && FGrab->Active) throw EqnInternetError(SOperationInProgress, -1);
    TqnUrlParser Root;
    Root.Parse(CleanReference(RootUrl));
    Root.SetFragment("");
    FGrabOptions = Options;
    FRootUrl = Root.FullUrl();
    FRootHost = LowerCaseAscii(Root.Host());
    // Zero means no limit to ProcessLink, and a negative value is taken as zero. With 2, a page at
    // level 0 has its links fetched (0 < 1) and a page at level 1 does not (1 < 1).
    FMaxLevel = std::max<int32_t>(MaxLevel, 0);
    FGrab = std::make_unique<TqnGrabRecord>();
    FGrab->Active = true;
    FGrab->MakeBrowsable = Options.Contains(gaMakeBrowsable);
    // Items that were in the list before are filed by URL too, so ProcessLink finds them and does
    // not download the same URL again. They are not put into FGrab->Items, so RewritePages does
    // not link to them.
    for (int I = 0; I < FDownLoadList->Count(); ++I)
        FGrab->File(FDownLoadList->Items(I)->URL(), FDownLoadList->Items(I));
    FGrabbing = true;
    NoteGrabRoot(Root);
    TqnDownLoadItem* Item = nullptr;
    try {
        // Read before anything of the grab runs; the root itself is fetched whatever it says,
        // as the user asked for it by name.
        if (Options.Contains(gaObeyRobots)) RobotsAllow(Root);
        // The null parent marks the root: the level limit, gaNoParent and robots.txt are not
        // applied to it, but the host check is.
        ProcessLink(FRootUrl, nullptr, FRootUrl, &Item, nullptr, false);
    } catch (...) {
        // If something is still running, the grab stays active even though the exception goes on
        // to the caller.
        if (!IsBusy()) EndGrab();
        throw;
    }
    // Refused before it ran, or over already: nothing will end the grab but this.
    if (!IsBusy()) EndGrab();
    return Item;
}

// Tells whether a redirect took an item of this grab to a host outside the permitted ones. The
// item at level 0 is exempt, so the root itself may be redirected anywhere.
bool TqnZovazAzidEdadaz::RedirectedOffSite(TqnDownLoadItem* Item) const {
    const TqnResourceInfo* Info = Item->ResourceInfo();
    if (!FGrab || Item->Level() == 0 || !FGrab->Items.count(Item) || !Info || Info->Url().empty())
        return false;
    TqnUrlParser Where;
    Where.Parse(Info->Url());
    return !IsGrabHost(Where.Host(), FRootHost, FPermittedHosts);
}

// Decides whether the links of a finished item are read. A handler that sets Handled overrides the
// type rules, but not the last condition that the saved file exists.
bool TqnZovazAzidEdadaz::CanGrab(TqnDownLoadItem* Item) {
    const TqnProcessStatus Last = Item->ResourceState()->LastStatus();
    if (Last != psSuccess && Last != psErrors) return false;
    bool Can = false, Handled = false;
    DoCanProcessGrabbedUrl(Item, Can, Handled);
    if (!Handled) {
        // A requisite's own links are not followed, but a style sheet's URLs are requisites too.
        const TqnResourceInfo* Info = Item->ResourceInfo();
        const bool Requisite = FGrab && FGrab->Requisites.count(Item) > 0;
        Can = Info && Info->StatusCode() < 400 &&
              ((!Requisite && LowerCaseAscii(Info->ContentType()).find("html") != std::string::npos) ||
               (FGrabOptions.Contains(gaGrabRequisites) && IsStyleSheetType(Info->ContentType())));
    }
    // A page downloaded into memory, or removed since, has nothing to read.
    return Can && !Item->LocalFile().empty() && FileExists(Item->LocalFile());
}

std::string TqnZovazAzidEdadaz::PageBase(TqnDownLoadItem* Item) const {
    // Where a redirect led, the page's links are relative to where it is.
    const TqnResourceInfo* Info = Item->ResourceInfo();
    return Info && !Info->Url().empty() ? Info->Url() : Item->URL();
}

// Fills List with the page's links. Base comes in as the page's address and is replaced when the
// page has a usable base tag; BaseHref then receives the raw value and its position, so that
// RewritePages can replace it.
void TqnZovazAzidEdadaz::ExtractUrls(TqnDownLoadItem* Item, const std::string& Page,
                                     TqnUrlList* List, std::string& Base, TqnUrlItem* BaseHref) {
    TqnHtmlParser Parser;
    Parser.SetParseMethod(pmTagsOnly);
    Parser.Parse(Page);
    // The first <base href> is what the page's relative links resolve against.
    for (TqnHtmlTag* Tag : Parser.Tags())
        if (!Tag->IsText() && !Tag->IsClosingTag() && SameTextAscii(Tag->TagName(), "base")) {
            TqnHtmlAttribute* Attribute = Tag->FindAttribute("href");
            const std::string Href = CleanReference(Attribute ? Attribute->Value() : "");
            if (!Href.empty() && IsFollowedReference(Href)) {
                TqnUrlParser Resolved;
                Resolved.ResolveUrl(Base, Href.rfind("//", 0) == 0 ? "http:" + Href : Href);
                try {
                    // FullUrl may throw before the assignment takes place, so Base keeps the
                    // page's address and BaseHref its position 0.
                    Base = Resolved.FullUrl();
                } catch (const EqnIdnError&) {
                    break; // no base that can be reached: the page's own stays
                }
                if (BaseHref) {
                    BaseHref->SetUrl(Attribute->Value());
                    BaseHref->SetTextPos(Attribute->ValuePosition());
                }
            }
            break;
        }

    bool Handled = false;
    TqnStringList Lines;
    Lines.SetText(Page);
    DoExtractUrls(Item, &Lines, List, Handled);
    if (Handled) return;
    // What a handler added without setting Handled is dropped, so that links are not listed twice.
    List->Clear();
    auto AddValue = [&](TqnHtmlTag* Tag, const char* Name) {
        TqnHtmlAttribute* Attribute = Tag->FindAttribute(Name);
        if (!Attribute || Attribute->Value().empty()) return;
        // The raw value is stored, not the cleaned one, because ApplyLinkReplacements later
        // compares it with the bytes at this position.
        List->Add(Attribute->Value(), Attribute->ValuePosition());
        // A frame from another host makes that host permitted, since ProcessLink would refuse the
        // frame otherwise. The host stays in FPermittedHosts, so ordinary links to it are followed
        // from then on as well.
        if (FGrabOptions.Contains(gaGrabFrames) && SameTextAscii(Name, "src") &&
            dynamic_cast<TqnHtmlFrame*>(Tag)) {
            const std::string Reference = CleanReference(Attribute->Value());
            if (!IsFollowedReference(Reference)) return;
            TqnUrlParser Url;
            Url.ResolveUrl(Base, Reference);
            const std::string Host = LowerCaseAscii(Url.Host());
            if (!Host.empty() && std::find(FPermittedHosts.begin(), FPermittedHosts.end(), Host) ==
                                     FPermittedHosts.end())
                FPermittedHosts.push_back(Host);
        }
    };
    for (TqnHtmlFrame* Frame : Parser.Frames()) AddValue(Frame, "src");
    for (TqnHtmlLink* Link : Parser.Links()) AddValue(Link, "href");
    // An image shown in the page is one of its requisites when the grab takes those.
    if (FGrabOptions.Contains(gaGrabRequisites)) {
        AddOtherLinkTags(Parser, List);
        AddPageRequisites(Parser, Page, List);
    } else
        for (TqnHtmlImage* Image : Parser.Images()) AddValue(Image, "src");
}

// Handles a single URL outside the loop of GrabPage. With no parent the text serves as its own
// base, and the level and robots.txt checks do not apply.
std::string TqnZovazAzidEdadaz::ProcessNextUrl(const std::string& Text, TqnDownLoadItem* Parent) {
    TqnDownLoadItem* Item = nullptr;
    return ProcessLink(Text, Parent, Parent ? PageBase(Parent) : Text, &Item, nullptr, false);
}

// Resolves a reference, decides whether to fetch it, and starts an item if so. Returns the local
// file name the URL has or would get, even for a refused link, and an empty string for a reference
// that is not followed. Started is null unless an item was started.
std::string TqnZovazAzidEdadaz::ProcessLink(const std::string& Text, TqnDownLoadItem* Parent,
                                            const std::string& Base, TqnDownLoadItem** Started,
                                            TqnGrabbedLink* Link, bool Requisite) {
    *Started = nullptr;
    std::string Reference = CleanReference(Text);
    if (!IsFollowedReference(Reference)) return "";
    // "//host/path" keeps the scheme of its page.
    if (Reference.rfind("//", 0) == 0) {
        TqnUrlParser BaseUrl;
        BaseUrl.Parse(Base);
        Reference = (BaseUrl.Scheme().empty() ? "http" : BaseUrl.Scheme()) + ":" + Reference;
    }
    TqnUrlParser Resolved;
    Resolved.ResolveUrl(Base, Reference);
    const std::string Fragment = Resolved.Fragment();
    // Links that differ only in their fragment lead to one document, so the fragment must not be
    // part of the URL that the maps use as key. It is kept aside for the rewritten link.
    Resolved.SetFragment("");
    std::string Url;
    try {
        Url = Resolved.FullUrl();
    } catch (const EqnIdnError&) {
        return ""; // a host name that has no form on the wire leads nowhere
    }
    const std::string Scheme = LowerCaseAscii(Resolved.Scheme());
    if (Url.empty() || (Scheme != "http" && Scheme != "https" && Scheme != "ftp")) return "";
    if (Link) {
        // Filled in before the checks below, so a refused link is recorded too and RewritePages
        // can give it its full URL.
        Link->Url = Url;
        Link->Fragment = Fragment.empty() || Fragment == "#" ? "" : Fragment;
    }

    // A requisite belongs to its page's level: the level limit does not hold it back.
    bool Allowed = !Parent || Requisite || FMaxLevel == 0 || Parent->Level() < FMaxLevel - 1;
    if (Allowed) Allowed = IsGrabHost(Resolved.Host(), FRootHost, FPermittedHosts);
    // Requisites are exempt here, since a page's images often lie outside its folder. The host
    // check and robots.txt do apply to them.
    if (Allowed && Parent && !Requisite && FGrabOptions.Contains(gaNoParent))
        Allowed = IsBelowRootFolder(Resolved);
    if (Allowed && Parent && FGrabOptions.Contains(gaObeyRobots)) {
        Allowed = RobotsAllow(Resolved);
        // Reading robots.txt lets other reports through: the grab may have ended meanwhile.
        if (!FGrabbing) Allowed = false;
    }
    std::string Existing;
    if (Allowed) {
        const TqnDownLoadItem* Listed = nullptr;
        if (FGrab) {
            const auto Found = FGrab->ItemOfUrl.find(Url);
            if (Found != FGrab->ItemOfUrl.end()) Listed = Found->second;
        } else {
            for (int I = 0; I < FDownLoadList->Count() && !Listed; ++I)
                if (FDownLoadList->Items(I)->URL() == Url) Listed = FDownLoadList->Items(I);
        }
        if (Listed) {
            Allowed = false;
            // A listed URL is not fetched again, but the caller still learns the name of the file
            // it already has.
            Existing = Listed->LocalFile();
        }
    }
    // Without a handler to change its mind, a refused link needs no item: a page of thousands
    // of links costs a name each rather than an item made and deleted.
    if (!Allowed && !OnProcessNextUrl)
        return Existing.empty() ? GrabbedLocalFile(Url, FLocalFolder) : Existing;

    // The item is made before the decision is final because the handler gets it as its argument.
    // The handler may change both Allowed and the item's local file, so the name is read back
    // afterwards.
    TqnDownLoadItem* Item = FDownLoadList->Add();
    if (Parent) Item->SetLevel(Parent->Level() + (Requisite ? 0 : 1));
    Item->SetURL(Url);
    Item->SetLocalFile(GrabbedLocalFile(Url, FLocalFolder));
    bool Handled = false;
    DoProcessNextUrl(Item, Allowed, Handled);
    std::string Name = Item->LocalFile();
    if (!Allowed) {
        // Gone again; the application has seen it come and go.
        const int Index = Item->Index();
        if (Index >= 0) FDownLoadList->Delete(Index);
        return Existing.empty() ? Name : Existing;
    }
    if (FGrab) {
        // Recorded before Start, so that an item which finishes at once is already known to
        // ItemProcessed, and so that GrabbedLocalFile does not give the name out again.
        FGrab->Names.insert(Name);
        FGrab->NameOfUrl.emplace(Url, Name);
        FGrab->Items.insert(Item);
        FGrab->File(Url, Item);
        if (Requisite) FGrab->Requisites.insert(Item);
    }
    *Started = Item;
    if (std::shared_ptr<TqnRequestPacer> Pacer = PacerOf(Resolved)) Item->SetRequestPacer(Pacer);
    Item->Start(true);
    return Name;
}

// Chooses the file for a URL under Folder. Within a grab, a URL that was fetched keeps the name it
// got, and no two fetched URLs are offered the same one.
std::string TqnZovazAzidEdadaz::GrabbedLocalFile(const std::string& Url,
                                                 const std::string& Folder) {
    TqnUrlParser Parser;
    Parser.Parse(Url);
    std::string Relative = GrabbedRelativePath(Parser.Path());
    // Another host's pages live in a folder of its name, so that its "/index.htm" is not the
    // root's.
    const std::string Host = LowerCaseAscii(Parser.Host());
    // A host that contains a path delimiter or is "." or ".." is not made a folder, as it would
    // change where the file lands.
    if (!Host.empty() && !FRootHost.empty() && Host != FRootHost &&
        Host.find_first_of("/\\") == std::string::npos && Host != "." && Host != "..")
        Relative = Host + PathDelimiter + Relative;
    const std::string Name = EnsureTrailingBackslash(Folder) + Relative;
    if (FGrab) {
        Parser.SetFragment("");
        try {
            const auto Given = FGrab->NameOfUrl.find(Parser.FullUrl());
            if (Given != FGrab->NameOfUrl.end()) return Given->second;
        } catch (const EqnIdnError&) {
            // Never given out: this grab only names URLs it can compose.
        }
    }
    // With either option, files already on disk do not block a name and may be overwritten; names
    // given out in this grab still do.
    const bool KeepNames =
        FGrabOptions.Contains(gaReplaceExisting) || FGrabOptions.Contains(gaMakeBrowsable);
    auto Taken = [&](const std::string& Candidate) {
        return (FGrab && FGrab->Names.count(Candidate) > 0) ||
               (!KeepNames && (FileExists(Candidate) || DirectoryExists(Candidate)));
    };
    std::string Candidate = Name;
    // Each try numbers the original Name, not the last candidate. If "/a/" took "a/index.htm",
    // then "/a/index.htm" becomes "a/index1.htm" and a further clash "a/index2.htm".
    for (int Counter = 1; Taken(Candidate); ++Counter) Candidate = NumberedFileName(Name, Counter);
    return Candidate;
}

void TqnZovazAzidEdadaz::ItemProcessed(TqnInternetItem* AItem) {
    TqnMultiInternetControl::ItemProcessed(AItem);
    auto* Item = static_cast<TqnDownLoadItem*>(AItem);
    // EndGrab clears this flag, so items that finish later have no links followed.
    if (!FGrabbing) return;
    // The item still has to finish: nothing of its page may keep it from that.
    try {
        if (CanGrab(Item)) GrabPage(Item);
    } catch (const std::exception& Error) {
        Item->ReportError(std::string("The links of the page cannot be followed: ") + Error.what(),
                          0);
    } catch (...) {
        Item->ReportError("The links of the page cannot be followed", 0);
    }
}

// Reads the saved file and sends its links to ProcessLink. It also keeps what RewritePages will
// need, because a link's final target is known only when the grab is over.
void TqnZovazAzidEdadaz::GrabPage(TqnDownLoadItem* Item) {
    std::string Page;
    if (!ReadFileBytes(Item->LocalFile(), Page)) return;
    TqnUrlList List;
    std::string Base = PageBase(Item);
    TqnUrlList BaseList;
    // Position 0 means that no base was found, since real positions start at 1. ExtractUrls
    // overwrites it when the page has a usable base.
    TqnUrlItem* BaseHref = BaseList.Add("", 0);
    const TqnResourceInfo* Info = Item->ResourceInfo();
    if (FGrabOptions.Contains(gaGrabRequisites) && Info && IsStyleSheetType(Info->ContentType()))
        AddStyleSheetRequisites(Page, 1, lcCss, &List);
    else
        ExtractUrls(Item, Page, &List, Base, BaseHref);
    TqnGrabbedPage Record;
    Record.File = Item->LocalFile();
    Record.Item = Item;
    if (BaseHref->TextPos() > 0) {
        // A saved page's links are relative to where it is saved: its base becomes itself.
        TqnGrabbedLink Link;
        Link.TextPos = BaseHref->TextPos();
        Link.Text = BaseHref->Url();
        Link.IsBase = true;
        Record.Links.push_back(std::move(Link));
    }
    // Requisites first: a URL the page both shows and links to is fetched as the requisite,
    // whatever its type, rather than refused as a link of a type the grab does not take. A
    // handler (or a robots.txt read meanwhile) may have stopped the grab: then no more.
    for (const bool Requisites : {true, false})
        for (int I = 0; I < List.Count() && FGrabbing; ++I) {
            TqnUrlItem* Found = List.Items(I);
            if (Found->Requisite() != Requisites) continue;
            TqnGrabbedLink Link;
            Link.TextPos = Found->TextPos();
            Link.Text = Found->Url();
            Link.Context = Found->Context();
            TqnDownLoadItem* Started = nullptr;
            ProcessLink(Found->Reference().empty() ? Found->Url() : Found->Reference(), Item, Base,
                        &Started, &Link, Requisites);
            // References that are not followed, such as "mailto:x" or "#top", have no URL here.
            // They are left out and so stay unchanged in the saved page.
            if (!Link.Url.empty()) Record.Links.push_back(std::move(Link));
        }
    if (FGrab && FGrab->MakeBrowsable && !Record.Links.empty())
        FGrab->Pages.push_back(std::move(Record));
}

// The record holds plain pointers to items, so a deleted one must leave the sets and maps at once.
// Names and NameOfUrl are kept: its file name stays taken for the rest of the grab.
void TqnZovazAzidEdadaz::ItemDeleted(TqnInternetItem* AItem) {
    TqnMultiInternetControl::ItemDeleted(AItem);
    if (!FGrab) return;
    auto* Item = static_cast<TqnDownLoadItem*>(AItem);
    const bool Grabbed = FGrab->Items.erase(Item) > 0;
    FGrab->Requisites.erase(Item);
    // Found by the URL it was filed under: a link refused by the handler makes and deletes an
    // item each, and a page may have thousands, so no deletion searches the whole map.
    if (const auto Filed = FGrab->UrlOfItem.find(Item); Filed != FGrab->UrlOfItem.end()) {
        FGrab->ItemOfUrl.erase(Filed->second);
        FGrab->UrlOfItem.erase(Filed);
    }
    // The page stays in the list without its item, so its file is still rewritten. Items that were
    // refused never entered Items, and the search is skipped for them.
    if (Grabbed)
        for (TqnGrabbedPage& Page : FGrab->Pages)
            if (Page.Item == Item) Page.Item = nullptr;
}

// May be called repeatedly; only the first call for a grab has an effect. FGrab itself remains, so
// GrabbedLocalFile still finds the names given out.
void TqnZovazAzidEdadaz::EndGrab() {
    if (!FGrab || !FGrab->Active) return;
    FGrab->Active = false;
    FGrabbing = false;
    // Must come before the lists are cleared, since RewritePages reads both Pages and Items.
    if (FGrab->MakeBrowsable && !IsDestroying()) RewritePages();
    FGrab->Pages.clear();
    FGrab->Items.clear();
    FGrab->Requisites.clear();
}

// Runs once the grab is over, when it is settled which targets have a file. Each page has its own
// try block, so one that cannot be written does not keep the others from being rewritten.
void TqnZovazAzidEdadaz::RewritePages() {
    // Only what this grab downloaded is linked locally; everything else by its full URL, as a
    // browser would reach it from the page's place on the site.
    std::map<std::string, std::string> Local;
    for (int I = 0; I < FDownLoadList->Count(); ++I) {
        TqnDownLoadItem* Item = FDownLoadList->Items(I);
        if (FGrab->Items.count(Item) && IsFetched(Item))
            Local.emplace(Item->URL(), Item->LocalFile());
    }
    for (const TqnGrabbedPage& Page : FGrab->Pages) {
        try {
            std::string Text;
            if (!ReadFileBytes(Page.File, Text)) continue;
            std::vector<TqnLinkReplacement> Replacements;
            for (const TqnGrabbedLink& Link : Page.Links) {
                TqnLinkReplacement R;
                R.TextPos = Link.TextPos;
                R.Url = Link.Text;
                const auto Found = Local.find(Link.Url);
                if (Link.IsBase) {
                    // The base becomes the page's own file name, so an untouched "#top" still
                    // leads into this page. FilePathAsReference has already escaped quotes, "&"
                    // and angle brackets, so the value needs no AttributeText.
                    R.Replacement = FilePathAsReference(ExtractFileName(Page.File));
                } else if (Found != Local.end()) {
                    std::string Relative = RelativeFilePath(Page.File, Found->second);
                    // An empty reference would drop the target's name, so the bare file name is
                    // used instead.
                    if (Relative.empty()) Relative = ExtractFileName(Found->second);
                    R.Replacement =
                        ReferenceInContext(FilePathAsReference(Relative) + Link.Fragment, Link.Context);
                } else {
                    // The original relative link would no longer resolve from the saved file's
                    // place, so the full URL is written.
                    R.Replacement = ReferenceInContext(Link.Url + Link.Fragment, Link.Context);
                }
                Replacements.push_back(std::move(R));
            }
            if (ApplyLinkReplacements(Text, std::move(Replacements)) > 0)
                ReplaceFileBytes(Page.File, Text);
        } catch (const std::exception& Error) {
            // The item may have been deleted since its page was read; ItemDeleted has then set the
            // pointer to null and there is nothing to report to.
            if (Page.Item && FGrab->Items.count(Page.Item)) Page.Item->ReportError(Error.what(), 0);
        }
    }
}

} // namespace qn
