// The multi-downloader against real servers on loopback: segments into local files, names from
// URLs and servers, existing files, gzip bodies, previews, stop and resume, and servers that
// ignore byte ranges or change the resource.

#include "engine/multi_downloader.h"
#include "platform/message_queue.h"

#include "tests/engine/download_checks.h"
#include "tests/engine/pump_messages.h"
#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"
#include "tests/servers/python_http_server.h"
#include "util/file_names.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// A downloader with short retries into a folder of the test's own.
struct Downloader {
    TempFolder Folder{"qn-downloader"};
    TqnZovazAzidEdadaz Control;
    std::vector<std::string> Previews;

    Downloader() {
        Control.SetLocalFolder(Folder.Path());
        Control.SetReconnectAfter(50);
        Control.SetTryCount(3);
        Control.OnDataTextProceed = [this](TqnZovazAzidEdadaz*, TqnDownLoadItem*,
                                           TqnStringList* Text) {
            Previews.push_back(Text->Text());
        };
    }
    TqnDownLoadItem* Add(const std::string& Url) {
        TqnDownLoadItem* Item = Control.DownLoadList()->Add();
        Item->SetURL(Url);
        return Item;
    }
    std::string Path(const std::string& Name) const { return Folder / Name; }
};

class DownloaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Nginx = std::make_unique<NginxServer>(512 * 1024);
        Nginx->AddFile("/files/hundred.bin", 100000);
        Nginx->AddFile("/files/big.bin", 2000000);
        std::string Text;
        for (int I = 0; I < 2000; ++I) Text += "line " + std::to_string(I) + " of the page\n";
        Nginx->AddText("/files/page.txt", Text);
        Nginx->AddText("/files/notes.bin", std::string("first\x01lin\ne\0after", 17));
        PageText = Text;
    }
    static void TearDownTestSuite() { Nginx.reset(); }
    static std::unique_ptr<NginxServer> Nginx;
    static std::string PageText;
};
std::unique_ptr<NginxServer> DownloaderTest::Nginx;
std::string DownloaderTest::PageText;

TEST_F(DownloaderTest, ASegmentedDownloadBecomesTheLocalFileWithTheResourcesDate) {
    Downloader D;
    TqnDownLoadItem* Item = D.Add(Nginx->Url(NginxServer::Http, "/files/hundred.bin"));
    EXPECT_EQ(Item->LocalFile(), D.Path("hundred.bin"));
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    // 100 000 bytes are 12 batches of 8192: five segments for five threads.
    EXPECT_EQ(Item->ResourceState()->Count(), 5);
    EXPECT_TRUE(HoldsContent(D.Path("hundred.bin"), 100000));
    EXPECT_FALSE(FileExists(D.Path("hundred.bin~")));
    struct stat Local {
    }, Served{};
    stat(D.Path("hundred.bin").c_str(), &Local);
    stat((Nginx->Root() + "/files/hundred.bin").c_str(), &Served);
    EXPECT_EQ(Local.st_mtime, Served.st_mtime);
    // The preview stops at the first zero byte, which is the content's first.
    EXPECT_THAT(D.Previews, ::testing::ElementsAre(""));
}

TEST_F(DownloaderTest, ThePreviewShowsTheFirstCharactersAsText) {
    Downloader D;
    D.Control.SetPreviewCharCount(12);
    D.Control.SetDefaultChar('?');
    TqnDownLoadItem* Item = D.Add(Nginx->Url(NginxServer::Http, "/files/notes.bin"));
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    ASSERT_EQ(D.Previews.size(), 1u);
    EXPECT_EQ(D.Previews[0], "first?lin\r\ne\r\n");
    EXPECT_EQ(Item->PreviewText()->Count(), 2);
}

TEST_F(DownloaderTest, OneSegmentForUnknownSizesAndSharedConnections) {
    FaultServer Faults;
    Downloader D;
    TqnDownLoadItem* Unknown = D.Add(Faults.Url("/no-length/70000"));
    Unknown->Start(false);
    ASSERT_EQ(Unknown->Status(), psSuccess) << Unknown->Errors()->Text();
    EXPECT_EQ(Unknown->ResourceState()->Count(), 1);
    EXPECT_TRUE(HoldsContent(D.Path("70000"), 70000));

    TqnInternetConnection Connection;
    D.Control.SetConnection(&Connection);
    TqnDownLoadItem* Shared = D.Add(Nginx->Url(NginxServer::Http, "/files/big.bin"));
    Shared->Start(false);
    ASSERT_EQ(Shared->Status(), psSuccess) << Shared->Errors()->Text();
    EXPECT_EQ(Shared->ResourceState()->Count(), 1);
    EXPECT_TRUE(HoldsContent(D.Path("big.bin"), 2000000));
}

