// Metalink 4 and 3.0 documents as mirror networks serve them, what the reader makes of them, and
// every way a document is refused.

#include "engine/metalink.h"
#include "engine/target_file.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace qn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Hex digits of a given length, different for each seed.
std::string Hex(size_t Length, char Seed) {
    // Stepping by 7, which shares no factor with 16, runs through all sixteen digits before
    // repeating; seed 1 begins 1, 8, f, 6. Seeds are small numbers, and two that differ by 16
    // would give the same text. The digits are lower case, so a result of the reader can be
    // compared with Hex directly.
    static const char Digits[] = "0123456789abcdef";
    std::string Text;
    for (size_t I = 0; I < Length; ++I) Text += Digits[(I * 7 + Seed) % 16];
    return Text;
}

// Wraps file elements in a version 4 root. Refusal cases below cut into this text by position: the
// XML declaration with its line break has 39 characters, the closing tag with its line break has
// 12, and the first 80 characters end inside the root tag. A change to these strings must keep
// those numbers right.
std::string V4(const std::string& Body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n" +
           Body + "</metalink>\n";
}

// Wraps file elements the 3.0 way: another namespace and a files element around them. The
// publisher has a name and url of its own, which must not end up as a file's; the tests see that
// by comparing the full list of sources.
std::string V3(const std::string& Files) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<metalink version=\"3.0\" xmlns=\"http://www.metalinker.org/\" "
           "type=\"static\" pubdate=\"Sat, 01 Jun 2024 10:00:00 GMT\">\n"
           "<publisher><name>Example</name><url>http://www.example.org</url></publisher>\n"
           "<files>\n" +
           Files + "</files>\n</metalink>\n";
}

// Keeps the order the reader left the sources in, so ElementsAre checks both the ranking and that
// no extra address got in.
std::vector<std::string> UrlsOf(const TqnMetalinkFile& File) {
    std::vector<std::string> Urls;
    for (const TqnMetalinkSource& Source : File.Sources) Urls.push_back(Source.Url);
    return Urls;
}

// Size and pieces have to agree, or the document would be refused before the rest is looked at:
// 1000000 bytes in pieces of 262144 take four, the last holding 213568 bytes.
TEST(Metalink, AVersion4DocumentOfAMirrorNetwork) {
    const std::string Document = V4(
        "  <generator>MirrorBrain/2.19.0</generator>\n"
        "  <origin dynamic=\"true\">http://cdimage.example.org/debian.iso.meta4</origin>\n"
        "  <published>2024-06-29T10:00:00Z</published>\n"
        "  <file name=\"debian-12.6.0-amd64-netinst.iso\">\n"
        "    <size>1000000</size>\n"
        "    <description>Debian netinst</description>\n"
        "    <hash type=\"md5\">" +
        Hex(32, 1) +
        "</hash>\n"
        "    <hash type=\"sha-1\">" +
        Hex(40, 2) +
        "</hash>\n"
        "    <hash type=\"sha-256\">" +
        Hex(64, 3) +
        "</hash>\n"
        "    <pieces length=\"262144\" type=\"sha-1\">\n"
        "      <hash>" +
        Hex(40, 4) + "</hash>\n      <hash>" + Hex(40, 5) +
        "</hash>\n"
        "      <hash>" +
        Hex(40, 6) + "</hash>\n      <hash>" + Hex(40, 7) +
        "</hash>\n"
        "    </pieces>\n"
        "    <url location=\"de\" priority=\"2\">http://ftp.de.example.org/debian.iso</url>\n"
        "    <url location=\"FR\" priority=\"1\">https://mirror.example.fr/debian.iso</url>\n"
        "    <url location=\"us\" priority=\"3\">ftp://ftp.us.example.org/debian.iso</url>\n"
        "    <url priority=\"1\">rsync://rsync.example.org/debian.iso</url>\n"
        "    <metaurl mediatype=\"torrent\" priority=\"1\">http://example.org/d.torrent</metaurl>\n"
        "    <url location=\"jp\" priority=\"1\">\n      http://ftp.jp.example.org/debian.iso\n    "
        "</url>\n"
        "    <url>http://no-priority.example.org/debian.iso</url>\n"
        "  </file>\n");
    const std::vector<TqnMetalinkFile> Files = ReadMetalink(Document);
    ASSERT_EQ(Files.size(), 1u);
    const TqnMetalinkFile& F = Files[0];
    // The jp address stands on a line of its own in the document; the line breaks and spaces
    // around it must be gone from the list below.
    EXPECT_EQ(F.Name, "debian-12.6.0-amd64-netinst.iso");
    EXPECT_EQ(F.Size, 1000000);
    // Best first, equals in document order; rsync and the torrent are no sources here.
    EXPECT_THAT(UrlsOf(F), ElementsAre("https://mirror.example.fr/debian.iso",
                                       "http://ftp.jp.example.org/debian.iso",
                                       "http://ftp.de.example.org/debian.iso",
                                       "ftp://ftp.us.example.org/debian.iso",
                                       "http://no-priority.example.org/debian.iso"));
    EXPECT_EQ(F.Sources[0].Location, "fr");
    EXPECT_EQ(F.Sources[0].Priority, 1);
    // A url without attributes has an empty location and gets 999999, the last rank version 4
    // permits, so it sorts behind sources that state a better one.
    EXPECT_EQ(F.Sources[4].Location, "");
    EXPECT_EQ(F.Sources[4].Priority, 999999);
    // Of md5, sha-1 and sha-256 the strongest is kept. The piece hashes are chosen apart from it
    // and may be weaker, here sha-1.
    EXPECT_EQ(F.HashAlgorithm, "sha-256");
    EXPECT_EQ(F.Hash, Hex(64, 3));
    EXPECT_EQ(F.PieceAlgorithm, "sha-1");
    EXPECT_EQ(F.PieceLength, 262144);
    EXPECT_THAT(F.Pieces, ElementsAre(Hex(40, 4), Hex(40, 5), Hex(40, 6), Hex(40, 7)));
}

