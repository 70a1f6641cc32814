/*
 * Lists one FTP folder through the platform's internet client: the URL and request settings become
 * a session, a passive connection and a find loop that turns each record into an entry. The
 * thread's last error value carries the result between the steps: "no more files" means success,
 * and any other value is described in Failure. The password copy is wiped on each path once it is
 * no longer needed.
 */
#include "engine/ftp_folder.h"

#include "ftp/find_data_parser.h"
#include "inet/internet_error.h"
#include "platform/internet/internet_client.h"
#include "platform/last_error.h"
#include "util/text_utils.h"
#include "util/url_encoding.h"
#include "util/url_parser.h"

namespace qn {

namespace {} // namespace

// Entries is appended to, not cleared, and keeps what was read before a listing broke off. Failure
// is written only when the result is false.
bool ListFtpFolder(const TqnFtpFolderRequest& Request, std::vector<TqnFtpEntry>& Entries,
                   TqnFailure& Failure) {
    // LIST lines of servers without MLSD are read by the parsers of the ftp module.
    InstallFtpListingParsers();
    TqnUrlParser Parser;
    Parser.Parse(Request.Url);
    std::string User = Request.User, Password = Request.Password;
    // The login is taken as a pair: without a user in the request, its password is replaced by the
    // URL's as well.
    if (User.empty()) {
        User = PercentDecoded(Parser.UserName());
        Password = PercentDecoded(Parser.Password());
    }
    // The path goes to the server decoded, as the downloads' paths do.
    std::string Path = Parser.Path();
    // A "?" belongs to the name here, so "/pub/a?b" is put together again from path "/pub/a" and
    // query "b". Decoding comes after this, so an encoded "%3F" was never mistaken for a
    // separator.
    if (!Parser.Query().empty())
        Path += Parser.Query()[0] == '?' ? Parser.Query() : "?" + Parser.Query();
    Path = PercentDecoded(Path);
    if (Path.empty()) Path = "/";

    // Server "cache" with port 2121 gives "ftp=cache:2121"; an empty string selects the
    // preconfigured access below.
    const std::string Proxy = Request.ProxyServer.empty() ? std::string()
                                                          : "ftp=" + Request.ProxyServer + ":" +
                                                                std::to_string(Request.ProxyPort);
    HINTERNET Session =
        InternetOpen(Request.Agent.c_str(),
                     Proxy.empty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY,
                     Proxy.empty() ? nullptr : Proxy.c_str(), nullptr, 0);
    if (!Session) {
        Failure = {fcGeneric,
                   "cannot open an internet session: " +
                       EqnInternetError::GetErrorText(static_cast<int32_t>(GetLastError()))};
        WipeSecret(Password);
        return false;
    }
    // Set on the session before connecting, so that the connect timeout can apply to the
    // connection made next.
    if (Request.TimeOut > 0)
        for (uint32_t Option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                                INTERNET_OPTION_DATA_RECEIVE_TIMEOUT})
            InternetSetOption(Session, Option, &Request.TimeOut, sizeof Request.TimeOut);
    HINTERNET Connection = InternetConnect(
        Session, Parser.Host().c_str(), static_cast<INTERNET_PORT>(Parser.Port()),
        User.empty() ? nullptr : User.c_str(), User.empty() ? nullptr : Password.c_str(),
        INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    WipeSecret(Password);
    bool Ok = Connection != nullptr;
    if (Ok) {
        WIN32_FIND_DATA Data;
        // An empty folder and one the server refused both find nothing; the refusal's reply
        // tells them apart.
        SetLastResponseInfo(0, "");
        HINTERNET Find = FtpFindFirstFile(Connection, Path.c_str(), &Data, INTERNET_FLAG_RELOAD, 0);
        uint32_t Reply = 0;
        char Unused[1024];
        uint32_t UnusedLength = sizeof Unused;
        // A 550 reply with nothing found becomes an extended error and so a failure; a reply below
        // 400 leaves "no more files", an empty folder.
        if (!Find && GetLastError() == ERROR_NO_MORE_FILES &&
            InternetGetLastResponseInfo(Reply, Unused, UnusedLength) && Reply >= 400)
            SetLastError(ERROR_INTERNET_EXTENDED_ERROR);
        if (Find) {
            // The first entry is already in Data when the find call returns, hence the test at the
            // end.
            do {
                TqnFtpEntry Entry;
                Entry.Type = (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)       ? 'd'
                             : (Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? 'l'
                                                                                      : '-';
                // Widened before the shift, which needs 64 bits: high 1 and low 5 give
                // 4,294,967,301.
                Entry.Size = static_cast<uint64_t>(Data.nFileSizeHigh) << 32 | Data.nFileSizeLow;
                Entry.Modified = Data.ftLastWriteTime;
                Entry.Name = Data.cFileName;
                Entries.push_back(std::move(Entry));
            } while (InternetFindNextFile(Find, &Data));
            InternetCloseHandle(Find);
        }
        Ok = GetLastError() == ERROR_NO_MORE_FILES;
    }
    if (!Ok) {
        // Failed connects and failed listings both arrive here; the code is saved before later
        // calls can change it.
        const auto Code = static_cast<int32_t>(GetLastError());
        TqnFailureFacts Facts;
        Facts.Host = Parser.Host();
        Facts.Detail = LastErrorDetail();
        Failure = DescribeFailure(EqnInternetError::GetErrorText(Code), Code, Facts);
    }
    InternetCloseHandle(Session);
    return Ok;
}

} // namespace qn
