/*
 * Turns the command line into the options of a run, or into a text and an exit code when there is
 * nothing to run. ParseCommandLine declares the options to CLI11, lets it parse, and then converts
 * and cross-checks what the parser cannot judge: credentials, digests, URL lists, mirrors and
 * Metalinks. URLs are gathered from all their places first, then checked and given a scheme, and
 * only after that come the checks that look at the scheme. The helpers for URLs, wildcards and
 * credentials keep no state.
 */
#include "cli/options.h"

#include "cli/naming.h"
#include "cli/progress.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QN_VERSION
#define QN_VERSION "0.0.0"
#endif

namespace qn::cli {

namespace {

// WrappedLines is not applied to this text, so its lines are broken by hand. It repeats facts the
// code decides elsewhere, such as the five levels of --grab and the file suffixes of a Metalink,
// and has to change together with them.
constexpr const char* Footer = R"(How files are named:
  A file is named by -o; else by the server's Content-Disposition name (its last
  path component, never hidden); else by the last segment of the URL's path
  without its query, its %-escapes decoded ("my%20file.bin" is "my file.bin")
  unless that gives no plain name; "index.html" for a path that ends in "/".
  (A grab names its pages otherwise: see below.) A download goes
  to "<name>~" first and becomes <name> only when it is complete.
  Existing files are kept, as wget and aria2 do: the download gets a free name
  (name1.ext, name2.ext, ...). With -o the named file is replaced, as with
  curl -o. A download that was interrupted goes on by itself from "<name>~"
  and the resume file beside it when the resource is still the same (size,
  ETag, Last-Modified); otherwise it starts over. With -c a file that already
  has the resource's size is left alone (nothing is fetched).

Several sources:
  A file on several servers is fetched from all of them at once, its segments
  spread over them: --mirror URL gives another server of the one URL given,
  and in a -i list the URLs of one line separated by TABs are servers of one
  file (the first names it). --metalink FILE downloads each file a Metalink
  (RFC 5854, or the older 3.0) lists from its http, https and ftp sources, the
  best first (--metalink-location puts those of the given countries first),
  checked against the strongest hash it gives and its pieces' hashes: a file
  that differs fails and its FILE~ stays. A URL that names a Metalink
  (.meta4, .metalink) or whose answer is one (application/metalink4+xml,
  application/metalink+xml) is read and its files downloaded instead of it,
  except with -o, -I, --grab, --list or --if-changed (and -c for one known by
  its type alone, which is saved before it is known). A Metalink's names are
  taken as a server's: the last path component, in the folder of -d, never
  hidden, an existing file kept. A login (-u, .netrc) goes to the first
  server of a file only, never to a mirror; the servers a Metalink names
  never get the login of -u (.netrc's logins go by host).

Grabbing a site:
  --grab fetches the URL's page and, level after level, the pages of its site
  that it links to or shows in frames, as wget -r -l N does: --grab=N goes N
  levels of links below the root (5 by default; "inf": no limit). The files
  go below -d (or the current folder) under their URL's path; "index.htm" for
  a path that ends in "/" (not "index.html" as for a single download: a grab
  keeps the names its earlier copies were given, so that grabbing a site
  again replaces the same files and the links between them still hold);
  pages of another host (frames, with --grab-frames) in a folder named after
  the host. Only pages are fetched unless
  --grab-images, --grab-data, --grab-media or --grab-all ask for more, and
  each page's requisites, as wget -p fetches them: style sheets (and what
  their url() and @import name), scripts, icons, images (srcset too),
  posters, sources, objects and the URLs of style attributes and elements,
  at the page's level and whatever their type (--no-grab-requisites: not).
  A grab reads each host's robots.txt and obeys it as wget does (the group
  of "User-agent: *" or, when there is one, the group naming qnget; the
  longest matching Allow or Disallow decides); the root page is fetched
  whatever it says. --no-robots ignores robots.txt. A grab fetches no page
  above the root URL's folder, as users expect of "grab this manual":
  --grab https://h/doc/v2/ stays below /doc/v2/ (--parent lifts that; a
  root at the host's "/" holds nothing back). Requisites may come from
  above it (a shared style sheet), as with wget -np -p. --wait SECONDS
  pauses between the grab's requests to one host.
  With several URLs, each is grabbed in turn. A grab succeeds when its root
  page was fetched; a linked file that fails is reported and makes the exit
  status 1.

FTP folders:
  --list prints the entries of FTP folders on standard output, one a line:
  type (d folder, - file, l link), size in bytes, date (local time,
  YYYY-MM-DDTHH:MM:SS; "-" when unknown) and name, separated by one blank.
  A "*" or "?" in the last segment of an FTP URL names the matching files of
  its folder: each is downloaded as any URL would be. Names that are not
  plain file names ("..", with "/" or control characters) are left out.

Proxies:
  Without --proxy the environment's http_proxy, https_proxy, ftp_proxy,
  all_proxy and no_proxy apply, as with curl. --no-proxy ignores them.

Output:
  Progress, one line a file, and errors go to standard error; on a terminal
  each running file shows its segments side by side. -I and --preview print
  on standard output. Passwords are never printed or written to any file.

Exit status (with several failures, that of the first, as wget's):
  0 every download (or check) succeeded; with --if-changed also when nothing
  changed. 1 a failure of another kind. 2 the command line is wrong: nothing
  was fetched or written. 3 a local file or folder (no permission, no space).
  4 the network: a host that does not resolve, a connection refused, lost or
  timed out. 5 TLS: a certificate not trusted, a failed handshake. 6 the
  credentials were refused. 7 the server broke the protocol (an unreadable
  answer, too many redirects). 8 the server answered with an error (HTTP 4xx
  or 5xx, an FTP 4xx or 5xx reply). 130 interrupted (SIGINT), 143 terminated
  (SIGTERM): the downloads stop cleanly and what they fetched stays for -c.
  Each failure is told on standard error in plain words.)";