TEST_F(DownloaderTest, AGzipBodyIsDecodedIntoTheLocalFile) {
    Downloader D;
    TqnDownLoadItem* Item = D.Add(Nginx->Url(NginxServer::Http, "/files/page.txt"));
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_TRUE(Item->ResourceInfo()->Compressed());
    EXPECT_EQ(ReadWholeFile(D.Path("page.txt")), PageText);
    EXPECT_FALSE(FileExists(D.Path("page.txt~")));
    EXPECT_FALSE(FileExists(D.Path("page.txt~~")));
}

TEST_F(DownloaderTest, AGzipBodyThatDoesNotDecodeIsReportedAndKept) {
    // A coded body cut short, and one with a broken checksum, served as the page's coding.
    const std::string Coded =
        RunAndCapture({"sh", "-c", "printf 'hello, coded world\\n%.0s' $(seq 400) | gzip -c"});
    ASSERT_GT(Coded.size(), 40u);
    std::string BadCrc = Coded;
    BadCrc[BadCrc.size() - 6] ^= 0x55;
    const std::pair<const char*, std::string> Bodies[] = {
        {"cut.txt", Coded.substr(0, Coded.size() - 5)},
        {"crc.txt", BadCrc},
    };
    for (const auto& [Name, Body] : Bodies) {
        Nginx->AddText(std::string("/files/") + Name, "the plain text nobody sees");
        Nginx->AddText(std::string("/files/") + Name + ".gz", Body);
        Downloader D;
        TqnDownLoadItem* Item = D.Add(Nginx->Url(NginxServer::Http, std::string("/files/") + Name));
        Item->Start(false);
        EXPECT_EQ(Item->Status(), psFailed) << Name;
        EXPECT_EQ(Item->Errors()->Count(), 1) << Name;
        EXPECT_FALSE(FileExists(Item->LocalFile())) << Name;
        EXPECT_EQ(ReadWholeFile(Item->LocalFile() + "~"), Body) << Name;
        EXPECT_FALSE(FileExists(Item->LocalFile() + "~~")) << Name;
    }
}

TEST_F(DownloaderTest, NamesFromQueriesAndContentDisposition) {
    FaultServer Faults;
    Downloader D;
    // A URL with a query names no file: memory only, and previewed all the same.
    TqnDownLoadItem* Memory = D.Add(Faults.Url("/size/3000?x=1"));
    EXPECT_EQ(Memory->LocalFile(), "");
    Memory->Start(false);
    ASSERT_EQ(Memory->Status(), psSuccess) << Memory->Errors()->Text();
    EXPECT_EQ(D.Previews.size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(D.Folder.Path()), fs::directory_iterator()), 0);

    // The server's name, in its RFC 6266 form when it sends both, reduced to a plain name.
    struct Case {
        const char* Disposition;
        const char* File;
    } Cases[] = {
        {"attachment; filename=\"report.pdf\"", "report.pdf"},
        {"attachment; filename=\"plain.txt\"; filename*=UTF-8''na%C3%AFve%20file.txt",
         "na\xC3\xAFve file.txt"},
        {"attachment; filename=\"../../etc/passwd\"", "passwd"},
        {"attachment; filename=\"..\\\\..\\\\win.ini\"", "win.ini"},
        {"attachment; filename=\"..\"", "2000"}, // refused: the URL's name instead
        {"attachment; filename=\"a\x01b\"", "2000"},
    };
    for (const Case& C : Cases) {
        std::string Encoded;
        for (unsigned char Ch : std::string(C.Disposition)) {
            char Hex[4];
            std::snprintf(Hex, sizeof Hex, "%%%02X", Ch);
            Encoded += Hex;
        }
        TqnDownLoadItem* Item = D.Add(Faults.Url("/size/2000?disposition=" + Encoded));
        Item->Start(false);
        ASSERT_EQ(Item->Status(), psSuccess) << C.Disposition << Item->Errors()->Text();
        EXPECT_EQ(Item->LocalFile(), D.Path(C.File)) << C.Disposition;
        EXPECT_TRUE(HoldsContent(Item->LocalFile(), 2000)) << C.Disposition;
        fs::remove(Item->LocalFile());
    }
    EXPECT_EQ(ContentDispositionFileName("attachment; filename=\".bashrc\""), "bashrc");
    EXPECT_EQ(ContentDispositionFileName("inline"), "");
}

