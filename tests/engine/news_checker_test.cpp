// The news checker against the fault server on loopback: the page's size and day against the
// local copy's, the application's own answer, the copy's date, and checks that fail or stop,
// which must leave the old copy (and so the news) as it was.

#include "engine/news_checker.h"

#include "platform/stored_form.h"
#include "tests/engine/download_checks.h"
#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"
#include "util/file_names.h"

#include <gmock/gmock.h>

#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qn::test {
namespace {

// 01 Jan 2025 00:00:00 GMT, the fault server's Last-Modified.
constexpr time_t ServedDate = 1735689600;
constexpr time_t Hour = 3600;

// The start of the local day that holds the moment.
time_t LocalDayStart(time_t Moment) {
    const int64_t Offset = CurrentUtcOffsetSeconds();
    return static_cast<time_t>(std::floor((Moment + Offset) / 86400.0) * 86400 - Offset);
}

// Noon of the page's local day, or three in the morning when the page is dated noon.
time_t SameDayOtherHour() {
    const time_t Start = LocalDayStart(ServedDate);
    return ServedDate - Start == 12 * Hour ? Start + 3 * Hour : Start + 12 * Hour;
}

void SetModified(const std::string& Path, time_t Moment) {
    const timespec Times[2] = {{Moment, 0}, {Moment, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0) << Path;
}

// A checker of one page into a folder of the test's own, counting what it reports.
struct Checker {
    TempFolder Folder{"qn-news"};
    TqnNewsChecker Control;
    int NewsEvents = 0;
    int64_t Received = 0;

    explicit Checker(const std::string& Url) {
        Control.SetLocalFolder(Folder.Path());
        Control.SetReconnectAfter(50);
        Control.SetTryCount(2);
        Control.SetURL(Url);
        Control.SetLocalFile(Folder / "page.html");
        Control.OnNewsExist = [this](TqnNewsChecker* Sender) {
            EXPECT_EQ(Sender, &Control);
            EXPECT_FALSE(Sender->IsBusy());
            ++NewsEvents;
        };
        Control.OnDataItemProceed = [this](TqnSingleInternetControl*, TqnResourceInfo*,
                                           TqnResourceStateItem*, const char*,
                                           int32_t Size) { Received += Size; };
    }
    std::string File() const { return Control.LocalFile(); }
    std::string Errors() const { return Control.Item()->Errors()->Text(); }
    // One check; returns whether it found news.
    bool Check() {
        NewsEvents = 0;
        Received = 0;
        Control.Start(false);
        EXPECT_FALSE(Control.IsBusy());
        return Control.NewsExist();
    }
};

TEST(NewsCheckerTest, TheCopyOfAChangedPageMatchesTheNextCheck) {
    FaultServer Faults;
    Checker C(Faults.Url("/size/5000"));
    ASSERT_TRUE(C.Check()) << C.Errors();
    EXPECT_EQ(C.NewsEvents, 1);
    EXPECT_EQ(C.Control.Item()->Status(), psSuccess);
    EXPECT_TRUE(HoldsContent(C.File(), 5000));
    EXPECT_EQ(ModifiedAt(C.File()), ServedDate);
    EXPECT_FALSE(FileExists(C.File() + "~"));

    // Unchanged on the server: nothing is downloaded, and the copy stays as it is.
    EXPECT_FALSE(C.Check()) << C.Errors();
    EXPECT_EQ(C.NewsEvents, 0);
    EXPECT_EQ(C.Received, 0);
    EXPECT_FALSE(FileExists(C.File() + "~"));
    EXPECT_EQ(ModifiedAt(C.File()), ServedDate);

    // News is forgotten when the settings change.
    SetModified(C.File(), ServedDate - 86400);
    ASSERT_TRUE(C.Check());
    C.Control.SetURL(Faults.Url("/size/6000"));
    EXPECT_FALSE(C.Control.NewsExist());
}

TEST(NewsCheckerTest, TheSizeAndTheDayOfTheCopyDecide) {
    enum Answer { NoAnswer, HandledNews, HandledNoNews, NewsNotHandled };
    struct Case {
        const char* Name;
        int64_t CopySize; // -1: no copy
        time_t CopyDate;
        Answer Application;
        bool News;
    } Cases[] = {
        {"no copy", -1, 0, NoAnswer, true},
        {"same size, same day at another hour", 5000, SameDayOtherHour(), NoAnswer, false},
        {"one byte more", 5001, SameDayOtherHour(), NoAnswer, true},
        {"one byte less", 4999, ServedDate, NoAnswer, true},
        {"the day before", 5000, LocalDayStart(ServedDate) - Hour, NoAnswer, true},
        {"the day after", 5000, LocalDayStart(ServedDate) + 25 * Hour, NoAnswer, true},
        {"a matching copy, but the application says news", 5000, ServedDate, HandledNews, true},
        {"no copy, but the application says no news", -1, 0, HandledNoNews, false},
        {"news not handled counts for nothing", 5000, ServedDate, NewsNotHandled, false},
    };
    FaultServer Faults;
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Name);
        Checker C(Faults.Url("/size/5000"));
        int Asked = 0;
        C.Control.OnIsNews = [&](TqnNewsChecker* Sender, bool& IsNews, bool& Handled) {
            EXPECT_EQ(Sender, &C.Control);
            EXPECT_FALSE(IsNews);
            EXPECT_FALSE(Handled);
            ++Asked;
            IsNews = K.Application == HandledNews || K.Application == NewsNotHandled;
            Handled = K.Application == HandledNews || K.Application == HandledNoNews;
        };
        const std::string Old =
            K.CopySize < 0 ? "" : MakeContent(static_cast<uint64_t>(K.CopySize));
        if (K.CopySize >= 0) {
            WriteFile(C.File(), Old);
            SetModified(C.File(), K.CopyDate);
        }
        EXPECT_EQ(C.Check(), K.News) << C.Errors();
        EXPECT_EQ(Asked, 1);
        if (K.News) {
            EXPECT_EQ(C.NewsEvents, 1);
            EXPECT_TRUE(HoldsContent(C.File(), 5000));
            EXPECT_EQ(ModifiedAt(C.File()), ServedDate);
        } else {
            EXPECT_EQ(C.NewsEvents, 0);
            EXPECT_EQ(C.Received, 0);
            EXPECT_NE(C.Control.Item()->Status(), psSuccess);
            EXPECT_EQ(FileExists(C.File()), K.CopySize >= 0);
            if (K.CopySize >= 0) {
                EXPECT_EQ(ReadWholeFile(C.File()), Old);
                EXPECT_EQ(ModifiedAt(C.File()), K.CopyDate);
            }
        }
    }
}

