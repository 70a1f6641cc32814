/*
 * Prepares the options for a run and picks what carries it out: a folder listing or a Session. The
 * netrc text and any passwords still needed are gathered first, since both paths read them from
 * the options. The secrets are wiped once that work has returned.
 */
#include "cli/runner.h"

#include "cli/ftp_folders.h"
#include "cli/netrc.h"
#include "cli/session.h"
#include "cli/terminal.h"

#include <cstdio>
#include <cstdlib>

namespace qn::cli {

namespace {

// Asks for a password that the command line left out; false ends the program with Code.
bool AskMissing(const char* What, const std::string& User, std::optional<std::string>& Password,
                int& Code) {
    // A password given as empty still counts as given; only an absent one is asked for.
    if (User.empty() || Password) return true;
    std::string Secret;
    int Signal = 0;
    switch (AskSecret(std::string("Password for ") + What + " '" + User + "': ", Secret, Signal)) {
    case prAnswered:
        Password = std::move(Secret);
        return true;
    case prNoTerminal:
        std::fprintf(stderr,
                     "qnget: no terminal to ask for the password of %s '%s' on; give it as "
                     "USER:PASSWORD\n",
                     What, User.c_str());
        Code = ExitUsage;
        return false;
    case prInterrupted:
        // The shell's convention for a death by signal: SIGINT, 2, gives 130.
        Code = 128 + Signal;
        return false;
    }
    return true;
}

} // namespace

int Run(TqnGetOptions Options) {
    int Code = ExitSuccess;
    TqnNetrcFile Netrc = ReadNetrcFile(Options.NetrcFile);
    // A netrc problem is only a warning; the run goes on.
    if (!Netrc.Problem.empty())
        std::fprintf(stderr, "qnget: not using %s: %s\n", Netrc.Name.c_str(),
                     Netrc.Problem.c_str());
    Options.NetrcText = std::move(Netrc.Text);
    if (!AskMissing("user", Options.User, Options.Password, Code)) return Code;
    if (!AskMissing("proxy user", Options.ProxyUser, Options.ProxyPassword, Code)) return Code;
    if (Options.NoProxy) {
        // The engine's default is the environment's proxies; without them it goes direct.
        for (const char* Name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy",
                                 "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY"})
            ::unsetenv(Name);
    }
    int Result;
    if (Options.List) {
        Result = ListFolders(Options);
    } else {
        // The inner scope destroys the Session, which refers to Options, before the secrets there
        // are wiped.
        Session S(Options);
        Result = S.Run();
    }
    WipeSecret(Options.NetrcText);
    if (Options.Password) WipeSecret(*Options.Password);
    if (Options.ProxyPassword) WipeSecret(*Options.ProxyPassword);
    return Result;
}

} // namespace qn::cli
