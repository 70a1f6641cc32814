// robots.txt: which group speaks to us, and which rule decides for a path.

#include "engine/robots_rules.h"

#include <gmock/gmock.h>

namespace qn::test {
namespace {

TEST(RobotsRules, TheLongestMatchingRuleOfOurGroupDecides) {
    const struct {
        const char* Name;
        const char* Text;
        std::vector<std::pair<const char*, bool>> Paths;
    } Cases[] = {
        {"no rules", "", {{"/", true}, {"/a", true}}},
        {"everyone, a prefix",
         "User-agent: *\nDisallow: /private\n",
         {{"/private", false}, {"/private/x.html", false}, {"/privately", false}, {"/pub", true}}},
        {"an empty Disallow forbids nothing", "User-agent: *\nDisallow:\n", {{"/a", true}}},
        {"everything", "User-agent: *\nDisallow: /\n", {{"/", false}, {"/a?b", false}}},
        {"the longer Allow wins",
         "User-agent: *\nDisallow: /docs/\nAllow: /docs/public/\n",
         {{"/docs/a.html", false}, {"/docs/public/a.html", true}}},
        {"the longer Disallow wins",
         "User-agent: *\nAllow: /docs/\nDisallow: /docs/drafts/\n",
         {{"/docs/a.html", true}, {"/docs/drafts/a.html", false}}},
        {"as long: Allow", "User-agent: *\nDisallow: /a\nAllow: /a\n", {{"/a", true}}},
        {"our own group, not everyone's",
         "User-agent: *\nDisallow: /\n\nUser-agent: qnget\nDisallow: /cgi-bin/\n",
         {{"/index.html", true}, {"/cgi-bin/x", false}}},
        {"our name in any case, with a version",
         "User-agent: QnGet/2.0\nDisallow: /x\n\nUser-agent: *\nDisallow: /\n",
         {{"/x", false}, {"/y", true}}},
        {"another crawler's rules are not ours",
         "User-agent: otherbot\nDisallow: /\n\nUser-agent: qngetter\nDisallow: /\n",
         {{"/a", true}}},
        {"one group of several agents",
         "User-agent: otherbot\nUser-agent: qnget\nDisallow: /both\n",
         {{"/both", false}, {"/other", true}}},
        {"groups naming us are merged",
         "User-agent: qnget\nDisallow: /a\n\nUser-agent: *\nDisallow: /c\n\n"
         "User-agent: qnget\nDisallow: /b\n",
         {{"/a", false}, {"/b", false}, {"/c", true}}},
        {"a rule ends the agents of its group",
         "User-agent: qnget\nDisallow: /a\nUser-agent: otherbot\nDisallow: /b\n",
         {{"/a", false}, {"/b", true}}},
        {"wildcards and the end",
         "User-agent: *\nDisallow: /*.php$\nDisallow: /*?session=\n",
         {{"/index.php", false}, {"/index.php?x=1", true}, {"/a?session=1", false},
          {"/a?s=1", true}}},
        {"comments, blanks, CR LF, unknown lines and a byte order mark",
         "\xEF\xBB\xBFUser-agent: * # all\r\nCrawl-delay: 10\r\nSitemap: http://h/s.xml\r\n"
         "  Disallow :  /tmp/  # scratch\r\n",
         {{"/tmp/a", false}, {"/tmpfile", true}}},
        {"escapes of unreserved characters are the characters",
         "User-agent: *\nDisallow: /%7Ejoe/\nDisallow: /a%2fb\n",
         {{"/~joe/x", false}, {"/%7ejoe/x", false}, {"/a%2Fb", false}, {"/a/b", true}}},
        {"rules before any User-agent belong to no one", "Disallow: /\n", {{"/a", true}}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TqnRobotsRules Rules;
        Rules.Parse(Case.Text, "qnget");
        for (const auto& [Path, Allowed] : Case.Paths) EXPECT_EQ(Rules.Allowed(Path), Allowed) << Path;
    }
}

TEST(RobotsRules, AHostilePatternCostsLittle) {
    // Many stars against a long path that almost matches: no exponential search.
    const std::string Pattern = std::string(60, '*') + "b$";
    const std::string Path = "/" + std::string(20000, 'a');
    EXPECT_FALSE(RobotsPatternMatches(Pattern, Path));
    EXPECT_TRUE(RobotsPatternMatches(Pattern, Path + "b"));
}

} // namespace
} // namespace qn::test