// Version 3.0 says the same in other words, and the reader brings it to the same form: hashes and
// pieces sit in a verification element, addresses in resources, sha1 becomes sha-1, and a
// preference where more is better replaces the priority where less is better. 600 bytes in pieces
// of 256 take three, of 256, 256 and 88 bytes.
TEST(Metalink, AVersion3DocumentWithTwoFiles) {
    const std::string Document = V3(
        "<file name=\"openSUSE-Tumbleweed.iso\">\n"
        "  <size>600</size>\n"
        "  <verification>\n"
        "    <hash type=\"md5\">" +
        Hex(32, 1) +
        "</hash>\n"
        "    <hash type=\"sha1\">" +
        Hex(40, 2) +
        "</hash>\n"
        "    <hash type=\"sha256\">" +
        Hex(64, 3).substr(0, 60) +
        "ABCD</hash>\n"
        "    <pieces length=\"256\" type=\"sha1\">\n"
        "      <hash piece=\"2\">" +
        Hex(40, 9) +
        "</hash>\n"
        "      <hash piece=\"0\">" +
        Hex(40, 7) +
        "</hash>\n"
        "      <hash piece=\"1\">" +
        Hex(40, 8) +
        "</hash>\n"
        "    </pieces>\n"
        "  </verification>\n"
        "  <resources maxconnections=\"4\">\n"
        "    <url type=\"http\" location=\"us\" "
        "preference=\"50\">http://us.example.org/t.iso</url>\n"
        "    <url type=\"bittorrent\" preference=\"100\">http://example.org/t.iso.torrent</url>\n"
        "    <url type=\"ftp\" location=\"de\" "
        "preference=\"100\">ftp://de.example.org/t.iso</url>\n"
        "    <url type=\"https\">https://any.example.org/t.iso</url>\n"
        "    <url type=\"http\" location=\"gb\" "
        "preference=\"0\">http://gb.example.org/t.iso</url>\n"
        "  </resources>\n"
        "</file>\n"
        "<file name=\"README\">\n"
        "  <resources><url type=\"ftp\">ftp://ftp.example.org/README</url></resources>\n"
        "</file>\n");
    const std::vector<TqnMetalinkFile> Files = ReadMetalink(Document);
    ASSERT_EQ(Files.size(), 2u);
    const TqnMetalinkFile& F = Files[0];
    EXPECT_EQ(F.Name, "openSUSE-Tumbleweed.iso");
    EXPECT_EQ(F.Size, 600);
    // Preference 100 is the best; none given is the worst.
    EXPECT_THAT(UrlsOf(F),
                ElementsAre("ftp://de.example.org/t.iso", "http://us.example.org/t.iso",
                            "http://gb.example.org/t.iso", "https://any.example.org/t.iso"));
    // The two ends fix the scale: preference 100 becomes priority 1 and preference 0 becomes 101.
    // Even preference 0 therefore ranks before a source that gives none.
    EXPECT_EQ(F.Sources[0].Priority, 1);
    EXPECT_EQ(F.Sources[2].Priority, 101);
    EXPECT_EQ(F.HashAlgorithm, "sha-256");
    EXPECT_EQ(F.Hash, Hex(64, 3).substr(0, 60) + "abcd"); // lower case
    EXPECT_EQ(F.PieceAlgorithm, "sha-1");
    EXPECT_THAT(F.Pieces, ElementsAre(Hex(40, 7), Hex(40, 8), Hex(40, 9))); // by number
    const TqnMetalinkFile& G = Files[1];
    EXPECT_EQ(G.Name, "README");
    // An absent size is -1, which keeps it apart from a file of zero bytes. Absent hashes and
    // pieces are empty values and no error.
    EXPECT_EQ(G.Size, -1);
    EXPECT_EQ(G.HashAlgorithm, "");
    EXPECT_TRUE(G.Pieces.empty());
    EXPECT_THAT(UrlsOf(G), ElementsAre("ftp://ftp.example.org/README"));
}