TEST(NewsCheckerTest, WithoutThePagesDateTheCopyIsNewsOnAnotherDay) {
    FaultServer Faults;
    Checker C(Faults.Url("/size/5000"));
    C.Control.SetCorrectResourceTime(false);
    ASSERT_TRUE(C.Check()) << C.Errors();
    EXPECT_NE(ModifiedAt(C.File()), ServedDate); // the time it was written
    // The copy was written today, not on the page's day.
    EXPECT_TRUE(C.Check()) << C.Errors();
    EXPECT_EQ(C.NewsEvents, 1);
    // Written on the page's day, it matches.
    SetModified(C.File(), SameDayOtherHour());
    EXPECT_FALSE(C.Check());
}

TEST(NewsCheckerTest, ACheckThatFailsOrStopsLeavesTheOldCopyAndTheNews) {
    FaultServer Faults;
    const time_t OldDate = ServedDate - 10 * 86400;

    // Every try of the page breaks off after 100 bytes.
    Checker Failing(Faults.Url("/reset/100/5000?faults=99"));
    WriteFile(Failing.File(), "old copy");
    SetModified(Failing.File(), OldDate);
    EXPECT_TRUE(Failing.Check());
    EXPECT_EQ(Failing.Control.Item()->Status(), psFailed);
    EXPECT_EQ(Failing.NewsEvents, 0);
    EXPECT_EQ(ReadWholeFile(Failing.File()), "old copy");
    EXPECT_EQ(ModifiedAt(Failing.File()), OldDate);

    // A page of the right size stopped half-way: were it the copy, with today's date, no later
    // check would find news.
    Checker Stopped(Faults.Url("/size/400000?rate=2000000"));
    WriteFile(Stopped.File(), "old copy");
    SetModified(Stopped.File(), OldDate);
    Stopped.Control.OnDataItemProceed = [&](TqnSingleInternetControl* Sender, TqnResourceInfo*,
                                            TqnResourceStateItem*, const char*, int32_t Size) {
        Stopped.Received += Size;
        if (Stopped.Received > 100000) Sender->Stop();
    };
    EXPECT_TRUE(Stopped.Check());
    EXPECT_EQ(Stopped.Control.Item()->Status(), psTerminated);
    EXPECT_EQ(Stopped.NewsEvents, 0);
    EXPECT_EQ(ReadWholeFile(Stopped.File()), "old copy");
    EXPECT_EQ(ModifiedAt(Stopped.File()), OldDate);

    Stopped.Control.OnDataItemProceed = nullptr;
    EXPECT_TRUE(Stopped.Check()) << Stopped.Errors();
    EXPECT_EQ(Stopped.NewsEvents, 1);
    EXPECT_TRUE(HoldsContent(Stopped.File(), 400000));
    EXPECT_EQ(ModifiedAt(Stopped.File()), ServedDate);

    // No information, no news: the page is not there.
    Checker Missing(Faults.Url("/status/404"));
    EXPECT_FALSE(Missing.Check());
    EXPECT_EQ(Missing.NewsEvents, 0);
    EXPECT_FALSE(FileExists(Missing.File()));
}

