// One file from several servers: workers spread over them, a server that fails or disagrees is
// dropped and the others finish, and pieces are verified against their hashes and mended.

#include "engine/download_sources.h"
#include "engine/multi_downloader.h"
#include "engine/piece_check.h"

#include "tests/engine/download_checks.h"
#include "tests/engine/pump_messages.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/ftp_server.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>

namespace qn::test {
namespace {

// Piece N starts at N times 262144, so piece 2 covers bytes 524288 to 786431, the range the tests
// below look for.
constexpr int64_t PieceLength = 256 * 1024;

// Hashes the content in steps of Length and gives one lower-case SHA-256 text per piece. The last
// piece is cut to what remains, and a Length equal to Size gives a single digest of the whole
// file. The digests fit a download only if MakeContent yields the same bytes that the servers send
// for that size.
std::vector<std::string> PieceDigests(int64_t Size, int64_t Length) {
    const std::string Content = MakeContent(static_cast<uint64_t>(Size));
    std::vector<std::string> Digests;
    for (int64_t First = 0; First < Size; First += Length) {
        unsigned char Digest[EVP_MAX_MD_SIZE];
        unsigned int DigestLength = 0;
        const size_t Count = static_cast<size_t>(std::min(Length, Size - First));
        EVP_Digest(Content.data() + First, Count, Digest, &DigestLength, EVP_sha256(), nullptr);
        std::string Hex;
        for (unsigned int I = 0; I < DigestLength; ++I) {
            static constexpr char Digits[] = "0123456789abcdef";
            // The high four bits come first, as hash texts are written: the byte af gives a, then
            // f.
            Hex += Digits[Digest[I] >> 4];
            Hex += Digits[Digest[I] & 15];
        }
        Digests.push_back(Hex);
    }
    return Digests;
}

// Requests of an access log for a path that asked for a byte range.
int RangeRequests(const NginxServer& Server, const std::string& Path) {
    // Looks at the log from each place the path occurs to the end of that line, and counts it if
    // status 206, partial content, follows. The path is also found inside a longer one, so
    // requests for /slow/files/big.bin with a rate count for /files/big.bin.
    const std::string Log = Server.AccessLog();
    int Count = 0;
    for (size_t At = Log.find(Path); At != std::string::npos; At = Log.find(Path, At + 1))
        if (Log.substr(At, Log.find('\n', At) - At).find(" 206 ") != std::string::npos) ++Count;
    return Count;
}

std::string ErrorsOf(const TqnInternetItem* Item) {
    return Item->Errors()->Text();
}

// Gives each test a fresh folder and a control with few tries and small segments, so that failures
// show soon and a file of a few megabytes is still split. A test adds an item, runs it and
// compares status, file and error texts. Where a server was dropped but the file is whole, the
// status is psErrors and not psSuccess; psFailed is for a download that gave no file.
class MirrorsTest : public ::testing::Test {
protected:
    MirrorsTest() {
        Control.SetLocalFolder(Folder.Path());
        Control.SetFailFast(true);
        Control.SetReconnectAfter(50);
        Control.SetTryCount(2);
        Control.SetMinSegmentSize(64 * 1024);
    }

    // The item belongs to the control's list, so a test must not use the pointer after clearing
    // that list. The target is the same file.bin for every item, which is why tests that download
    // twice from scratch remove it in between.
    TqnDownLoadItem* Add(const std::string& Url, const std::vector<std::string>& Mirrors,
                         int Threads = 6) {
        TqnDownLoadItem* Item = Control.DownLoadList()->Add();
        Item->SetURL(Url);
        Item->SetLocalFile(Folder / "file.bin");
        Item->SetThreadCount(Threads);
        for (const std::string& Mirror : Mirrors) Item->Mirrors()->Add(Mirror);
        return Item;
    }

