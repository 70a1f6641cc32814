// The parts of qnget that need no server: the command line, file names, and the progress line.

#include "cli/naming.h"
#include "cli/netrc.h"
#include "cli/options.h"
#include "cli/progress.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace qn::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Turns literal arguments, hand-filled settings and made-up times into results that are compared
// exactly. Parse puts the program name before the arguments and gives ParseCommandLine a string as
// its standard input; the option tests then look at the settings, exit code and texts of the
// outcome. The naming tests fill a TqnGetOptions themselves, and the progress tests pass byte
// counts and time points, so nothing waits for a real download or clock. The tests share no
// variables and can run in any order; one of them writes a temporary file and removes it again.
TqnParseOutcome Parse(std::vector<std::string> Args, const std::string& Input = "") {
    Args.insert(Args.begin(), "qnget");
    std::vector<const char*> Argv;
    // The pointers borrow the strings of Args, so Args must not change after this loop. Both are
    // gone once Parse returns, and the tests read the outcome after that, so nothing in it may
    // point into them.
    for (const std::string& Arg : Args) Argv.push_back(Arg.c_str());
    std::istringstream In(Input);
    return ParseCommandLine(static_cast<int>(Argv.size()), Argv.data(), In);
}

// BlankPasswords overwrites the argument strings in place, one space for each character of the
// password, and leaves the user name and the colon. The first colon divides them: "bob:x:y" has
// the password "x:y" and becomes "bob:" and three spaces. The option may stand alone, be joined to
// its value, or end a group of short ones as in "-vu".
TEST(OptionsTest, PasswordsAreBlankedInTheArgumentsOnceRead) {
    struct Case {
        std::vector<std::string> Args, Blanked;
    };
    const Case Cases[] = {
        {{"-u", "alice:se cret", "h/"}, {"-u", "alice:       ", "h/"}},
        {{"--user=alice:pw", "--proxy-user", "bob:x"},
         {"--user=alice:  ", "--proxy-user", "bob: "}},
        {{"-ualice:pw", "-vu", "bob:x:y"}, {"-ualice:  ", "-vu", "bob:   "}},
        // Not a password: the value of -o, an argument after "--", a user without one.
        {{"-o", "-ua:b", "-oua:b", "-u", "alice", "--", "-u", "a:b"},
         {"-o", "-ua:b", "-oua:b", "-u", "alice", "--", "-u", "a:b"}},
    };
    for (const Case& C : Cases) {
        std::vector<std::string> Args = C.Args;
        Args.insert(Args.begin(), "qnget");
        // The pointers must be writable and lead into Args itself, since the changes are looked
        // for there. The program name goes in before they are taken and comes out after the call,
        // because inserting or erasing moves the strings.
        std::vector<char*> Argv;
        for (std::string& Arg : Args) Argv.push_back(Arg.data());
        BlankPasswords(static_cast<int>(Argv.size()), Argv.data());
        Args.erase(Args.begin());
        // The strings keep their length, as the writes go through bare pointers. A password ended
        // early with a zero byte instead of being filled with spaces would therefore still compare
        // as different.
        EXPECT_EQ(Args, C.Blanked);
    }
    // --no-check-certificate is wget's -k.
    const TqnParseOutcome R = Parse({"--no-check-certificate", "https://h/"});
    EXPECT_TRUE(R.Options.IgnoreCertDate && R.Options.IgnoreCertName &&
                R.Options.IgnoreCertAuthority);
}

// Hosts are compared without regard to case, so "b.example" finds "machine B.Example". A quoted
// password may hold a blank, and "account" with its value is passed over. The body of a macdef
// runs to the next empty line, which is why the "machine evil" inside it gives no login and that
// host gets the default one.
TEST(NetrcTest, TheLoginOfAHostOrTheDefault) {
    const std::string Text = "machine a.example login alice password \"wonder land\"\n"
                             "# a comment is not understood, but its words are no keywords\n"
                             "macdef init\ncd pub\nmachine evil login x password y\n\n"
                             "machine B.Example\n  login bob\n  account acc\n  password pw\n"
                             "default login anonymous password me@example.org\n";
    struct Case {
        const char* Host;
        const char* User;
        const char* Password;
    };
    for (const Case& C : {Case{"a.example", "alice", "wonder land"}, Case{"b.example", "bob", "pw"},
                          Case{"evil", "anonymous", "me@example.org"}, // inside a macro's body
                          Case{"other", "anonymous", "me@example.org"}}) {
        const auto Login = NetrcLogin(Text, C.Host);
        ASSERT_TRUE(Login) << C.Host;
        EXPECT_EQ(Login->User, C.User) << C.Host;
        EXPECT_EQ(Login->Password, C.Password) << C.Host;
    }
    // Without a default entry an unknown host has no login at all, which differs from an empty
    // one. The last text ends right after the keyword "machine": the missing name must neither be
    // read past the end nor be filled by the keyword itself.
    EXPECT_FALSE(NetrcLogin("machine a login b password c", "x"));
    EXPECT_FALSE(NetrcLogin("", "x"));
    EXPECT_FALSE(NetrcLogin("machine", "machine"));
}