TEST_F(DownloaderTest, AContentLengthWithRangesIsTheSizeWhenTheControlTrustsIt) {
    // Answers without a Content-Type: a length counts by default only with a type.
    FaultServer Faults;
    struct Case {
        const char* Path;
        bool Trust;
        int64_t Size;
        int Segments;
    } Cases[] = {
        {"/size/400000?untyped=1", false, 0, 1},
        {"/size/400000?untyped=1", true, 400000, 5},
        {"/no-ranges/400000?untyped=1", true, 0, 1}, // no ranges, nothing to trust
        {"/size/400000", false, 400000, 5},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Path) + (C.Trust ? ", trusted" : ""));
        Downloader D;
        D.Control.SetTrustContentLength(C.Trust);
        TqnDownLoadItem* Item = D.Add(Faults.Url(C.Path));
        Item->SetLocalFile(D.Path("file.bin"));
        Item->Start(false);
        ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
        ASSERT_NE(Item->ResourceInfo(), nullptr);
        EXPECT_EQ(Item->ResourceInfo()->Size(), C.Size);
        EXPECT_EQ(Item->ResourceState()->Count(), C.Segments);
        EXPECT_TRUE(HoldsContent(D.Path("file.bin"), 400000));
    }
}

TEST_F(DownloaderTest, ADateThatCannotBeReadIsLeftOut) {
    FaultServer Faults;
    Downloader D;
    // Not a day number, and a time of day that does not exist.
    for (const char* Modified :
         {"555555555ion%3A%20x", "Sun%2C%2006%20Nov%201994%2025%3A61%3A00%20GMT"}) {
        SCOPED_TRACE(Modified);
        TqnDownLoadItem* Item = D.Add(Faults.Url(std::string("/size/300000?modified=") + Modified));
        Item->SetLocalFile(D.Path("dated.bin"));
        Item->Start(false);
        ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
        EXPECT_EQ(Item->ResourceState()->Count(), 5);
        EXPECT_TRUE(HoldsContent(D.Path("dated.bin"), 300000));
        fs::remove(D.Path("dated.bin"));
    }
}

TEST_F(DownloaderTest, TheInformationAloneNamesTheFileAndWritesNothing) {
    FaultServer Faults;
    Downloader D;
    TqnDownLoadItem* Item =
        D.Add(Faults.Url("/size/2000?disposition=attachment%3B%20filename%3D%22report.pdf%22"));
    EXPECT_EQ(Item->LocalFile(), "");
    ASSERT_NE(Item->GetResourceInfo(false), nullptr) << Item->Errors()->Text();
    EXPECT_EQ(Item->LocalFile(), D.Path("report.pdf"));
    EXPECT_EQ(std::distance(fs::directory_iterator(D.Folder.Path()), fs::directory_iterator()), 0);

    // The download that follows goes to that name.
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_EQ(Item->LocalFile(), D.Path("report.pdf"));
    EXPECT_TRUE(HoldsContent(D.Path("report.pdf"), 2000));
}

TEST_F(DownloaderTest, TheInformationsAnswerIsTheFirstSegment) {
    FaultServer Faults;
    Downloader D;
    struct Case {
        std::string Path;
        int64_t Size;
        int Threads;
        size_t Requests;
    } Cases[] = {
        {"/size/3000", 3000, 5, 1},          // one segment: one request for everything
        {"/no-ranges/300000", 300000, 4, 1}, // no ranges: the whole body in the one answer
        {"/size/400000", 400000, 4, 4},      // four segments, the first on the information's
        {"/no-length/20000", 20000, 4, 1},   // a size not known
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path);
        const size_t Before = Faults.RequestHeaders().size();
        TqnDownLoadItem* Item = D.Add(Faults.Url(C.Path));
        Item->SetThreadCount(C.Threads);
        Item->Start(false);
        ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
        EXPECT_TRUE(HoldsContent(Item->LocalFile(), C.Size));
        const std::vector<std::string> Heads = Faults.RequestHeaders();
        EXPECT_EQ(Heads.size() - Before, C.Requests);
        for (size_t I = Before; I < Heads.size(); ++I)
            EXPECT_EQ(Heads[I].find("bytes=0-"), std::string::npos) << "asked twice for byte 0";
    }
    // Information only: one request, and nothing written.
    const size_t Before = Faults.RequestHeaders().size();
    TqnDownLoadItem* Info = D.Add(Faults.Url("/size/5000"));
    ASSERT_NE(Info->GetResourceInfo(false), nullptr);
    EXPECT_EQ(Info->ResourceInfo()->Size(), 5000);
    EXPECT_EQ(Faults.RequestHeaders().size() - Before, 1u);
    EXPECT_FALSE(FileExists(Info->LocalFile()));
    EXPECT_FALSE(FileExists(Info->LocalFile() + "~"));
}

