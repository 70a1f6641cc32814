#pragma once

// The rules of a host's robots.txt for one crawler, read as wget and RFC 9309 read them.

#include <string>
#include <string_view>
#include <vector>

namespace qn {

class TqnRobotsRules {
public:
    // Reads the text for the crawler named Agent ("qnget"): the groups whose User-agent names
    // it (without letter case; "qnget/1.0" names "qnget") when there are any, else the groups
    // of "User-agent: *". Lines it does not know, comments and a byte order mark are passed
    // over; an empty Disallow forbids nothing.
    void Parse(std::string_view Text, std::string_view Agent);
    // Whether the crawler may fetch the path (with its query, from the first "/"): the longest
    // matching rule decides, Allow where an Allow and a Disallow are as long; no rule: yes.
    // "*" in a rule matches any run of bytes, "$" at its end the end of the path.
    bool Allowed(std::string_view Path) const;
    bool Empty() const { return FRules.empty(); }

private:
    struct Rule {
        std::string Pattern;
        bool Allow = false;
    };
    std::vector<Rule> FRules;
};

// Whether the pattern of a robots.txt rule matches the path from its start.
bool RobotsPatternMatches(std::string_view Pattern, std::string_view Path);

} // namespace qn