TEST(OptionsTest, EveryOptionLandsInTheSettings) {
    // Nearly all values here are meant to differ from the defaults, so that an option which is
    // parsed but not stored shows up below. The URL comes last and without a scheme, to see that
    // it is completed too.
    const TqnParseOutcome R = Parse({"-o",
                                     "f.bin",
                                     "-d",
                                     "dl",
                                     "-x",
                                     "3",
                                     "-j",
                                     "2",
                                     "-c",
                                     "--tries",
                                     "7",
                                     "--retry-wait",
                                     "0.5",
                                     "--timeout",
                                     "12",
                                     "-H",
                                     "X-A: 1",
                                     "-H",
                                     "X-B: 2",
                                     "-u",
                                     "bob:pa:ss",
                                     "--proxy",
                                     "http://127.0.0.1:3128",
                                     "--proxy-user",
                                     "pu",
                                     "-A",
                                     "agent/1",
                                     "--ignore-cert=date,ca",
                                     "--cert",
                                     "c.pem",
                                     "--key",
                                     "k.pem",
                                     "--no-compressed",
                                     "--preview",
                                     "40",
                                     "--no-remote-time",
                                     "--no-dynamic-segments",
                                     "-v",
                                     "example.com/a.bin"});
    ASSERT_FALSE(R.ExitCode) << R.Err;
    const TqnGetOptions& O = R.Options;
    EXPECT_THAT(O.Urls, ::testing::ElementsAre("http://example.com/a.bin"));
    EXPECT_EQ(O.Output, "f.bin");
    EXPECT_EQ(O.Folder, "dl");
    EXPECT_EQ(O.Connections, 3);
    EXPECT_EQ(O.ParallelFiles, 2);
    EXPECT_TRUE(O.Continue);
    EXPECT_EQ(O.Tries, 7);
    EXPECT_DOUBLE_EQ(O.RetryWait, 0.5);
    EXPECT_DOUBLE_EQ(O.Timeout, 12);
    EXPECT_THAT(O.Headers, ::testing::ElementsAre("X-A: 1", "X-B: 2"));
    // The first colon ends the user name, so "bob:pa:ss" gives "bob" and "pa:ss", and a password
    // may hold colons itself.
    EXPECT_EQ(O.User, "bob");
    EXPECT_EQ(O.Password, "pa:ss");
    EXPECT_EQ(O.Proxy, "http://127.0.0.1:3128");
    EXPECT_EQ(O.ProxyUser, "pu");
    // "pu" came without a colon, so the password is absent rather than empty. An empty one would
    // be a password that was given.
    EXPECT_FALSE(O.ProxyPassword);
    EXPECT_EQ(O.UserAgent, "agent/1");
    // The list "date,ca" sets two of the three flags. The name check has to stay on, as each word
    // stands for one check.
    EXPECT_TRUE(O.IgnoreCertDate);
    EXPECT_FALSE(O.IgnoreCertName);
    EXPECT_TRUE(O.IgnoreCertAuthority);
    EXPECT_EQ(O.Cert, "c.pem");
    EXPECT_EQ(O.Key, "k.pem");
    EXPECT_TRUE(O.NoCompressed);
    EXPECT_EQ(O.Preview, 40);
    EXPECT_TRUE(O.NoRemoteTime);
    EXPECT_FALSE(O.DynamicSegments);
    EXPECT_TRUE(O.Verbose);

    // Here -k sets all three certificate flags at once, and the options left out show their
    // defaults: dynamic segments on, continuing off.
    const TqnParseOutcome Defaults = Parse({"-k", "-u", "bob", "-I", "https://h/"});
    ASSERT_FALSE(Defaults.ExitCode) << Defaults.Err;
    EXPECT_TRUE(Defaults.Options.IgnoreCertDate && Defaults.Options.IgnoreCertName &&
                Defaults.Options.IgnoreCertAuthority);
    EXPECT_FALSE(Defaults.Options.Password); // asked for on the terminal
    EXPECT_TRUE(Defaults.Options.Info);
    EXPECT_TRUE(Defaults.Options.DynamicSegments);
    EXPECT_FALSE(Defaults.Options.Continue);
}

TEST(OptionsTest, UrlListsComeFromFilesAndStandardInput) {
    const TqnParseOutcome R =
        Parse({"-i", "-", "ftp://h/a"}, "# a comment\n\n  http://h/b  \r\nh/c\n");
    ASSERT_FALSE(R.ExitCode) << R.Err;
    EXPECT_THAT(R.Options.Urls, ::testing::ElementsAre("ftp://h/a", "http://h/b", "http://h/c"));
}