TEST_F(DownloaderTest, ALoginTakesOneChallengeAndNoRoundsOfOurOwn) {
    FaultServer Faults;
    Downloader D;
    D.Control.SetTryCount(1);
    auto WithLogin = [&](const std::string& Password, const std::string& Path) {
        return "http://alice:" + Password + "@" + Faults.Url(Path).substr(7);
    };
    // A challenge, then the login, whose answer brings the information and the data; a second
    // download sends the login at once (Basic was what the server asked for).
    TqnDownLoadItem* Item = D.Add(WithLogin("wonder%20land", "/auth-basic/2000"));
    Item->SetThreadCount(1);
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_TRUE(HoldsContent(Item->LocalFile(), 2000));
    TqnDownLoadItem* Again = D.Add(WithLogin("wonder%20land", "/auth-basic/2002"));
    Again->Start(false);
    ASSERT_EQ(Again->Status(), psSuccess) << Again->Errors()->Text();
    std::vector<std::string> Heads = Faults.RequestHeaders();
    ASSERT_EQ(Heads.size(), 3u);
    EXPECT_EQ(Heads[0].find("Authorization:"), std::string::npos);
    EXPECT_NE(Heads[1].find("Authorization: Basic"), std::string::npos);
    EXPECT_NE(Heads[2].find("Authorization: Basic"), std::string::npos);
    // A login the server refuses is sent once, not again and again.
    const size_t Before = Heads.size();
    TqnDownLoadItem* Refused = D.Add(WithLogin("wrong", "/auth-basic/2001"));
    Refused->Start(false);
    EXPECT_EQ(Refused->Status(), psFailed);
    EXPECT_LE(Faults.RequestHeaders().size() - Before, 1u);
}

TEST_F(DownloaderTest, ANameTheServerChoseNeverReplacesAFileOnItsOwn) {
    FaultServer Faults;
    Downloader D;
    WriteFile(D.Path("bashrc"), "mine");
    TqnDownLoadItem* Item =
        D.Add(Faults.Url("/size/1000?disposition=attachment%3B%20filename%3D.bashrc"));
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_EQ(ReadWholeFile(D.Path("bashrc")), "mine");
    EXPECT_EQ(Item->LocalFile(), D.Path("bashrc1"));
    EXPECT_TRUE(HoldsContent(D.Path("bashrc1"), 1000));
}

TEST_F(DownloaderTest, AnExistingFileGoesThroughOnFileExists) {
    FaultServer Faults;
    Downloader D;
    TqnFileExistsAction Answer = faReplace;
    std::string Renamed;
    int Asked = 0;
    D.Control.OnFileExists = [&](TqnZovazAzidEdadaz*, const std::string&, std::string& NewName,
                                 TqnFileExistsAction& Action) {
        ++Asked;
        Action = Answer;
        NewName = Renamed;
    };
    const std::string File = D.Path("5000");
    TqnDownLoadItem* Item = D.Add(Faults.Url("/size/5000"));

    WriteFile(File, "old");
    Answer = faSkip;
    Item->Start(false);
    EXPECT_EQ(Item->Status(), psTerminated); // skipped, not downloaded
    EXPECT_EQ(ReadWholeFile(File), "old");

    Answer = faRename;
    Renamed = D.Path("other.bin");
    Item->Start(false);
    EXPECT_EQ(Item->Status(), psSuccess);
    EXPECT_TRUE(HoldsContent(Renamed, 5000));
    EXPECT_EQ(ReadWholeFile(File), "old");

    // A rename to nothing downloads into memory.
    Item->SetLocalFile(File);
    Renamed.clear();
    Item->Start(false);
    EXPECT_EQ(Item->Status(), psSuccess);
    EXPECT_EQ(Item->LocalFile(), "");

    Item->SetLocalFile(File);
    Answer = faReplace;
    Item->Start(false);
    EXPECT_EQ(Item->Status(), psSuccess);
    EXPECT_TRUE(HoldsContent(File, 5000));
    EXPECT_EQ(Asked, 4);

    // A replacement that fails leaves the file as it was.
    WriteFile(File, "old");
    Item->SetURL(Faults.Url("/reset/100/5000?faults=99"));
    Item->SetLocalFile(File);
    Item->Start(false);
    EXPECT_EQ(Item->Status(), psFailed);
    EXPECT_EQ(ReadWholeFile(File), "old");
}