// The order of the hashes is varied so that taking the first or the last would fail: in the first
// case sha-512 stands between md5 and sha-1. The choice is limited to kinds
// TqnTargetFile::KnowsDigest accepts, since a stronger hash that an item cannot compute would
// leave the download unchecked.
TEST(Metalink, TheStrongestHashAnItemCanCheckIsChosen) {
    struct Case {
        std::string Document, Algorithm, Hash;
    };
    const std::string Url = "<url>http://example.org/f</url>";
    const Case Cases[] = {
        {V4("<file name=\"f\"><hash type=\"md5\">" + Hex(32, 1) + "</hash><hash type=\"sha-512\">" +
            Hex(128, 2) + "</hash><hash type=\"sha-1\">" + Hex(40, 3) + "</hash>" + Url +
            "</file>"),
         "sha-512", Hex(128, 2)},
        // A kind the items do not know is passed over, whatever its length.
        {V4("<file name=\"f\"><hash type=\"sha-384\">" + Hex(96, 1) + "</hash><hash type=\"md5\">" +
            Hex(32, 2) + "</hash><hash type=\"sha3-256\">zz</hash>" + Url + "</file>"),
         "md5", Hex(32, 2)},
        {V4("<file name=\"f\">" + Url + "</file>"), "", ""},
        {V3("<file name=\"f\"><verification><hash type=\"md5\">" + Hex(32, 1) +
            "</hash><hash type=\"sha1\">" + Hex(40, 2) + "</hash></verification><resources>" + Url +
            "</resources></file>"),
         "sha-1", Hex(40, 2)},
        {V3("<file name=\"f\"><verification><hash type=\"sha512\">" + Hex(128, 5) +
            "</hash><hash type=\"sha256\">" + Hex(64, 2) + "</hash></verification><resources>" +
            Url + "</resources></file>"),
         "sha-512", Hex(128, 5)},
        // Pieces of an unknown kind are left; the known ones stay.
        {V4("<file name=\"f\"><size>10</size><pieces length=\"8\" type=\"tiger\"><hash>x</hash>"
            "</pieces><pieces length=\"5\" type=\"sha-256\"><hash>" +
            Hex(64, 1) + "</hash><hash>" + Hex(64, 2) + "</hash></pieces>" + Url + "</file>"),
         "", ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Document);
        const std::vector<TqnMetalinkFile> Files = ReadMetalink(C.Document);
        ASSERT_EQ(Files.size(), 1u);
        EXPECT_EQ(Files[0].HashAlgorithm, C.Algorithm);
        EXPECT_EQ(Files[0].Hash, C.Hash);
        // Whatever is chosen is what an item checks.
        EXPECT_TRUE(C.Algorithm.empty() || TqnTargetFile::KnowsDigest(C.Algorithm));
        // Of these documents only the last has pieces. Its 10 bytes in pieces of 5 take the two
        // hashes expected here, and the tiger list before them must not leave its length of 8 or
        // its one hash behind.
        if (!Files[0].PieceAlgorithm.empty()) {
            EXPECT_TRUE(TqnTargetFile::KnowsDigest(Files[0].PieceAlgorithm));
            EXPECT_EQ(Files[0].PieceAlgorithm, "sha-256");
            EXPECT_EQ(Files[0].PieceLength, 5);
            EXPECT_EQ(Files[0].Pieces.size(), 2u);
        }
    }
}