    // Declared before Control and so destroyed after it: the folder is still there while the
    // control is taken down.
    TempFolder Folder{"qn-mirrors"};
    TqnZovazAzidEdadaz Control;
};

TEST_F(MirrorsTest, EveryServerServesPartOfTheFile) {
    constexpr int64_t Size = 6 << 20;
    NginxServer A, B, C;
    const std::string Path = A.AddFile("/files/big.bin", Size);
    B.AddFile(Path, Size);
    C.AddFile(Path, Size);
    // A megabyte a second per connection: every server is busy for a while.
    const std::string Slow = "/slow" + Path + "?rate=1048576";
    // Six workers share 6 MiB, about 1 MiB or one second for each at this rate. That leaves no
    // server time to finish the file before the other two have had a part.
    TqnDownLoadItem* Item =
        Add(A.Url("http", Slow), {B.Url("http", Slow), C.Url("http", Slow)});
    Item->Start(false);
    EXPECT_EQ(Item->Status(), psSuccess) << ErrorsOf(Item);
    EXPECT_TRUE(HoldsContent(Folder / "file.bin", Size));
    for (const NginxServer* Server : {&A, &B, &C})
        EXPECT_GE(RangeRequests(*Server, Path), 1) << Server->AccessLog();
}

TEST_F(MirrorsTest, AnFtpServerServesPartsBesideAnHttpOne) {
    constexpr int64_t Size = 4 << 20;
    NginxServer Http;
    FtpServer Ftp(0, 1 << 20);
    const std::string Path = Http.AddFile("/pub/big.bin", Size);
    Ftp.AddFile(Path, Size);
    TqnDownLoadItem* Item =
        Add(Http.Url("http", "/slow" + Path + "?rate=1048576"), {Ftp.Url(Path)}, 4);
    Item->Start(false);
    EXPECT_EQ(static_cast<int>(Item->Status()), static_cast<int>(psSuccess)) << ErrorsOf(Item);
    EXPECT_TRUE(HoldsContent(Folder / "file.bin", Size));
    // REST is the FTP command that sets the offset a transfer starts from, so its presence in the
    // log shows that the FTP server was asked for a part from the middle.
    EXPECT_NE(Ftp.Log().find("REST"), std::string::npos) << Ftp.Log();
    // An FTP copy of another size is refused like an HTTP one.
    Ftp.AddFile(Path, Size - 1);
    std::filesystem::remove(Folder / "file.bin");
    Control.DownLoadList()->Clear();
    Item = Add(Http.Url("http", "/slow" + Path + "?rate=1048576"), {Ftp.Url(Path)}, 4);
    Item->Start(false);
    EXPECT_EQ(static_cast<int>(Item->Status()), static_cast<int>(psErrors)) << ErrorsOf(Item);
    EXPECT_TRUE(HoldsContent(Folder / "file.bin", Size));
    EXPECT_NE(ErrorsOf(Item).find("does not serve the same resource"), std::string::npos)
        << ErrorsOf(Item);
}

// Losing a mirror must not lose the file: the status tells of errors, yet the content is complete.
// The good server is the item's own address in each round, and the mirror fails in a different
// way: it lacks the file, has one byte more, or accepts no connection. The errors must hold both
// the cause and the notice that the server was dropped.
TEST_F(MirrorsTest, AServerThatFailsOrDisagreesIsDroppedAndTheOthersFinish) {
    constexpr int64_t Size = 3 << 20;
    NginxServer Good, OtherSize;
    const std::string Path = Good.AddFile("/files/big.bin", Size);
    OtherSize.AddFile(Path, Size + 1);
    const std::string Slow = "/slow" + Path + "?rate=1048576";
    struct Case {
        const char* Name;
        std::string Mirror;
        const char* Error; // what the item tells of the dropped server
    } Cases[] = {
        {"404", Good.Url("http", NginxServer::MissingPath), "404"},
        {"another size", OtherSize.Url("http", Slow), "does not serve the same resource"},
        {"refused", "http://127.0.0.1:1/files/big.bin", "No longer fetched from http://127.0.0.1:1"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::filesystem::remove(Folder / "file.bin");
        TqnDownLoadItem* Item = Add(Good.Url("http", Slow), {C.Mirror}, 4);
        Item->Start(false);
        EXPECT_EQ(static_cast<int>(Item->Status()), static_cast<int>(psErrors)) << ErrorsOf(Item);
        EXPECT_TRUE(HoldsContent(Folder / "file.bin", Size));
        EXPECT_NE(ErrorsOf(Item).find(C.Error), std::string::npos) << ErrorsOf(Item);
        EXPECT_NE(ErrorsOf(Item).find("No longer fetched from"), std::string::npos);
        Control.DownLoadList()->Clear();
    }
}

// At 512 KiB a second per connection, four workers need about two seconds for 4 MiB, which leaves
// time to take a server away in the middle. The server is held by a unique_ptr so that it can be
// destroyed before the test ends.
TEST_F(MirrorsTest, AServerThatDiesMidRunLeavesItsPartToTheOthers) {
    constexpr int64_t Size = 4 << 20;
    NginxServer Stays;
    auto Dies = std::make_unique<NginxServer>();
    const std::string Path = Stays.AddFile("/files/big.bin", Size);
    Dies->AddFile(Path, Size);
    const std::string Slow = "/slow" + Path + "?rate=524288";
    TqnDownLoadItem* Item = Add(Stays.Url("http", Slow), {Dies->Url("http", Slow)}, 4);
    Item->Start(true);
    // Once a quarter is stored, the mirror goes away.
    ASSERT_TRUE(PumpUntil([&] { return Item->ResourceState()->BytesProceed() > Size / 4; }, 30));
    // Taken before the reset, because the address cannot be asked of a server that is gone.
    const std::string DiesUrl = Dies->Url("http", Slow);
    Dies.reset();
    ASSERT_TRUE(PumpUntil([&] { return !Item->IsBusy(); }, 60));
    EXPECT_EQ(static_cast<int>(Item->Status()), static_cast<int>(psErrors)) << ErrorsOf(Item);
    EXPECT_TRUE(HoldsContent(Folder / "file.bin", Size));
    EXPECT_NE(ErrorsOf(Item).find("No longer fetched from " + DiesUrl), std::string::npos)
        << ErrorsOf(Item);
}

TEST_F(MirrorsTest, AStoppedDownloadGoesOnFromItsResumeFileOnEveryServer) {
    constexpr int64_t Size = 4 << 20;
    NginxServer A, B;
    const std::string Path = A.AddFile("/files/big.bin", Size);
    B.AddFile(Path, Size);
    const std::string Slow = "/slow" + Path + "?rate=524288";
    Control.SetResumeFiles(rfResume);
    int64_t Fetched = 0;
    Control.OnDataItemProceed = [&](TqnMultiInternetControl*, TqnInternetItem*, TqnResourceInfo*,
                                    TqnResourceStateItem*, const char*, int32_t Count) {
        Fetched += Count;
    };
    TqnDownLoadItem* Item = Add(A.Url("http", Slow), {B.Url("http", Slow)}, 4);
    Item->Start(true);
    ASSERT_TRUE(PumpUntil([&] { return Item->ResourceState()->BytesProceed() > Size / 2; }, 30));
    Item->Stop();
    ASSERT_TRUE(PumpUntil([&] { return !Item->IsBusy(); }, 30));
    ASSERT_TRUE(std::filesystem::exists(Folder / "file.bin.qnresume"));
    // The next process: a new item of the same sources.
    Control.DownLoadList()->Clear();
    // Read after the item is no longer busy, so that late data of the first run is not counted to
    // the second.
    const int64_t Before = Fetched;
    Item = Add(A.Url("http", Slow), {B.Url("http", Slow)}, 4);
    Item->Start(false);
    EXPECT_EQ(static_cast<int>(Item->Status()), static_cast<int>(psSuccess)) << ErrorsOf(Item);
    EXPECT_TRUE(HoldsContent(Folder / "file.bin", Size));
    // Only what was missing came again, from both servers.
    EXPECT_LT(Fetched - Before, Size - Before + Size / 8);
    EXPECT_GE(RangeRequests(A, Path), 2);
    EXPECT_GE(RangeRequests(B, Path), 2);
}

TEST_F(MirrorsTest, TheInformationComesFromTheNextServerWhenTheFirstFails) {
    constexpr int64_t Size = 1 << 20;
    NginxServer Server;
    const std::string Path = Server.AddFile("/files/one.bin", Size);
    TqnDownLoadItem* Item =
        Add(Server.Url("http", NginxServer::MissingPath), {Server.Url("http", Path)}, 2);
    Item->SetLocalFile(Folder / "file.bin");
    Item->Start(false);
    // The first server's 404 stays among the errors even though the mirror then supplied both the
    // information and the whole file.
    EXPECT_EQ(static_cast<int>(Item->Status()), static_cast<int>(psErrors)) << ErrorsOf(Item);
    EXPECT_TRUE(HoldsContent(Folder / "file.bin", Size));
}

TEST_F(MirrorsTest, TheItemsLoginGoesToItsOwnServerOnly) {
    constexpr int64_t Size = 2 << 20;
    NginxServer Server;
    FaultServer Mirror;
    const std::string Path = Server.AddFile("/auth/big.bin", Size);
    // The mirror asks for the same login, which it must not get: it is dropped.
    TqnDownLoadItem* Item =
        Add(Server.Url("http", Path), {Mirror.Url("/auth-basic/" + std::to_string(Size))}, 4);
    Item->SetUserName(NginxServer::User);
    Item->SetPassword(NginxServer::Password);
    Item->Start(false);
    EXPECT_EQ(static_cast<int>(Item->Status()), static_cast<int>(psErrors)) << ErrorsOf(Item);
    EXPECT_NE(ErrorsOf(Item).find("401"), std::string::npos) << ErrorsOf(Item);
    EXPECT_TRUE(HoldsContent(Folder / "file.bin", Size));
    const std::vector<std::string> Requests = Mirror.RequestHeaders();
    // Without a request the loop below would check nothing and pass, so the mirror must have been
    // asked at least once.
    EXPECT_FALSE(Requests.empty());
    for (const std::string& Head : Requests)
        EXPECT_EQ(Head.find("Authorization"), std::string::npos) << Head;
}

// A file of nginx's with a mirror that serves a few bytes of it wrong: those of the second
// quarter, the mirror's first segment of four.
class LyingMirrorTest : public MirrorsTest {
protected:
    // Four workers split 2 MiB into segments of 524288 bytes. Byte 600000 falls into the second of
    // them, and 600000 / 262144 puts all ten wrong bytes into piece 2.
    static constexpr int64_t Size = 2 << 20;
    TqnDownLoadItem* AddWithLiar() {
        const std::string Path = Server.AddFile("/files/big.bin", Size);
        const std::string Lie = Liar.Url("/size/" + std::to_string(Size) + "?bad=600000-600009");
        return Add(Server.Url("http", Path), {Lie}, 4);
    }
    NginxServer Server;
    FaultServer Liar;
};

TEST_F(LyingMirrorTest, ABadPieceIsFetchedAgainFromAnotherServer) {
    TqnDownLoadItem* Item = AddWithLiar();
    Item->SetPieceHashes("sha-256", PieceLength, PieceDigests(Size, PieceLength));
    Item->Start(false);
    EXPECT_EQ(static_cast<int>(Item->Status()), static_cast<int>(psErrors)) << ErrorsOf(Item);
    EXPECT_TRUE(HoldsContent(Folder / "file.bin", Size));
    // Piece 2 holds byte 600000: found bad, and fetched again from nginx.
    EXPECT_NE(ErrorsOf(Item).find("Piece 2 (bytes 524288-786431) does not match its hash"),
              std::string::npos)
        << ErrorsOf(Item);
    // The mirror's first segment would run from 524288 to 1048575. A request to nginx for exactly
    // 524288-786431 shows that the bad piece alone was fetched again, not the segment around it.
    EXPECT_NE(Server.AccessLog().find("bytes=524288-786431"), std::string::npos)
        << Server.AccessLog();
}

// One hash over the whole file tells that something is wrong but not where or from which server,
// so nothing can be mended and no file is left under the target name.
TEST_F(LyingMirrorTest, WithoutPieceHashesTheWholeFileHashFailsTheDownload) {
    TqnDownLoadItem* Item = AddWithLiar();
    const std::vector<std::string> Whole = PieceDigests(Size, Size);
    Item->SetExpectedDigest("sha-256", Whole[0]);
    Item->Start(false);
    EXPECT_EQ(Item->Status(), psFailed) << ErrorsOf(Item);
    EXPECT_FALSE(std::filesystem::exists(Folder / "file.bin"));
    EXPECT_NE(ErrorsOf(Item).find("not the expected"), std::string::npos) << ErrorsOf(Item);
}

TEST_F(MirrorsTest, APieceBadEverywhereFailsTheDownload) {
    constexpr int64_t Size = 1 << 20;
    NginxServer Server;
    const std::string Path = Server.AddFile("/files/one.bin", Size);
    TqnDownLoadItem* Item = Add(Server.Url("http", Path), {}, 2);
    std::vector<std::string> Digests = PieceDigests(Size, PieceLength);
    // Piece 0 and piece 1 differ in content, so correct data can never match this hash. There is
    // no other server to turn to, and the tries must end instead of going on forever.
    Digests[1] = Digests[0]; // the publisher's hash of piece 1 is wrong
    Item->SetPieceHashes("sha-256", PieceLength, Digests);
    Item->Start(false);
    EXPECT_EQ(Item->Status(), psFailed) << ErrorsOf(Item);
    EXPECT_FALSE(std::filesystem::exists(Folder / "file.bin"));
    EXPECT_NE(ErrorsOf(Item).find("Piece 1 does not match its hash after 3 tries"),
              std::string::npos)
        << ErrorsOf(Item);
}

// The item's own address is source 0 and the mirrors follow in their order, here b as 1 and c as
// 2. Pick takes the number of workers at each source and returns the least busy one, the lowest
// index on a tie. The second argument names sources to avoid; that is a wish, dropped when it
// would leave none, whereas a dropped source is not picked even if the remaining one has nine
// workers.
TEST(DownloadSources, WorkersGoWhereThereAreFewestAndDroppedServersGetNone) {
    TqnStringList Mirrors;
    Mirrors.SetText("http://b/x\n\nhttp://a/x\nhttp://c/x\nhttp://b/x\n");
    TqnDownloadSources Sources;
    Sources.Reset("http://a/x", Mirrors);
    ASSERT_EQ(Sources.Count(), 3); // the blank line and the repeats left out
    EXPECT_EQ(Sources.At(1).Url, "http://b/x");
    EXPECT_EQ(Sources.Pick({1, 0, 0}), 1);
    EXPECT_EQ(Sources.Pick({1, 1, 0}), 2);
    EXPECT_EQ(Sources.Pick({1, 1, 1}), 0);
    EXPECT_EQ(Sources.Pick({0, 0, 0}, {0, 1}), 2);
    EXPECT_EQ(Sources.Pick({0, 0, 5}, {0, 1, 2}), 0); // none left to prefer
    EXPECT_TRUE(Sources.Drop(0));
    EXPECT_TRUE(Sources.Drop(2));
    EXPECT_FALSE(Sources.Drop(1)); // the last one stays
    EXPECT_EQ(Sources.Pick({0, 9, 0}), 1);
    EXPECT_EQ(Sources.First(), 1);
    // A new run keeps what a server said of its validators.
    Sources.At(1).ETag = "\"b1\"";
    // Reset with the same addresses brings the dropped sources back, so LiveCount is 3 again,
    // while the ETag at source 1 survives.
    Sources.Reset("http://a/x", Mirrors);
    EXPECT_EQ(Sources.LiveCount(), 3);
    EXPECT_EQ(Sources.At(1).ETag, "\"b1\"");
}

// Served takes a first byte, a count and a server. Piece 2 is bytes 200 to 299: server 0 gave them
// up to 249 and server 1 the rest, so both are suspects if it is bad. A later Served for the same
// bytes replaces the earlier entry and leaves the neighbouring pieces as they were. The hashes are
// mere fillers here, as no content is checked.
TEST(PieceCheck, ServedBytesTellWhichServersServedAPiece) {
    TqnPieceCheck Check;
    Check.Begin({"sha-256", 100, std::vector<std::string>(10, "00")}, 1000);
    ASSERT_TRUE(Check.Active());
    Check.Served(0, 250, 0);
    Check.Served(250, 250, 1);
    Check.Served(500, 500, 2);
    EXPECT_EQ(Check.ServedBy(2), (std::set<int>{0, 1}));
    EXPECT_EQ(Check.ServedBy(3), (std::set<int>{1}));
    // Piece 2 fetched again from server 2.
    Check.Served(200, 100, 2);
    EXPECT_EQ(Check.ServedBy(2), (std::set<int>{2}));
    EXPECT_EQ(Check.ServedBy(1), (std::set<int>{0}));
    EXPECT_EQ(Check.ServedBy(3), (std::set<int>{1}));
    EXPECT_EQ(Check.PieceRange(9), (std::pair<int64_t, int64_t>{900, 100}));
    // Hashes that do not fit the size check nothing.
    Check.Begin({"sha-256", 100, std::vector<std::string>(9, "00")}, 1000);
    EXPECT_FALSE(Check.Active());
    Check.Begin({"sha-256", 300, std::vector<std::string>(4, "00")}, 1000);
    EXPECT_TRUE(Check.Active());
    EXPECT_EQ(Check.PieceRange(3), (std::pair<int64_t, int64_t>{900, 100}));
}

} // namespace
} // namespace qn::test