TEST(OptionsTest, SeveralSourcesOfOneFile) {
    // A -i line's URLs separated by TABs are servers of one file, the first naming it.
    const TqnParseOutcome List =
        Parse({"-i", "-"}, "http://a/f\thttp://b/f\t\t ftp://c/f \nh/g\n# x\ty\n  d/h\t\n");
    // The first line has an empty field between two TABs and blanks around its last URL; the one
    // is dropped and the others are trimmed. The line starting with "#" stays a comment although
    // it holds a TAB.
    ASSERT_FALSE(List.ExitCode) << List.Err;
    EXPECT_THAT(List.Options.Urls,
                ::testing::ElementsAre("http://a/f", "http://h/g", "http://d/h"));
    // The last line ends in a TAB but names just one server, so it gets no entry. Mirrors
    // therefore has one entry for three URLs, and a lookup must allow for a URL that is not in it.
    EXPECT_EQ(List.Options.Mirrors.size(), 1u);
    EXPECT_THAT(List.Options.Mirrors.at("http://a/f"),
                ::testing::ElementsAre("http://b/f", "ftp://c/f"));
    // One bad mirror refuses the whole command line, even though the first URL of its line could
    // be fetched.
    const TqnParseOutcome Bad = Parse({"-i", "-"}, "http://a/f\tmailto:x\n");
    EXPECT_EQ(Bad.ExitCode, ExitUsage);
    EXPECT_THAT(Bad.Err, HasSubstr("bad mirror URL \"mailto:x\""));

    const TqnParseOutcome Given =
        Parse({"--mirror", "http://m1/f", "h/f", "--mirror", "m2/f", "-d", "out"});
    ASSERT_FALSE(Given.ExitCode) << Given.Err;
    EXPECT_THAT(Given.Options.Mirrors.at("http://h/f"),
                ::testing::ElementsAre("http://m1/f", "http://m2/f"));

    // The ending of the path decides, in upper or lower case, once the query and the fragment are
    // set aside. So "a.METALINK?mirrorlist" counts, while ".meta4" inside a query, before a final
    // slash or with a letter after it does not.
    for (const auto& [Url, Names] : std::vector<std::pair<std::string, bool>>{
             {"http://h/debian.iso.meta4", true},
             {"http://h/a.METALINK?mirrorlist", true},
             {"ftp://h/pub/x.metalink#top", true},
             {"http://h/a.meta4/", false},
             {"http://h/a.iso?format=.meta4", false},
             {"http://h/.meta4x", false},
         })
        EXPECT_EQ(IsMetalinkUrl(Url), Names) << Url;
}

TEST(OptionsTest, AMetalinkIsReadWithTheCommandLine) {
    const std::string File = ::testing::TempDir() + "qnget-units.meta4";
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before Parse opens the file. Each call replaces what the last one wrote.
    auto Write = [&](const std::string& Text) { std::ofstream(File) << Text; };
    Write("<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\"><file name=\"a.iso\">"
          "<url location=\"de\">http://de/a.iso</url></file><file name=\"b.iso\">"
          "<url>ftp://x/b.iso</url></file></metalink>");
    // The document alone is enough to run: no URL is given and none is asked for. The countries
    // are split at the comma, trimmed and put in lower case, so "FR, de" becomes "fr" and "de".
    const TqnParseOutcome R = Parse({"--metalink", File, "--metalink-location", "FR, de"});
    ASSERT_FALSE(R.ExitCode) << R.Err;
    EXPECT_TRUE(R.Options.Urls.empty());
    ASSERT_EQ(R.Options.MetalinkFiles.size(), 2u);
    EXPECT_EQ(R.Options.MetalinkFiles[1].Sources[0].Url, "ftp://x/b.iso");
    EXPECT_THAT(R.Options.MetalinkLocations, ::testing::ElementsAre("fr", "de"));
    EXPECT_TRUE(ExpandsMetalinks(R.Options));
    // The document is a valid one in these cases, so the refusal comes from the option beside it.
    // The md5 value has its full 32 hex digits for the same reason: a short one could be refused
    // for its length instead.
    for (const auto& [Args, Mention] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--metalink", File, "-o", "x"}, "use -d, not -o"},
             {{"--metalink", File, "--checksum", "md5=" + std::string(32, 'a'), "http://h/f"},
              "no --checksum"},
             {{"--metalink", File, "--grab", "http://h/"}, "--grab"},
             {{"--metalink", File, "--if-changed", "http://h/"}, "--if-changed"},
         }) {
        const TqnParseOutcome Refused = Parse(Args);
        EXPECT_EQ(Refused.ExitCode, ExitUsage);
        EXPECT_THAT(Refused.Err, HasSubstr(Mention));
    }
    // The reader's own words say what is wrong with the document.
    Write("<html>mirrors</html>");
    const TqnParseOutcome Html = Parse({"--metalink", File});
    EXPECT_EQ(Html.ExitCode, ExitUsage);
    EXPECT_THAT(Html.Err, HasSubstr("--metalink " + File + ": Not a Metalink"));
    // The file can go now, since the check that follows looks at a URL and never opens a document.
    std::remove(File.c_str());
    // -o wants the document itself.
    EXPECT_FALSE(ExpandsMetalinks(Parse({"-o", "x.meta4", "http://h/x.meta4"}).Options));
}

