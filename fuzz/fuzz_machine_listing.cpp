// Lines of an MLSD answer, and names against search patterns, the way the internet client reads
// a folder. Beyond not crashing: an entry read has a name without a line break, a size that fits
// a signed 64-bit number, and a time that is 0 or a real date; "." and ".." of cdir and pdir
// facts are never entries; and the pattern matcher agrees with a plain dynamic-programming one.
#include "platform/internet/ftp_find.h"
#include "platform/internet/ftp_listing.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void CheckLine(std::string_view Line) {
    qn::WIN32_FIND_DATA Entry;
    std::string Name;
    if (!qn::ParseMachineListingLine(Line, Entry, Name)) return;
    if (Name.empty() || Name.find('\n') != std::string::npos || Name.size() >= Line.size())
        std::abort();
    if (Entry.nFileSizeHigh > 0x7FFFFFFF) std::abort();
    if (Entry.dwFileAttributes == 0) std::abort();
    if (Entry.ftLastWriteTime != 0) {
        qn::TqnSystemTime T;
        if (!qn::FileTimeToSystemTime(Entry.ftLastWriteTime, T) ||
            !qn::IsValidDate(T.Year, T.Month, T.Day))
            std::abort();
    }
    std::string_view Facts = Line.substr(0, Line.find(' '));
    std::string Lower(Facts);
    for (char& C : Lower) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    if ((";" + Lower + ";").find(";type=cdir;") != std::string::npos ||
        (";" + Lower + ";").find(";type=pdir;") != std::string::npos)
        std::abort();
}

// Every prefix of the name against every prefix of the pattern.
bool Reference(std::string_view Pattern, std::string_view Name) {
    if (Pattern == "*.*") return true;
    std::vector<std::vector<char>> Match(Pattern.size() + 1, std::vector<char>(Name.size() + 1, 0));
    Match[0][0] = 1;
    for (size_t P = 1; P <= Pattern.size(); ++P) {
        const char C = Pattern[P - 1];
        Match[P][0] = C == '*' && Match[P - 1][0];
        for (size_t N = 1; N <= Name.size(); ++N) {
            if (C == '*')
                Match[P][N] = Match[P - 1][N] || Match[P][N - 1];
            else
                Match[P][N] = (C == '?' || C == Name[N - 1]) && Match[P - 1][N - 1];
        }
    }
    return Match[Pattern.size()][Name.size()];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string_view Input(reinterpret_cast<const char*>(Data), Size);
    size_t Start = 0;
    while (Start <= Input.size()) {
        size_t End = Input.find('\n', Start);
        if (End == std::string_view::npos) End = Input.size();
        CheckLine(Input.substr(Start, End - Start));
        Start = End + 1;
    }
    // The first line as a pattern, the second as a name; kept short for the reference's sake.
    const size_t Break = Input.find('\n');
    if (Break != std::string_view::npos && Size < 4096) {
        std::string_view Pattern = Input.substr(0, Break);
        std::string_view Name = Input.substr(Break + 1);
        Name = Name.substr(0, Name.find('\n'));
        if (qn::internet::MatchesFilePattern(Pattern, Name) != Reference(Pattern, Name))
            std::abort();
    }
    return 0;
}
