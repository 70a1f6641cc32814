/*
 * Prints the folders named by --list on standard output and reads such folders for callers.
 * ListFolders passes each URL to ReadFtpFolder, which fills a request from the options, has the
 * engine fetch the entries and wipes the password afterwards; the entries are then printed with
 * their times and names made into plain fields. A folder that fails is reported on standard error
 * and the next URL is still tried.
 */
#include "cli/ftp_folders.h"

#include "cli/settings.h"
#include "cli/terminal.h"
#include "util/url_parser.h"

#include <cstdio>

namespace qn::cli {

namespace {

// A UTC file time as local "YYYY-MM-DDTHH:MM:SS"; "-" when unknown.
std::string FileTimeText(TqnFileTime Time) {
    TqnFileTime Local = 0;
    TqnSystemTime T;
    if (Time == 0 || !FileTimeToLocalFileTime(Time, Local) || !FileTimeToSystemTime(Local, T))
        return "-";
    char Buffer[40];
    std::snprintf(Buffer, sizeof Buffer, "%04u-%02u-%02uT%02u:%02u:%02u", T.Year, T.Month, T.Day,
                  T.Hour, T.Minute, T.Second);
    return Buffer;
}

} // namespace

bool ReadFtpFolder(const TqnGetOptions& O, const std::string& Url,
                   std::vector<TqnFtpEntry>& Entries, TqnFailure& Failure) {
    TqnFtpFolderRequest Request;
    Request.Url = Url;
    if (!O.User.empty()) {
        Request.User = O.User;
        Request.Password = O.Password.value_or("");
    } else if (auto Login = NetrcLoginFor(O, Url)) {
        Request.User = Login->User;
        Request.Password = Login->Password;
        // The request has its own copy by now; that one is wiped after the listing, whether it
        // succeeded or not.
        WipeSecret(Login->Password);
    }
    if (!O.Proxy.empty()) ApplyProxy(O.Proxy, Request.ProxyServer, Request.ProxyPort);
    Request.Agent = AgentOf(O);
    Request.TimeOut = static_cast<uint32_t>(Milliseconds(O.Timeout));
    const bool Listed = ListFtpFolder(Request, Entries, Failure);
    WipeSecret(Request.Password);
    if (!Listed) Failure.Text = "cannot list the folder: " + Failure.Text;
    return Listed;
}

std::string PrintableName(const std::string& Name) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string Text;
    for (unsigned char C : Name) {
        // C is unsigned, so UTF-8 bytes from 0x80 up pass unchanged. A line feed becomes "\x0A",
        // and a backslash becomes "\x5C" so that a name spelling out "\x0A" stays distinct from
        // it.
        if (C < 0x20 || C == 0x7F || C == '\\') {
            Text += "\\x";
            Text += Hex[C >> 4];
            Text += Hex[C & 15];
        } else {
            Text += static_cast<char>(C);
        }
    }
    return Text;
}

int ListFolders(const TqnGetOptions& O) {
    int Code = ExitSuccess;
    for (const std::string& Url : O.Urls) {
        std::vector<TqnFtpEntry> Entries;
        TqnFailure Failure;
        if (!ReadFtpFolder(O, Url, Entries, Failure)) {
            std::fprintf(stderr, "qnget: %s: %s\n", UrlWithoutPassword(Url).c_str(),
                         Failure.Text.c_str());
            // The first failure decides the exit code; later ones are only reported.
            if (Code == ExitSuccess) Code = ExitCodeOf(Failure.Cause);
            continue;
        }
        if (O.Urls.size() > 1) std::printf("%s:\n", UrlWithoutPassword(Url).c_str());
        for (const TqnFtpEntry& Entry : Entries)
            std::printf("%c %llu %s %s\n", Entry.Type, static_cast<unsigned long long>(Entry.Size),
                        FileTimeText(Entry.Modified).c_str(), PrintableName(Entry.Name).c_str());
    }
    std::fflush(stdout);
    return Code;
}

} // namespace qn::cli
