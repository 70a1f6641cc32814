#pragma once

#include "engine/download_item.h"
#include "engine/internet_control.h"
#include "engine/url_list.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qn {

class TqnZovazAzidEdadaz;
class TqnRequestPacer;
class TqnRobotsRules;
class TqnUrlParser;
struct TqnGrabRecord;
struct TqnGrabbedLink;

using TqnOnDataTextProceed = std::function<void(TqnZovazAzidEdadaz* Sender, TqnDownLoadItem* Item,
                                                TqnStringList* Text)>;
using TqnOnGrabbedUrlEvent = std::function<void(TqnZovazAzidEdadaz* Sender, TqnDownLoadItem* Item,
                                                bool& CanProcess, bool& Handled)>;
// AHtml holds the page's lines; the positions of the links put into AUrlList count the bytes of
// the page as saved (1 is the first), and a link is rewritten only where its text stands there.
using TqnOnExtractUrls = std::function<void(TqnZovazAzidEdadaz* Sender, TqnDownLoadItem* Item,
                                            TqnStringList* AHtml, TqnUrlList* AUrlList,
                                            bool& Handled)>;
// ANewName starts empty (or with a free name when the name was not the user's choice); Action
// starts as faReplace (faRename then).
using TqnOnFileExists = std::function<void(TqnZovazAzidEdadaz* Sender, const std::string& AFileName,
                                           std::string& ANewName, TqnFileExistsAction& Action)>;

// Downloads a list of resources to local files: the segments, the local names, what happens to a
// file that exists, decoding, file dates and text previews.
class TqnZovazAzidEdadaz : public TqnMultiInternetControl {
public:
    explicit TqnZovazAzidEdadaz(TqnComponent* Owner = nullptr);
    // The items go first: they still talk to the control while they stop.
    ~TqnZovazAzidEdadaz() override;

    TqnDownLoadList* DownLoadList() const { return FDownLoadList.get(); }
    // Copies the items of the given list, and moves their files into LocalFolder.
    void SetDownLoadList(const TqnDownLoadList* Value);
    const std::string& LocalFolder() const { return FLocalFolder; }
    // Moves every item's file into the new folder.
    void SetLocalFolder(const std::string& Value);
    // 0: the whole file (up to a zero byte); negative values are ignored.
    int32_t PreviewCharCount() const { return FPreviewCharCount; }
    void SetPreviewCharCount(int32_t Value) {
        if (Value >= 0) FPreviewCharCount = Value;
    }
    bool CorrectResourceTime() const { return FCorrectResourceTime; }
    void SetCorrectResourceTime(bool Value) { FCorrectResourceTime = Value; }
    TqnGrabOptions GrabOptions() const { return FGrabOptions; }
    void SetGrabOptions(TqnGrabOptions Value) { FGrabOptions = Value; }
    bool Grabbing() const { return FGrabbing; }

    // Grabs a site: the root page is added and started, and while the grab runs every HTML page
    // that is downloaded brings the frames, links and images it names on the same site into the
    // list, one level deeper. MaxLevel counts the levels with the root page's (1: the root page
    // only; 2: also what it links to); 0 is no limit. Options become GrabOptions. The grab ends
    // when the downloader is no longer busy or on Stop; with gaMakeBrowsable the saved pages
    // then link to the local copies of what was downloaded, and to the full URL of all else.
    // Returns the root's item (none when it was not started); a running grab refuses.
    TqnDownLoadItem* Grab(const std::string& RootUrl, int32_t MaxLevel, TqnGrabOptions Options);
    const std::string& RootUrl() const { return FRootUrl; }
    int32_t MaxLevel() const { return FMaxLevel; }
    // The pause between the starts of two requests of a grab to one host (as wget --wait),
    // in milliseconds; 0 (the default): none. Negative values are ignored.
    int32_t GrabWait() const { return FGrabWait; }
    void SetGrabWait(int32_t Milliseconds);
    // The name a grab with gaObeyRobots looks for in the User-agent lines of robots.txt.
    const std::string& RobotsAgent() const { return FRobotsAgent; }
    void SetRobotsAgent(const std::string& Value) { FRobotsAgent = Value; }
    // The lower-case hosts of frames that a grab with gaGrabFrames may visit as well.
    const std::vector<std::string>& PermittedHosts() const { return FPermittedHosts; }

