// qnget with several sources of a file: --mirror, TAB-separated URLs of a -i list, and Metalink
// documents (--metalink, or a URL that names or answers with one), against nginx on loopback.

#include "tests/cli/run_qnget.h"
#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"

#include <gmock/gmock.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

namespace qn::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

::testing::AssertionResult HoldsContent(const std::string& Path, uint64_t Size) {
    if (!fs::exists(Path)) return ::testing::AssertionFailure() << Path << " is missing";
    const std::string Bytes = ReadWholeFile(Path);
    if (Bytes.size() != Size)
        return ::testing::AssertionFailure() << Path << " has " << Bytes.size() << " bytes";
    if (Bytes != MakeContent(Size)) return ::testing::AssertionFailure() << Path << " differs";
    return ::testing::AssertionSuccess();
}

// The ranged requests (206 answers) of a server's log for a path.
int RangedRequests(const NginxServer& Server, const std::string& Path) {
    std::istringstream Log(Server.AccessLog());
    int Count = 0;
    for (std::string Line; std::getline(Log, Line);)
        if (Line.find("GET " + Path + " ") == 0 && Line.find(" 206 ") != std::string::npos &&
            Line.find("\"bytes=") != std::string::npos)
            ++Count;
    return Count;
}

// The sha-1 of each piece of Length bytes of the content of Size bytes, in hex.
std::vector<std::string> PieceSha1s(uint64_t Size, uint64_t Length) {
    std::vector<std::string> Hashes;
    const std::string Content = MakeContent(Size);
    for (uint64_t At = 0; At < Size; At += Length) {
        const std::string Piece = Content.substr(At, Length);
        unsigned char Digest[EVP_MAX_MD_SIZE];
        unsigned int DigestSize = 0;
        EVP_Digest(Piece.data(), Piece.size(), Digest, &DigestSize, EVP_sha1(), nullptr);
        static const char Digits[] = "0123456789abcdef";
        std::string Hex;
        for (unsigned int I = 0; I < DigestSize; ++I)
            Hex += std::string{Digits[Digest[I] >> 4], Digits[Digest[I] & 15]};
        Hashes.push_back(Hex);
    }
    return Hashes;
}

std::string Sha256Of(const std::string& File) {
    return RunAndCapture({"sha256sum", File}).substr(0, 64);
}

class QngetSourcesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // 1 MiB a second and connection: the segments of a 2 MiB file overlap in time, so that
        // every server gets its share.
        for (auto* Server : {&First, &Second}) {
            *Server = std::make_unique<NginxServer>(1 << 20);
            (*Server)->AddFile("/files/m.bin", 2 << 20);
            (*Server)->AddFile("/files/x.bin", 300000);
            (*Server)->AddFile("/files/y.bin", 70000);
        }
    }
    static void TearDownTestSuite() {
        First.reset();
        Second.reset();
    }
    static std::unique_ptr<NginxServer> First, Second;

    TempFolder Dir{"qn-sources"};
    std::string At(const std::string& Name) const { return Dir / Name; }
    QngetResult Run(const std::vector<std::string>& Args) { return RunQnget(Dir.Path(), Args); }
    static std::string UrlOf(const NginxServer& Server, const std::string& Path) {
        return Server.Url(NginxServer::Http, Path);
    }
    static std::string Sha256OfServed(const std::string& Path) {
        return Sha256Of(First->Root() + Path);
    }

    // A Metalink 4 document of files, each given as name, size and sources, and its sha-256,
    // sha-1 pieces and the sources' countries where it has them.
    struct Listed {
        std::string Name;
        int64_t Size;
        std::vector<std::string> Urls;
        std::string Sha256;
        int64_t PieceLength = 0;
        std::vector<std::string> Pieces = {};
        std::vector<std::string> Locations = {};
    };
    static std::string Metalink(const std::vector<Listed>& Files) {
        std::string Text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n";
        for (const Listed& F : Files) {
            Text += "  <file name=\"" + F.Name + "\">\n    <size>" + std::to_string(F.Size) +
                    "</size>\n";
            if (!F.Sha256.empty()) Text += "    <hash type=\"sha-256\">" + F.Sha256 + "</hash>\n";
            if (!F.Pieces.empty()) {
                Text += "    <pieces length=\"" + std::to_string(F.PieceLength) +
                        "\" type=\"sha-1\">\n";
                for (const std::string& Piece : F.Pieces)
                    Text += "      <hash>" + Piece + "</hash>\n";
                Text += "    </pieces>\n";
            }
            for (size_t I = 0; I < F.Urls.size(); ++I)
                Text += "    <url priority=\"" + std::to_string(I + 1) + "\"" +
                        (I < F.Locations.size() ? " location=\"" + F.Locations[I] + "\"" : "") +
                        ">" + F.Urls[I] + "</url>\n";
            Text += "  </file>\n";
        }
        return Text + "</metalink>\n";
    }
};
std::unique_ptr<NginxServer> QngetSourcesTest::First;
std::unique_ptr<NginxServer> QngetSourcesTest::Second;

