// Any line goes through CanParse, ParseLine and FormatLine of every listing parser without a
// fault, on dates that test the calendar (29 February, the turn of a year, a 31st whose month
// six months back is shorter). Beyond not crashing: sizes are never negative, a date is 0 or a
// real one, a name keeps no line break, and what the MS-DOS and Unix parsers write they read
// back as the same entry.
#include "ftp/as400_file_info_parser.h"
#include "ftp/file_info_parsers.h"
#include "ftp/listing_names.h"
#include "ftp/msdos_file_info_parser.h"
#include "ftp/unix_file_info_parser.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

qn::TDateTime ClockFor(uint8_t Choice) {
    switch (Choice % 4) {
    case 0:
        return qn::EncodeDate(2024, 2, 29) + 0.5;
    case 1:
        return qn::EncodeDate(2026, 1, 1) + 0.25;
    case 2:
        return qn::EncodeDate(2026, 8, 31) + 0.75;
    default:
        return qn::EncodeDate(2025, 12, 31) + 0.9;
    }
}

void CheckRecord(const qn::TqnFtpFileInfo& Info, std::string_view Line) {
    if (Info.Size() < 0) std::abort();
    qn::TDateTime Date = Info.ModifiedDate();
    if (!std::isfinite(Date)) std::abort();
    if (Date != 0) {
        qn::TqnSystemTime T = qn::DateTimeToSystemTime(Date);
        if (!qn::IsValidDate(T.Year, T.Month, T.Day)) std::abort();
    }
    const std::string& Name = Info.FileName();
    if (!Name.empty() && (Name.back() == '\r' || Name.back() == '\n')) std::abort();
    if (Name.size() > Line.size() || Name.find('\n') != std::string::npos) std::abort();
    std::string Url = qn::ListingEntryUrl("ftp://h/d/", Name);
    if (!Url.empty() && Url.find_first_of("/?#", 10) != std::string::npos) std::abort();
}

void SameMinute(qn::TDateTime A, qn::TDateTime B, bool YearToo) {
    qn::TqnSystemTime X = qn::DateTimeToSystemTime(A), Y = qn::DateTimeToSystemTime(B);
    bool Same = X.Month == Y.Month && X.Day == Y.Day && X.Hour == Y.Hour && X.Minute == Y.Minute &&
                (!YearToo || X.Year == Y.Year);
    if (!Same) std::abort();
}

// What FormatLine wrote for a parsed entry reads back as that entry.
void CheckRoundTrip(const qn::TqnFtpFileInfoParser& Parser, const qn::TqnFtpFileInfo& Info,
                    bool Unix) {
    std::string Line = Parser.FormatLine(Info);
    if (!Parser.CanParse(Line)) std::abort();
    qn::TqnFtpFileInfo Again;
    Parser.ParseLine(Again, Line);
    if (Again.FileName() != Info.FileName() || Again.IsDirectory() != Info.IsDirectory())
        std::abort();
    bool Sized = !Info.IsDirectory() && !(Unix && Info.IsLink());
    if (Sized && Again.Size() != Info.Size()) std::abort();
    if (!Unix) {
        SameMinute(Again.ModifiedDate(), Info.ModifiedDate(), false);
        return;
    }
    if (Again.IsLink() != Info.IsLink()) std::abort();
    // Entries older than six months are written with their year and no time.
    qn::TqnSystemTime T = qn::DateTimeToSystemTime(Again.ModifiedDate());
    bool DayOnly = T.Hour == 0 && T.Minute == 0;
    qn::TqnSystemTime Was = qn::DateTimeToSystemTime(Info.ModifiedDate());
    if (T.Year != Was.Year || T.Month != Was.Month || T.Day != Was.Day) std::abort();
    if (!DayOnly) SameMinute(Again.ModifiedDate(), Info.ModifiedDate(), true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string_view Input(reinterpret_cast<const char*>(Data), Size);
    const qn::TDateTime Now = ClockFor(Size ? Data[0] : 0);
    auto Clock = [Now] { return Now; };

    qn::TqnMsDosFileInfoParser MsDos;
    qn::TqnUnixFileInfoParser Unix;
    qn::TqnAs400FileInfoParser As400;
    qn::TqnFtpFileInfoParser* Parsers[] = {&MsDos, &Unix, &As400};
    for (auto* Parser : Parsers) Parser->SetClock(Clock);

    // Every line of the input, the way a listing arrives.
    size_t Start = 0;
    while (Start <= Input.size()) {
        size_t End = Input.find('\n', Start);
        if (End == std::string_view::npos) End = Input.size();
        std::string_view Line = Input.substr(Start, End - Start);
        for (auto* Parser : Parsers) {
            bool Accepted = Parser->CanParse(Line);
            qn::TqnFtpFileInfo Info;
            Parser->ParseLine(Info, Line);
            CheckRecord(Info, Line);
            Parser->FormatLine(Info);
            if (Accepted && Parser != &As400 && !Info.FileName().empty())
                CheckRoundTrip(*Parser, Info, Parser == &Unix);
        }
        Start = End + 1;
    }

    // A record of any values is written without a fault.
    if (Size >= 17) {
        qn::TqnFtpFileInfo Info;
        int64_t FileSize;
        double Date;
        std::memcpy(&FileSize, Data + 1, sizeof FileSize);
        std::memcpy(&Date, Data + 9, sizeof Date);
        Info.SetSize(FileSize);
        Info.SetModifiedDate(Date);
        Info.SetIsDirectory(Data[0] & 1);
        Info.SetIsLink(Data[0] & 2);
        Info.SetReadOnly(Data[0] & 4);
        Info.SetOwnerRights(Data[0] >> 5);
        Info.SetFileName(std::string(Input.substr(17)));
        for (auto* Parser : Parsers) Parser->FormatLine(Info);
    }
    return 0;
}
