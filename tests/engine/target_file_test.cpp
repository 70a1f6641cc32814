// A download's files in a folder someone else may also write to: links planted under the
// engine's names, a second writer, resume files that are not what they claim, names no folder
// can hold, bodies that decode to far more than they are, and sizes the disk cannot take.

#include "engine/multi_downloader.h"
#include "engine/resume_file.h"
#include "engine/target_file.h"

#include "tests/engine/download_checks.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"
#include "util/crc32c.h"
#include "util/file_names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn::test {
namespace {

// The number also ends the fixture's path "/size/300000", so "300000" is the name a file gets when
// the server's own suggestion is refused.
constexpr int64_t Size = 300000;

class TargetFileTest : public ::testing::Test {
protected:
    // Two tries, 50 apart, keep the failing cases short, and resume files are switched on because
    // most tests here plant or look for one.
    TargetFileTest() {
        Control.SetLocalFolder(Folder.Path());
        Control.SetReconnectAfter(50);
        Control.SetTryCount(2);
        Control.SetResumeFiles(rfResume);
    }
    // Callers read the status as soon as this returns, so they count on Start having run the
    // download to its end. The item stays in the control's list, and callers do not free it. With
    // Local left empty the item takes its name from the server or the URL.
    TqnDownLoadItem* Download(const std::string& Path, const std::string& Local = "") {
        TqnDownLoadItem* Item = Control.DownLoadList()->Add();
        Item->SetURL(Faults.Url(Path));
        if (!Local.empty()) Item->SetLocalFile(Local);
        Item->SetThreadCount(3);
        Item->Start(false);
        return Item;
    }
    // Every byte is escaped, even letters, so quotes, semicolons and percent signs all survive
    // inside a query: 'a' becomes %61 and '%' becomes %25. The loop variable is unsigned because a
    // negative char would print as FFFFFFE2 instead of E2.
    static std::string Encoded(const std::string& Text) {
        std::string Result;
        for (unsigned char C : Text) {
            char Hex[4];
            std::snprintf(Hex, sizeof Hex, "%%%02X", C);
            Result += Hex;
        }
        return Result;
    }