// What counts is the namespace an element is bound to, not the prefix it is written with. Taking
// the m:url inside x:extra would give the file a second source, and taking x:file for a file would
// give a second file.
TEST(Metalink, NamespacesPrefixesAndEncodingsAreXmlsOwn) {
    // A prefix of the document's choice; extensions of other namespaces are skipped with all
    // they hold, even elements that look like ours.
    const std::string Prefixed =
        "<m:metalink xmlns:m=\"urn:ietf:params:xml:ns:metalink\" xmlns:x=\"urn:example:ext\">"
        "<x:file name=\"ghost\"><m:url>http://example.org/ghost</m:url></x:file>"
        "<m:file name=\"real\"><x:extra><m:url>http://example.org/not-a-source</m:url></x:extra>"
        "<m:url>http://example.org/real</m:url></m:file></m:metalink>";
    std::vector<TqnMetalinkFile> Files = ReadMetalink(Prefixed);
    ASSERT_EQ(Files.size(), 1u);
    EXPECT_EQ(Files[0].Name, "real");
    EXPECT_THAT(UrlsOf(Files[0]), ElementsAre("http://example.org/real"));

    // A Latin-1 document comes out in UTF-8; character references and &amp; are read.
    const std::string Latin1 =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
        "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\"><file name=\"caf\xe9 &#x263a;.iso\">"
        "<url>http://example.org/a?x=1&amp;y=2</url></file></metalink>";
    Files = ReadMetalink(Latin1);
    ASSERT_EQ(Files.size(), 1u);
    // The Latin-1 byte e9 becomes the two bytes c3 a9, and the reference 263a becomes the three
    // bytes e2 98 ba. Both stand in an attribute, while the ampersand of the address is read from
    // element text.
    EXPECT_EQ(Files[0].Name, "caf\xc3\xa9 \xe2\x98\xba.iso");
    EXPECT_EQ(Files[0].Sources[0].Url, "http://example.org/a?x=1&y=2");
}