TEST_F(QngetSourcesTest, MirrorsShareTheSegmentsOfOneFile) {
    const std::string Path = "/slow/files/m.bin";
    const int FirstBefore = RangedRequests(*First, Path);
    const int SecondBefore = RangedRequests(*Second, Path);
    QngetResult R = Run({"-x", "4", UrlOf(*First, Path), "--mirror", UrlOf(*Second, Path)});
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_TRUE(HoldsContent(At("m.bin"), 2 << 20));
    EXPECT_GT(RangedRequests(*First, Path), FirstBefore) << First->AccessLog();
    EXPECT_GT(RangedRequests(*Second, Path), SecondBefore) << Second->AccessLog();

    // A -i line of URLs separated by TABs is one file on several servers.
    Dir.Write("list.txt", "# mirrors\n" + UrlOf(*First, Path) + "\t" + UrlOf(*Second, Path) + "\n" +
                              UrlOf(*First, "/files/y.bin") + "\n");
    const int FirstListed = RangedRequests(*First, Path);
    const int SecondListed = RangedRequests(*Second, Path);
    R = Run({"-x", "4", "-d", "listed", "-i", "list.txt"});
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_THAT(FilesIn(At("listed")), ElementsAre("m.bin", "y.bin"));
    EXPECT_TRUE(HoldsContent(At("listed/m.bin"), 2 << 20));
    EXPECT_TRUE(HoldsContent(At("listed/y.bin"), 70000));
    EXPECT_GT(RangedRequests(*First, Path), FirstListed);
    EXPECT_GT(RangedRequests(*Second, Path), SecondListed);
}

TEST_F(QngetSourcesTest, AMetalinksNamesStayInTheFolderAndKeepExistingFiles) {
    const std::string X = UrlOf(*First, "/files/x.bin"), Y = UrlOf(*Second, "/files/y.bin");
    Dir.Write(
        "names.meta4",
        Metalink(
            {{"../x", 300000, {X, UrlOf(*Second, "/files/x.bin")}, Sha256OfServed("/files/x.bin")},
             {"/abs/y", 70000, {Y}, ""},
             {"a/b/c.bin", 70000, {Y}, ""},
             {"..", 70000, {Y}, ""}}));
    fs::create_directories(At("out"));
    Dir.Write("out/c.bin", "mine\n");
    const QngetResult R = Run({"--metalink", "names.meta4", "-d", "out"});
    // ".." names no file: told, and the run fails for it; the others are fetched.
    EXPECT_EQ(R.Exit, 1) << R.Err;
    EXPECT_THAT(R.Err, HasSubstr("left out \"..\", which is not a plain file name"));
    EXPECT_THAT(FilesIn(Dir.Path()),
                ElementsAre("names.meta4", "out/c.bin", "out/c1.bin", "out/x", "out/y"));
    EXPECT_TRUE(HoldsContent(At("out/x"), 300000));
    EXPECT_TRUE(HoldsContent(At("out/y"), 70000));
    EXPECT_TRUE(HoldsContent(At("out/c1.bin"), 70000));
    EXPECT_EQ(ReadWholeFile(At("out/c.bin")), "mine\n"); // an existing file is kept
}

TEST_F(QngetSourcesTest, AMetalinksHashAndSizeAreChecked) {
    const std::string Sum = Sha256OfServed("/files/x.bin");
    std::string Wrong = Sum;
    Wrong[0] = Wrong[0] == '0' ? '1' : '0';
    const std::string X = UrlOf(*First, "/files/x.bin");
    Dir.Write("good.meta4", Metalink({{"x.bin", 300000, {X}, Sum}}));
    QngetResult R = Run({"--metalink", "good.meta4", "-d", "good"});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_TRUE(HoldsContent(At("good/x.bin"), 300000));

    Dir.Write("bad.meta4",
              Metalink({{"x.bin", 300000, {X, UrlOf(*Second, "/files/x.bin")}, Wrong}}));
    R = Run({"--metalink", "bad.meta4", "-d", "bad"});
    EXPECT_NE(R.Exit, 0) << R.Err;
    EXPECT_THAT(R.Err, HasSubstr("not the expected " + Wrong));
    EXPECT_FALSE(fs::exists(At("bad/x.bin")));

    // Another size than the document's: not the file it describes, and nothing is fetched.
    Dir.Write("size.meta4", Metalink({{"x.bin", 1000, {X}, ""}}));
    R = Run({"--metalink", "size.meta4", "-d", "size"});
    EXPECT_NE(R.Exit, 0) << R.Err;
    EXPECT_THAT(R.Err, HasSubstr("the server's size (300000 bytes) is not the Metalink's (1000 "
                                 "bytes)"));
    EXPECT_FALSE(fs::exists(At("size/x.bin")));
}