TEST_F(DownloaderTest, TwoItemsWithOneTargetNeverShareIt) {
    FaultServer Faults;
    Downloader D;
    // A runs for most of a second: it holds the target while B starts to write.
    TqnDownLoadItem* A = D.Add(Faults.Url("/size/400000?rate=100000"));
    TqnDownLoadItem* B = D.Add(Nginx->Url(NginxServer::Http, "/slow/files/hundred.bin"));
    A->SetLocalFile(D.Path("setup.exe"));
    B->SetLocalFile(D.Path("setup.exe"));
    A->Start(true);
    B->Start(true);
    ASSERT_TRUE(PumpUntil([&] { return !D.Control.IsBusy(); }));
    ASSERT_EQ(A->Status(), psSuccess) << A->Errors()->Text();
    ASSERT_EQ(B->Status(), psSuccess) << B->Errors()->Text();
    EXPECT_NE(A->LocalFile(), B->LocalFile());
    EXPECT_TRUE(HoldsContent(A->LocalFile(), 400000));
    EXPECT_TRUE(HoldsContent(B->LocalFile(), 100000));
}

TEST_F(DownloaderTest, TheOwnerGoesOnWhileTheDataIsCommittedAndTheItemStaysBusyUntilThen) {
    // A call posted as the preview is made, just before the commit, runs while the commit's
    // thread flushes and renames the file: before the run's end is reported, whatever the
    // commit's speed.
    for (const bool Delete : {false, true}) {
        SCOPED_TRACE(Delete ? "deleted while it commits" : "left to end");
        Downloader D;
        TqnDownLoadItem* Item = D.Add(Nginx->Url(NginxServer::Http, "/files/hundred.bin"));
        const std::string Local = Item->LocalFile();
        int Completed = 0;
        bool Seen = false;
        D.Control.OnProcessCompleted = [&](TqnMultiInternetControl*, TqnInternetItem*) {
            ++Completed;
        };
        D.Control.OnDataTextProceed = [&](TqnZovazAzidEdadaz*, TqnDownLoadItem*, TqnStringList*) {
            TqnMessageQueue::ForCurrentThread()->Post([&] {
                Seen = true;
                EXPECT_TRUE(Item->IsBusy());
                EXPECT_TRUE(Item->Completing());
                EXPECT_TRUE(D.Control.IsBusy());
                EXPECT_EQ(Completed, 0);
                EXPECT_THROW(Item->Start(true), EqnInternetError);
                // Waits for the commit, whose end is then reported as any other.
                if (Delete) D.Control.DownLoadList()->Delete(0);
            });
        };
        Item->Start(true);
        ASSERT_TRUE(PumpUntil([&] { return !D.Control.IsBusy(); }));
        EXPECT_TRUE(Seen);
        EXPECT_EQ(Completed, 1);
        EXPECT_TRUE(HoldsContent(Local, 100000));
        EXPECT_FALSE(FileExists(Local + "~"));
        EXPECT_EQ(D.Control.DownLoadList()->Count(), Delete ? 0 : 1);
        if (!Delete) EXPECT_EQ(Item->Status(), psSuccess);
    }
}

TEST_F(DownloaderTest, WithFailFastAnErrorNoTryCuresEndsTheDownloadAtItsFirstAnswer) {
    struct Case {
        int Status;
        bool FailFast;
        int Requests; // with three tries
    };
    const Case Cases[] = {
        {404, true, 1},
        {403, true, 1},
        {410, true, 1},
        {401, true, 1},
        // Worth another try: the server may answer otherwise soon.
        {503, true, 3},
        {429, true, 3},
        {408, true, 3},
        // Off, as by default: every try is made.
        {404, false, 3},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Status) + (C.FailFast ? " failing fast" : " trying"));
        FaultServer Faults;
        Downloader D;
        D.Control.SetFailFast(C.FailFast);
        TqnDownLoadItem* Item = D.Add(Faults.Url("/status/" + std::to_string(C.Status)));
        Item->SetLocalFile(D.Path("answer"));
        Item->Start(false);
        EXPECT_EQ(Item->Status(), psFailed);
        EXPECT_EQ(Faults.RequestCount(), C.Requests);
        EXPECT_FALSE(FileExists(D.Path("answer")));
    }
    EXPECT_FALSE(IsPermanentFailure(500, ""));
    const std::string Ftp = std::string("x; ") + SAdditionalInfo + ": ";
    EXPECT_TRUE(IsPermanentFailure(ERROR_INTERNET_EXTENDED_ERROR, Ftp + "550 No such file"));
    EXPECT_FALSE(IsPermanentFailure(ERROR_INTERNET_EXTENDED_ERROR, Ftp + "421 Too many users"));
    EXPECT_TRUE(IsPermanentFailure(ERROR_INTERNET_CANNOT_CONNECT, ""));
    EXPECT_FALSE(IsPermanentFailure(ERROR_INTERNET_TIMEOUT, ""));
}

