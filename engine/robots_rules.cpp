#include "engine/robots_rules.h"

#include "platform/strings.h"

namespace qn {

namespace {

std::string_view Trimmed(std::string_view Text) {
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t' || Text.back() == '\r'))
        Text.remove_suffix(1);
    return Text;
}

// Whether a User-agent value names the crawler: its product token, up to a "/" or blank.
bool NamesAgent(std::string_view Value, std::string_view Agent) {
    const size_t End = Value.find_first_of("/ \t");
    if (End != std::string_view::npos) Value = Value.substr(0, End);
    return !Value.empty() && SameTextAscii(Value, Agent);
}

// The percent-escapes of unreserved characters decoded and the hexadecimal digits of the others
// in upper case, so that "/%7Ea" and "/~a" are one path for a rule.
std::string Normalized(std::string_view Path) {
    static const char Hex[] = "0123456789ABCDEF";
    auto Value = [](char C) -> int {
        if (C >= '0' && C <= '9') return C - '0';
        if (C >= 'a' && C <= 'f') return C - 'a' + 10;
        if (C >= 'A' && C <= 'F') return C - 'A' + 10;
        return -1;
    };
    std::string Out;
    for (size_t I = 0; I < Path.size(); ++I) {
        if (Path[I] == '%' && I + 2 < Path.size() + 0 && Value(Path[I + 1]) >= 0 &&
            Value(Path[I + 2]) >= 0) {
            const char C = static_cast<char>(Value(Path[I + 1]) * 16 + Value(Path[I + 2]));
            const bool Unreserved = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') ||
                                    (C >= '0' && C <= '9') || C == '-' || C == '.' || C == '_' ||
                                    C == '~';
            if (Unreserved) {
                Out += C;
            } else {
                Out += '%';
                Out += Hex[static_cast<unsigned char>(C) >> 4];
                Out += Hex[static_cast<unsigned char>(C) & 15];
            }
            I += 2;
            continue;
        }
        Out += Path[I];
    }
    return Out;
}

} // namespace

bool RobotsPatternMatches(std::string_view Pattern, std::string_view Path) {
    // Iterative matching with one point to go back to, as for "*" in file names: linear enough
    // for the short patterns of robots.txt, and never recursive on a hostile one.
    const bool Anchored = !Pattern.empty() && Pattern.back() == '$';
    if (Anchored) Pattern.remove_suffix(1);
    size_t P = 0, S = 0, StarP = std::string_view::npos, StarS = 0;
    for (;;) {
        if (P == Pattern.size()) {
            if (!Anchored || S == Path.size()) return true;
        } else if (Pattern[P] == '*') {
            StarP = P++;
            StarS = S;
            continue;
        } else if (S < Path.size() && Pattern[P] == Path[S]) {
            ++P;
            ++S;
            continue;
        }
        if (StarP == std::string_view::npos || StarS >= Path.size()) return false;
        P = StarP + 1;
        S = ++StarS;
    }
}

void TqnRobotsRules::Parse(std::string_view Text, std::string_view Agent) {
    FRules.clear();
    if (Text.starts_with("\xEF\xBB\xBF")) Text.remove_prefix(3);
    std::vector<Rule> Named, Anyone;
    bool ForNamed = false, ForAnyone = false, InAgents = false;
    bool SawNamed = false;
    size_t Start = 0;
    while (Start <= Text.size()) {
        size_t End = Text.find_first_of("\r\n", Start);
        if (End == std::string_view::npos) End = Text.size();
        std::string_view Line = Text.substr(Start, End - Start);
        Start = End + 1;
        const size_t Hash = Line.find('#');
        if (Hash != std::string_view::npos) Line = Line.substr(0, Hash);
        const size_t Colon = Line.find(':');
        if (Colon == std::string_view::npos) continue;
        const std::string Key = LowerCaseAscii(Trimmed(Line.substr(0, Colon)));
        const std::string_view Value = Trimmed(Line.substr(Colon + 1));
        if (Key == "user-agent") {
            // Consecutive User-agent lines name one group; a rule ends the naming.
            if (!InAgents) ForNamed = ForAnyone = false;
            InAgents = true;
            if (Value == "*") ForAnyone = true;
            if (NamesAgent(Value, Agent)) ForNamed = SawNamed = true;
            continue;
        }
        if (Key != "allow" && Key != "disallow") continue;
        InAgents = false;
        // An empty Disallow forbids nothing; an empty Allow allows what is allowed anyway.
        if (Value.empty() || (!ForNamed && !ForAnyone)) continue;
        const Rule R{Normalized(Value), Key == "allow"};
        if (ForNamed) Named.push_back(R);
        if (ForAnyone) Anyone.push_back(R);
    }
    FRules = SawNamed ? std::move(Named) : std::move(Anyone);
}

bool TqnRobotsRules::Allowed(std::string_view Path) const {
    const std::string Wanted = Normalized(Path.empty() ? "/" : Path);
    size_t Longest = 0;
    bool Allow = true, Matched = false;
    for (const Rule& R : FRules) {
        if (!RobotsPatternMatches(R.Pattern, Wanted)) continue;
        if (!Matched || R.Pattern.size() > Longest || (R.Pattern.size() == Longest && R.Allow)) {
            Longest = R.Pattern.size();
            Allow = R.Allow;
            Matched = true;
        }
    }
    return Allow;
}

} // namespace qn