TEST_F(QngetSourcesTest, AMetalinksPiecesMendABadCopyOrFailTheFile) {
    constexpr uint64_t Size = 600000, Length = 64 * 1024;
    First->AddFile("/files/p.bin", Size);
    FaultServer Faults;
    // The best source sends bytes of its third piece wrong: the piece hashes find it, and the
    // piece comes again from the other server. Without them the whole file's hash would fail.
    Dir.Write("mend.meta4",
              Metalink({{"p.bin",
                         Size,
                         {Faults.Url("/size/" + std::to_string(Size) + "?bad=140000-140099"),
                          UrlOf(*First, "/files/p.bin")},
                         Sha256OfServed("/files/p.bin"),
                         Length,
                         PieceSha1s(Size, Length)}}));
    QngetResult R = Run({"-x", "3", "--metalink", "mend.meta4", "-d", "mend"});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_TRUE(HoldsContent(At("mend/p.bin"), Size));

    // A piece that no copy has: the file fails, and nothing has its name.
    std::vector<std::string> Wrong = PieceSha1s(Size, Length);
    Wrong[1] = std::string(40, '0');
    Dir.Write("wrong.meta4",
              Metalink({{"p.bin", Size, {UrlOf(*First, "/files/p.bin")}, "", Length, Wrong}}));
    R = Run({"--metalink", "wrong.meta4", "-d", "wrong"});
    EXPECT_NE(R.Exit, 0) << R.Err;
    EXPECT_FALSE(fs::exists(At("wrong/p.bin")));
}

TEST_F(QngetSourcesTest, MetalinkLocationPutsThoseCountriesFirst) {
    First->AddFile("/files/loc.bin", 70000);
    Second->AddFile("/files/loc.bin", 70000);
    auto Requests = [](const NginxServer& Server) {
        std::istringstream Log(Server.AccessLog());
        int Count = 0;
        for (std::string Line; std::getline(Log, Line);)
            Count += Line.rfind("GET /files/loc.bin ", 0) == 0;
        return Count;
    };
    // The document puts the American server first; the user asks for the German one.
    Dir.Write("loc.meta4",
              Metalink({{"loc.bin",
                         70000,
                         {UrlOf(*First, "/files/loc.bin"), UrlOf(*Second, "/files/loc.bin")},
                         "",
                         0,
                         {},
                         {"us", "de"}}}));
    const QngetResult R =
        Run({"-x", "1", "--metalink", "loc.meta4", "--metalink-location", "DE", "-d", "loc"});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_TRUE(HoldsContent(At("loc/loc.bin"), 70000));
    EXPECT_GT(Requests(*Second), 0);
    EXPECT_EQ(Requests(*First), 0) << First->AccessLog();
}

TEST_F(QngetSourcesTest, AMetalinkUrlIsReadAndItsFilesFetchedInstead) {
    const std::string Document = Metalink(
        {{"x.bin", 300000, {UrlOf(*First, "/files/x.bin")}, Sha256OfServed("/files/x.bin")},
         {"y.bin", 70000, {UrlOf(*Second, "/files/y.bin"), UrlOf(*First, "/files/y.bin")}, ""}});
    First->AddText("/files/set.meta4", Document);
    // Served as application/metalink+xml under a name that does not say so.
    First->AddText("/files/set.mirrorlist", Document);
    First->AddText("/files/broken.meta4", "<html>no mirrors today</html>\n");
    for (const std::string Path : {"/files/set.meta4", "/files/set.mirrorlist"}) {
        SCOPED_TRACE(Path);
        const std::string Folder = "from-" + Path.substr(Path.rfind('.') + 1);
        const QngetResult R = Run({"-d", Folder, UrlOf(*First, Path)});
        EXPECT_EQ(R.Exit, 0) << R.Err;
        EXPECT_THAT(R.Err, HasSubstr("a Metalink of 2 file(s)"));
        EXPECT_THAT(FilesIn(At(Folder)), ElementsAre("x.bin", "y.bin"));
        EXPECT_TRUE(HoldsContent(At(Folder + "/x.bin"), 300000));
        EXPECT_TRUE(HoldsContent(At(Folder + "/y.bin"), 70000));
    }
    // A document that is none fails, and leaves nothing.
    QngetResult R = Run({"-d", "broken", UrlOf(*First, "/files/broken.meta4")});
    EXPECT_EQ(R.Exit, 7) << R.Err;
    EXPECT_THAT(R.Err, HasSubstr("broken.meta4: failed: Not a Metalink: the document is <html>"));
    EXPECT_TRUE(FilesIn(At("broken")).empty());
    // One larger than a Metalink may be is not held in memory: it fails as it comes.
    First->AddFile("/files/huge.meta4", (16 << 20) + 1);
    R = Run({"-d", "huge", UrlOf(*First, "/files/huge.meta4")});
    EXPECT_NE(R.Exit, 0) << R.Err;
    EXPECT_THAT(R.Err, HasSubstr("huge.meta4: failed: "));
    EXPECT_THAT(R.Err, HasSubstr("larger than 16777216 bytes"));
    EXPECT_TRUE(FilesIn(At("huge")).empty());
    // -o asks for the document itself.
    R = Run({"-o", "kept.meta4", UrlOf(*First, "/files/set.meta4")});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(ReadWholeFile(At("kept.meta4")), Document);
}

} // namespace
} // namespace qn::test
