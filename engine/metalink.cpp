/*
 * Turns the text of a Metalink document, version 4 or 3.0, into a list of files with their
 * sources, strongest hash and piece hashes. Expat parses the whole text in one call and calls back
 * for each element: the start of an element finds its place from the path of its ancestors and
 * reads its attributes, text is gathered, and the end checks the value and stores it in the draft
 * of the current file. When a file's element ends, its draft is checked as a whole and joins the
 * result. The first failure is recorded, stops the parser and is thrown once expat has returned,
 * so a document is either read completely or refused.
 */
#include "engine/metalink.h"

#include "engine/download_item.h"
#include "platform/strings.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>

namespace qn {

namespace {

// The root's namespace must equal one of these two strings exactly; which one it is decides the
// version, and with it the paths and attributes that are read.
constexpr const char* Metalink4Namespace = "urn:ietf:params:xml:ns:metalink";
constexpr const char* Metalink3Namespace = "http://www.metalinker.org/";
// What separates an element's namespace from its local name in expat's names.
constexpr char NamespaceSeparator = '\x01';
// The text of one element that is kept: a URL, a name or a hash is far shorter.
constexpr size_t MaxElementText = 64 * 1024;
// Sets of piece hashes of one file (one for each kind of hash at most, in a sane document).
constexpr size_t MaxPieceSets = 16;

// The hash names the items take, strongest first, with their lengths in hex digits.
struct THashKind {
    // In the hyphenated form that HashRank brings names to; it is also what File.HashAlgorithm and
    // File.PieceAlgorithm receive.
    const char* Name;
    size_t HexLength;
};
// The index in this table is the rank, so the order matters: FinishFile takes the lowest rank as
// the strongest. An entry put in the wrong place changes which hash a file is checked with.
constexpr THashKind HashKinds[] = {{"sha-512", 128}, {"sha-256", 64}, {"sha-1", 40}, {"md5", 32}};

// Metalink 4 names hashes as the IANA registry does ("sha-256"); 3.0 without the hyphen
// ("sha256"). Unknown kinds give -1; a lower rank is stronger.
int HashRank(const std::string& Type) {
    std::string Name = LowerCaseAscii(TrimBlanks(Type));
    // "sha256" becomes "sha-256", which is found at index 1. "md5" has no hyphen in either version
    // and needs no change.
    if (Name == "sha1" || Name == "sha256" || Name == "sha512") Name.insert(3, "-");
    for (size_t I = 0; I < std::size(HashKinds); ++I)
        if (Name == HashKinds[I].Name) return static_cast<int>(I);
    return -1;
}

// True for an empty text too, so the callers compare the length first.
bool IsHex(const std::string& Text) {
    return std::all_of(Text.begin(), Text.end(), [](unsigned char C) { return std::isxdigit(C); });
}

// A whole number of at most 18 digits (so that sums of sizes stay far from overflow); -1
// otherwise.
int64_t ReadNumber(const std::string& Given) {
    const std::string Text = TrimBlanks(Given);
    // The length is tested before the conversion: 18 digits are at most 999999999999999999, which
    // fits int64_t, so stoll cannot throw. A sign, a decimal point or a blank inside the number
    // fails the digit test.
    if (Text.empty() || Text.size() > 18 ||
        !std::all_of(Text.begin(), Text.end(), [](unsigned char C) { return std::isdigit(C); }))
        return -1;
    return std::stoll(Text);
}

bool HasSourceScheme(const std::string& Url) {
    const std::string Lower = LowerCaseAscii(Url.substr(0, 8));
    return Lower.rfind("http://", 0) == 0 || Lower.rfind("https://", 0) == 0 ||
           Lower.rfind("ftp://", 0) == 0;
}

// A set of piece hashes as the document gives it.
struct TPieceSet {
    // -1 for a kind of hash not in HashKinds. Such a set is kept but stays empty, and FinishFile
    // passes it over.
    int Rank = -1;
    int64_t Length = 0;
    // Sorted by number, which lets FinishFile find a gap from the last key alone and copy the
    // hashes out in piece order.
    std::map<int64_t, std::string> Hashes; // by piece number
};

// A file while its element is read.
struct TFileDraft {
    TqnMetalinkFile File;
    bool HasName = false;
    int HashRank = -1; // of File.Hash
    // One hash for each kind, sorted by rank, so that the first entry is the strongest.
    std::map<int, std::string> HashesByRank;
    std::vector<TPieceSet> PieceSets;
};

// Serves for one document: Read gives expat its final buffer and moves the files out. Expat holds
// a pointer to the object, so it must not be copied or moved while the parser lives.
class TReader {
public:
    // With a separator given, expat reports an element as its namespace, the separator and its
    // local name in one string; OnStart splits it again.
    TReader() : FParser(XML_ParserCreateNS(nullptr, NamespaceSeparator)) {
        if (!FParser) throw EqnMetalinkError("Out of memory for the Metalink parser");
        XML_SetUserData(FParser, this);
        XML_SetElementHandler(FParser, &TReader::StartElement, &TReader::EndElement);
        XML_SetCharacterDataHandler(FParser, &TReader::CharacterData);
        // No DTD, no entities: a document that declares them is not a Metalink anyone needs,
        // and refusing them leaves nothing to expand ("billion laughs") or to fetch.
        XML_SetStartDoctypeDeclHandler(FParser, &TReader::Doctype);
        XML_SetEntityDeclHandler(FParser, &TReader::EntityDeclaration);
        XML_SetParamEntityParsing(FParser, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~TReader() { XML_ParserFree(FParser); }
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;

    std::vector<TqnMetalinkFile> Read(const std::string& Document) {
        // Comes before the parse because expat takes the length as an int: the cast below relies
        // on MaxMetalinkSize fitting one.
        if (Document.size() > MaxMetalinkSize)
            throw EqnMetalinkError("The Metalink is too large (" + std::to_string(Document.size()) +
                                   " bytes; at most " + std::to_string(MaxMetalinkSize) + ")");
        // XML_TRUE says that nothing follows, so a document that breaks off in the middle is an
        // error rather than a wait for more.
        const XML_Status Status =
            XML_Parse(FParser, Document.data(), static_cast<int>(Document.size()), XML_TRUE);
        // Looked at before the status: a stopped parser also reports an error, but only that
        // parsing was aborted, which would hide the reason Fail recorded.
        if (!FError.empty()) throw EqnMetalinkError(FError);
        if (Status != XML_STATUS_OK)
            throw EqnMetalinkError(std::string("Not a Metalink: not XML (") +
                                   XML_ErrorString(XML_GetErrorCode(FParser)) + " at line " +
                                   std::to_string(XML_GetCurrentLineNumber(FParser)) + ")");
        if (FVersion == 0) throw EqnMetalinkError("Not a Metalink: the document is empty");
        // Reached by well-formed documents with a proper root whose file elements are missing,
        // misplaced or in another namespace.
        if (FFiles.empty()) throw EqnMetalinkError("The Metalink lists no file");
        return std::move(FFiles);
    }

private:
    // Elements are known by their path below the root, in the document's Metalink namespace;
    // anything else (extensions, other namespaces) is skipped with what it holds.
    enum TPlace : uint8_t {
        // The element's text is dropped and its end stores nothing.
        plOther,
        plRoot,
        plFile,
        plSize,
        plHash,
        plPieces,
        plPieceHash,
        plUrl,
    };

    // Keeps the first reason only, as later ones may be mere consequences. It records instead of
    // throwing because an exception would have to unwind through expat's C frames. The parser
    // stops only after the handler has returned, so callers return at once; XML_FALSE means it
    // cannot be resumed.
    void Fail(const std::string& Text) {
        if (FError.empty()) FError = Text;
        XML_StopParser(FParser, XML_FALSE);
    }

    // Names the file being read for an error text. Without a named draft it counts: after two
    // finished files the next is "number 3".
    std::string FileLabel() const {
        return FDraft && FDraft->HasName ? "\"" + FDraft->File.Name + "\""
                                         : "number " + std::to_string(FFiles.size() + 1);
    }

    static std::string Attribute(const XML_Char** Attributes, const char* Name) {
        // Attributes without a prefix are in no namespace: their names come bare.
        for (size_t I = 0; Attributes[I]; I += 2)
            if (std::string_view(Attributes[I]) == Name) return Attributes[I + 1];
        // A missing attribute and an empty one look the same here; where the difference matters,
        // HasAttribute is asked.
        return "";
    }
    static bool HasAttribute(const XML_Char** Attributes, const char* Name) {
        for (size_t I = 0; Attributes[I]; I += 2)
            if (std::string_view(Attributes[I]) == Name) return true;
        return false;
    }

    // Where an element of that local name stands, given the local names of its ancestors below
    // the root.
    TPlace PlaceOf(const std::string& Name) const {
        using Path = std::vector<std::string>;
        const Path& P = FPath;
        if (FVersion == 4) {
            if (P.empty()) return Name == "file" ? plFile : plOther;
            if (P == Path{"file"}) {
                if (Name == "size") return plSize;
                if (Name == "hash") return plHash;
                if (Name == "pieces") return plPieces;
                if (Name == "url") return plUrl;
            }
            // A "hash" is a piece's or the whole file's depending on its parent alone.
            if (P == Path{"file", "pieces"} && Name == "hash") return plPieceHash;
            return plOther;
        }
        // 3.0: <files><file><size/><verification><hash/><pieces><hash piece/></pieces>
        // </verification><resources><url/></resources></file></files>
        if (P == Path{"files"} && Name == "file") return plFile;
        if (P == Path{"files", "file"} && Name == "size") return plSize;
        if (P == Path{"files", "file", "verification"}) {
            if (Name == "hash") return plHash;
            if (Name == "pieces") return plPieces;
        }
        if (P == Path{"files", "file", "verification", "pieces"} && Name == "hash")
            return plPieceHash;
        if (P == Path{"files", "file", "resources"} && Name == "url") return plUrl;
        return plOther;
    }

    // After a failure expat may still report what it had in hand (the end of an empty element).
    void OnStart(const XML_Char* FullName, const XML_Char** Attributes) {
        if (!FError.empty()) return;
        const std::string Full = FullName;
        const size_t Separator = Full.find(NamespaceSeparator);
        const std::string Namespace =
            Separator == std::string::npos ? std::string() : Full.substr(0, Separator);
        const std::string Name = Separator == std::string::npos ? Full : Full.substr(Separator + 1);
        // The first element is the root. It goes into FPlaces but not into FPath, so FPlaces stays
        // one longer than FPath until the root ends.
        if (FVersion == 0) {
            if (Name == "metalink" && Namespace == Metalink4Namespace)
                FVersion = 4;
            else if (Name == "metalink" && Namespace == Metalink3Namespace)
                FVersion = 3;
            else
                return Fail("Not a Metalink: the document is <" + Name + ">" +
                            (Namespace.empty() ? "" : " of " + Namespace));
            FPlaces.push_back(plRoot);
            return;
        }
        // An element of another namespace has no place, and neither has anything inside it: its
        // empty name matches no path.
        const bool Own = Namespace == (FVersion == 4 ? Metalink4Namespace : Metalink3Namespace);
        const TPlace Place = Own ? PlaceOf(Name) : plOther;
        FPath.push_back(Own ? Name : std::string());
        FPlaces.push_back(Place);
        // A child element also drops what its parent had gathered so far: of text before and after
        // a child, only the part after it is kept.
        FText.clear();
        switch (Place) {
        case plFile:
            // Counts finished files, so the limit is applied before a draft for one more is made.
            if (FFiles.size() >= MaxMetalinkFiles)
                return Fail("The Metalink lists more than " + std::to_string(MaxMetalinkFiles) +
                            " files");
            FDraft = std::make_unique<TFileDraft>();
            FDraft->HasName = HasAttribute(Attributes, "name");
            FDraft->File.Name = Attribute(Attributes, "name");
            if (FDraft->File.Name.empty()) return Fail("A file of the Metalink has no name");
            break;
        case plHash:
            // Expat hands out attributes at the start only, while the digits are complete at the
            // end; the type is kept until OnEnd checks both.
            FHashType = Attribute(Attributes, "type");
            break;
        case plPieces: {
            if (FDraft->PieceSets.size() >= MaxPieceSets)
                return Fail("File " + FileLabel() + " has more than " +
                            std::to_string(MaxPieceSets) + " sets of pieces");
            TPieceSet Set;
            // A set of unknown kind is still added. Without it, its hashes would land in the set
            // before it, as OnEnd puts them into the last one.
            Set.Rank = HashRank(Attribute(Attributes, "type"));
            Set.Length = ReadNumber(Attribute(Attributes, "length"));
            // Catches a missing or malformed length (-1) and also 0, by which FinishFile would
            // divide.
            if (Set.Length <= 0)
                return Fail("The pieces of file " + FileLabel() + " have no valid length");
            FDraft->PieceSets.push_back(std::move(Set));
            break;
        }
        case plPieceHash:
            // -1 means that the piece takes its number from its position; version 4 pieces always
            // do.
            FPieceNumber = -1;
            if (FVersion == 3 && HasAttribute(Attributes, "piece")) {
                FPieceNumber = ReadNumber(Attribute(Attributes, "piece"));
                if (FPieceNumber < 0)
                    return Fail("A piece of file " + FileLabel() + " has no valid number");
            }
            break;
        case plUrl: {
            // Clears what the previous url left, whether it was moved into the draft or passed
            // over.
            FSource = {};
            // 3.0 says what a url is: a "bittorrent" one is a torrent file over http, say.
            FSourceKind = LowerCaseAscii(TrimBlanks(Attribute(Attributes, "type")));
            FSource.Location = LowerCaseAscii(TrimBlanks(Attribute(Attributes, "location")));
            const char* PriorityName = FVersion == 4 ? "priority" : "preference";
            // Without the attribute the source keeps the default priority of TqnMetalinkSource. A
            // value that is no number reads as -1 and fails either range below.
            if (HasAttribute(Attributes, PriorityName)) {
                const int64_t Value = ReadNumber(Attribute(Attributes, PriorityName));
                if (FVersion == 4 && (Value < 1 || Value > 999999))
                    return Fail("A url of file " + FileLabel() +
                                " has a priority that is not a number from 1 to 999999");
                if (FVersion == 3 && (Value < 0 || Value > 100))
                    return Fail("A url of file " + FileLabel() +
                                " has a preference that is not a number from 0 to 100");
                // Version 4 puts 1 first, 3.0 puts 100 first. Turning the preference round makes
                // the smaller value come first in both: 100 becomes 1, and 0 becomes 101.
                FSource.Priority = static_cast<int>(FVersion == 4 ? Value : 101 - Value);
            }
            break;
        }
        case plOther:
        case plRoot:
        case plSize:
            break;
        }
    }

    void OnEnd() {
        if (!FError.empty() || FPlaces.empty()) return;
        const TPlace Place = FPlaces.back();
        FPlaces.pop_back();
        // Empty only when the root ends, since its name was never pushed.
        if (!FPath.empty()) FPath.pop_back();
        // Blanks and line breaks around a value are layout, not part of it.
        const std::string Text = TrimBlanks(FText);
        FText.clear();
        switch (Place) {
        case plSize:
            FDraft->File.Size = ReadNumber(Text);
            if (FDraft->File.Size < 0)
                return Fail("The size of file " + FileLabel() + " is not a number: \"" +
                            Text.substr(0, 40) + "\"");
            break;
        case plHash: {
            const int Rank = HashRank(FHashType);
            if (Rank < 0) break; // a kind the items cannot check
            // Lower case, so that the same hash written in another case is no contradiction below.
            const std::string Hex = LowerCaseAscii(Text);
            if (Hex.size() != HashKinds[Rank].HexLength || !IsHex(Hex))
                return Fail("The " + std::string(HashKinds[Rank].Name) + " hash of file " +
                            FileLabel() + " is not " + std::to_string(HashKinds[Rank].HexLength) +
                            " hexadecimal digits");
            // emplace leaves an earlier hash of the same kind in place: a repeated equal one is
            // accepted, a different one refuses the document.
            auto [At, New] = FDraft->HashesByRank.emplace(Rank, Hex);
            if (!New && At->second != Hex)
                return Fail("File " + FileLabel() + " has two different " + HashKinds[Rank].Name +
                            " hashes");
            break;
        }
        case plPieceHash: {
            // The set whose element is open: plPieces has added it before any of its hashes can
            // start.
            TPieceSet& Set = FDraft->PieceSets.back();
            if (Set.Rank < 0) break;
            const std::string Hex = LowerCaseAscii(Text);
            if (Hex.size() != HashKinds[Set.Rank].HexLength || !IsHex(Hex))
                return Fail("A " + std::string(HashKinds[Set.Rank].Name) + " piece hash of file " +
                            FileLabel() + " is not " +
                            std::to_string(HashKinds[Set.Rank].HexLength) + " hexadecimal digits");
            if (Set.Hashes.size() >= MaxMetalinkPieces)
                return Fail("File " + FileLabel() + " has more than " +
                            std::to_string(MaxMetalinkPieces) + " pieces");
            // Unnumbered hashes get 0, 1, 2, ... from the count so far. If a document mixes both
            // ways and a number comes out twice, the test below refuses it.
            const int64_t Number =
                FPieceNumber >= 0 ? FPieceNumber : static_cast<int64_t>(Set.Hashes.size());
            if (!Set.Hashes.emplace(Number, Hex).second)
                return Fail("File " + FileLabel() + " has piece " + std::to_string(Number) +
                            " twice");
            break;
        }
        case plUrl:
            FSource.Url = Text;
            // BitTorrent, magnet and other kinds of sources are left to other programs.
            if (!HasSourceScheme(FSource.Url)) break;
            if (!FSourceKind.empty() && FSourceKind != "http" && FSourceKind != "https" &&
                FSourceKind != "ftp")
                break;
            // Only usable sources count towards the limit.
            if (FDraft->File.Sources.size() >= MaxMetalinkSources)
                return Fail("File " + FileLabel() + " has more than " +
                            std::to_string(MaxMetalinkSources) + " sources");
            FDraft->File.Sources.push_back(std::move(FSource));
            break;
        case plFile:
            FinishFile();
            break;
        case plOther:
        case plRoot:
        case plPieces:
            break;
        }
    }

    // Checks what can be judged only once the whole file is read, as size, hashes and pieces may
    // come in any order. A file that fails is not added.
    void FinishFile() {
        TqnMetalinkFile& File = FDraft->File;
        if (File.Sources.empty())
            return Fail("File " + FileLabel() +
                        " of the Metalink has no http, https or ftp source");
        // Stable, so that sources of equal priority keep the document's order.
        std::stable_sort(File.Sources.begin(), File.Sources.end(),
                         [](const TqnMetalinkSource& A, const TqnMetalinkSource& B) {
                             return A.Priority < B.Priority;
                         });
        if (!FDraft->HashesByRank.empty()) {
            const auto& [Rank, Hex] = *FDraft->HashesByRank.begin();
            File.HashAlgorithm = HashKinds[Rank].Name;
            File.Hash = Hex;
        }
        // The strongest set of pieces the items can check; the others are left.
        const TPieceSet* Best = nullptr;
        // The strict comparison keeps the first of several sets of the same kind.
        for (const TPieceSet& Set : FDraft->PieceSets)
            if (Set.Rank >= 0 && (!Best || Set.Rank < Best->Rank)) Best = &Set;
        if (Best) {
            const int64_t Count = static_cast<int64_t>(Best->Hashes.size());
            // Must come before rbegin(), which needs at least one entry.
            if (Count == 0) return Fail("The pieces of file " + FileLabel() + " have no hash");
            // Numbered pieces (3.0) must be 0, 1, 2, ... with none left out.
            if (Best->Hashes.rbegin()->first != Count - 1)
                return Fail("The pieces of file " + FileLabel() + " are not numbered from 0 to " +
                            std::to_string(Count - 1));
            if (File.Size >= 0) {
                // Rounds up: 1000 bytes in pieces of 256 give 1255 / 256 = 4, the last piece being
                // shorter. Both values have at most 18 digits, so the sum cannot overflow. A size
                // of 0 needs 0 pieces, so any piece hash then refuses the file.
                const int64_t Needed = (File.Size + Best->Length - 1) / Best->Length;
                if (Count != Needed)
                    return Fail("File " + FileLabel() + " has " + std::to_string(Count) +
                                " pieces of " + std::to_string(Best->Length) + " bytes, but " +
                                std::to_string(File.Size) + " bytes take " +
                                std::to_string(Needed));
            }
            File.PieceAlgorithm = HashKinds[Best->Rank].Name;
            File.PieceLength = Best->Length;
            File.Pieces.reserve(Best->Hashes.size());
            // The index in File.Pieces is now the piece number.
            for (const auto& Piece : Best->Hashes) File.Pieces.push_back(Piece.second);
        }
        FFiles.push_back(std::move(File));
        // Ends the life of File, a reference into the draft, so it comes last.
        FDraft.reset();
    }

    void OnText(const XML_Char* Text, int Length) {
        if (!FError.empty() || FPlaces.empty()) return;
        const TPlace Place = FPlaces.back();
        // The line breaks and indentation between elements arrive here too and are dropped.
        if (Place != plSize && Place != plHash && Place != plPieceHash && Place != plUrl) return;
        // Expat may deliver one text in several calls, so the limit is put on the sum, before
        // anything is appended.
        if (FText.size() + static_cast<size_t>(Length) > MaxElementText)
            return Fail("An element of file " + FileLabel() + " holds more than " +
                        std::to_string(MaxElementText) + " characters");
        FText.append(Text, static_cast<size_t>(Length));
    }

    // Expat takes plain C functions; Self is the pointer given to XML_SetUserData, which leads
    // back to the reader.
    static void XMLCALL StartElement(void* Self, const XML_Char* Name, const XML_Char** Atts) {
        static_cast<TReader*>(Self)->OnStart(Name, Atts);
    }
    static void XMLCALL EndElement(void* Self, const XML_Char*) {
        static_cast<TReader*>(Self)->OnEnd();
    }
    static void XMLCALL CharacterData(void* Self, const XML_Char* Text, int Length) {
        static_cast<TReader*>(Self)->OnText(Text, Length);
    }
    static void XMLCALL Doctype(void* Self, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
        static_cast<TReader*>(Self)->Fail("The Metalink declares a DOCTYPE, which is refused");
    }
    static void XMLCALL EntityDeclaration(void* Self, const XML_Char*, int, const XML_Char*, int,
                                          const XML_Char*, const XML_Char*, const XML_Char*,
                                          const XML_Char*) {
        static_cast<TReader*>(Self)->Fail("The Metalink declares entities, which are refused");
    }

    XML_Parser FParser;
    int FVersion = 0;               // 4 or 3 once the root is read
    // OnStart and OnEnd push and pop it together with FPath, so each end finds the place that its
    // start decided.
    std::vector<TPlace> FPlaces;    // of the open elements, the root's first
    std::vector<std::string> FPath; // the open elements' local names below the root; "" skipped
    std::string FText;
    std::string FHashType;
    int64_t FPieceNumber = -1;
    TqnMetalinkSource FSource;
    std::string FSourceKind; // 3.0's type of the url being read
    // Set from the start of a file's element to its end, and empty between files.
    std::unique_ptr<TFileDraft> FDraft;
    std::vector<TqnMetalinkFile> FFiles;
    // The first failure; once it is set, the element and text handlers do nothing more.
    std::string FError;
};

} // namespace

// Makes a new reader for each document and throws EqnMetalinkError for one it refuses.
std::vector<TqnMetalinkFile> ReadMetalink(const std::string& Document) {
    TReader Reader;
    return Reader.Read(Document);
}

bool IsMetalinkContentType(const std::string& ContentType) {
    // Parameters are cut off: "application/metalink4+xml; charset=utf-8" counts as the bare type.
    // Without a semicolon, find gives npos and the whole text is taken.
    const std::string Type =
        LowerCaseAscii(TrimBlanks(ContentType.substr(0, ContentType.find(';'))));
    return Type == "application/metalink4+xml" || Type == "application/metalink+xml";
}

// ReadMetalink leaves File.Name exactly as the document has it; the name is reduced here, not
// there.
std::string MetalinkFileName(const std::string& Name) {
    return PlainFileName(Name);
}

} // namespace qn
