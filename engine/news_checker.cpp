#include "engine/news_checker.h"

#include "engine/target_file.h"
#include "platform/stored_form.h"
#include "util/file_names.h"
#include "util/internet_date.h"

#include <cmath>
#include <fcntl.h>
#include <optional>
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
    struct stat Status {};
    const bool Known = ::fstat(Handle, &Status) == 0 && S_ISREG(Status.st_mode);
    ::close(Handle);
    if (!Known) return false;
    const TDateTime Written =
        FileTimeToLocalDateTime(UnixTimeToFileTime(Status.st_mtim.tv_sec, Status.st_mtim.tv_nsec));
    return std::trunc(Written) == std::trunc(Info.Date()) && Status.st_size == Info.Size();
}

// Whether the resource the information describes differs from the copy by the validators kept
// with the copy; none when they cannot tell (no copy, nothing kept, nothing to compare with).
std::optional<bool> ValidatorsDiffer(const std::string& FileName, const TqnResourceInfo& Info) {
    if (Info.StatusCode() == 304) return false; // not modified since the kept validators
    struct stat Status {};
    if (FileName.empty() || ::lstat(FileName.c_str(), &Status) != 0 || !S_ISREG(Status.st_mode))
        return std::nullopt;
    const auto Kept = TqnTargetFile::KeptOrigin(FileName);
    if (!Kept) return std::nullopt;
    if (!Kept->ETag.empty() && !Info.ETag().empty()) return Kept->ETag != Info.ETag();
    if (!Kept->LastModified.empty() && !Info.LastModifiedText().empty())
        return Kept->LastModified != Info.LastModifiedText();
    return std::nullopt;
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
    if (ComparesValidators())
        if (const auto Differ = ValidatorsDiffer(LocalFile(), *ResourceInfo())) return *Differ;
    return !LocalCopyMatches(LocalFile(), *ResourceInfo());
}

bool TqnNewsCheckerItem::ComparesValidators() const {
    const auto* Checker = dynamic_cast<const TqnNewsChecker*>(GetControl());
    return Checker && Checker->CompareValidators();
}

std::string TqnNewsCheckerItem::InformationConditions() const {
    // Asked only for a copy whose name is known before the answer, and only of a check.
    if (!FCheckPending || !ComparesValidators() || LocalFile().empty() ||
        LocalFile().back() == PathDelimiter)
        return {};
    struct stat Status {};
    if (::lstat(LocalFile().c_str(), &Status) != 0 || !S_ISREG(Status.st_mode)) return {};
    const auto Kept = TqnTargetFile::KeptOrigin(LocalFile());
    // What a file's attribute holds is no header line of its own.
    if (!Kept || (Kept->ETag + Kept->LastModified).find_first_of("\r\n") != std::string::npos)
        return {};
    std::string Lines;
    if (!Kept->ETag.empty()) Lines += "If-None-Match: " + Kept->ETag + "\r\n";
    if (!Kept->LastModified.empty()) Lines += "If-Modified-Since: " + Kept->LastModified + "\r\n";
    return Lines;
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