    // Whether the item's saved file is a page whose links are followed.
    bool CanGrab(TqnDownLoadItem* Item);
    // Whether the running grab fetches the item as a page's requisite.
    bool IsGrabRequisite(TqnDownLoadItem* Item) const;
    // Whether a link this grab followed was taken off the site by a redirect.
    bool RedirectedOffSite(TqnDownLoadItem* Item) const;
    // The links of a page (its bytes as saved) into List: frame sources, then links, then
    // images, or with gaGrabRequisites the other <link> tags' hrefs, then the page's requisites
    // (marked so) in the images' place. Base starts as the page's URL and becomes its <base href> where it has one;
    // BaseHref, when given, gets where that href stands.
    void ExtractUrls(TqnDownLoadItem* Item, const std::string& Page, TqnUrlList* List,
                     std::string& Base, TqnUrlItem* BaseHref = nullptr);
    // Adds the URL a page names (resolved against the parent's URL; none for the root) to the
    // list and starts it when the grab may have it. Returns the local name it was given, or
    // empty for a reference a grab never follows.
    std::string ProcessNextUrl(const std::string& Text, TqnDownLoadItem* Parent);
    // The file in Folder for the URL: its path below the folder (in a folder named after the
    // host for another host than the root's), with a counter in the file's name when another
    // URL of this grab has that name, or, unless names are kept (gaReplaceExisting,
    // gaMakeBrowsable), when the file exists.
    std::string GrabbedLocalFile(const std::string& Url, const std::string& Folder);

    TqnOnDataTextProceed OnDataTextProceed;
    TqnOnGrabbedUrlEvent OnCanProcessGrabbedUrl;
    TqnOnExtractUrls OnExtractUrls;
    TqnOnGrabbedUrlEvent OnProcessNextUrl;
    TqnOnFileExists OnFileExists;

    TqnInternetItem* GetItem(int Index) const override { return FDownLoadList->Items(Index); }
    int GetItemCount() const override { return FDownLoadList->Count(); }
    bool CanProcess(TqnInternetItem* Item) override;
    void Stop(TqnInternetItem* Item) override;
    void DoIsBusyChanged() override;
    void ItemProcessed(TqnInternetItem* Item) override;
    void ItemDeleted(TqnInternetItem* Item) override;

    virtual void DoDataTextProceed(TqnDownLoadItem* Item, TqnStringList* Text);
    virtual void DoProcessNextUrl(TqnDownLoadItem* Item, bool& CanProcess, bool& Handled);
    virtual void DoExtractUrls(TqnDownLoadItem* Item, TqnStringList* AHtml, TqnUrlList* AUrlList,
                               bool& Handled);
    virtual void DoCanProcessGrabbedUrl(TqnDownLoadItem* Item, bool& CanProcess, bool& Handled);

    void WriteProperties(TqnWriter& Writer) const override;
    void ReadProperties(TqnReader& Reader) override;
    void Loaded() override;

private:
    void MoveFilesIntoFolder();
    // The grabbing step after an item has been processed: its page's links are followed.
    void GrabPage(TqnDownLoadItem* Item);
    // ProcessNextUrl with the base the page's links resolve against; the link is filled in for
    // the rewriting of the page. Item: the new item when it was started.
    std::string ProcessLink(const std::string& Text, TqnDownLoadItem* Parent,
                            const std::string& Base, TqnDownLoadItem** Item, TqnGrabbedLink* Link,
                            bool Requisite);
    // The URL a page's relative links resolve against before its <base href>.
    std::string PageBase(TqnDownLoadItem* Item) const;
    // The root's site and folder, for gaNoParent.
    void NoteGrabRoot(const TqnUrlParser& Root);
    // Whether the URL is on another site than the root's, or below the root's folder.
    bool IsBelowRootFolder(const TqnUrlParser& Url) const;
    // Whether the robots.txt of the URL's site lets the grab have it; a site's robots.txt is
    // read the first time one of its URLs is asked about (synchronously).
    bool RobotsAllow(const TqnUrlParser& Url);
    void ReadRobots(const TqnUrlParser& Url, TqnRobotsRules& Rules);
    // The pacer of the URL's host while the grab waits between requests; none otherwise.
    std::shared_ptr<TqnRequestPacer> PacerOf(const TqnUrlParser& Url);
    // The grab is over: its pages are made browsable.
    void EndGrab();
    void RewritePages();

    std::unique_ptr<TqnDownLoadList> FDownLoadList;
    std::string FLocalFolder;
    int32_t FPreviewCharCount = 256;
    bool FCorrectResourceTime = true;
    TqnGrabOptions FGrabOptions{gaGrabImages};
    bool FGrabbing = false;
    std::string FRootUrl;
    std::string FRootHost;
    int32_t FMaxLevel = 0;
    int32_t FGrabWait = 0;
    std::string FRobotsAgent = "Quillon";
    std::string FRootSite;
    std::string FRootFolder = "/";
    std::vector<std::string> FPermittedHosts;
    std::unique_ptr<TqnGrabRecord> FGrab;
};

} // namespace qn