TEST_F(DownloaderTest, PoliteRetriesPauseLongerEachTimeAndAsTheServerAsks) {
    struct Case {
        std::string Path;
        bool Polite;
        std::vector<int32_t> Pauses; // of the retries, in milliseconds
    };
    const Case Cases[] = {
        // From ReconnectAfter, doubling.
        {"/status/500", true, {200, 400, 800}},
        // Retry-After in seconds, and as a date already past (at once).
        {"/status/503?retry-after=1", true, {1000, 1000, 1000}},
        {"/status/429?retry-after=Wed%2C%2021%20Oct%202015%2007%3A28%3A00%20GMT", true, {0, 0, 0}},
        // More than ReconnectAfter × 60 is cut to it.
        {"/status/503?retry-after=3600", true, {12000, 12000, 12000}},
        // Off, as by default: every pause is ReconnectAfter, whatever the server says.
        {"/status/503?retry-after=1", false, {200, 200, 200}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path + (C.Polite ? " politely" : ""));
        FaultServer Faults;
        Downloader D;
        D.Control.SetTryCount(4);
        D.Control.SetReconnectAfter(200);
        D.Control.SetPoliteRetries(C.Polite);
        std::vector<TqnRetry> Retries;
        D.Control.OnRetry = [&](TqnMultiInternetControl*, TqnInternetItem* Item,
                                const TqnRetry& Retry) {
            Retries.push_back(Retry);
            // A pause of a minute is not waited out here: its length is what is tested.
            if (Retry.Pause > 5000) Item->Stop();
        };
        TqnDownLoadItem* Item = D.Add(Faults.Url(C.Path));
        Item->SetLocalFile(D.Path("answer"));
        Item->Start(false);
        const size_t Expected = C.Pauses[0] > 5000 ? 1 : C.Pauses.size();
        ASSERT_EQ(Retries.size(), Expected);
        for (size_t I = 0; I < Retries.size(); ++I) {
            EXPECT_EQ(Retries[I].Try, static_cast<int32_t>(I) + 2);
            EXPECT_EQ(Retries[I].TryCount, 4);
            EXPECT_EQ(Retries[I].Pause, C.Pauses[I]);
            EXPECT_EQ(Retries[I].ErrorCode, std::stoi(C.Path.substr(8, 3)));
        }
        if (Expected == 1) continue;
        // The server saw the pauses.
        const auto Times = Faults.RequestTimes();
        ASSERT_EQ(Times.size(), 4u);
        for (size_t I = 1; I < Times.size(); ++I)
            EXPECT_GE(Times[I] - Times[I - 1], std::chrono::milliseconds(C.Pauses[I - 1] * 9 / 10));
    }
}

TEST(RetryAfterPause, ReadsSecondsAndDates) {
    char Soon[64];
    const std::time_t In30 = std::time(nullptr) + 30;
    std::strftime(Soon, sizeof Soon, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&In30));
    EXPECT_EQ(RetryAfterPause("120"), 120000);
    EXPECT_EQ(RetryAfterPause(" 5 "), 5000);
    EXPECT_EQ(RetryAfterPause("0"), 0);
    EXPECT_EQ(RetryAfterPause("99999999999999999999"), 86400000); // a day stands for "too long"
    EXPECT_EQ(RetryAfterPause("Wed, 21 Oct 2015 07:28:00 GMT"), 0);
    EXPECT_GT(RetryAfterPause(Soon), 28000);
    EXPECT_LE(RetryAfterPause(Soon), 30000);
    for (const char* Bad : {"", "soon", "-5", "5s", "Wed, 32 Oct 2015 07:28:00 GMT"})
        EXPECT_EQ(RetryAfterPause(Bad), -1) << Bad;
}