// A refusal is an EqnMetalinkError whose text tells the reason, and the cases compare part of that
// text. Without this, a document meant to fail on its pieces could fail for something else and
// hide a broken check. The documents about hashes, pieces and sizes therefore carry a name and a
// usable source.
TEST(Metalink, DocumentsThatCannotBeUsedAreRefusedWithWhy) {
    const std::string Url = "<url>http://example.org/f</url>";
    std::string TooManySources;
    // With less-or-equal the loop makes one source more than the limit, 1001 for the 1000 that the
    // message names. The numbered hosts keep the addresses different from one another.
    for (size_t I = 0; I <= MaxMetalinkSources; ++I)
        TooManySources += "<url>http://m" + std::to_string(I) + ".example.org/f</url>";
    std::string Huge = V4("<file name=\"f\">" + Url + "</file>");
    // Twelve characters from the end is just before the closing tag, so the spaces land inside the
    // root element and the document stays well-formed. The padding alone is as long as the limit,
    // and the rest takes it over.
    Huge.insert(Huge.size() - 12, std::string(MaxMetalinkSize, ' '));
    struct Case {
        const char* What;
        std::string Document;
        std::string Said;
    };
    // The numbers behind the cases: three pieces of 256 hold 768 bytes, so 1000 bytes take a
    // fourth, while 256 bytes take exactly one. 9999999999999999999 has nineteen digits and is
    // past the largest signed 64-bit number; eighteen digits still fit. In the external entity
    // case substr(39) takes off the XML declaration, which may stand only at the very start of a
    // document, so that the DOCTYPE can go in front.
    const Case Cases[] = {
        {"plain text", "hello", "not XML"},
        {"cut short", V4("<file name=\"f\">" + Url).substr(0, 80), "not XML"},
        {"empty", "", "not XML"},
        {"an undeclared entity", V4("<file name=\"&x;\">" + Url + "</file>"), "not XML"},
        {"HTML", "<html><body>Mirror list</body></html>", "Not a Metalink: the document is <html>"},
        {"no namespace", "<metalink><file name=\"f\">" + Url + "</file></metalink>",
         "Not a Metalink"},
        {"another namespace",
         "<metalink xmlns=\"http://example.org/\"><file name=\"f\">" + Url + "</file></metalink>",
         "Not a Metalink"},
        {"no file", V4("<generator>x</generator>"), "lists no file"},
        {"a file without a name", V4("<file>" + Url + "</file>"), "has no name"},
        {"a file with an empty name", V4("<file name=\"\">" + Url + "</file>"), "has no name"},
        {"only a torrent and rsync",
         V4("<file name=\"f\"><metaurl mediatype=\"torrent\">http://e.org/f.torrent</metaurl>"
            "<url>rsync://e.org/f</url></file>"),
         "File \"f\" of the Metalink has no http, https or ftp source"},
        {"a 3.0 torrent alone",
         V3("<file name=\"f\"><resources><url type=\"bittorrent\">http://e.org/f.torrent</url>"
            "</resources></file>"),
         "has no http, https or ftp source"},
        {"a short sha-256",
         V4("<file name=\"f\"><hash type=\"sha-256\">" + Hex(63, 1) + "</hash>" + Url + "</file>"),
         "The sha-256 hash of file \"f\" is not 64 hexadecimal digits"},
        {"a sha-1 that is not hex",
         V4("<file name=\"f\"><hash type=\"sha-1\">" + Hex(39, 1) + "g</hash>" + Url + "</file>"),
         "is not 40 hexadecimal digits"},
        {"two different md5",
         V4("<file name=\"f\"><hash type=\"md5\">" + Hex(32, 1) + "</hash><hash type=\"md5\">" +
            Hex(32, 2) + "</hash>" + Url + "</file>"),
         "two different md5 hashes"},
        {"a piece hash of the wrong length",
         V4("<file name=\"f\"><pieces length=\"4\" type=\"sha-1\"><hash>" + Hex(32, 1) +
            "</hash></pieces>" + Url + "</file>"),
         "piece hash of file \"f\" is not 40"},
        {"too few pieces for the size",
         V4("<file name=\"f\"><size>1000</size><pieces length=\"256\" type=\"sha-1\"><hash>" +
            Hex(40, 1) + "</hash><hash>" + Hex(40, 2) + "</hash><hash>" + Hex(40, 3) +
            "</hash></pieces>" + Url + "</file>"),
         "has 3 pieces of 256 bytes, but 1000 bytes take 4"},
        {"too many pieces for the size",
         V4("<file name=\"f\"><size>256</size><pieces length=\"256\" type=\"sha-1\"><hash>" +
            Hex(40, 1) + "</hash><hash>" + Hex(40, 2) + "</hash></pieces>" + Url + "</file>"),
         "has 2 pieces of 256 bytes, but 256 bytes take 1"},
        {"pieces without a length",
         V4("<file name=\"f\"><pieces type=\"sha-1\"><hash>" + Hex(40, 1) + "</hash></pieces>" +
            Url + "</file>"),
         "have no valid length"},
        {"pieces without hashes",
         V4("<file name=\"f\"><pieces length=\"9\" type=\"sha-1\"></pieces>" + Url + "</file>"),
         "have no hash"},
        {"3.0 pieces with a gap",
         V3("<file name=\"f\"><verification><pieces length=\"4\" type=\"sha1\"><hash piece=\"0\">" +
            Hex(40, 1) + "</hash><hash piece=\"2\">" + Hex(40, 2) +
            "</hash></pieces></verification><resources>" + Url + "</resources></file>"),
         "are not numbered from 0 to 1"},
        {"3.0 piece twice",
         V3("<file name=\"f\"><verification><pieces length=\"4\" type=\"sha1\"><hash piece=\"0\">" +
            Hex(40, 1) + "</hash><hash piece=\"0\">" + Hex(40, 2) +
            "</hash></pieces></verification><resources>" + Url + "</resources></file>"),
         "has piece 0 twice"},
        {"a size that is no number", V4("<file name=\"f\"><size>-5</size>" + Url + "</file>"),
         "The size of file \"f\" is not a number"},
        {"a size past 18 digits",
         V4("<file name=\"f\"><size>9999999999999999999</size>" + Url + "</file>"),
         "is not a number"},
        {"priority 0", V4("<file name=\"f\"><url priority=\"0\">http://e.org/f</url></file>"),
         "priority that is not a number from 1 to 999999"},
        {"preference 101",
         V3("<file name=\"f\"><resources><url preference=\"101\">http://e.org/f</url>"
            "</resources></file>"),
         "preference that is not a number from 0 to 100"},
        {"too many sources", V4("<file name=\"f\">" + TooManySources + "</file>"),
         "more than 1000 sources"},
        {"too large", Huge, "The Metalink is too large"},
        {"billion laughs",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
         " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
         " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n]>\n"
         "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\"><file name=\"&lol2;\">" +
             Url + "</file></metalink>",
         "declares a DOCTYPE"},
        {"an external entity",
         "<!DOCTYPE metalink [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
             V4("<file name=\"&x;\">" + Url + "</file>").substr(39),
         "declares a DOCTYPE"},
        {"a DOCTYPE without entities",
         "<!DOCTYPE metalink SYSTEM \"http://example.org/metalink.dtd\">"
         "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\"><file name=\"f\">" +
             Url + "</file></metalink>",
         "declares a DOCTYPE"},
    };
    // The DOCTYPE cases expect the same message whether entities are nested, external or absent:
    // the declaration itself is the reason, not what it holds. Nested entities grow fast, as lol2
    // is ten times lol1 and that is ten times lol, 300 characters in all. An entity used without a
    // DOCTYPE is a plain XML error instead.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // An exception of another type is not caught here and fails the test at once. A document
        // read without any reaches ADD_FAILURE, which records the failure and lets the remaining
        // cases run.
        try {
            ReadMetalink(C.Document);
            ADD_FAILURE() << "read without an error";
        } catch (const EqnMetalinkError& Error) {
            EXPECT_THAT(Error.what(), HasSubstr(C.Said));
        }
    }
}