// Tabs count as blanks here, which ReadUrlList relies on: a trimmed line neither begins nor ends
// with a TAB, so its first field is never empty.
std::string Trim(const std::string& Text) {
    const size_t First = Text.find_first_not_of(" \t\r\n");
    if (First == std::string::npos) return "";
    return Text.substr(First, Text.find_last_not_of(" \t\r\n") - First + 1);
}

std::string Lower(std::string Text) {
    // The lambda takes an unsigned char because std::tolower is undefined for the negative values
    // a plain char can have.
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return Text;
}

// Follows symbolic links, and gives false for a path that does not exist. Callers that open a file
// ask this as well, since on Linux a folder can be opened for reading and only the read fails.
bool IsDirectory(const std::string& Path) {
    struct stat Info {};
    return ::stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

// Why a header line given with -H cannot be sent, or empty.
std::string CheckHeader(const std::string& Line) {
    const size_t Colon = Line.find(':');
    if (Colon == std::string::npos || Colon == 0)
        return "header \"" + Line + "\" is not of the form \"Name: value\"";
    // The name ends at the first colon, so "X-A: b:c" has the name "X-A". The unsigned type makes
    // bytes of UTF-8 count as 128 and above, which a name may not hold.
    for (size_t I = 0; I < Colon; ++I) {
        const unsigned char C = Line[I];
        if (C <= 32 || C >= 127)
            return "header \"" + Line + "\" has a name with a blank or control character";
    }
    // A carriage return or line feed in the value would end the header line and start another one
    // in the request. Tabs and bytes from 128 up may stay. The message quotes only the name, which
    // was checked above, so no control character reaches the terminal.
    for (unsigned char C : Line)
        if ((C < 32 && C != '\t') || C == 127)
            return "header \"" + Line.substr(0, Colon) + "\" has a control character";
    return "";
}

// Reads the files of a Metalink document; empty, or why it cannot be used.
std::string ReadMetalinkFile(const std::string& Name, std::vector<TqnMetalinkFile>& Files) {
    std::ifstream File(Name, std::ios::binary);
    if (!File || IsDirectory(Name)) return "cannot read the file";
    // One byte past the limit is enough to tell a document that is too large.
    std::string Document(MaxMetalinkSize + 1, '\0');
    // A document shorter than the buffer sets the end and fail bits, which is the normal case;
    // only the bad bit means a read error, and gcount gives the length that was read.
    File.read(Document.data(), static_cast<std::streamsize>(Document.size()));
    if (File.bad()) return "cannot read the file";
    Document.resize(static_cast<size_t>(File.gcount()));
    try {
        // Files is assigned only when the whole document was read without an exception, so after
        // an error it still holds what it held before.
        Files = ReadMetalink(Document);
    } catch (const EqnMetalinkError& Error) {
        return Error.what();
    }
    return "";
}

} // namespace

std::string VersionText() {
    return std::string("qnget ") + QN_VERSION + " (Quillon Internet Suite)";
}

// The short options that take a value.
constexpr const char* ShortOptionsWithValues = "odixjHAu";

// Overwrites the passwords in the process's own argument strings, so that a process listing no
// longer shows them. It has to run after ParseCommandLine, which reads the same strings. It walks
// the arguments without the parser, so it must agree with the options declared there on which of
// them take a value.
void BlankPasswords(int argc, char** argv) {
    // Blanks what follows the first colon, the one at which SplitCredentials cuts too, and keeps
    // the length: "alice:secret" becomes "alice:" and six blanks. Without a colon there is only a
    // user name, which stays.
    auto BlankAfterColon = [](char* Text) {
        if (char* Colon = std::strchr(Text, ':'))
            std::memset(Colon + 1, ' ', std::strlen(Colon + 1));
    };
    for (int I = 1; I < argc; ++I) {
        char* Arg = argv[I];
        // After "--" the arguments are URLs, even one that begins with "-u".
        if (std::strcmp(Arg, "--") == 0) break;
        const std::string_view Text = Arg;
        if ((Text == "-u" || Text == "--user" || Text == "--proxy-user") && I + 1 < argc) {
            BlankAfterColon(argv[++I]);
        } else if (Text.rfind("--user=", 0) == 0 || Text.rfind("--proxy-user=", 0) == 0) {
            BlankAfterColon(std::strchr(Arg, '=') + 1);
        } else if (Text.size() > 1 && Text[0] == '-' && Text[1] != '-') {
            // A cluster of short options: "-vu alice:secret", "-ualice:secret". Its first
            // option that takes a value takes the rest of the cluster, or the next argument.
            const size_t Taker = Text.find_first_of(ShortOptionsWithValues, 1);
            // A cluster of flags alone, such as "-vc", takes no value. A new short option with a
            // value has to be added to ShortOptionsWithValues, or a "u" in its value would be read
            // as -u.
            if (Taker == std::string_view::npos) continue;
            // In "-ofu:x" the "o" comes first and takes "fu:x" as its file name, so the "u" there
            // is no option. In "-vo" the value is the next argument, which is skipped even if it
            // looks like "-ualice".
            if (Text[Taker] != 'u') {
                if (Taker + 1 == Text.size()) ++I; // its value is the next argument
                continue;
            }
            if (Taker + 1 < Text.size())
                BlankAfterColon(Arg + Taker + 1);
            else if (I + 1 < argc)
                BlankAfterColon(argv[++I]);
        }
    }
}

// Keeps "no password" apart from "an empty password": "alice" resets Password, so that it can be
// asked for, while "alice:" sets it to an empty text. Only the first colon separates, so
// "alice:a:b" gives the password "a:b".
void SplitCredentials(const std::string& Text, std::string& User,
                      std::optional<std::string>& Password) {
    const size_t Colon = Text.find(':');
    if (Colon == std::string::npos) {
        User = Text;
        Password.reset();
    } else {
        User = Text.substr(0, Colon);
        Password = Text.substr(Colon + 1);
    }
}

bool HasFtpWildcard(const std::string& Url) {
    if (Lower(Url.substr(0, 6)) != "ftp://") return false;
    const size_t Slash = Url.find('/', 6);
    if (Slash == std::string::npos) return false;
    const size_t Last = Url.rfind('/');
    return Url.find_first_of("*?", Last + 1) != std::string::npos;
}