TEST_F(DownloaderTest, StopAndStartResumesFromTheSiblingFile) {
    FaultServer Faults;
    Downloader D;
    TqnDownLoadItem* Item = D.Add(Faults.Url("/size/1000000?rate=2000000"));
    Item->SetLocalFile(D.Path("paced.bin"));
    Item->SetThreadCount(4);
    D.Control.OnDataItemProceed = [&](TqnMultiInternetControl*, TqnInternetItem* I,
                                      TqnResourceInfo*, TqnResourceStateItem*, const char*,
                                      int32_t) {
        if (I->ResourceState()->BytesProceed() > 200000) I->Stop();
    };
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psTerminated);
    EXPECT_FALSE(FileExists(Item->LocalFile()));
    EXPECT_TRUE(FileExists(Item->LocalFile() + "~"));
    const int64_t Stored = Item->ResourceState()->BytesProceed();

    D.Control.OnDataItemProceed = nullptr;
    int64_t Fetched = 0;
    D.Control.OnDataItemProceed = [&](TqnMultiInternetControl*, TqnInternetItem*, TqnResourceInfo*,
                                      TqnResourceStateItem*, const char*,
                                      int32_t Size) { Fetched += Size; };
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_TRUE(HoldsContent(Item->LocalFile(), 1000000));
    EXPECT_EQ(Fetched, 1000000 - Stored); // only what was missing

    // With the partial file gone, everything comes again.
    Item->Stop();
    D.Control.OnDataItemProceed = [&](TqnMultiInternetControl*, TqnInternetItem* I,
                                      TqnResourceInfo*, TqnResourceStateItem*, const char*,
                                      int32_t) {
        if (I->ResourceState()->BytesProceed() > 200000) I->Stop();
    };
    fs::remove(Item->LocalFile());
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psTerminated);
    fs::remove(Item->LocalFile() + "~");
    Fetched = 0;
    D.Control.OnDataItemProceed = [&](TqnMultiInternetControl*, TqnInternetItem*, TqnResourceInfo*,
                                      TqnResourceStateItem*, const char*,
                                      int32_t Size) { Fetched += Size; };
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_EQ(Fetched, 1000000);
    EXPECT_TRUE(HoldsContent(Item->LocalFile(), 1000000));
}

TEST_F(DownloaderTest, AServerThatIgnoresRangesStillGivesACorrectFile) {
    FaultServer Faults;
    Downloader D;
    TqnDownLoadItem* Item = D.Add(Faults.Url("/ignore-ranges/300000"));
    Item->SetThreadCount(4);
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_EQ(Item->ResourceState()->Count(), 1);
    EXPECT_TRUE(HoldsContent(Item->LocalFile(), 300000));
    EXPECT_GE(Item->Errors()->Count(), 1);
}

// A full disk under a download: this program runs again, in a mount namespace of its own with a
// file system of 1 MiB, and downloads there a mapped target of 3 MB and a plain one of a size
// nobody announced. Each must fail on its own, and the process live to say so.
TEST(DownloaderSmallDiskTest, AFullDiskIsAnErrorOfTheItemNotACrash) {
    if (const char* Dir = std::getenv("QN_SMALL_DISK_DIR")) {
        // The run inside the small file system.
        std::string Result;
        for (const char* Path : {"/size/3000000", "/no-length/3000000"}) {
            TqnZovazAzidEdadaz Control;
            Control.SetTryCount(2);
            Control.SetReconnectAfter(20);
            TqnDownLoadItem* Item = Control.DownLoadList()->Add();
            Item->SetURL(std::getenv("QN_SMALL_DISK_SERVER") + std::string(Path));
            Item->SetLocalFile(std::string(Dir) + "/target");
            Item->Start(false);
            Result += std::to_string(Item->Status()) + ":" +
                      std::to_string(Item->Errors()->Count()) + ":" +
                      std::to_string(FileExists(std::string(Dir) + "/target")) + ";";
        }
        std::printf("small disk answer %s\n", Result.c_str());
        return;
    }
    FaultServer Faults;
    TempFolder Folder("qn-full-disk");
    const std::string Small = Folder / "small";
    fs::create_directories(Small);
    ScopedEnvironmentVariable Where("QN_SMALL_DISK_DIR", Small);
    ScopedEnvironmentVariable Server("QN_SMALL_DISK_SERVER", Faults.Url(""));
    const std::string Program = fs::read_symlink("/proc/self/exe");
    const std::string Script =
        "mount -t tmpfs -o size=1m qn-small '" + Small + "' && exec '" + Program +
        "' --gtest_filter=DownloaderSmallDiskTest.AFullDiskIsAnErrorOfTheItemNotACrash";
    const std::string Output = RunAndCapture(
        {"timeout", "60", "unshare", geteuid() == 0 ? "-m" : "-rm", "sh", "-c", Script});
    const size_t At = Output.find("small disk answer ");
    if (At == std::string::npos && Output.find("[ RUN ") == std::string::npos)
        GTEST_SKIP() << "no file system of our own here";
    ASSERT_NE(At, std::string::npos) << Output.substr(0, 2000);
    // Both failed (psFailed), with one error each, and no local file.
    EXPECT_EQ(Output.substr(At + 18, Output.find('\n', At) - At - 18), "2:1:0;2:1:0;");
}

