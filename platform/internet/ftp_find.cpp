#include "platform/internet/ftp_find.h"

#include <cstring>

namespace qn::internet {

namespace {

// Longer than any listing line a server writes (names of AS/400 lines go to 10 000 characters);
// the rest of a longer one is skipped rather than held.
constexpr size_t LineLimit = 64 * 1024;
constexpr uint32_t ChunkSize = 16 * 1024;

bool IsMachineListingFeature(const std::string& Line) {
    // FEAT lists one feature a line, each after a space: " MLST type*;size*;modify*;".
    if (Line.size() < 5 || Line[0] != ' ') return false;
    std::string Name = Line.substr(1, 4);
    for (char& C : Name)
        if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    return (Name == "MLST" || Name == "MLSD") && (Line.size() == 5 || Line[5] == ' ');
}

} // namespace

FtpFind::FtpFind(std::shared_ptr<InternetObject> Parent, uintptr_t Context)
    : FtpFile(HandleKind::Find, std::move(Parent), Context) {}

bool FtpFind::OnHeaderLine(const std::string& Line) {
    if (FProbing && IsMachineListingFeature(Line)) FMachineOffered = true;
    return FtpFile::OnHeaderLine(Line);
}

bool FtpFind::First(const std::string& SearchFile, uint32_t Flags, WIN32_FIND_DATA& Found) {
    if (!PlainHost(OwningConnect().Host())) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return false;
    }
    const size_t Slash = SearchFile.find_last_of('/');
    const std::string Last = Slash == std::string::npos ? SearchFile : SearchFile.substr(Slash + 1);
    const std::string Parent = Slash == std::string::npos ? "" : SearchFile.substr(0, Slash + 1);
    const bool Folder = Last.empty() || Last == "." || Last == "..";
    const bool Pattern = !Folder && Last.find_first_of("*?") != std::string::npos;
    if (!Folder) {
        // A name the server has a file of gives that file, as it always has (even when the name
        // holds a "*"); only what is no file is listed.
        if (Open(SearchFile, Flags, 0)) {
            Found = Entry(SearchFile);
            return true;
        }
        if (GetLastError() != ERROR_INTERNET_EXTENDED_ERROR) return false;
    }
    if (Pattern) FPattern = Last;
    const std::string Listed = Pattern ? Parent : Folder ? SearchFile : SearchFile + "/";
    if (!StartListing(Listed.empty() || Listed.back() == '/' ? Listed : Listed + "/", Flags)) {
        // A file's name that named nothing stays a name found nowhere, not a request this
        // client cannot serve.
        if (!Folder && !Pattern && GetLastError() == ERROR_NOT_SUPPORTED)
            SetLastError(ERROR_INTERNET_EXTENDED_ERROR);
        return false;
    }
    return Next(Found);
}

bool FtpFind::OffersMachineListing(uint32_t Flags, bool& Offers) {
    Connect& Server = OwningConnect();
    if (int Known = Server.MachineListing.load(); Known >= 0) {
        Offers = Known == 1;
        return true;
    }
    // A look at the login folder that sends FEAT and nothing else; its connection stays for the
    // listing. "*" lets a server that knows no FEAT answer so without failing the look.
    if (!BeginFtp("/", Flags)) return false;
    curl_easy_setopt(FEasy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(FEasy, CURLOPT_QUOTE, KeepList(curl_slist_append(nullptr, "*FEAT")));
    FProbing = true;
    FMachineOffered = false;
    const bool Asked = RunUntil([] { return false; });
    FProbing = false;
    if (!Asked) return false;
    Offers = FMachineOffered;
    Server.MachineListing = Offers ? 1 : 0;
    return true;
}

bool FtpFind::StartListing(const std::string& Folder, uint32_t Flags) {
    bool Machine = false;
    if (!OffersMachineListing(Flags, Machine)) return false;
    FMachine = Machine;
    FParsers = RegisteredListingParsers();
    if (!FMachine && FParsers.empty()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    if (!BeginFtp(UrlPathOf(Folder), Flags)) return false;
    // libcurl sends the folder's path with the command in place of LIST.
    if (FMachine) curl_easy_setopt(FEasy, CURLOPT_CUSTOMREQUEST, "MLSD");
    FListing = true;
    FText.clear();
    FTextPos = 0;
    FTextEnded = FSkippingLine = false;
    return RunUntil([this] { return Started() || !FPending.empty(); });
}

bool FtpFind::NextLine(std::string& Line) {
    for (;;) {
        const size_t End = FText.find('\n', FTextPos);
        if (End != std::string::npos || (FTextEnded && FTextPos < FText.size())) {
            const size_t Stop = End == std::string::npos ? FText.size() : End;
            Line.assign(FText, FTextPos, Stop - FTextPos);
            FTextPos = End == std::string::npos ? FText.size() : End + 1;
            if (!Line.empty() && Line.back() == '\r') Line.pop_back();
            if (FSkippingLine) {
                FSkippingLine = false;
                continue;
            }
            return true;
        }
        if (FTextEnded) {
            SetLastError(ERROR_NO_MORE_FILES);
            return false;
        }
        FText.erase(0, FTextPos);
        FTextPos = 0;
        if (FText.size() > LineLimit) {
            FText.clear();
            FSkippingLine = true;
        }
        char Chunk[ChunkSize];
        uint32_t Done = 0;
        if (!Read(Chunk, sizeof Chunk, Done)) return false;
        if (Done == 0) FTextEnded = true;
        FText.append(Chunk, Done);
    }
}

bool FtpFind::ReadEntry(std::string_view Line, WIN32_FIND_DATA& Found, std::string& Name) const {
    if (FMachine) return ParseMachineListingLine(Line, Found, Name);
    for (const auto& Parser : FParsers)
        if (Parser->CanParse(Line)) return Parser->ParseLine(Line, Found, Name);
    return false; // a line none reads: "total 12", a server's note
}

bool FtpFind::Next(WIN32_FIND_DATA& Found) {
    if (!FListing) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    std::string Line;
    while (NextLine(Line)) {
        WIN32_FIND_DATA Read;
        std::string Name;
        if (!ReadEntry(Line, Read, Name)) continue;
        // A name that does not fit the entry whole, or holds a zero byte, would name another
        // file; such an entry is left out rather than cut.
        if (Name.empty() || Name == "." || Name == ".." || Name.size() >= sizeof Read.cFileName ||
            Name.find('\0') != std::string::npos)
            continue;
        if (!FPattern.empty() && !MatchesFilePattern(FPattern, Name)) continue;
        std::memset(Read.cFileName, 0, sizeof Read.cFileName);
        std::memcpy(Read.cFileName, Name.data(), Name.size());
        if (Read.dwFileAttributes == 0) Read.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
        Found = Read;
        return true;
    }
    return false;
}

} // namespace qn::internet