bool MatchesWildcard(std::string_view Pattern, std::string_view Name) {
    size_t P = 0, N = 0, Star = std::string_view::npos, Resume = 0;
    while (N < Name.size()) {
        if (P < Pattern.size() && (Pattern[P] == '?' || Pattern[P] == Name[N])) {
            ++P;
            ++N;
        } else if (P < Pattern.size() && Pattern[P] == '*') {
            // The star first stands for nothing. Star and Resume remember where to come back to if
            // the rest does not fit; a later star replaces them, as an earlier one need not be
            // tried again.
            Star = P++;
            Resume = N;
        } else if (Star != std::string_view::npos) {
            // The latest star takes one more character and the rest of the pattern is tried anew.
            // For "a*b" against "acbab" the star grows from "" to "c", the "b" fits, but "ab" is
            // left over; it grows on to "cba", and the last "b" ends both texts.
            P = Star + 1;
            N = ++Resume;
        } else {
            return false;
        }
    }
    while (P < Pattern.size() && Pattern[P] == '*') ++P;
    // The name is used up here, so whatever the pattern still holds after its trailing stars means
    // no match: "ab?" does not match "ab".
    return P == Pattern.size();
}

std::string CompleteUrl(const std::string& Url) {
    return Url.find("://") == std::string::npos ? "http://" + Url : Url;
}

// Gives the reason a URL cannot be used, or an empty text when it can. It judges the completed
// form but does not hand it back: a caller that needs the scheme calls CompleteUrl itself. --proxy
// goes through here as well, which is why "host:3128" without a scheme must pass.
std::string CheckUrl(const std::string& Given) {
    if (Given.empty()) return "empty URL";
    for (unsigned char C : Given)
        if (C <= 32 || C == 127) return "URL contains a blank or a control character";
    const std::string Url = CompleteUrl(Given);
    const size_t SchemeEnd = Url.find("://");
    const std::string Scheme = Lower(Url.substr(0, SchemeEnd));
    if (Scheme != "http" && Scheme != "https" && Scheme != "ftp")
        return "unsupported scheme \"" + Scheme + "\" (only http, https and ftp)";
    // Only a text without "://" gets one of ours; "mailto:x" or "file:/x" are schemes too.
    if (Given.find("://") == std::string::npos) {
        const size_t Colon = Given.find(':');
        // A colon behind the first slash belongs to the path: in "h/a:b" the slash is at 1 and the
        // colon at 3, so no scheme is looked for. In "localhost:8080/x" the text between the two
        // is "8080", a port.
        const size_t Slash = Given.find('/');
        if (Colon != std::string::npos && (Slash == std::string::npos || Colon < Slash)) {
            // "host:port" has digits after the colon; anything else is a scheme of its own.
            const std::string After = Given.substr(
                Colon + 1, Slash == std::string::npos ? std::string::npos : Slash - Colon - 1);
            if (After.empty() || !std::all_of(After.begin(), After.end(), ::isdigit))
                return "unsupported scheme \"" + Lower(Given.substr(0, Colon)) +
                       "\" (only http, https and ftp)";
        }
    }
    const size_t AuthorityStart = SchemeEnd + 3;
    const size_t AuthorityEnd = Url.find_first_of("/?#", AuthorityStart);
    std::string Authority = Url.substr(AuthorityStart, AuthorityEnd == std::string::npos
                                                           ? std::string::npos
                                                           : AuthorityEnd - AuthorityStart);
    // The user and password end at the first "@", as the engine reads a URL: a second one
    // would be taken for part of the host.
    const size_t At = Authority.find('@');
    if (At != std::string::npos && Authority.find('@', At + 1) != std::string::npos)
        return "URL has \"@\" in its user or password: write it as %40";
    // The login has to go before the port is looked for, or the colon of "user:word@h" would be
    // taken for the port's.
    if (At != std::string::npos) Authority.erase(0, At + 1);
    std::string Host = Authority, Port;
    // An IPv6 address has colons of its own, so the port is looked for only behind the bracket:
    // "[::1]:8080" gives the host "[::1]" and the port "8080".
    if (!Authority.empty() && Authority[0] == '[') {
        const size_t Close = Authority.find(']');
        if (Close == std::string::npos) return "URL has an unclosed \"[\" in its host";
        Host = Authority.substr(0, Close + 1);
        const std::string Rest = Authority.substr(Close + 1);
        if (!Rest.empty()) {
            if (Rest[0] != ':') return "URL has characters after its host";
            Port = Rest.substr(1);
            if (Port.empty()) return "URL has an empty port";
        }
        // The brackets are part of Host, so a size of 2 is "[]" with nothing between them.
        if (Host.size() <= 2) return "URL has no host";
    } else {
        const size_t Colon = Authority.find(':');
        if (Colon != std::string::npos) {
            Host = Authority.substr(0, Colon);
            Port = Authority.substr(Colon + 1);
            if (Port.empty()) return "URL has an empty port";
        }
    }
    if (Host.empty()) return "URL has no host";
    // A host that begins with "[" came through the bracket branch and is exempt; anywhere else a
    // bracket is refused, as in "a]b".
    if (Host.find_first_of("[]<>\"\\^`{|}") != std::string::npos && Host[0] != '[')
        return "URL has a character in its host that no host name has";
    if (!Port.empty()) {
        // The limit of five digits comes before std::stoi, which would throw on a number too large
        // for an int. "65536" gets past this test and is refused by the range below.
        if (Port.size() > 5 || !std::all_of(Port.begin(), Port.end(), ::isdigit))
            return "URL has a port that is not a number: \"" + Port + "\"";
        const int Number = std::stoi(Port);
        if (Number < 1 || Number > 65535) return "URL has a port outside 1 to 65535: " + Port;
    }
    return "";
}