TEST(OptionsTest, HelpAndVersionExitZeroOnStandardOutput) {
    const TqnParseOutcome Help = Parse({"--help"});
    EXPECT_EQ(Help.ExitCode, 0);
    EXPECT_THAT(Help.Out, HasSubstr("--if-changed"));
    EXPECT_THAT(Help.Out, HasSubstr("same day"));
    EXPECT_THAT(Help.Out, HasSubstr("130"));
    // Help that was asked for is a result and not an error, so it goes to Out and leaves Err
    // empty. Usage errors do the reverse.
    EXPECT_TRUE(Help.Err.empty());
    // In groups, within 80 columns (standard output is no terminal here), and without the
    // parser's own notes.
    for (const char* Group : {"\nFiles:\n", "\nConnections:\n", "\nHTTP:\n", "\nTLS:\n", "\nFTP:\n",
                              "\nGrabbing a site:\n", "\nOutput:\n"})
        EXPECT_THAT(Help.Out, HasSubstr(Group));
    EXPECT_THAT(Help.Out, Not(HasSubstr("\nOptions:\n")));
    for (const char* Artefact : {"Excludes", "Needs", "{5}", "REQUIRED"})
        EXPECT_THAT(Help.Out, Not(HasSubstr(Artefact)));
    std::istringstream Lines(Help.Out);
    // Columns are counted here and not bytes, as one character can take several bytes of UTF-8.
    for (std::string Line; std::getline(Lines, Line);) EXPECT_LE(DisplayWidth(Line), 80) << Line;
    for (const char* Option : {"--output", "--limit-rate", "--checksum", "--cacert", "--capath",
                               "--netrc-file", "--no-check-certificate", "--grab [=LEVELS]"})
        EXPECT_THAT(Help.Out, HasSubstr(Option));
    const TqnParseOutcome Version = Parse({"--version"});
    EXPECT_EQ(Version.ExitCode, 0);
    EXPECT_THAT(Version.Out, HasSubstr("qnget "));
}

TEST(OptionsTest, UsageErrorsExitTwoWithAMessage) {
    // Each case pairs the arguments with a piece of the message they must cause. Apart from single
    // bad values there are options that need another (--key without --cert, --wait without
    // --grab), options that exclude each other, and URLs that are refused before anything is
    // fetched. The last case names a folder as the document: it exists, yet cannot be read as a
    // file.
    const std::vector<std::pair<std::vector<std::string>, std::string>> Cases = {
        {{"--bogus", "http://h/"}, "bogus"},
        {{"-x", "0", "http://h/"}, "connections"},
        {{"-x", "11", "http://h/"}, "connections"},
        {{"-x", "many", "http://h/"}, "connections"},
        {{"-j", "0", "http://h/"}, "jobs"},
        {{"--tries", "0", "http://h/"}, "tries"},
        {{"--timeout", "soon", "http://h/"}, "timeout"},
        {{"--retry-wait", "-1", "http://h/"}, "retry-wait"},
        {{"--preview", "0", "http://h/"}, "preview"},
        {{"--ignore-cert=dates", "http://h/"}, "ignore-cert"},
        {{"-q", "-v", "http://h/"}, "quiet"},
        {{"-I", "--if-changed", "http://h/"}, "info"},
        {{"--proxy", "http://p:1", "--no-proxy", "http://h/"}, "proxy"},
        {{"--proxy", "mailto:x", "http://h/"}, "--proxy"},
        {{"--key", "k.pem", "http://h/"}, "--cert"},
        {{"-H", "NoColon", "http://h/"}, "NoColon"},
        {{"-H", "Bad Name: x", "http://h/"}, "Bad Name"},
        {{"-u", ":secret", "http://h/"}, "user name"},
        {{"-o", "a", "http://h/1", "http://h/2"}, "several URLs"},
        {{"-o", "dir/", "http://h/1"}, "folder"},
        {{}, "no URL"},
        {{"-i", "/no/such/list"}, "/no/such/list"},
        {{"mailto:a@b.c"}, "mailto"},
        {{"file:///etc/passwd"}, "file"},
        {{"gopher://h/"}, "gopher"},
        {{"http://"}, "no host"},
        {{"http:///path"}, "no host"},
        {{"http://h:99999/"}, "port"},
        {{"http://h:0/"}, "port"},
        {{"http://h:port/"}, "port"},
        {{"http://h:/"}, "port"},
        {{"http://[::1/"}, "["},
        {{"http://exa mple.com/"}, "blank"},
        {{"http://h/a\tb"}, "control"},
        {{"--make-browsable", "http://h/"}, "--grab"},
        {{"--grab-images", "http://h/"}, "--grab"},
        {{"--grab-data", "http://h/"}, "--grab"},
        {{"--grab-media", "http://h/"}, "--grab"},
        {{"--grab-all", "http://h/"}, "--grab"},
        {{"--grab-frames", "http://h/"}, "--grab"},
        {{"--no-grab-requisites", "http://h/"}, "--grab"},
        {{"--no-robots", "http://h/"}, "--grab"},
        {{"--parent", "http://h/"}, "--grab"},
        {{"--wait", "1", "http://h/"}, "--grab"},
        {{"--grab", "--wait", "-1", "http://h/"}, "--wait"},
        {{"--grab=x", "http://h/"}, "levels"},
        {{"--grab=-1", "http://h/"}, "levels"},
        {{"--grab", "-o", "f", "http://h/"}, "-d"},
        {{"--grab", "-I", "http://h/"}, "-I"},
        {{"--grab", "ftp://h/"}, "FTP"},
        {{"--grab", "--list", "ftp://h/"}, "list"},
        {{"--list", "http://h/"}, "FTP"},
        {{"--list", "-o", "f", "ftp://h/"}, "-o"},
        {{"-o", "f", "ftp://h/*.txt"}, "several"},
        {{"--mirror", "http://m/f", "http://h/1", "http://h/2"}, "exactly one URL"},
        {{"--mirror", "http://m/f"}, "exactly one URL"},
        {{"--mirror", "gopher://m/f", "http://h/f"}, "bad mirror URL \"gopher://m/f\""},
        {{"--mirror", "http://m/f", "--grab", "http://h/"}, "--grab"},
        {{"--mirror", "http://m/f", "-I", "http://h/"}, "-I"},
        {{"--mirror", "ftp://m/a.txt", "ftp://h/*.txt"}, "cannot have mirrors"},
        {{"--metalink", "/no/such.meta4"}, "--metalink /no/such.meta4: cannot read the file"},
        {{"--metalink", "/"}, "cannot read the file"},
    };
    for (const auto& [Args, Mention] : Cases) {
        // The cases run in one loop with the same checks, so a failure would not tell which
        // arguments caused it without this trace.
        SCOPED_TRACE(::testing::PrintToString(Args));
        const TqnParseOutcome R = Parse(Args);
        EXPECT_EQ(R.ExitCode, ExitUsage);
        // The message starts with the program's name and goes to Err alone, so that output sent to
        // a file or pipe holds no error text.
        EXPECT_THAT(R.Err, HasSubstr("qnget: "));
        EXPECT_THAT(R.Err, HasSubstr(Mention));
        EXPECT_TRUE(R.Out.empty());
    }
}

