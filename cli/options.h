#pragma once

#include "engine/metalink.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn::cli {

// Exit codes of qnget.
inline constexpr int ExitSuccess = 0; // every download (or check) succeeded
inline constexpr int ExitFailed = 1;  // at least one failed; each failure is on stderr
inline constexpr int ExitUsage = 2;   // the command line was wrong; nothing was fetched
// With several failures, the code of the first (as wget's).
inline constexpr int ExitLocalFile = 3;      // a file or folder here: no permission, no space
inline constexpr int ExitNetwork = 4;        // unknown host, refused, lost or silent connection
inline constexpr int ExitTls = 5;            // a certificate not trusted, a failed handshake
inline constexpr int ExitAuthentication = 6; // credentials refused
inline constexpr int ExitProtocol = 7;       // an answer that breaks the rules, a redirect loop
inline constexpr int ExitServerError = 8;    // an error answer of the server (4xx, 5xx)
inline constexpr int ExitInterrupted = 130;  // SIGINT (128 + 2)
inline constexpr int ExitTerminated = 143;   // SIGTERM (128 + 15)

// Everything the command line asks for, checked.
struct TqnGetOptions {
    std::vector<std::string> Urls; // from the command line, then from InputFile
    std::string InputFile;         // -i; "-" is standard input
    // Other sources of the same file as a URL, by that URL as qnget fetches it: --mirror for
    // the one URL given, and the further URLs of a -i line separated by TABs.
    std::map<std::string, std::vector<std::string>> Mirrors;
    std::string MetalinkFile;                   // --metalink
    std::vector<TqnMetalinkFile> MetalinkFiles; //   and the files it lists
    std::vector<std::string> MetalinkLocations; // --metalink-location: country codes, lower case
    std::string Output;                         // -o
    std::string Folder;                         // -d
    int Connections = 5;                        // -x, 1 to 10
    int ParallelFiles = 5;                      // -j, at least 1
    bool Continue = false;                      // -c
    int Tries = 5;
    double RetryWait = 5;                // seconds
    double Timeout = 30;                 // seconds
    std::vector<std::string> Headers;    // "Name: value"
    std::string User;                    // -u, without the password
    std::optional<std::string> Password; // none: asked on the terminal when User is set
    std::string Proxy;                   // --proxy, "[scheme://]host[:port]"
    std::string ProxyUser;
    std::optional<std::string> ProxyPassword;
    bool NoProxy = false;
    std::string UserAgent;
    bool IgnoreCertDate = false;
    bool IgnoreCertName = false;
    bool IgnoreCertAuthority = false;
    std::string Cert;
    std::string Key;
    std::string DigestType;  // --checksum: "sha-256", "sha-512", "sha-1" or "md5"
    std::string Digest;      //   and the digest in hexadecimal
    std::string NetrcFile;   // --netrc-file; ~/.netrc without it
    std::string LoadCookies; // --load-cookies: a Netscape cookie file to send cookies from
    std::string SaveCookies; // --save-cookies: where the run's cookies are written at its end
    // The text of that file, read by Run: logins of hosts for URLs that name none, without -u.
    std::string NetrcText;
    std::string CaFile;   // --cacert
    std::string CaFolder; // --capath
    bool NoCompressed = false;
    int64_t LimitRate = 0;   // --limit-rate, bytes a second over the whole run; 0: none
    int64_t MaxFileSize = 0; // --max-filesize, coded and decoded bytes; 0: the engine's own limits
    bool Info = false;       // -I
    int Preview = 0;         // characters; 0: no preview
    bool NoRemoteTime = false;
    bool IfChanged = false;
    bool DynamicSegments = true;
    bool Quiet = false;
    bool Verbose = false;
    // --grab: the levels a grab goes down, counting the root page's (1: the root only); 0 is
    // no limit; -1: no grab.
    int GrabMaxLevel = -1;
    bool MakeBrowsable = false; // --make-browsable
    bool GrabImages = false;    // --grab-images
    bool GrabData = false;      // --grab-data
    bool GrabMedia = false;     // --grab-media
    bool GrabAll = false;       // --grab-all
    bool GrabFrames = false;    // --grab-frames
    bool GrabRequisites = true; // --grab-requisites / --no-grab-requisites
    bool ObeyRobots = true;     // --no-robots: false
    bool NoParent = true;       // --no-parent / --parent
    double GrabWait = 0;        // --wait: seconds between a grab's requests to one host
    bool List = false;          // --list: print the entries of FTP folders
};

// The URL's last path segment has a "*" or "?" and the URL is an FTP one: it names the matching
// files of its folder. (An FTP URL has no query, so "?" is a wildcard there.)
bool HasFtpWildcard(const std::string& Url);
// Whether the name matches the pattern, where "*" stands for any characters (also none, also a
// leading ".") and "?" for one.
bool MatchesWildcard(std::string_view Pattern, std::string_view Name);

// What parsing the command line came to: either options to run with (ExitCode empty), or an
// exit code with what to print (help and version go to stdout, errors to stderr).
struct TqnParseOutcome {
    TqnGetOptions Options;
    std::optional<int> ExitCode;
    std::string Out;
    std::string Err;
};

// StdIn is read for "-i -".
TqnParseOutcome ParseCommandLine(int argc, const char* const* argv, std::istream& StdIn);

// Adds the URLs of a list (one a line; blank lines and lines beginning with "#" are skipped).
// Further URLs on a line, separated by TABs, are other sources of the same file (as aria2
// reads them): they go to Mirrors, one list for each URL added, empty for a line of one URL.
void ReadUrlList(std::istream& In, std::vector<std::string>& Urls,
                 std::vector<std::vector<std::string>>* Mirrors = nullptr);

// Whether a URL names a Metalink document by its path: ".meta4" or ".metalink" at the end
// (case aside, the query and fragment left out).
bool IsMetalinkUrl(const std::string& Url);
// Whether the URLs of the run are read as Metalinks when they are ones (by their name or the
// type of their answer) and their files downloaded instead: not with -o, -I, --grab, --list or
// --if-changed, which are about the document itself.
bool ExpandsMetalinks(const TqnGetOptions& Options);

// Empty when the URL is one qnget can fetch (http, https or ftp, with a host, a port that is a
// number from 1 to 65535, and no blanks or control characters); otherwise why it is not. A URL
// without a scheme is taken as http, as curl and wget do.
std::string CheckUrl(const std::string& Url);
// The URL as qnget fetches it: "http://" is put before a URL that has no scheme.
std::string CompleteUrl(const std::string& Url);

// Splits "user:password" at its first colon; no colon means no password.
void SplitCredentials(const std::string& Text, std::string& User,
                      std::optional<std::string>& Password);

// Overwrites the passwords of -u and --proxy-user in the program's arguments with blanks once
// they are read, so that other users do not see them in the process list (as curl does).
void BlankPasswords(int argc, char** argv);

// The version text of --version.
std::string VersionText();

} // namespace qn::cli