// Appends one element to Urls for each line that is neither blank nor a comment, and one to
// Mirrors when it is given, even if the line has a single source. The two stay aligned by index
// only if they had the same length at the call.
void ReadUrlList(std::istream& In, std::vector<std::string>& Urls,
                 std::vector<std::vector<std::string>>* Mirrors) {
    std::string Line;
    while (std::getline(In, Line)) {
        Line = Trim(Line);
        if (Line.empty() || Line[0] == '#') continue;
        std::vector<std::string> Sources;
        // Runs while Start is at most the size, and the last field ends at the line's end.
        // "a<TAB><TAB>b" gives the fields "a", "" and "b"; the empty one is dropped, and Start
        // becomes 5, past the size of 4.
        for (size_t Start = 0; Start <= Line.size();) {
            const size_t Tab = std::min(Line.find('\t', Start), Line.size());
            if (std::string Field = Trim(Line.substr(Start, Tab - Start)); !Field.empty())
                Sources.push_back(std::move(Field));
            Start = Tab + 1;
        }
        // There is at least one source here: the trimmed line is not empty and does not begin with
        // a TAB.
        Urls.push_back(Sources.front());
        if (Mirrors) Mirrors->emplace_back(Sources.begin() + 1, Sources.end());
    }
}

bool IsMetalinkUrl(const std::string& Url) {
    const std::string Path = Lower(Url.substr(0, Url.find_first_of("?#")));
    for (const std::string_view Suffix : {".meta4", ".metalink"})
        if (Path.size() > Suffix.size() &&
            Path.compare(Path.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
            return true;
    return false;
}

bool ExpandsMetalinks(const TqnGetOptions& O) {
    // GrabMaxLevel is below 0 when there is no grab; 0 cannot say so, because it stands for a grab
    // without a limit.
    return O.Output.empty() && !O.Info && O.GrabMaxLevel < 0 && !O.List && !O.IfChanged;
}

namespace {

// Words of Text on lines of at most Width columns (a word longer than that on a line of its own).
std::vector<std::string> WrappedLines(const std::string& Text, size_t Width) {
    std::vector<std::string> Lines;
    // Reading word by word turns the line breaks and runs of blanks in an option's text into
    // single blanks.
    std::istringstream Words(Text);
    std::string Word, Line;
    while (Words >> Word) {
        // The 1 is the blank between the words. Widths are counted in columns and not in bytes,
        // since a text may hold characters such as "²", which take two bytes but one column.
        if (!Line.empty() &&
            DisplayWidth(Line) + 1 + DisplayWidth(Word) > static_cast<int>(Width)) {
            Lines.push_back(Line);
            Line.clear();
        }
        Line += (Line.empty() ? "" : " ") + Word;
    }
    if (!Line.empty()) Lines.push_back(Line);
    return Lines;
}

// qnget's help: the options in groups, their texts wrapped to the terminal, and none of the
// parser's own notes on what an option needs or excludes (a wrong command line says so).
class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter(size_t Width, std::vector<std::string> Groups)
        : FWidth(Width), FGroups(std::move(Groups)) {}

    // Puts the help together from the parser's own parts, except that the options come from
    // Groups, which sets their order. The mode is ignored: every kind of help looks the same.
    std::string make_help(const CLI::App* App, std::string Name,
                          CLI::AppFormatMode) const override {
        return make_description(App) + make_usage(App, Name) + make_positionals(App) + Groups(App) +
               "\n" + make_footer(App);
    }

    std::string make_option_name(const CLI::Option* Option, bool Positional) const override {
        std::string Name = CLI::Formatter::make_option_name(Option, Positional);
        // "--grab{5}": how the parser notes the value of a flag given without one.
        for (size_t Open; (Open = Name.find('{')) != std::string::npos;)
            Name.erase(Open, Name.find('}', Open) - Open + 1);
        return Name;
    }
    // Shows the type name alone, such as " FILE", and so drops defaults and the notes on needed or
    // excluded options.
    std::string make_option_opts(const CLI::Option* Option) const override {
        return Option->get_type_name().empty() ? "" : " " + Option->get_type_name();
    }
    std::string make_option(const CLI::Option* Option, bool Positional) const override {
        const std::string Left =
            "  " + make_option_name(Option, Positional) + make_option_opts(Option);
        const size_t Column = get_column_width();
        // The text gets what the name column leaves: at a width of 79 and a column of 30 that is
        // 49 columns. When 20 or fewer would be left, it is wrapped at 20 all the same, which also
        // keeps the unsigned subtraction from wrapping round.
        const std::vector<std::string> Lines =
            WrappedLines(make_option_desc(Option), FWidth > Column + 20 ? FWidth - Column : 20);
        std::string Text = Left;
        size_t At = 0;
        // At least two blanks have to separate a name from its text. With a column of 30, a left
        // part of 28 columns still shares its line with the text; one of 29 does not.
        if (static_cast<size_t>(DisplayWidth(Left)) + 2 > Column) {
            Text += "\n"; // a long name has its line to itself
        } else if (!Lines.empty()) {
            Text += std::string(Column - DisplayWidth(Left), ' ') + Lines[At++] + "\n";
        } else {
            Text += "\n";
        }
        // At is 1 when the first line already stands beside the name, else 0, so no line is lost
        // or shown twice.
        for (; At < Lines.size(); ++At) Text += std::string(Column, ' ') + Lines[At] + "\n";
        return Text;
    }

private:
    // The groups in FGroups' order (the parser shows them in the order options were made).
    std::string Groups(const CLI::App* App) const {
        // An option whose group is not in FGroups does not appear in the help at all, so the list
        // has to name every group in use.
        std::string Text;
        for (const std::string& Group : FGroups) {
            const std::vector<const CLI::Option*> Options =
                App->get_options([&](const CLI::Option* Option) {
                    return Option->get_group() == Group && Option->nonpositional();
                });
            if (!Options.empty()) Text += make_group(Group, false, Options);
        }
        return Text;
    }

    size_t FWidth;
    std::vector<std::string> FGroups;
};

} // namespace

// Three outcomes are possible: ExitCode stays empty and the options are ready to run; it is
// ExitSuccess with a text in Out, for the help and the version; or it is ExitUsage with a text in
// Err. A caller has to look at ExitCode before it uses Options, which may be half filled after an
// error.
TqnParseOutcome ParseCommandLine(int argc, const char* const* argv, std::istream& StdIn) {
    TqnParseOutcome Outcome;
    // The options are bound to this reference, so the parser writes most values straight into the
    // outcome that is returned.
    TqnGetOptions& O = Outcome.Options;
    CLI::App App{"qnget: downloads HTTP, HTTPS and FTP resources in segments, over several\n"
                 "connections at once.",
                 "qnget"};
    App.footer(Footer);
    App.set_version_flag("-V,--version", VersionText(), "Print the version and exit");
    // The help's groups, in the order they are shown.
    const std::vector<std::pair<const char*, std::vector<std::string>>> Groups = {
        {"Files",
         {"output", "dir", "input-file", "continue", "checksum", "max-filesize", "no-remote-time",
          "if-changed"}},
        {"Several sources", {"mirror", "metalink", "metalink-location"}},
        {"Connections",
         {"connections", "jobs", "tries", "retry-wait", "timeout", "limit-rate",
          "no-dynamic-segments"}},
        {"HTTP",
         {"header", "user", "netrc-file", "load-cookies", "save-cookies", "user-agent", "proxy",
          "proxy-user", "no-proxy", "no-compressed"}},
        {"TLS", {"insecure", "ignore-cert", "cacert", "capath", "cert", "key"}},
        {"FTP", {"list"}},
        {"Grabbing a site",
         {"grab", "make-browsable", "grab-images", "grab-data", "grab-media", "grab-all",
          "grab-frames", "grab-requisites", "no-parent", "no-robots", "wait"}},
        {"Output", {"info", "preview", "quiet", "verbose", "help", "version"}},
    };
    std::vector<std::string> GroupOrder;
    // The groups must be listed for the formatter under the same names that the options are given
    // further down, since it finds them by name.
    for (const auto& Group : Groups) GroupOrder.push_back(Group.first);
    GroupOrder.push_back("Options"); // the parser's own group, for an option not placed above
    const int Columns = ::isatty(STDOUT_FILENO) ? TerminalWidth(STDOUT_FILENO) : 80;
    // The width is held between 60 and 100 columns and the last one stays free: a terminal of 80
    // gives 79, one of 200 gives 99, and one of 40 still gives 59.
    App.formatter(std::make_shared<HelpFormatter>(
        static_cast<size_t>(std::clamp(Columns, 60, 100) - 1), GroupOrder));
    App.get_formatter()->column_width(30);

    // These hold values that need work after parsing before they fit the options. The parser keeps
    // references to them, so they have to live until App.parse has returned.
    std::vector<std::string> Urls;
    std::string User, ProxyUser;
    std::vector<std::string> IgnoreCert;
    bool Insecure = false, NoDynamic = false;

    App.add_option("URL", Urls, "http, https or ftp URLs to fetch");
    App.add_option("-o,--output", O.Output,
                   "Write to FILE (relative to -d when given); replaces an existing FILE; "
                   "one URL only; \"-\": standard output, in order over one connection")
        ->type_name("FILE");
    App.add_option("-d,--dir", O.Folder, "Put the files into DIR (made when missing)")
        ->type_name("DIR");
    App.add_option("-i,--input-file", O.InputFile,
                   "Read URLs from FILE, one a line (\"-\": standard input)")
        ->type_name("FILE");
    std::vector<std::string> MirrorUrls;
    // An option bound to a vector would otherwise take the arguments after its value as well, and
    // "--mirror A B" would swallow the URL B. With extra arguments off, each use takes one value
    // and the option is repeated for more.
    App.add_option("--mirror", MirrorUrls,
                   "Another server of the same file as the one URL given (repeat for more): the "
                   "file's segments are fetched from all of them")
        ->type_name("URL")
        ->allow_extra_args(false);
    App.add_option("--metalink", O.MetalinkFile,
                   "Download the files a Metalink (.meta4 or .metalink) lists, each from its "
                   "sources at once, checked against its hashes")
        ->type_name("FILE");
    App.add_option("--metalink-location", O.MetalinkLocations,
                   "Take the sources of these countries first (ISO 3166 codes, as the Metalink "
                   "gives them: de,fr)")
        ->type_name("CC[,CC]")
        ->delimiter(',')
        ->allow_extra_args(false);
    App.add_option("-x,--connections", O.Connections, "Connections per file, 1 to 10 (default 5)")
        ->type_name("N")
        ->check(CLI::Range(1, 10));
    App.add_option("-j,--jobs", O.ParallelFiles, "Files at once (default 5)")
        ->type_name("N")
        ->check(CLI::Range(1, 1000));
    App.add_flag("-c,--continue", O.Continue,
                 "Leave a file that already has the resource's size alone (an interrupted "
                 "download goes on by itself, -c or not)");
    App.add_option("--tries", O.Tries, "Tries per connection (default 5)")
        ->type_name("N")
        ->check(CLI::Range(1, 1000));
    App.add_option(
           "--retry-wait", O.RetryWait,
           "Seconds before the first retry (default 5); further ones wait twice as long each "
           "time, or as the server's Retry-After asks, at most 60 times SECONDS")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.001, 86400.0));
    App.add_option("--timeout", O.Timeout, "Seconds a connect or a read may take (default 30)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.001, 86400.0));
    App.add_option("-H,--header", O.Headers, "Send this header line with each HTTP request")
        ->type_name("'NAME: VALUE'")
        ->allow_extra_args(false);
    // Goes to a local first, because one text holds both the name and the password;
    // SplitCredentials takes it apart after parsing.
    App.add_option("-u,--user", User,
                   "Server user and password; without \":PASSWORD\" it is asked for on the "
                   "terminal")
        ->type_name("USER[:PASSWORD]");
    auto* ProxyOption = App.add_option("--proxy", O.Proxy, "Use this HTTP proxy for every URL")
                            ->type_name("[http://]HOST[:PORT]");
    App.add_option("--netrc-file", O.NetrcFile,
                   "Read the logins of hosts from FILE instead of ~/.netrc (used for a URL "
                   "without a user when -u is not given)")
        ->type_name("FILE");
    App.add_option("--load-cookies", O.LoadCookies,
                   "Send the cookies of FILE (Netscape format, as curl, wget and aria2c write it)")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    App.add_option("--save-cookies", O.SaveCookies,
                   "Write every cookie (those loaded and those the servers set) to FILE at the "
                   "end, readable by you alone")
        ->type_name("FILE");
    App.add_option("--proxy-user", ProxyUser,
                   "Proxy user and password; without \":PASSWORD\" it is asked for")
        ->type_name("USER[:PASSWORD]");
    App.add_flag("--no-proxy", O.NoProxy, "Use no proxy, not even the environment's")
        ->excludes(ProxyOption);
    App.add_option("-A,--user-agent", O.UserAgent, "Send this User-Agent")->type_name("TEXT");
    App.add_flag("-k,--insecure,--no-check-certificate", Insecure,
                 "Accept any server certificate (same as --ignore-cert=date,name,ca)");
    App.add_option("--ignore-cert", IgnoreCert,
                   "Accept certificates with these problems: date (expired or not yet "
                   "valid), name (for another host), ca (unknown authority)")
        ->type_name("LIST")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CLI::IsMember({"date", "name", "ca"}));
    App.add_option("--cacert", O.CaFile,
                   "Trust the certificate authorities of this PEM file instead of the system's")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    App.add_option("--capath", O.CaFolder,
                   "Trust the certificate authorities of this folder (named as \"openssl rehash\" "
                   "names them) instead of the system's")
        ->type_name("DIR")
        ->check(CLI::ExistingDirectory);
    App.add_option("--cert", O.Cert, "Client certificate (PEM, may hold the key as well)")
        ->type_name("FILE");
    App.add_option("--key", O.Key, "Private key of the client certificate (PEM)")
        ->type_name("FILE");
    // The transform works before the check, so "10k" has become 10240 when PositiveNumber sees it,
    // and a size of 0 is refused.
    App.add_option("--max-filesize", O.MaxFileSize,
                   "Refuse a file larger than SIZE (k, M, G: 1024, 1024², 1024³), as sent and as "
                   "decoded from a gzip-coded body (decoded bodies stop at 1 GiB otherwise)")
        ->type_name("SIZE")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::PositiveNumber);
    std::string Checksum;
    App.add_option("--checksum", Checksum,
                   "Check the file against this digest before it gets its name (TYPE: sha-256, "
                   "sha-512, sha-1, md5); a file that differs fails and its FILE~ stays")
        ->type_name("TYPE=HEX");
    App.add_option("--limit-rate", O.LimitRate,
                   "Download at most RATE bytes a second in all, over every file and connection "
                   "(k, M, G: 1024, 1024², 1024³)")
        ->type_name("RATE")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::PositiveNumber);
    App.add_flag("--no-compressed", O.NoCompressed,
                 "Do not ask for gzip-coded bodies (they are decoded otherwise)");
    auto* InfoFlag = App.add_flag(
        "-I,--info", O.Info,
        "Print the resources' information (size, type, date, ETag, ranges); fetch nothing");
    App.add_option("--preview", O.Preview,
                   "Print the first N characters of each downloaded file as text")
        ->type_name("N")
        ->check(CLI::Range(1, 1 << 20));
    App.add_flag("--no-remote-time", O.NoRemoteTime,
                 "Leave files dated now, not with the server's date");
    App.add_flag("--if-changed", O.IfChanged,
                 "Download only when the resource changed since the local file was downloaded: "
                 "the server is asked with the file's ETag and date, and a different ETag (else "
                 "Last-Modified) is a change; for a file without them, the same size and the "
                 "same day mean no change (exit 0, nothing written)")
        ->excludes(InfoFlag);
    App.add_flag("--no-dynamic-segments", NoDynamic,
                 "Do not split the largest remaining segment when a connection is free");
    // A text and not a number, because "inf" is a value too. As a flag, --grab takes a value only
    // after "=": "--grab=2" gives "2", while in "--grab URL" the levels are "5" and the URL stays
    // a URL.
    std::string GrabLevels;
    auto* GrabFlag =
        App.add_flag("--grab{5}", GrabLevels,
                     "Grab the site below the URL: LEVELS of links below its page (default 5; "
                     "\"inf\": no limit)")
            ->type_name("[=LEVELS]");
    // Ties each of these options to --grab, so that giving one without it is a parse error. Value
    // is taken by reference because the parser writes to it later, in App.parse.
    auto GrabOption = [&](const char* Name, bool& Value, const char* Text) {
        App.add_flag(Name, Value, Text)->needs(GrabFlag);
    };
    GrabOption("--make-browsable", O.MakeBrowsable,
               "Rewrite the saved pages' links: to the local copies of what the grab fetched, "
               "to full URLs for all else");
    GrabOption("--grab-images", O.GrabImages, "Grab images as well as pages");
    GrabOption("--grab-data", O.GrabData, "Grab data files (application/*) as well as pages");
    GrabOption("--grab-media", O.GrabMedia, "Grab audio and video as well as pages");
    GrabOption("--grab-all", O.GrabAll, "Grab every kind of file the pages link to");
    GrabOption("--grab-frames", O.GrabFrames,
               "Follow frames to the hosts they come from (and their pages to those hosts)");
    // The "!" marks the name that sets the value to false. The table of groups knows an option by
    // its first long name, here "grab-requisites", so the order of the names matters.
    GrabOption("--grab-requisites,!--no-grab-requisites", O.GrabRequisites,
               "Fetch what each page needs to be shown (style sheets and the URLs in them, "
               "scripts, icons, images), with the page, whatever the levels (on by default)");
    GrabOption("--no-parent,!--parent", O.NoParent,
               "Fetch no page above the root URL's folder (on by default; --parent: do); "
               "requisites may come from anywhere on the site");
    bool NoRobots = false;
    GrabOption("--no-robots", NoRobots, "Ignore the sites' robots.txt");
    App.add_option("--wait", O.GrabWait,
                   "Seconds between the requests of a grab to one host (default 0)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 3600.0))
        ->needs(GrabFlag);
    App.add_flag("--list", O.List,
                 "Print the entries of FTP folders (type, size, date, name); fetch nothing")
        ->excludes(GrabFlag)
        ->excludes(InfoFlag);
    auto* QuietFlag = App.add_flag("-q,--quiet", O.Quiet, "Print errors only");
    App.add_flag("-v,--verbose", O.Verbose,
                 "Also print each retry (what failed, and when the next try comes), every "
                 "error a connection reports with its code, and the resources' information")
        ->excludes(QuietFlag);

    // Has to come after the last option is declared, or later ones would stay in the parser's
    // default group. The first long name decides, so -k is looked up as "insecure". URL has no
    // long name and is passed over, since the help shows positionals separately.
    for (CLI::Option* Option : App.get_options()) {
        if (Option->get_lnames().empty()) continue;
        for (const auto& [Group, Names] : Groups)
            if (std::find(Names.begin(), Names.end(), Option->get_lnames()[0]) != Names.end())
                Option->group(Group);
    }

    // The parser reports requests for help and the version as exceptions too, and these derive
    // from ParseError. They have to be caught before it, or --help would end as a usage error.
    try {
        App.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        Outcome.Out = App.help();
        Outcome.ExitCode = ExitSuccess;
        return Outcome;
    } catch (const CLI::CallForAllHelp&) {
        Outcome.Out = App.help();
        Outcome.ExitCode = ExitSuccess;
        return Outcome;
    } catch (const CLI::CallForVersion&) {
        Outcome.Out = VersionText() + "\n";
        Outcome.ExitCode = ExitSuccess;
        return Outcome;
    } catch (const CLI::ParseError& Error) {
        Outcome.Err =
            std::string("qnget: ") + Error.what() + "\nTry 'qnget --help' for more information.\n";
        Outcome.ExitCode = ExitUsage;
        return Outcome;
    }

    // Fills in the error and returns a copy of the outcome, so that each check below can leave
    // with one return statement. The first problem found is the only one reported.
    auto Usage = [&](const std::string& Text) {
        Outcome.Err = "qnget: " + Text + "\nTry 'qnget --help' for more information.\n";
        Outcome.ExitCode = ExitUsage;
        return Outcome;
    };

    O.DynamicSegments = !NoDynamic;
    O.ObeyRobots = !NoRobots;
    // Asks whether the flag was given rather than looking at its text, so that an empty level is
    // refused below instead of passing for no grab.
    if (App.count("--grab") > 0) {
        if (Lower(GrabLevels) == "inf") {
            O.GrabMaxLevel = 0;
        } else {
            const std::string Digits = GrabLevels;
            // Four digits at most keep std::stoi within range. "--grab=0" gives a maximum of 1,
            // the root page alone, and the default 5 gives 6; so a number never yields the 0 that
            // "inf" uses.
            if (Digits.empty() || Digits.size() > 4 ||
                !std::all_of(Digits.begin(), Digits.end(), ::isdigit))
                return Usage("--grab takes a number of levels or \"inf\", not \"" + GrabLevels +
                             "\"");
            O.GrabMaxLevel = std::stoi(Digits) + 1; // the root page's level counts too
        }
        if (O.Info || O.IfChanged) return Usage("--grab cannot go with -I or --if-changed");
        if (App.count("--output") > 0) return Usage("--grab names its files itself; use -d");
    }
    if (Insecure) O.IgnoreCertDate = O.IgnoreCertName = O.IgnoreCertAuthority = true;
    // These only ever switch a check off, so --insecure and several --ignore-cert lists add up in
    // whatever order they were given.
    for (const std::string& Problem : IgnoreCert) {
        if (Problem == "date") O.IgnoreCertDate = true;
        if (Problem == "name") O.IgnoreCertName = true;
        if (Problem == "ca") O.IgnoreCertAuthority = true;
    }
    // The count catches an empty value: -u "" leaves User empty, just as no -u does, but has to be
    // refused. The checks on --proxy, --metalink and --output below use it in the same way.
    if (!User.empty() || App.count("--user") > 0) {
        SplitCredentials(User, O.User, O.Password);
        if (O.User.empty()) return Usage("--user needs a user name");
    }
    if (App.count("--proxy-user") > 0) {
        SplitCredentials(ProxyUser, O.ProxyUser, O.ProxyPassword);
        if (O.ProxyUser.empty()) return Usage("--proxy-user needs a user name");
    }
    if (!O.Proxy.empty()) {
        const std::string Problem = CheckUrl(O.Proxy);
        if (!Problem.empty()) return Usage("--proxy " + O.Proxy + ": " + Problem);
    } else if (App.count("--proxy") > 0) {
        return Usage("--proxy needs a host");
    }
    for (const std::string& Header : O.Headers)
        if (std::string Problem = CheckHeader(Header); !Problem.empty()) return Usage(Problem);
    if (!O.Key.empty() && O.Cert.empty()) return Usage("--key needs --cert");
    if (!Checksum.empty()) {
        // Without a "=" the whole text is the type and the digest stays empty. "sha-256" alone is
        // then a known type whose digest has 0 digits instead of 64, and the length check refuses
        // it.
        const size_t Equals = Checksum.find('=');
        O.DigestType = Lower(Checksum.substr(0, Equals));
        O.Digest = Equals == std::string::npos ? "" : Lower(Checksum.substr(Equals + 1));
        // Two hexadecimal digits stand for one byte, so the 32 bytes of a SHA-256 digest make 64.
        const std::map<std::string, size_t> Lengths = {
            {"sha-256", 64}, {"sha-512", 128}, {"sha-1", 40}, {"md5", 32}};
        const auto Known = Lengths.find(O.DigestType);
        if (Known == Lengths.end())
            return Usage("--checksum " + Checksum +
                         ": TYPE is one of sha-256, sha-512, sha-1, md5");
        // Both halves were lowercased above, so the digest is kept in one spelling whichever way
        // it was typed.
        if (O.Digest.size() != Known->second ||
            !std::all_of(O.Digest.begin(), O.Digest.end(), ::isxdigit))
            return Usage("--checksum " + Checksum + ": a " + O.DigestType + " digest is " +
                         std::to_string(Known->second) + " hexadecimal digits");
    }
    if (App.count("--user-agent") > 0 && O.UserAgent.empty())
        return Usage("--user-agent needs a text");

    // URLs of the command line come first and those of the list follow. Mirrors starts with an
    // empty row for each of the former, which gives ReadUrlList the equal lengths it needs.
    O.Urls = Urls;
    // The other sources of each URL, in the order of O.Urls.
    std::vector<std::vector<std::string>> Mirrors(Urls.size());
    if (!O.InputFile.empty()) {
        if (O.InputFile == "-") {
            ReadUrlList(StdIn, O.Urls, &Mirrors);
        } else {
            std::ifstream File(O.InputFile);
            if (!File || IsDirectory(O.InputFile))
                return Usage("cannot read the URL list " + O.InputFile);
            ReadUrlList(File, O.Urls, &Mirrors);
        }
    }
    if (!MirrorUrls.empty()) {
        // Counts the URLs of the list as well, so the one URL may come from -i. Row 0 of Mirrors
        // exists once this test is passed.
        if (O.Urls.size() != 1)
            return Usage("--mirror names other servers of one file: give exactly one URL");
        Mirrors[0] = MirrorUrls;
    }
    // Country codes are brought to one form, so "DE, fr" given as one quoted argument becomes "de"
    // and "fr".
    for (std::string& Location : O.MetalinkLocations) Location = Lower(Trim(Location));
    if (!O.MetalinkFile.empty()) {
        // The document is read while the command line is still being checked, so an unreadable one
        // ends as a usage error before any download begins.
        if (std::string Problem = ReadMetalinkFile(O.MetalinkFile, O.MetalinkFiles);
            !Problem.empty())
            return Usage("--metalink " + O.MetalinkFile + ": " + Problem);
        if (!O.Output.empty())
            return Usage("--metalink names its files itself (each in the folder): use -d, not -o");
        if (!O.Digest.empty()) return Usage("--metalink brings the files' hashes: no --checksum");
    } else if (App.count("--metalink") > 0) {
        return Usage("--metalink needs a file");
    }
    // A Metalink brings its own sources, so with one the list of URLs may be empty from here on,
    // and code below must not assume a first URL.
    if (O.Urls.empty() && O.MetalinkFile.empty()) return Usage("no URL given");
    for (size_t I = 0; I < O.Urls.size(); ++I) {
        std::string& Url = O.Urls[I];
        // The URL has to be checked as it was given: CheckUrl knows "mailto:x" for a foreign
        // scheme only while "://" is missing. Completed first, it would be reported as a host with
        // a bad port.
        if (std::string Problem = CheckUrl(Url); !Problem.empty())
            return Usage("bad URL \"" + Url + "\": " + Problem);
        Url = CompleteUrl(Url);
        // Skipping here leaves the URL without an entry in O.Mirrors; the test for several sources
        // below takes a single entry as a sign that there are mirrors.
        if (Mirrors[I].empty()) continue;
        // The key is the completed URL, so a lookup has to use that form. A URL that is listed
        // twice gathers the mirrors of both lines under one key.
        std::vector<std::string>& Others = O.Mirrors[Url];
        for (const std::string& Mirror : Mirrors[I]) {
            if (std::string Problem = CheckUrl(Mirror); !Problem.empty())
                return Usage("bad mirror URL \"" + Mirror + "\": " + Problem);
            Others.push_back(CompleteUrl(Mirror));
        }
    }
    const bool SeveralSources = !O.Mirrors.empty() || !O.MetalinkFile.empty();
    if (SeveralSources && (O.Info || O.GrabMaxLevel >= 0 || O.List || O.IfChanged))
        return Usage("--mirror, --metalink and TAB-separated sources download files; they "
                     "cannot go with -I, --grab, --list or --if-changed");
    for (const auto& [Url, Others] : O.Mirrors)
        if (HasFtpWildcard(Url))
            return Usage("\"" + Url + "\" names several files; it cannot have mirrors");
    for (const std::string& Url : O.Urls) {
        // Each URL has its scheme by now, so the first six characters are enough to tell FTP.
        const bool Ftp = Lower(Url.substr(0, 6)) == "ftp://";
        if (O.List && !Ftp) return Usage("--list lists FTP folders only, not \"" + Url + "\"");
        if (O.GrabMaxLevel >= 0 && Ftp)
            return Usage("--grab follows the links of web pages; \"" + Url + "\" is FTP");
        if (HasFtpWildcard(Url) && !O.Output.empty())
            return Usage("-o names one file, but \"" + Url + "\" may name several");
    }
    // The count comes first in the condition, so O.Urls[0] is looked at only when there is exactly
    // one URL. A wildcard is refused because it can name several files, and one digest cannot fit
    // them all.
    if (!O.Digest.empty() && (O.Urls.size() != 1 || O.GrabMaxLevel >= 0 || O.Info || O.List ||
                              HasFtpWildcard(O.Urls[0])))
        return Usage("--checksum is the digest of one file: one URL, and no -I, --list or --grab");
    // These three work on a file on disk: its stored state, its content before it gets its name,
    // or its first characters. Standard output leaves no such file behind.
    if (O.Output == "-" && (O.IfChanged || !O.Digest.empty() || O.Preview > 0))
        return Usage("-o - writes to standard output: no --if-changed, --checksum or --preview");
    if (O.List && (!O.Output.empty() || O.IfChanged))
        return Usage("--list prints on standard output; it cannot go with -o or --if-changed");
    if (!O.Output.empty()) {
        // Only more than one has to be refused: -o with a Metalink and a command line without a
        // URL were turned away above, so there is exactly one here.
        if (O.Urls.size() > 1) return Usage("-o names one file, but there are several URLs");
        const std::string Target = OutputPath(O);
        // The folder test needs the path with -d applied: "-d dl -o sub" asks about "sub" inside
        // "dl", not in the working folder. A trailing "/" is refused even when no such folder
        // exists yet.
        if (O.Output.back() == '/' || IsDirectory(Target))
            return Usage("-o " + O.Output + " is a folder; name a file, or use -d for a folder");
    } else if (App.count("--output") > 0) {
        return Usage("-o needs a file name");
    }
    return Outcome;
}

} // namespace qn::cli