TEST(NewsCheckerTest, AServerThatIgnoresRangesStillDeliversTheNews) {
    FaultServer Faults;
    Checker C(Faults.Url("/ignore-ranges/300000"));
    C.Control.SetThreadCount(4);
    // The run begins again in one piece; what made it do so casts no doubt on the news.
    ASSERT_TRUE(C.Check()) << C.Errors();
    EXPECT_EQ(C.NewsEvents, 1);
    EXPECT_EQ(C.Control.Item()->Status(), psSuccess);
    EXPECT_TRUE(HoldsContent(C.File(), 300000));
}

TEST(NewsCheckerTest, APageTheServerWouldCompressMatchesItsCopy) {
    NginxServer Nginx;
    std::string Text;
    for (int I = 0; I < 2000; ++I) Text += "news item " + std::to_string(I) + "\n";
    Nginx.AddText("/news.txt", Text);
    Checker C(Nginx.Url(NginxServer::Http, "/news.txt"));
    EXPECT_FALSE(C.Control.AllowCompression());
    ASSERT_TRUE(C.Check()) << C.Errors();
    EXPECT_EQ(ReadWholeFile(C.File()), Text);
    EXPECT_FALSE(C.Check()) << C.Errors();

    // Asked for coded, it is decoded all the same, and the setting is kept in the stored form.
    C.Control.SetAllowCompression(true);
    ::unlink(C.File().c_str());
    ASSERT_TRUE(C.Check()) << C.Errors();
    EXPECT_TRUE(C.Control.Item()->ResourceInfo()->Compressed());
    EXPECT_EQ(ReadWholeFile(C.File()), Text);
    TqnNewsChecker Copy;
    ReadComponent(Copy, WriteComponent(C.Control));
    EXPECT_TRUE(Copy.AllowCompression());
}

} // namespace
} // namespace qn::test