    FaultServer Faults;
    TempFolder Folder{"qn-target"};
    TempFolder Outside{"qn-outside"};
    TqnZovazAzidEdadaz Control;
    // Built from Folder, so it has to be declared after it. Control comes after the server and the
    // folders and is therefore destroyed before them.
    const std::string Local = Folder / "data";
    const std::string Path = "/size/" + std::to_string(Size);
};

TEST_F(TargetFileTest, ALinkUnderTheSiblingsNameIsNeverWrittenThrough) {
    const std::string Victim = Outside / "victim";
    WriteFile(Victim, "precious");
    struct Case {
        const char* Name;
        std::string Target;
    } Cases[] = {{"to a file outside", Victim}, {"dangling", Outside / "made-by-us"}};
    for (const Case& C : Cases) {
        // The engine writes to the name with "~" first, so that is where the link is planted. Each
        // round removes its link again, otherwise the next symlink call would fail because the
        // name exists.
        ASSERT_EQ(::symlink(C.Target.c_str(), (Local + "~").c_str()), 0);
        TqnDownLoadItem* Item = Download(Path, Local);
        EXPECT_EQ(Item->Status(), psFailed) << C.Name;
        EXPECT_NE(Item->Errors()->Text().find("symbolic link"), std::string::npos)
            << C.Name << ": " << Item->Errors()->Text();
        EXPECT_FALSE(FileExists(Local)) << C.Name;
        ::unlink((Local + "~").c_str());
    }
    EXPECT_EQ(ReadWholeFile(Victim), "precious");
    // Opening a dangling link with O_CREAT would create its target, so this file's absence shows
    // that the link was not followed.
    EXPECT_FALSE(FileExists(Outside / "made-by-us"));
}

TEST_F(TargetFileTest, SuccessIsReportedOnlyOnceTheFileIsUnderItsName) {
    std::vector<std::string> Seen;
    // Looks at the disk from inside the callback, at the very moment success is announced. The
    // later comparison with a single "file" demands three things: one report, the final name
    // present and the sibling gone.
    Control.OnStatusChanged = [&](TqnMultiInternetControl*, TqnInternetItem*,
                                  TqnProcessStatus Status) {
        if (Status == psSuccess)
            Seen.push_back(std::string(FileExists(Local) ? "file" : "no file") +
                           (FileExists(Local + "~") ? ", sibling" : ""));
    };
    TqnDownLoadItem* Item = Download(Path, Local);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_EQ(Seen, std::vector<std::string>{"file"});
}

TEST_F(TargetFileTest, ASecondWriterTouchesNothingOfARunningDownload) {
    // Another process's download: its sibling locked, its plan beside it.
    WriteFile(Local + "~", std::string(Size, 'x'));
    const std::string Plan = "the other download's plan";
    WriteFile(ResumeFileName(Local), Plan);
    const int Other = ::open((Local + "~").c_str(), O_RDWR);
    ASSERT_GE(Other, 0);
    // flock ties the lock to this open of the file, not to the process, so the engine's own open
    // conflicts with it even though both are in one process. The handle stays open until the
    // checks are done, as closing it would release the lock.
    ASSERT_EQ(::flock(Other, LOCK_EX | LOCK_NB), 0);
    TqnDownLoadItem* Item = Download(Path, Local);
    EXPECT_EQ(Item->Status(), psFailed);
    EXPECT_NE(Item->Errors()->Text().find("Another download"), std::string::npos)
        << Item->Errors()->Text();
    EXPECT_EQ(ReadWholeFile(ResumeFileName(Local)), Plan);
    EXPECT_EQ(ReadWholeFile(Local + "~"), std::string(Size, 'x'));
    ::close(Other);
}

TEST_F(TargetFileTest, OnlyTheEnginesOwnTemporariesAreCleanedUp) {
    // A valid plan for a different URL: the temporary is to be removed because its name and form
    // are the engine's, not because it matches this download.
    TqnResumePlan Half;
    Half.Url = "http://elsewhere/half";
    Half.Size = 1;
    Half.Segments = {{0, 1, 0, 0}};
    const std::string Ours = ResumeFileName(Local) + ".tmpAb12Cd";
    WriteFile(Ours, Half.ToText());
    WriteFile(Local + "~", "x"); // the earlier run's sibling: plans are written beside one
    // Files of the user's that merely look alike.
    const std::vector<std::string> Theirs = {
        ResumeFileName(Local) + ".backup", ResumeFileName(Local) + ".Ab12Cd",
        ResumeFileName(Local) + ".tmpXy34Zw", // the engine's pattern, but not a plan
        Folder / "other.qnresume.tmpAb12Cd"};
    for (const std::string& Name : Theirs) WriteFile(Name, "mine");
    TqnDownLoadItem* Item = Download(Path, Local);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_FALSE(FileExists(Ours));
    for (const std::string& Name : Theirs) EXPECT_EQ(ReadWholeFile(Name), "mine") << Name;
}

TEST_F(TargetFileTest, AResumeFileThatIsNoPlainFileIsNeitherReadNorWaitedOn) {
    // Each case punishes a careless open or read: a pipe without a writer blocks on open,
    // /dev/zero never reaches its end, and 8 GiB would have to be loaded whole.
    struct Case {
        const char* Name;
        std::function<void(const std::string&)> Make;
    } Cases[] = {
        {"a pipe", [](const std::string& N) { ASSERT_EQ(::mkfifo(N.c_str(), 0600), 0); }},
        {"a link to an endless device",
         [](const std::string& N) { ASSERT_EQ(::symlink("/dev/zero", N.c_str()), 0); }},
        {"a huge file",
         [](const std::string& N) {
             const int Handle = ::open(N.c_str(), O_CREAT | O_WRONLY, 0600);
             // Extending by ftruncate leaves a hole, so the file reports 8 GiB while taking hardly
             // any disk. The braces make the shift 64-bit; in int it would overflow.
             ASSERT_EQ(::ftruncate(Handle, int64_t{8} << 30), 0);
             ::close(Handle);
         }},
    };
    for (const Case& C : Cases) {
        C.Make(ResumeFileName(Local));
        const auto Began = std::chrono::steady_clock::now();
        TqnDownLoadItem* Item = Download(Path, Local);
        ASSERT_EQ(Item->Status(), psSuccess) << C.Name << ": " << Item->Errors()->Text();
        EXPECT_TRUE(HoldsContent(Local, Size)) << C.Name;
        // The content alone would not show time lost on the planted file, hence the limit on the
        // clock as well.
        EXPECT_LT(std::chrono::steady_clock::now() - Began, std::chrono::seconds(20)) << C.Name;
        ::unlink(Local.c_str());
        ::unlink(ResumeFileName(Local).c_str());
    }
}

TEST_F(TargetFileTest, APlanIsTrustedOnlyForBytesThatStillHaveItsChecksums) {
    // A plan that claims every byte beside a sibling of zeros: its checksum is of the content,
    // not of what the sibling holds, so the bytes are fetched again.
    const std::string Content = MakeContent(Size);
    TqnResumePlan Lie;
    Lie.Url = Faults.Url(Path);
    Lie.Size = Size;
    // URL, size and date all agree with the server, so nothing but the checksums can tell the good
    // half from the bad one.
    Lie.LastModified = FaultServer::LastModified;
    const int64_t Half = Size / 2;
    // A segment reads as start, length, bytes done and checksum of those bytes. With Half at
    // 150000, both segments claim to be complete.
    Lie.Segments = {{0, Half, Half, Crc32c(0, Content.data(), Half)},
                    {Half, Size - Half, Size - Half, Crc32c(0, Content.data() + Half, Size - Half)}};
    WriteFile(ResumeFileName(Local), Lie.ToText());
    // The first half is really there; the second is not.
    WriteFile(Local + "~", Content.substr(0, Half) + std::string(Size - Half, '\0'));
    const size_t Before = Faults.RequestHeaders().size();
    TqnDownLoadItem* Item = Download(Path, Local);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_TRUE(HoldsContent(Local, Size));
    // Only the second half was asked for again.
    std::vector<long long> Starts;
    const std::vector<std::string> Requests = Faults.RequestHeaders();
    // Skips requests made before this download and those without a range. The 13 is the length of
    // "Range: bytes=", and atoll stops at the dash, so "bytes=150000-299999" yields 150000.
    for (size_t I = Before; I < Requests.size(); ++I)
        if (const size_t At = Requests[I].find("Range: bytes="); At != std::string::npos)
            Starts.push_back(std::atoll(Requests[I].c_str() + At + 13));
    // Exactly one ranged request, starting at 150000. A start of 0 would mean the intact half was
    // thrown away, and an empty list that the zeros were believed.
    EXPECT_EQ(Starts, std::vector<long long>{Half});
}

TEST_F(TargetFileTest, ServerThatOffersRangesAndIgnoresThemKeepsTheName) {
    TqnDownLoadItem* Item = Download("/ignore-ranges/" + std::to_string(Size), Local);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_EQ(Item->LocalFile(), Local);
    EXPECT_TRUE(HoldsContent(Local, Size));
    // Falling back to one whole body must reuse the name already taken, not move on to a numbered
    // one.
    EXPECT_FALSE(FileExists(Local + "1"));
    EXPECT_FALSE(FileExists(ResumeFileName(Local)));
}

TEST_F(TargetFileTest, ServerNamesAreShortenedAndInvisibleCharactersRefused) {
    const std::string Long(300, 'n');
    // File is the name expected on disk. In the first case 307 bytes shrink to MaxNameLength: only
    // the last extension is kept, so ".tar" goes with the surplus letters. Names with a refused
    // character are dropped whole in favour of the URL's "300000", not stripped of it.
    struct Case {
        const char* Name;
        std::string Disposition;
        std::string File;
    } Cases[] = {
        {"300 letters", "attachment; filename=\"" + Long + ".tar.gz\"",
         Long.substr(0, TqnTargetFile::MaxNameLength - 3) + ".gz"},
        {"a right-to-left override", "attachment; filename=\"photo\xE2\x80\xAEgpj.exe\"", "300000"},
        {"a zero-width space", "attachment; filename=\"a\xE2\x80\x8B.txt\"", "300000"},
        {"a C1 control", "attachment; filename*=UTF-8''a%C2%85b.txt", "300000"},
        {"plain UTF-8 stays", "attachment; filename*=UTF-8''%E2%82%AC.txt", "\xE2\x82\xAC.txt"},
    };
    for (const Case& C : Cases) {
        // No local name is passed, so the header decides. Encoding the header again keeps its own
        // escapes, such as %E2, intact when the query is decoded once.
        TqnDownLoadItem* Item = Download(Path + "?disposition=" + Encoded(C.Disposition));
        ASSERT_EQ(Item->Status(), psSuccess) << C.Name << ": " << Item->Errors()->Text();
        EXPECT_EQ(Item->LocalFile(), Folder / C.File) << C.Name;
        EXPECT_TRUE(HoldsContent(Item->LocalFile(), Size)) << C.Name;
        ::unlink(Item->LocalFile().c_str());
    }
    // The limit counts bytes: ".txt" takes 4 of the 8, leaving 4 for the stem. One euro sign needs
    // 3, and a second would be cut in the middle, so the result has 7 bytes.
    EXPECT_EQ(TqnTargetFile::ShortenedName("\xE2\x82\xAC\xE2\x82\xAC.txt", 8), "\xE2\x82\xAC.txt");
    EXPECT_EQ(TqnTargetFile::ShortenedName("abc", 8), "abc");
    // An extension too long to keep whole is simply cut at the limit.
    EXPECT_EQ(TqnTargetFile::ShortenedName(".verylongextension", 8), ".verylon");
}

TEST_F(TargetFileTest, ASizeTheDiskCannotTakeFailsAtOnceAndTakesNothing) {
    // A petabyte announced: refused before a byte is asked for.
    TqnDownLoadItem* Item = Download("/size/1000000000000000", Local);
    EXPECT_EQ(Item->Status(), psFailed);
    EXPECT_NE(Item->Errors()->Text().find("No space left on device"), std::string::npos)
        << Item->Errors()->Text();
    EXPECT_FALSE(FileExists(Local + "~")) << "an empty sibling is nothing to resume";
    // 20 GB announced, 10 bytes sent: the sibling takes the blocks of what came, not of what
    // was announced.
    Control.SetTryCount(1);
    Item = Download("/close/10/20000000000", Folder / "liar");
    EXPECT_EQ(Item->Status(), psFailed);
    struct stat Info{};
    // The sibling may or may not be left behind; its size matters only if it is.
    if (::stat((Folder / "liar~").c_str(), &Info) == 0) {
        // st_blocks counts 512-byte units really allocated, whereas st_size could show the
        // announced 20 GB for a file that is mostly a hole.
        EXPECT_LT(Info.st_blocks * 512, 1 << 20);
    }
}

class DecodedSizeTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so its tests share one server and the coded body is made a
    // single time.
    static void SetUpTestSuite() {
        Nginx = std::make_unique<NginxServer>(512 * 1024);
        Nginx->AddText("/files/bomb.txt", "the plain text nobody sees");
        // 16 MiB of zeros, coded into some 16 KiB.
        Nginx->AddText("/files/bomb.txt.gz",
                       RunAndCapture({"sh", "-c", "head -c 16777216 /dev/zero | gzip -9 -c"}));
    }
    static void TearDownTestSuite() { Nginx.reset(); }
    static std::unique_ptr<NginxServer> Nginx;
};
std::unique_ptr<NginxServer> DecodedSizeTest::Nginx;