TEST_F(DownloaderTest, SizesOutsideTheLimitsAreRefused) {
    FaultServer Faults;
    Downloader D;
    D.Control.SetMaxResourceSize(1000);
    TqnDownLoadItem* Item = D.Add(Faults.Url("/size/5000"));
    Item->Start(false);
    EXPECT_EQ(Item->Status(), psFailed);
    EXPECT_EQ(Item->Errors()->Count(), 1);
    EXPECT_FALSE(FileExists(Item->LocalFile()));
    EXPECT_FALSE(FileExists(Item->LocalFile() + "~"));

    // A size the server does not announce is held to the limit as the bytes come.
    D.Control.SetMaxResourceSize(100000);
    TqnDownLoadItem* Streamed = D.Add(Faults.Url("/no-length/3000000"));
    Streamed->Start(false);
    EXPECT_EQ(Streamed->Status(), psFailed);
    EXPECT_EQ(Streamed->Errors()->Count(), 1) << Streamed->Errors()->Text();
    EXPECT_FALSE(FileExists(Streamed->LocalFile()));
}

// Python's http.server: HTTP/1.0, a length but no byte ranges. The size is known all the same
// (progress, remaining time and the size limits need it) and the file comes in one piece.
TEST(DownloaderPythonServerTest, AServerWithoutRangesGivesItsSizeAndTheWholeFile) {
    PythonHttpServer Server;
    Server.AddFile("/data.bin", 300000);
    Server.AddFile("/site/index.html", 50000);
    Downloader D;
    TqnDownLoadItem* Item = D.Add(Server.Url("/data.bin"));
    Item->SetThreadCount(4);
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    ASSERT_NE(Item->ResourceInfo(), nullptr);
    EXPECT_EQ(Item->ResourceInfo()->Size(), 300000);
    EXPECT_FALSE(Item->ResourceInfo()->AllowsRanges());
    EXPECT_EQ(Item->ResourceState()->Count(), 1);
    EXPECT_TRUE(HoldsContent(Item->LocalFile(), 300000));
    EXPECT_EQ(Item->Errors()->Count(), 0) << Item->Errors()->Text();

    // A folder without its "/" is a redirect (301) to the folder's page.
    TqnDownLoadItem* Page = D.Add(Server.Url("/site"));
    Page->Start(false);
    ASSERT_EQ(Page->Status(), psSuccess) << Page->Errors()->Text();
    EXPECT_EQ(Page->ResourceInfo()->Size(), 50000);
    EXPECT_TRUE(HoldsContent(Page->LocalFile(), 50000));

    // The announced size meets the limit before a byte of the body is stored.
    D.Control.SetMaxResourceSize(1000);
    TqnDownLoadItem* Large = D.Add(Server.Url("/data.bin"));
    Large->SetLocalFile(D.Path("limited.bin"));
    Large->Start(false);
    EXPECT_EQ(Large->Status(), psFailed);
    EXPECT_FALSE(FileExists(D.Path("limited.bin")));
    EXPECT_FALSE(FileExists(D.Path("limited.bin~")));
}

// The same server offering the ranges it does not serve: each segment's request gets the whole
// file with 200. The plan gives way to one segment, and the file is whole and in order.
TEST(DownloaderPythonServerTest, RangesOfferedButIgnoredNeverCorruptTheFile) {
    PythonHttpServer Server(true);
    Server.AddFile("/data.bin", 300000);
    Downloader D;
    TqnDownLoadItem* Item = D.Add(Server.Url("/data.bin"));
    Item->SetThreadCount(4);
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_EQ(Item->ResourceState()->Count(), 1);
    EXPECT_TRUE(HoldsContent(Item->LocalFile(), 300000));
    // Later segments were asked for, and their answers not taken for them.
    const std::string Log = Server.Log();
    bool LaterSegment = false;
    for (size_t At = Log.find("bytes="); At != std::string::npos; At = Log.find("bytes=", At + 1))
        LaterSegment = LaterSegment || Log.compare(At, 8, "bytes=0-") != 0;
    EXPECT_TRUE(LaterSegment) << Log;
    EXPECT_GE(Item->Errors()->Count(), 1);
}

} // namespace
} // namespace qn::test
