#include "platform/internet/cookies.h"

#include <gmock/gmock.h>

namespace qn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(InternetCookies, ANetscapeFileIsReadLineByLineAndALaterCookieReplacesAnEarlierOne) {
    const int Read =
        AddInternetCookies("# Netscape HTTP Cookie File\r\n"
                           "\n"
                           "a.example\tFALSE\t/\tFALSE\t0\tid\tfirst\n"
                           "#HttpOnly_b.example\tFALSE\t/p\tTRUE\t2000000000\tsecret\tx\n"
                           "too\tfew\tfields\n"
                           "a.example\tFALSE\t/\tFALSE\t0\tid\tsecond\n");
    EXPECT_EQ(Read, 3);
    const std::string Text = InternetCookiesText();
    EXPECT_THAT(Text, HasSubstr("# Netscape HTTP Cookie File\n"));
    EXPECT_THAT(Text, HasSubstr("a.example\tFALSE\t/\tFALSE\t0\tid\tsecond\n"));
    EXPECT_THAT(Text, Not(HasSubstr("first")));
    EXPECT_THAT(Text, HasSubstr("#HttpOnly_b.example\tFALSE\t/p\tTRUE\t2000000000\tsecret\tx\n"));
    EXPECT_THAT(Text, Not(HasSubstr("few")));
    // Nothing is sent or kept until cookies are turned on.
    EXPECT_FALSE(InternetCookiesEnabled());
}

} // namespace
} // namespace qn
