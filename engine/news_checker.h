#pragma once

#include "engine/single_downloader.h"

#include <functional>
#include <string>

namespace qn {

class TqnNewsChecker;

// IsNews and Handled both start false; a handler that sets Handled decides with IsNews.
using TqnOnIsNews = std::function<void(TqnNewsChecker* Sender, bool& IsNews, bool& Handled)>;
using TqnOnNewsCheckerEvent = std::function<void(TqnNewsChecker* Sender)>;

// Downloads its page only when it has changed. The local copy of the page is the mark of what
// was seen last: once the page's information has arrived, its date (the day only) and size are
// compared with the local file's. When they match there is no news and the check stops without
// writing; otherwise the page is downloaded over the local copy, which then takes the page's
// date (CorrectResourceTime), and OnNewsExist follows. The copy is replaced only by a complete
// page, so a check that fails leaves the old copy, and the next check finds news again.
class TqnNewsChecker : public TqnDownLoader {
public:
    explicit TqnNewsChecker(TqnComponent* Owner = nullptr);
    // The item goes first: it still talks to the checker while it stops.
    ~TqnNewsChecker() override;

    // Whether the last check found news; stays set until the settings change or the next check
    // has its information.
    bool NewsExist() const;
    // Decides by the validators kept with the local copy when it was downloaded (its ETag and
    // Last-Modified): the check asks the server with If-None-Match and If-Modified-Since when
    // the copy's name is known before the answer, a 304 is no news, and a 200 is news when its
    // ETag (else its Last-Modified) differs from the kept one. Only a copy without validators,
    // or an answer without them, is judged by size and day. Off by default: size and day alone
    // decide, and a page changed within the day at the same size is no news.
    bool CompareValidators() const { return FCompareValidators; }
    void SetCompareValidators(bool Value) { FCompareValidators = Value; }

    TqnOnIsNews OnIsNews;
    TqnOnNewsCheckerEvent OnNewsExist;

    virtual void DoIsNews(bool& IsNews, bool& Handled);
    virtual void DoNewsExist();

protected:
    TqnCollection::ItemFactory GetItemClass() const override;

private:
    bool FCompareValidators = false;
};

// The item of a news checker: a check decides, once the information is in, whether the page is
// to be downloaded at all.
//
// A page sent gzip-coded has no size of its own in its information (only the coded body's, when
// any), so it could never match its decoded copy and every check would find news. The checker
// therefore asks for pages as they are unless AllowCompression is set.
class TqnNewsCheckerItem : public TqnSingleDownLoadItem {
public:
    explicit TqnNewsCheckerItem(TqnCollection* Collection);

    bool NewsExist() const { return FNewsExist; }

    void WriteProperties(TqnWriter& Writer) const override;

protected:
    void StartProcess(bool GetResourceInfoOnly) override;
    std::string InformationConditions() const override;
    void SetResourceInfo(TqnResourceInfo* Value) override;
    void RunEnded() override;
    using TqnSingleDownLoadItem::Changed;
    void Changed() override;

    virtual void DoNewsExist();
    virtual void DoIsNews(bool& IsNews, bool& Handled);

private:
    // Whether the page differs from the local copy (or the application says so).
    bool DecideNews();
    bool ComparesValidators() const;

    bool FNewsExist = false;
    bool FCheckPending = false;
    // Errors of the attempt that made the check begin again: the information it gets anew is
    // not in doubt because of them.
    int FErrorsBeforeRerun = 0;
};

} // namespace qn
