// The manners of a grab: the robots.txt of each host it visits, the folder it stays below, and
// the wait between its requests to one host.

#include "engine/multi_downloader.h"
#include "engine/robots_rules.h"
#include "engine/single_downloader.h"
#include "engine/site_grabber.h"
#include "inet/resource_info.h"
#include "platform/strings.h"
#include "util/idn.h"
#include "util/url_parser.h"

namespace qn {

namespace {

// A robots.txt is read up to here, as crawlers commonly do; one that is far larger is not read.
constexpr int32_t RobotsReadLimit = 500 * 1024;
constexpr int64_t RobotsSizeLimit = 4 * 1024 * 1024;

// "scheme://host:port" of the URL, without letter case: the site robots.txt speaks for.
std::string SiteOf(const TqnUrlParser& Url) {
    return LowerCaseAscii(Url.Scheme()) + "://" + LowerCaseAscii(Url.Host()) + ":" +
           std::to_string(Url.Port());
}

// The path of the URL as sent, with its query.
std::string RequestPathOf(const TqnUrlParser& Url) {
    TqnUrlParser Copy;
    Copy.Assign(Url);
    Copy.SetFragment("");
    return Copy.RequestPath();
}

// The folder of a URL's path, up to and with its last "/", the query left out.
std::string FolderOf(const std::string& RequestPath) {
    std::string Path = RequestPath.substr(0, RequestPath.find('?'));
    const size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? "/" : Path.substr(0, Slash + 1);
}

} // namespace

void TqnZovazAzidEdadaz::SetGrabWait(int32_t Milliseconds) {
    if (Milliseconds >= 0) FGrabWait = Milliseconds;
}

void TqnZovazAzidEdadaz::NoteGrabRoot(const TqnUrlParser& Root) {
    FRootSite = SiteOf(Root);
    FRootFolder = FolderOf(RequestPathOf(Root));
}

bool TqnZovazAzidEdadaz::IsBelowRootFolder(const TqnUrlParser& Url) const {
    // Another host has no folder of the root's: only the root's own site is held below it.
    if (SiteOf(Url) != FRootSite) return true;
    return RequestPathOf(Url).starts_with(FRootFolder);
}

bool TqnZovazAzidEdadaz::RobotsAllow(const TqnUrlParser& Url) {
    if (!FGrab) return true;
    const std::string Site = SiteOf(Url);
    auto Found = FGrab->RobotsOfSite.find(Site);
    if (Found == FGrab->RobotsOfSite.end()) {
        // Taken before the fetch: a page read while it runs asks no second time.
        Found = FGrab->RobotsOfSite.emplace(Site, std::make_shared<TqnRobotsRules>()).first;
        const std::shared_ptr<TqnRobotsRules> Rules = Found->second;
        ReadRobots(Url, *Rules);
    }
    return Found->second->Allowed(RequestPathOf(Url));
}

void TqnZovazAzidEdadaz::ReadRobots(const TqnUrlParser& Url, TqnRobotsRules& Rules) {
    TqnUrlParser Robots;
    Robots.Assign(Url);
    Robots.SetUserName("");
    Robots.SetPassword("");
    Robots.SetPath("/robots.txt");
    Robots.SetQuery("");
    Robots.SetFragment("");
    std::string Address;
    try {
        Address = Robots.FullUrl();
    } catch (const EqnIdnError&) {
        return; // a host without a form on the wire has no rules to read
    }
    // Fetched into memory, with this control's connection settings; a missing or failing
    // robots.txt forbids nothing, as with wget.
    TqnDownLoader Loader;
    Loader.SetURL(Address);
    Loader.SetLocalFile("");
    Loader.SetTryCount(std::min<int32_t>(TryCount(), 2));
    Loader.SetTimeOut(TimeOut());
    Loader.SetReconnectAfter(ReconnectAfter());
    // Most sites have none: their 404 is the answer, not a failure worth another try.
    Loader.SetFailFast(true);
    Loader.SetHttpProxySettings(HttpProxySettings());
    Loader.SetProxyBypass(ProxyBypass());
    Loader.SetInternetAgent(InternetAgent());
    Loader.SetTrustedCAFile(TrustedCAFile());
    Loader.SetTrustedCAFolder(TrustedCAFolder());
    Loader.SetMaxResourceSize(RobotsSizeLimit);
    Loader.SetPreviewCharCount(RobotsReadLimit);
    // Read in memory, where a gzip-coded body would stay coded.
    Loader.SetAllowCompression(false);
    std::string Text;
    int32_t Status = 0;
    Loader.OnGetResourceInfo = [&Status](TqnSingleInternetControl*, TqnResourceInfo* Info) {
        if (Info) Status = Info->StatusCode();
    };
    Loader.OnDataTextProceed = [&Text](TqnDownLoader*, TqnStringList* Lines) {
        Text = Lines->Text();
    };
    try {
        Loader.Start(false);
    } catch (const std::exception&) {
        return;
    }
    if (Status < 200 || Status > 299) return;
    Rules.Parse(Text, FRobotsAgent);
}

std::shared_ptr<TqnRequestPacer> TqnZovazAzidEdadaz::PacerOf(const TqnUrlParser& Url) {
    if (!FGrab || FGrabWait <= 0) return nullptr;
    std::shared_ptr<TqnRequestPacer>& Pacer = FGrab->PacerOfSite[LowerCaseAscii(Url.Host())];
    if (!Pacer) Pacer = std::make_shared<TqnRequestPacer>(std::chrono::milliseconds(FGrabWait));
    return Pacer;
}

} // namespace qn
