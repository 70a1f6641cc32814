// The downloader of one resource against the fault server on loopback: its file name from the
// URL and folder, a start that waits, events without an item, an existing file replaced or
// resumed without a question, stored settings, and a downloader destroyed while it runs.

#include "engine/single_downloader.h"

#include "http/http_request.h"
#include "platform/stored_form.h"
#include "tests/engine/download_checks.h"
#include "tests/engine/pump_messages.h"
#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/process.h"
#include "util/file_names.h"

#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace qn::test {
namespace {

using ::testing::ElementsAre;

// 01 Jan 2025 00:00:00 GMT, the fault server's Last-Modified.
constexpr time_t ServedDate = 1735689600;

// Sees what the control's observers are told, in order with the public events.
class Recorder : public TqnControlNotifier {
public:
    Recorder(TqnCustomInternetControl* Control, std::vector<std::string>& Log)
        : TqnControlNotifier(Control), FLog(Log) {}
    void DoStatusChanged(TqnInternetItem*, TqnProcessStatus Status) override {
        FLog.push_back("notifier status " + std::to_string(Status));
    }

private:
    std::vector<std::string>& FLog;
};

struct Downloader {
    TempFolder Folder{"qn-single"};
    TqnDownLoader Control;

    Downloader() {
        Control.SetLocalFolder(Folder.Path());
        Control.SetReconnectAfter(50);
        Control.SetTryCount(3);
    }
    std::string Path(const std::string& Name) const { return Folder / Name; }
};

TEST(SingleDownLoaderTest, TheLocalFileFollowsTheUrlAndTheFolder) {
    TempFolder Other("qn-single-other");
    Downloader D;
    int Changes = 0;
    D.Control.OnChanged = [&](TqnSingleInternetControl* Sender) {
        EXPECT_EQ(Sender, &D.Control);
        ++Changes;
    };
    D.Control.SetURL("http://127.0.0.1:1/pages/report.pdf");
    EXPECT_EQ(D.Control.LocalFile(), D.Path("report.pdf"));
    EXPECT_EQ(D.Control.ThreadCount(), 5);

    Changes = 0;
    D.Control.SetLocalFolder(Other.Path());
    EXPECT_EQ(D.Control.LocalFile(), Other / "report.pdf");
    EXPECT_GE(Changes, 1);

    // A URL with a query names no file: the server may name it, or it stays in memory.
    D.Control.SetURL("http://127.0.0.1:1/get?id=4");
    EXPECT_EQ(D.Control.LocalFile(), "");

    EXPECT_EQ(D.Control.PreviewCharCount(), 256);
    D.Control.SetPreviewCharCount(-3);
    EXPECT_EQ(D.Control.PreviewCharCount(), 256);
    D.Control.SetPreviewCharCount(0);
    EXPECT_EQ(D.Control.PreviewCharCount(), 0);
}

TEST(SingleDownLoaderTest, StartWaitsForTheDownloadAndReplacesAnExistingFile) {
    FaultServer Faults;
    Downloader D;
    std::vector<std::string> Log;
    Recorder Observer(&D.Control, Log);
    int64_t Received = 0;
    std::vector<std::string> Previews;
    D.Control.SetPreviewCharCount(4);
    D.Control.OnStatusChanged = [&](TqnSingleInternetControl* Sender, TqnProcessStatus Status) {
        EXPECT_EQ(Sender, &D.Control);
        Log.push_back("event status " + std::to_string(Status));
    };
    D.Control.OnGetResourceInfo = [&](TqnSingleInternetControl*, TqnResourceInfo* Info) {
        Log.push_back("information " + std::to_string(Info ? Info->Size() : -1));
    };
    D.Control.OnDataItemProceed = [&](TqnSingleInternetControl*, TqnResourceInfo*,
                                      TqnResourceStateItem*, const char*,
                                      int32_t Size) { Received += Size; };
    D.Control.OnProcessCompleted = [&](TqnSingleInternetControl*) { Log.push_back("completed"); };
    D.Control.OnDataTextProceed = [&](TqnDownLoader* Sender, TqnStringList* Text) {
        EXPECT_EQ(Sender, &D.Control);
        Previews.push_back(Text->Text());
    };
    D.Control.SetURL(Faults.Url("/size/100000"));
    WriteFile(D.Control.LocalFile(), "the user's old copy");

    D.Control.Start(false);
    EXPECT_FALSE(D.Control.IsBusy());
    ASSERT_EQ(D.Control.Item()->Status(), psSuccess) << D.Control.Item()->Errors()->Text();
    EXPECT_EQ(D.Control.Item()->ResourceState()->Count(), 5);
    EXPECT_TRUE(HoldsContent(D.Path("100000"), 100000));
    EXPECT_FALSE(FileExists(D.Path("100000~")));
    EXPECT_EQ(ModifiedAt(D.Path("100000")), ServedDate);
    EXPECT_EQ(Received, 100000);
    EXPECT_THAT(Previews, ElementsAre("")); // the content begins with a zero byte
    // Each status goes to the event first, then to the observers; the run ends last.
    ASSERT_GE(Log.size(), 4u);
    EXPECT_EQ(Log[0], "event status " + std::to_string(psProcess));
    EXPECT_EQ(Log[1], "notifier status " + std::to_string(psProcess));
    EXPECT_THAT(Log, ::testing::Contains("information 100000"));
    EXPECT_THAT(std::vector<std::string>(Log.end() - 3, Log.end()),
                ElementsAre("event status " + std::to_string(psSuccess),
                            "notifier status " + std::to_string(psSuccess), "completed"));
}

TEST(SingleDownLoaderTest, ErrorsComeFromTheControlWithoutAnItem) {
    FaultServer Faults;
    Downloader D;
    std::vector<std::string> Errors;
    D.Control.OnError = [&](TqnSingleInternetControl* Sender, const std::string& Text, int32_t) {
        EXPECT_EQ(Sender, &D.Control);
        Errors.push_back(Text);
    };
    D.Control.SetURL(Faults.Url("/status/404"));
    D.Control.Start(false);
    EXPECT_EQ(D.Control.Item()->Status(), psFailed);
    ASSERT_FALSE(Errors.empty());
    EXPECT_THAT(Errors[0], ::testing::HasSubstr("404"));
    EXPECT_FALSE(FileExists(D.Path("404")));
}

TEST(SingleDownLoaderTest, AStoppedDownloadKeepsTheOldFileAndResumes) {
    FaultServer Faults;
    Downloader D;
    D.Control.SetURL(Faults.Url("/size/600000?rate=3000000"));
    const std::string File = D.Path("paced.bin");
    D.Control.SetLocalFile(File);
    WriteFile(File, "old");
    int64_t Received = 0;
    D.Control.OnDataItemProceed = [&](TqnSingleInternetControl* Sender, TqnResourceInfo*,
                                      TqnResourceStateItem*, const char*, int32_t Size) {
        Received += Size;
        if (Received > 150000) Sender->Stop();
    };
    D.Control.Start(false);
    ASSERT_EQ(D.Control.Item()->Status(), psTerminated);
    EXPECT_EQ(ReadWholeFile(File), "old");
    const int64_t Stored = D.Control.Item()->ResourceState()->BytesProceed();

    Received = 0;
    D.Control.OnDataItemProceed = [&](TqnSingleInternetControl*, TqnResourceInfo*,
                                      TqnResourceStateItem*, const char*,
                                      int32_t Size) { Received += Size; };
    D.Control.Start(false);
    ASSERT_EQ(D.Control.Item()->Status(), psSuccess) << D.Control.Item()->Errors()->Text();
    EXPECT_EQ(Received, 600000 - Stored); // only what was missing
    EXPECT_TRUE(HoldsContent(File, 600000));
}

TEST(SingleDownLoaderTest, TwoDownloadersNeverShareATarget) {
    FaultServer Faults;
    Downloader A, B;
    A.Control.SetURL(Faults.Url("/size/300000?rate=2000000"));
    B.Control.SetURL(Faults.Url("/size/200000?rate=2000000"));
    A.Control.SetLocalFile(A.Path("setup.exe"));
    B.Control.SetLocalFile(A.Path("setup.exe"));
    A.Control.Start(true);
    B.Control.Start(true);
    ASSERT_TRUE(PumpUntil([&] { return !A.Control.IsBusy() && !B.Control.IsBusy(); }));
    ASSERT_EQ(A.Control.Item()->Status(), psSuccess) << A.Control.Item()->Errors()->Text();
    ASSERT_EQ(B.Control.Item()->Status(), psSuccess) << B.Control.Item()->Errors()->Text();
    EXPECT_NE(A.Control.LocalFile(), B.Control.LocalFile());
    EXPECT_TRUE(HoldsContent(A.Control.LocalFile(), 300000));
    EXPECT_TRUE(HoldsContent(B.Control.LocalFile(), 200000));
}

TEST(SingleDownLoaderTest, StoredSettingsKeepEverythingButThePassword) {
    Downloader D;
    D.Control.SetURL("http://bob:s3cret@example.org/files/a.zip");
    D.Control.SetThreadCount(3);
    D.Control.SetAllowCompression(false);
    D.Control.SetCorrectResourceTime(false);
    D.Control.SetPreviewCharCount(10);
    D.Control.SetPriority(ppHigher);
    D.Control.SetTimeOut(1234);
    const std::string Stored = WriteComponent(D.Control);
    EXPECT_EQ(Stored.find("s3cret"), std::string::npos) << Stored;

    TqnDownLoader Copy;
    ReadComponent(Copy, Stored);
    EXPECT_EQ(Copy.URL(), "http://bob@example.org/files/a.zip");
    EXPECT_EQ(Copy.LocalFile(), D.Path("a.zip"));
    EXPECT_EQ(Copy.LocalFolder(), D.Folder.Path());
    EXPECT_EQ(Copy.UserName(), "bob");
    EXPECT_EQ(Copy.Password(), "");
    EXPECT_EQ(Copy.ThreadCount(), 3);
    EXPECT_FALSE(Copy.AllowCompression());
    EXPECT_FALSE(Copy.CorrectResourceTime());
    EXPECT_EQ(Copy.PreviewCharCount(), 10);
    EXPECT_EQ(Copy.Priority(), ppHigher);
    EXPECT_EQ(Copy.TimeOut(), 1234);

    // A password found in a stored form is still taken.
    ReadComponent(Copy, R"({"Password": "given"})");
    EXPECT_EQ(Copy.Password(), "given");
}

TEST(SingleDownLoaderTest, ARequestThatGoesIsForgotten) {
    TqnDownLoader Control;
    auto Request = std::make_unique<TqnHttpRequest>();
    Control.SetHttpRequest(Request.get());
    Control.SetUseHttpRequest(true);
    EXPECT_EQ(Control.HttpRequest(), Request.get());
    int Changes = 0;
    Control.OnChanged = [&](TqnSingleInternetControl*) { ++Changes; };
    Request.reset();
    EXPECT_EQ(Control.HttpRequest(), nullptr);
    EXPECT_EQ(Changes, 0);
}

TEST(SingleDownLoaderTest, ADownloaderDestroyedWhileItRunsStopsFirst) {
    FaultServer Faults;
    TempFolder Folder("qn-single");
    int Previews = 0;
    {
        TqnDownLoader Control;
        Control.SetLocalFolder(Folder.Path());
        Control.SetURL(Faults.Url("/size/2000000?rate=1000000"));
        Control.SetLocalFile(Folder / "paced.bin");
        WriteFile(Control.LocalFile(), "old");
        Control.OnDataTextProceed = [&](TqnDownLoader*, TqnStringList*) { ++Previews; };
        Control.Start(true);
        ASSERT_TRUE(PumpUntil([&] { return Control.Item()->ResourceState()->BytesProceed() > 0; }));
    }
    EXPECT_EQ(Previews, 1); // the downloader was whole while its item stopped
    EXPECT_EQ(ReadWholeFile(Folder / "paced.bin"), "old");
}

} // namespace
} // namespace qn::test