// The coded body, some 16 KiB, is far below the 1 MiB resource limit, so the second case can fail
// only if decoded bytes are counted. The two 32 MiB limits leave room for the full 16 MiB.
TEST_F(DecodedSizeTest, ABodyThatDecodesPastTheLimitFails) {
    // Slow has the coded body come at 2 KiB a second per connection: the limit is passed by the
    // first few hundred bytes, long before the 16 KiB are all there.
    struct Case {
        const char* Name;
        int64_t MaxDecoded;
        int64_t MaxResource;
        bool Succeeds;
        bool Slow;
    } Cases[] = {
        {"the decoded limit", 1 << 20, 0, false, false},
        {"the resource limit counts decoded bytes", 0, 1 << 20, false, false},
        {"within both", 32 << 20, 32 << 20, true, false},
        {"a slow bomb stops as it comes", 64 << 10, 0, false, true},
    };
    for (const Case& C : Cases) {
        TempFolder Folder("qn-decoded");
        TqnZovazAzidEdadaz Control;
        Control.SetLocalFolder(Folder.Path());
        Control.SetMaxDecodedSize(C.MaxDecoded);
        Control.SetMaxResourceSize(C.MaxResource);
        TqnDownLoadItem* Item = Control.DownLoadList()->Add();
        Item->SetURL(Nginx->Url(NginxServer::Http,
                                C.Slow ? "/slow/files/bomb.txt?rate=2048" : "/files/bomb.txt"));
        Item->SetLocalFile(Folder / "bomb.txt"); // a URL with a query names no file
        Item->Start(false);
        EXPECT_FALSE(FileExists(Item->LocalFile() + "~~")) << C.Name;
        if (C.Succeeds) {
            ASSERT_EQ(Item->Status(), psSuccess) << C.Name << ": " << Item->Errors()->Text();
            // Compared inside EXPECT_TRUE so that a mismatch does not print two 16 MiB strings.
            EXPECT_TRUE(ReadWholeFile(Item->LocalFile()) == std::string(16 << 20, '\0')) << C.Name;
            continue;
        }
        EXPECT_EQ(Item->Status(), psFailed) << C.Name;
        // Passing the limit is reported once; a retry that ran into it again would add a second
        // error.
        EXPECT_EQ(Item->Errors()->Count(), 1) << C.Name << ": " << Item->Errors()->Text();
        EXPECT_NE(Item->Errors()->Text().find("decoding stopped at"), std::string::npos)
            << C.Name << ": " << Item->Errors()->Text();
        EXPECT_FALSE(FileExists(Item->LocalFile())) << C.Name;
        ASSERT_TRUE(Item->ResourceInfo()) << C.Name;
        if (C.Slow) {
            // Size is that of the coded body, so having fewer bytes than that shows the transfer
            // was cut short and not merely judged at its end.
            EXPECT_LT(Item->ResourceState()->BytesProceed(), Item->ResourceInfo()->Size())
                << C.Name;
        }
    }
}

} // namespace
} // namespace qn::test
