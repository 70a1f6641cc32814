#include "engine/news_checker.h"

#include "platform/stored_form.h"
#include "util/internet_date.h"

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn {

namespace {

// Whether the local copy is the page the information describes: the same size and a last
// write on the same day (the time of day is not compared, as the page's date and the copy's
// may be of another precision).
bool LocalCopyMatches(const std::string& FileName, const TqnResourceInfo& Info) {
    if (FileName.empty()) return false;
    // Not held open: a name that is a pipe or a device is no copy of a page.
    const int Handle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Handle < 0) return false;
    struct stat Status{};
    const bool Known = ::fstat(Handle, &Status) == 0 && S_ISREG(Status.st_mode);
    ::close(Handle);
    if (!Known) return false;
    const TDateTime Written =
        FileTimeToLocalDateTime(UnixTimeToFileTime(Status.st_mtim.tv_sec, Status.st_mtim.tv_nsec));
    return std::trunc(Written) == std::trunc(Info.Date()) && Status.st_size == Info.Size();
}

} // namespace

// The checker

TqnNewsChecker::TqnNewsChecker(TqnComponent* Owner) : TqnDownLoader(Owner) {}

TqnNewsChecker::~TqnNewsChecker() {
    FreeItem();
}

TqnCollection::ItemFactory TqnNewsChecker::GetItemClass() const {
    return [](TqnCollection* List) { return std::make_unique<TqnNewsCheckerItem>(List); };
}

bool TqnNewsChecker::NewsExist() const {
    return static_cast<TqnNewsCheckerItem*>(Item())->NewsExist();
}

void TqnNewsChecker::DoIsNews(bool& IsNews, bool& Handled) {
    if (OnIsNews) OnIsNews(this, IsNews, Handled);
}

void TqnNewsChecker::DoNewsExist() {
    if (OnNewsExist) OnNewsExist(this);
}

// Its item

TqnNewsCheckerItem::TqnNewsCheckerItem(TqnCollection* Collection)
    : TqnSingleDownLoadItem(Collection) {
    SetAllowCompression(false);
}

void TqnNewsCheckerItem::WriteProperties(TqnWriter& Writer) const {
    TqnSingleDownLoadItem::WriteProperties(Writer);
    // Left out above when it is on, the downloader's default; it is not the checker's.
    if (AllowCompression()) Writer.WriteBoolean("AllowCompression", true);
}

void TqnNewsCheckerItem::StartProcess(bool GetResourceInfoOnly) {
    FCheckPending = !GetResourceInfoOnly;
    // A run that begins again keeps the errors that made it (they are the item's to show).
    FErrorsBeforeRerun = IsRerun() ? Errors()->Count() : 0;
    TqnSingleDownLoadItem::StartProcess(GetResourceInfoOnly);
}

void TqnNewsCheckerItem::SetResourceInfo(TqnResourceInfo* Value) {
    TqnSingleDownLoadItem::SetResourceInfo(Value);
    FNewsExist = false;
    if (!FCheckPending) return;
    FNewsExist = DecideNews();
    // Nothing new: nothing is downloaded.
    if (!FNewsExist) Stop();
}

bool TqnNewsCheckerItem::DecideNews() {
    bool IsNews = false;
    bool Handled = false;
    DoIsNews(IsNews, Handled);
    if (!ResourceInfo() || Errors()->Count() > FErrorsBeforeRerun || Handled) return IsNews;
    return !LocalCopyMatches(LocalFile(), *ResourceInfo());
}

void TqnNewsCheckerItem::RunEnded() {
    TqnSingleDownLoadItem::RunEnded();
    if (IsBusy() || !FCheckPending) return;
    FCheckPending = false;
    if (ResourceState()->LastStatus() == psSuccess && FNewsExist) DoNewsExist();
}

void TqnNewsCheckerItem::Changed() {
    TqnSingleDownLoadItem::Changed();
    if (!IsBusy()) FNewsExist = false;
}

void TqnNewsCheckerItem::DoNewsExist() {
    if (auto* Checker = dynamic_cast<TqnNewsChecker*>(GetControl())) Checker->DoNewsExist();
}

void TqnNewsCheckerItem::DoIsNews(bool& IsNews, bool& Handled) {
    if (auto* Checker = dynamic_cast<TqnNewsChecker*>(GetControl()))
        Checker->DoIsNews(IsNews, Handled);
}

} // namespace qn
