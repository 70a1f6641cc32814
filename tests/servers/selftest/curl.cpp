/*
 * Runs the curl tool once and gathers its result from two places: headers and body from files in a
 * temporary folder, status and exit code from standard output.
 */
#include "tests/servers/selftest/curl.h"

#include "tests/servers/process.h"

#include <algorithm>
#include <sstream>

namespace qn::test {

CurlResult Curl(const std::vector<std::string>& Arguments) {
    TempFolder Folder("qn-curl");
    std::vector<std::string> Command = {
        "curl",     "--silent",      "--dump-header", Folder / "headers",
        "--output", Folder / "body", "--write-out",   "%{http_code} %{exitcode}"};
    // The "*" would bypass a proxy named by the caller too, so it is left out then.
    if (std::find(Arguments.begin(), Arguments.end(), "--proxy") == Arguments.end())
        Command.insert(Command.end(), {"--noproxy", "*"});
    Command.insert(Command.end(), Arguments.begin(), Arguments.end());
    CurlResult Result;
    // The text reads like "206 18". If curl could not be run it is empty, and Exit keeps its -1.
    std::istringstream(RunAndCapture(Command)) >> Result.Status >> Result.Exit;
    Result.Headers = ReadWholeFile(Folder / "headers");
    Result.Body = ReadWholeFile(Folder / "body");
    return Result;
}

} // namespace qn::test
