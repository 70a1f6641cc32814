/*
 * Turns listing lines into Win32 find-data entries for the internet client. ParseLine has the
 * parser list fill a record, converts it with FileInfoToFindData and returns the name separately.
 */
#include "ftp/find_data_parser.h"

#include "platform/date_time.h"

#include <memory>

namespace qn {

TqnFtpFindDataParser::TqnFtpFindDataParser(const TqnFtpFileInfoParserList& Parsers)
    : FParsers(Parsers) {}

bool TqnFtpFindDataParser::CanParse(std::string_view Line) const {
    return FParsers.FindParser(Line) != nullptr;
}

bool TqnFtpFindDataParser::ParseLine(std::string_view Line, WIN32_FIND_DATA& Entry,
                                     std::string& FileName) const {
    TqnFtpFileInfo Info;
    // An accepted line can still lack a name, as when the name column of an MS-DOS line is a lone
    // tab, which trimming removes. Entry and FileName are then left untouched.
    if (!FParsers.ParseLine(Info, Line) || Info.FileName().empty()) return false;
    Entry = FileInfoToFindData(Info);
    FileName = Info.FileName();
    return true;
}

WIN32_FIND_DATA FileInfoToFindData(const TqnFtpFileInfo& Info) {
    WIN32_FIND_DATA Entry;
    if (Info.IsDirectory()) Entry.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (Info.IsLink()) Entry.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (Info.ReadOnly()) Entry.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    // Win32 defines this attribute as valid only on its own.
    if (Entry.dwFileAttributes == 0) Entry.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    // A negative size becomes 0 before the cast, which would make it huge. The halves of
    // 0x140000000 are 1 and 0x40000000.
    const auto Size = static_cast<uint64_t>(Info.Size() < 0 ? 0 : Info.Size());
    Entry.nFileSizeHigh = static_cast<uint32_t>(Size >> 32);
    Entry.nFileSizeLow = static_cast<uint32_t>(Size);
    // The listing's date is a local one; callers turn file times back into local dates, which
    // then read as the listing did.
    TqnFileTime Local = 0, Utc = 0;
    if (Info.ModifiedDate() > 0 &&
        SystemTimeToFileTime(DateTimeToSystemTime(Info.ModifiedDate()), Local) &&
        LocalFileTimeToFileTime(Local, Utc))
        Entry.ftLastWriteTime = Utc;
    return Entry;
}

void InstallFtpListingParsers() {
    static const bool Installed = [] {
        RegisterFtpListingParser(std::make_shared<TqnFtpFindDataParser>(FtpFileInfoParsers()));
        return true;
    }();
    (void)Installed;
}

} // namespace qn