// The levels typed count links below the root page, while GrabMaxLevel counts the root as well:
// --grab=2 gives 3. In the setting, 0 stands for "inf" and -1 for no grab at all, so --grab=0, the
// root page alone, has to become 1. A bare --grab gives 6, the same as five levels below the root.
TEST(OptionsTest, GrabLevelsCountTheRootPage) {
    const struct {
        std::vector<std::string> Args;
        int MaxLevel;
    } Cases[] = {
        {{"http://h/"}, -1},
        {{"--grab", "http://h/"}, 6},
        {{"--grab=0", "http://h/"}, 1},
        {{"--grab=2", "http://h/"}, 3},
        {{"--grab=inf", "http://h/"}, 0},
        {{"--grab=INF", "http://h/"}, 0},
    };
    for (const auto& Case : Cases) {
        const TqnParseOutcome R = Parse(Case.Args);
        // A refused command line ends the test here, since the settings of a failed parse say
        // nothing about the levels.
        ASSERT_FALSE(R.ExitCode) << R.Err;
        EXPECT_EQ(R.Options.GrabMaxLevel, Case.MaxLevel) << ::testing::PrintToString(Case.Args);
    }
    const TqnParseOutcome All =
        Parse({"--grab", "--make-browsable", "--grab-images", "--grab-data", "--grab-media",
               "--grab-all", "--grab-frames", "http://h/a", "http://h/b"});
    ASSERT_FALSE(All.ExitCode) << All.Err;
    // The reference is used down to the check of the two URLs near the end, so All must not be
    // assigned again in between.
    const TqnGetOptions& O = All.Options;
    EXPECT_TRUE(O.MakeBrowsable && O.GrabImages && O.GrabData && O.GrabMedia && O.GrabAll &&
                O.GrabFrames);
    // A grab takes each page's requisites unless told not to.
    EXPECT_TRUE(O.GrabRequisites);
    const TqnParseOutcome Bare = Parse({"--grab", "--no-grab-requisites", "http://h/"});
    ASSERT_FALSE(Bare.ExitCode) << Bare.Err;
    EXPECT_FALSE(Bare.Options.GrabRequisites);
    EXPECT_TRUE(Parse({"--grab", "--grab-requisites", "http://h/"}).Options.GrabRequisites);
    // Polite unless told otherwise: robots.txt obeyed, nothing above the root's folder.
    EXPECT_TRUE(O.ObeyRobots && O.NoParent);
    EXPECT_EQ(O.GrabWait, 0);
    // Both polite defaults are turned off together with a pause of 1.5 seconds. That number has an
    // exact binary form, so it can be compared with EXPECT_EQ below.
    const TqnParseOutcome Bold =
        Parse({"--grab", "--no-robots", "--parent", "--wait", "1.5", "http://h/"});
    ASSERT_FALSE(Bold.ExitCode) << Bold.Err;
    EXPECT_FALSE(Bold.Options.ObeyRobots || Bold.Options.NoParent);
    EXPECT_EQ(Bold.Options.GrabWait, 1.5);
    EXPECT_TRUE(Parse({"--grab", "--no-parent", "http://h/"}).Options.NoParent);
    EXPECT_THAT(O.Urls, ::testing::ElementsAre("http://h/a", "http://h/b"));
    const TqnParseOutcome List = Parse({"--list", "ftp://h/pub/"});
    ASSERT_FALSE(List.ExitCode) << List.Err;
    EXPECT_TRUE(List.Options.List);
    EXPECT_THAT(Parse({"--help"}).Out, HasSubstr("--make-browsable"));
}