TEST(Metalink, NamesStayInTheFolder) {
    // The name is kept as the document gives it; what may stand in a folder is asked apart.
    const std::vector<TqnMetalinkFile> Files =
        ReadMetalink(V4("<file name=\"../../etc/passwd\"><url>http://e.org/x</url></file>"));
    ASSERT_EQ(Files.size(), 1u);
    EXPECT_EQ(Files[0].Name, "../../etc/passwd");
    // The result is the part after the last slash or backslash, without its leading dots, so
    // neither a parent folder nor a hidden file can come out. An empty result means that no name
    // could be made: nothing was left, as with dir/ or x/.., or the part holds a control character
    // or the override. Such a name is given up whole, not stripped of the character. Callers have
    // to expect the empty result.
    const std::pair<const char*, const char*> Cases[] = {
        {"debian.iso", "debian.iso"},
        {"../x", "x"},
        {"/etc/passwd", "passwd"},
        {"a/b/c.iso", "c.iso"},
        {"..\\..\\boot.ini", "boot.ini"},
        {"..", ""},
        {"x/..", ""},
        {"dir/", ""},
        {".bashrc", "bashrc"},
        {"a/.ssh/..authorized_keys", "authorized_keys"},
        {"bad\x01name", ""},
        {"new\nline", ""},
        {"gpj\xe2\x80\xae.exe", ""}, // a right-to-left override hides the real extension
        {"caf\xc3\xa9.iso", "caf\xc3\xa9.iso"},
    };
    for (const auto& [Given, Expected] : Cases)
        EXPECT_EQ(MetalinkFileName(Given), Expected) << Given;
}

// The whole media type is compared, without regard to case, after parameters behind a semicolon
// and outer spaces are dropped. A type that merely begins right, like the one ending in -extra,
// does not match, and neither does application/xml, which any XML document may carry.
TEST(Metalink, ContentTypes) {
    EXPECT_TRUE(IsMetalinkContentType("application/metalink4+xml"));
    EXPECT_TRUE(IsMetalinkContentType("application/metalink+xml"));
    EXPECT_TRUE(IsMetalinkContentType("Application/Metalink4+XML; charset=utf-8"));
    EXPECT_TRUE(IsMetalinkContentType(" application/metalink+xml "));
    EXPECT_FALSE(IsMetalinkContentType("application/xml"));
    EXPECT_FALSE(IsMetalinkContentType("text/html"));
    EXPECT_FALSE(IsMetalinkContentType(""));
    EXPECT_FALSE(IsMetalinkContentType("application/metalink4+xml-extra"));
}

} // namespace
} // namespace qn