TEST(OptionsTest, WildcardsBelongToTheLastSegmentOfFtpUrls) {
    for (const char* Url : {"ftp://h/pub/*.txt", "ftp://h/l?nk", "FTP://u:p@h/a/b*"})
        EXPECT_TRUE(HasFtpWildcard(Url)) << Url;
    for (const char* Url : {"http://h/*.txt", "ftp://h/pub*/a.txt", "ftp://h/pub/", "ftp://h*",
                            "ftp://h/a.txt", "http://h/a?b=1"})
        EXPECT_FALSE(HasFtpWildcard(Url)) << Url;
    // A pattern must cover the whole name, which is why "*.txt" does not match "a.txt.gz". "*" may
    // stand for nothing, "?" stands for exactly one character, and brackets are plain characters.
    // In "a*b*c" against "aXbYbc" the stars take "X" and "Yb"; with "aXbY" no "c" is left to
    // match.
    const struct {
        const char* Pattern;
        const char* Name;
        bool Matches;
    } Cases[] = {
        {"*.txt", "a b.txt", true},
        {"*.txt", ".txt", true},
        {"*.txt", "a.txt.gz", false},
        {"?.txt", "c.txt", true},
        {"?.txt", "ab.txt", false},
        {"a*b*c", "aXbYbc", true},
        {"a*b*c", "aXbY", false},
        {"*", "", true},
        {"", "a", false},
        {"**x", "x", true},
        {"[a].txt", "[a].txt", true},
        {"[a].txt", "a.txt", false},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(MatchesWildcard(Case.Pattern, Case.Name), Case.Matches)
            << Case.Pattern << " " << Case.Name;
}

TEST(OptionsTest, UrlsThatQngetFetches) {
    // An empty text means that the URL is accepted; otherwise the text is the message to show.
    // "h:8080/a" must be taken as a host with a port and not as a scheme "h", and "%20" passes in
    // a password where a bare blank in a URL is refused.
    for (const char* Url : {"http://h/", "HTTPS://h:443/a?b#c", "ftp://u:p@h:21/f", "h/a.bin",
                            "h:8080/a", "http://[::1]:8080/", "http://user:p%20w@h/"})
        EXPECT_EQ(CheckUrl(Url), "") << Url;
    // Read as the engine reads it: the user and password end at the first "@".
    EXPECT_THAT(CheckUrl("http://u:p@ss@host/"), HasSubstr("write it as %40"));
    EXPECT_EQ(CompleteUrl("h/a"), "http://h/a");
    EXPECT_EQ(CompleteUrl("ftp://h/a"), "ftp://h/a");
}

// The final slash of a result carries meaning: "dl/" is a folder for which a name is still to
// come, "dl/f.bin" is a file. A -d given with its slash must not get a second one, and without -o
// and -d the result is "./" rather than an empty text.
TEST(NamingTest, WhereFilesGo) {
    struct Case {
        std::string Output, Folder, Initial;
    };
    for (const Case& C : std::vector<Case>{
             {"", "", "./"},                     // the engine names it in the working folder
             {"", "dl", "dl/"},                  //   ... or in -d
             {"", "dl/", "dl/"},                 //
             {"f.bin", "", "f.bin"},             // -o as given
             {"f.bin", "dl", "dl/f.bin"},        // -o inside -d, as curl --output-dir
             {"/tmp/f.bin", "dl", "/tmp/f.bin"}, // an absolute -o stays
             {"sub/f.bin", "dl", "dl/sub/f.bin"},
         }) {
        TqnGetOptions O;
        O.Output = C.Output;
        O.Folder = C.Folder;
        EXPECT_EQ(InitialLocalFile(O), C.Initial) << C.Output << " in " << C.Folder;
    }
    // Just the "./" that stands for the working folder is dropped for display; a folder the user
    // chose stays in view.
    EXPECT_EQ(DisplayName("./a.bin"), "a.bin");
    EXPECT_EQ(DisplayName("dl/a.bin"), "dl/a.bin");
}

TEST(NamingTest, WhatBecomesOfAnExistingFile) {
    struct Case {
        bool Continue;
        std::string Output;
        // FileSize is that of the file on disk, ResourceSize what the server tells, with -1 while
        // it is unknown. The difference matters with -c: -1 waits for an answer, while 0 replaces
        // the file even if that is empty too. Without -c the choice does not depend on either
        // size.
        int64_t FileSize, ResourceSize;
        TqnExistingFileAnswer Answer;
    };
    for (const Case& C : std::vector<Case>{
             {false, "", 10, 10, efRename}, // kept, as wget and aria2 do
             {false, "", 10, -1, efRename},
             {false, "f", 10, 10, efReplace},    // -o replaces, as curl -o does
             {true, "", 10, 10, efSkipComplete}, // -c: complete already
             {true, "f", 10, 10, efSkipComplete},
             {true, "", 9, 10, efReplace}, // -c: not the resource's size
             {true, "", 0, 0, efReplace},  // no size from the server: never complete
             {true, "", 10, -1, efWait},   // no information yet
         }) {
        TqnGetOptions O;
        O.Continue = C.Continue;
        O.Output = C.Output;
        EXPECT_EQ(AnswerExistingFile(O, C.FileSize, C.ResourceSize), C.Answer)
            << C.Continue << " " << C.Output << " " << C.FileSize << " " << C.ResourceSize;
    }
}

TEST(ProgressTest, NumbersAndTimes) {
    // Sizes are shown in steps of 1024 with three digits where a fraction is needed: 1536 is 1.50
    // KiB, 10240 is 10.0 KiB. 1000 KiB keeps its unit, being less than 1024 of them. The shift by
    // 40 starts from an int64_t, as an int could not hold the result.
    const std::vector<std::pair<int64_t, std::string>> Sizes = {{0, "0 B"},
                                                                {1023, "1023 B"},
                                                                {1024, "1.00 KiB"},
                                                                {1536, "1.50 KiB"},
                                                                {10 * 1024, "10.0 KiB"},
                                                                {1000 * 1024, "1000 KiB"},
                                                                {5 << 20, "5.00 MiB"},
                                                                {int64_t(3) << 40, "3.00 TiB"},
                                                                {-5, "0 B"}};
    for (const auto& [Bytes, Text] : Sizes) EXPECT_EQ(FormatBytes(Bytes), Text) << Bytes;
    EXPECT_EQ(FormatSpeed(0), "0 B/s");
    EXPECT_EQ(FormatSpeed(-1), "0 B/s");
    EXPECT_EQ(FormatSpeed(2 * 1024 * 1024), "2.00 MiB/s");
    // Seconds are shown as minutes and seconds, with hours from 3600 on: 3723 is 3600 + 2 * 60 +
    // 3, so 1:02:03. A negative time means that it is not known, and one too long to be of use,
    // such as 1e9, looks the same.
    const std::vector<std::pair<double, std::string>> Times = {{0, "0:00"},    {7.4, "0:07"},
                                                               {754, "12:34"}, {3723, "1:02:03"},
                                                               {-1, "--:--"},  {1e9, "--:--"}};
    for (const auto& [Seconds, Text] : Times) EXPECT_EQ(FormatDuration(Seconds), Text) << Seconds;
}

// A segment is given as its start, its length and the bytes done. With 160 bytes in 4 cells a cell
// stands for 40 bytes, so 20 bytes done fill half a cell and 5 an eighth. The bytes done count up
// to the segment's length: 1000 done of 40 fill one cell and no more.
TEST(ProgressTest, TheBarDrawsEachSegmentAtItsPlace) {
    const std::string Full = "\u2588", Half = "\u258C", Eighth = "\u258F";
    // Two segments of 80 bytes in 4 cells of 40: the first done, the second half done.
    EXPECT_EQ(RenderSegmentBar({{0, 80, 80}, {80, 80, 40}}, 160, 4), Full + Full + Full + " ");
    // A quarter of one cell, and an eighth of another.
    EXPECT_EQ(RenderSegmentBar({{0, 80, 20}, {80, 80, 5}}, 160, 4), Half + " " + Eighth + " ");
    // Nothing yet, and nothing for an unknown size.
    EXPECT_EQ(RenderSegmentBar({{0, 100, 0}}, 100, 3), "   ");
    // With a total of 0 a cell would stand for no bytes, so the result is an empty text and not
    // ten blanks.
    EXPECT_EQ(RenderSegmentBar({{0, 0, 50}}, 0, 10), "");
    // More cells than bytes: every cell still shows its byte.
    EXPECT_EQ(DisplayWidth(RenderSegmentBar({{0, 3, 3}}, 3, 8)), 8);
    // Bytes past a segment's end (a shrinking segment) never overflow into the next cell.
    EXPECT_EQ(RenderSegmentBar({{0, 40, 1000}}, 160, 4), Full + "   ");
    // Without UTF-8: "=" whole, "-" in part.
    EXPECT_EQ(RenderSegmentBar({{0, 80, 20}, {80, 80, 80}}, 160, 4, true), "- ==");
    EXPECT_EQ(FitWidth("abcdef", 4, true), "abc~");
}

TEST(ProgressTest, LinesFitTheirWidth) {
    TqnProgressLine Known;
    Known.Name = "a-rather-long-file-name-of-a-download.iso";
    Known.Size = 100 << 20;
    Known.Done = 45 << 20;
    // The figures agree with each other: 30 and 15 MiB of the segments make the 45 MiB done, and
    // the 55 MiB left take 27.5 seconds at 2 MiB a second. That is rounded to 0:28 below.
    Known.Segments = {{0, 50 << 20, 30 << 20}, {50 << 20, 50 << 20, 15 << 20}};
    Known.Speed = 2 << 20;
    Known.Remaining = 27.5;
    // Size is left unset, so there is nothing to take a percentage of. The line then shows the
    // bytes and the speed, without a bar or a time left.
    TqnProgressLine Unknown;
    Unknown.Name = "stream";
    Unknown.Done = 1000;
    TqnProgressLine Stalled = Known;
    Stalled.Speed = 0;
    Stalled.Remaining = -1;
    // In this name the counts of bytes, characters and terminal columns all differ. A cut by bytes
    // could split a character, and one by characters could make the line too wide.
    TqnProgressLine Wide = Known;
    Wide.Name = "\u00e9t\u00e9-\u65e5\u672c-r\u00e9sum\u00e9.txt";

    struct Case {
        const TqnProgressLine* Line;
        int Width;
        std::vector<std::string> Shows;
        bool Bar;
    };
    // As the width shrinks, the name is cut first and the bar goes next, while the percentage and
    // the time left are still there at 50 columns. At 20 columns and fewer just the limits on the
    // width are checked, as no text is promised there.
    for (const Case& C : std::vector<Case>{
             {&Known,
              120,
              {"a-rather-long-file-name-of-a-download.iso [",
               " 45% 45.0 MiB/100 MiB 2.00 MiB/s 0:28"},
              true},
             {&Known, 80, {"a-rath", "\u2026 [", "45%", "2.00 MiB/s 0:28"}, true},
             {&Known, 50, {"45%", "0:28"}, false},
             {&Known, 20, {}, false},
             {&Known, 1, {}, false},
             {&Unknown, 80, {"stream 1000 B 0 B/s"}, false},
             {&Unknown, 10, {}, false},
             {&Stalled, 100, {"0 B/s --:--"}, true},
             {&Wide, 100, {"\u00e9t\u00e9-\u65e5\u672c-r\u00e9sum\u00e9.txt ["}, true},
             {&Wide, 62, {"\u00e9t\u00e9-\u65e5\u672c-\u2026 ["}, true},
         }) {
        const std::string Text = RenderProgressLine(*C.Line, C.Width);
        SCOPED_TRACE(Text);
        EXPECT_LE(DisplayWidth(Text), C.Width);
        // A line that is always empty would pass the upper limit, so a lower one is needed as
        // well: 8 columns, or the full width where that is smaller.
        EXPECT_GE(DisplayWidth(Text), std::min(C.Width, 8));
        for (const std::string& Part : C.Shows) EXPECT_THAT(Text, HasSubstr(Part));
        // None of the names holds a blank followed by a bracket, so this pair can only come from
        // the start of the bar.
        EXPECT_EQ(Text.find(" [") != std::string::npos, C.Bar);
        // Frame ends every line itself and goes back up by the number of lines. A line break
        // within the text would make that number too small and leave old lines on the screen.
        EXPECT_EQ(Text.find('\n'), std::string::npos);
    }
}

// Frame takes the number of lines to go back over, the lines that are finished, and those still
// live. "\x1b[2A" moves up two lines, "\x1b[K" clears the rest of a line after its new text, and
// "\x1b[J" clears what is left below. Clearing after the text rather than before it avoids a blank
// moment.
TEST(ProgressTest, FramesRewriteInPlace) {
    // The first frame draws; the next goes back up over it, and clears what a longer one left.
    EXPECT_EQ(TqnProgressView::Frame(0, {}, {"a", "b"}), "a\x1b[K\nb\x1b[K\n\x1b[J");
    EXPECT_EQ(TqnProgressView::Frame(2, {"done"}, {"b"}), "\r\x1b[2A"
                                                          "done\x1b[K\nb\x1b[K\n\x1b[J");
    // Of the frame before, just "b" was live, so the way back is one line. It is erased, and
    // "done" above it stays on the screen for good.
    EXPECT_EQ(TqnProgressView::Frame(1, {}, {}), "\r\x1b[1A\x1b[J");
}

TEST(ProgressTest, SpeedFollowsTheLastSeconds) {
    TqnSpeedMeter Meter;
    // The samples get made-up times counted from this one point, so the speeds come out the same
    // on a slow machine and nothing has to sleep.
    const auto T0 = TqnSpeedMeter::Clock::now();
    EXPECT_LT(Meter.Speed(), 0); // not known yet
    Meter.Sample(0, T0);
    // Samples are running totals and not the bytes since the last one. These two would give 10000
    // bytes a second, but a tenth of a second is too short to be trusted and the speed stays
    // negative. With 50000 bytes after 0.25 seconds it is 200000.
    Meter.Sample(1000, T0 + std::chrono::milliseconds(100));
    EXPECT_LT(Meter.Speed(), 0); // too short to tell
    Meter.Sample(50000, T0 + std::chrono::milliseconds(250));
    EXPECT_NEAR(Meter.Speed(), 200000, 1); // a quarter of a second is enough
    Meter.Sample(1000000, T0 + std::chrono::seconds(1));
    EXPECT_NEAR(Meter.Speed(), 1e6, 1);
    // Ten seconds at a tenth of that: the old samples no longer count.
    for (int I = 2; I <= 10; ++I)
        Meter.Sample(1000000 + (I - 1) * 100000, T0 + std::chrono::seconds(I));
    // The total is now 1900000 bytes after 10 seconds. Counted from the start that would be 190000
    // a second; the expected 100000 comes out only if the fast first second has left the window.
    EXPECT_NEAR(Meter.Speed(), 1e5, 1);
    // Nothing yet in the first seconds is not known; nothing after that is a stall.
    TqnSpeedMeter Waiting;
    Waiting.Sample(0, T0);
    Waiting.Sample(0, T0 + std::chrono::seconds(1));
    EXPECT_LT(Waiting.Speed(), 0);
    Waiting.Sample(0, T0 + std::chrono::seconds(3));
    // From here on 0 is a measured speed, that of a stalled transfer. After one second the same
    // total still gave a negative value, as the server may just be slow to start.
    EXPECT_EQ(Waiting.Speed(), 0);
    TqnProgressLine Line;
    Line.Name = "f";
    Line.Size = 100;
    Line.Speed = -1;
    // FormatSpeed turns a negative speed into "0 B/s", so the line has to test for it first to
    // show "--" instead. Without a speed there is no time left to show either.
    EXPECT_THAT(RenderProgressLine(Line, 60), HasSubstr("-- B/s --:--"));
}

} // namespace
} // namespace qn::cli
