#include "cli/runner.h"

#include "cli/naming.h"
#include "cli/netrc.h"
#include "cli/output_stream.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "engine/failure_report.h"
#include "engine/multi_downloader.h"
#include "engine/news_checker.h"
#include "engine/resume_file.h"
#include "engine/site_grabber.h"
#include "engine/target_file.h"
#include "ftp/find_data_parser.h"
#include "ftp/listing_names.h"
#include "http/certificate.h"
#include "http/http_headers.h"
#include "http/http_request.h"
#include "platform/date_time.h"
#include "platform/internet/internet_client.h"
#include "platform/last_error.h"
#include "platform/message_queue.h"
#include "util/file_names.h"
#include "util/url_encoding.h"
#include "util/url_parser.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <langinfo.h>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef QN_VERSION
#define QN_VERSION "0.0.0"
#endif

namespace qn::cli {

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t StopSignal = 0;
volatile sig_atomic_t CursorHidden = 0;

extern "C" void OnStopSignal(int Signal) {
    if (StopSignal != 0) {
        // A second signal: the user does not want to wait for a clean stop.
        if (CursorHidden) (void)!::write(STDERR_FILENO, "\x1b[?25h\n", 7);
        ::_exit(128 + Signal);
    }
    StopSignal = Signal;
}

void InstallSignalHandlers() {
    struct sigaction Action {};
    Action.sa_handler = OnStopSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &Action, nullptr);
    sigaction(SIGTERM, &Action, nullptr);
    // A closed pipe on stdout is a failed write, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
}

int32_t Milliseconds(double Seconds) {
    return static_cast<int32_t>(std::max(1.0, std::min(Seconds * 1000, 2147483647.0)));
}

// What qnget says after a certificate that is not trusted.
constexpr const char* UntrustedHint = "use --cacert FILE, or -k to accept any";

int ExitCodeOf(TqnFailureCause Cause) {
    switch (Cause) {
    case fcLocalFile:
        return ExitLocalFile;
    case fcNetwork:
        return ExitNetwork;
    case fcTls:
        return ExitTls;
    case fcAuthentication:
        return ExitAuthentication;
    case fcProtocol:
        return ExitProtocol;
    case fcServerAnswer:
        return ExitServerError;
    case fcGeneric:
        break;
    }
    return ExitFailed;
}

int64_t FileSize(const std::string& Name) {
    struct stat Info {};
    if (::stat(Name.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode)) return -1;
    return Info.st_size;
}

std::string DateText(TDateTime Value) {
    if (Value <= 0) return "";
    const TqnSystemTime T = DateTimeToSystemTime(Value);
    char Buffer[40];
    std::snprintf(Buffer, sizeof Buffer, "%04u-%02u-%02u %02u:%02u:%02u", T.Year, T.Month, T.Day,
                  T.Hour, T.Minute, T.Second);
    return Buffer;
}

// "host[:port]" of a --proxy text, with the scheme the engine expects before it.
void ApplyProxy(const std::string& Text, std::string& Server, int32_t& Port) {
    std::string Rest = Text;
    std::string Scheme = "http";
    if (const size_t At = Rest.find("://"); At != std::string::npos) {
        Scheme = Rest.substr(0, At);
        Rest.erase(0, At + 3);
    }
    Rest = Rest.substr(0, Rest.find_first_of("/?#"));
    Port = 1080; // curl's default proxy port
    const size_t Colon = Rest.rfind(':');
    if (Colon != std::string::npos && Rest.find(']', Colon) == std::string::npos) {
        Port = std::atoi(Rest.c_str() + Colon + 1);
        Rest.erase(Colon);
    }
    Server = Scheme + "://" + Rest;
}

std::string PercentDecoded(const std::string& Text) {
    const TqnBytes Bytes = TqnPercentEncoder().DecodeBytes(Text);
    return std::string(Bytes.begin(), Bytes.end());
}

// One entry of an FTP folder.
struct FtpEntry {
    char Type = '-'; // 'd' folder, '-' file, 'l' symbolic link
    uint64_t Size = 0;
    TqnFileTime Modified = 0; // UTC; 0: unknown
    std::string Name;
};

// The entries of the FTP folder a URL names (a path that ends with "/"). False with the reason
// when the server was not asked or refused; an empty folder is no failure.
// The login .netrc gives for a URL: only without -u and for a URL that names no user.
std::optional<TqnNetrcLogin> NetrcLoginFor(const TqnGetOptions& O, const std::string& Url) {
    if (!O.User.empty() || O.NetrcText.empty()) return std::nullopt;
    TqnUrlParser Parser;
    Parser.Parse(Url);
    if (!Parser.UserName().empty()) return std::nullopt;
    return NetrcLogin(O.NetrcText, Parser.Host());
}

bool ReadFtpEntries(const TqnGetOptions& O, const std::string& Url, std::vector<FtpEntry>& Entries,
                    TqnFailure& Failure) {
    // LIST lines of servers without MLSD are read by the parsers of the ftp module.
    InstallFtpListingParsers();
    TqnUrlParser Parser;
    Parser.Parse(Url);
    std::string User = PercentDecoded(Parser.UserName());
    std::string Password = PercentDecoded(Parser.Password());
    if (!O.User.empty()) {
        User = O.User;
        Password = O.Password.value_or("");
    } else if (auto Login = NetrcLoginFor(O, Url)) {
        User = Login->User;
        Password = Login->Password;
        WipeSecret(Login->Password);
    }
    // The path goes to the server decoded, as the downloads' paths do; "?" of an FTP URL is part
    // of the name (a wildcard here), not a query.
    std::string Path = Parser.Path();
    if (!Parser.Query().empty())
        Path += Parser.Query()[0] == '?' ? Parser.Query() : "?" + Parser.Query();
    Path = PercentDecoded(Path);
    if (Path.empty()) Path = "/";

    std::string Proxy;
    if (!O.Proxy.empty()) {
        int32_t Port = 0;
        ApplyProxy(O.Proxy, Proxy, Port);
        Proxy = "ftp=" + Proxy + ":" + std::to_string(Port);
    }
    const std::string Agent =
        O.UserAgent.empty() ? std::string("qnget/") + QN_VERSION : O.UserAgent;
    HINTERNET Session = InternetOpen(
        Agent.c_str(), Proxy.empty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY,
        Proxy.empty() ? nullptr : Proxy.c_str(), nullptr, 0);
    if (!Session) {
        Failure = {fcGeneric,
                   "cannot open an internet session: " +
                       EqnInternetError::GetErrorText(static_cast<int32_t>(GetLastError()))};
        return false;
    }
    const uint32_t Timeout = static_cast<uint32_t>(Milliseconds(O.Timeout));
    for (uint32_t Option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                            INTERNET_OPTION_DATA_RECEIVE_TIMEOUT})
        InternetSetOption(Session, Option, &Timeout, sizeof Timeout);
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
        if (!Find && GetLastError() == ERROR_NO_MORE_FILES &&
            InternetGetLastResponseInfo(Reply, Unused, UnusedLength) && Reply >= 400)
            SetLastError(ERROR_INTERNET_EXTENDED_ERROR);
        if (Find) {
            do {
                FtpEntry Entry;
                Entry.Type = (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)       ? 'd'
                             : (Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? 'l'
                                                                                      : '-';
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
        const auto Code = static_cast<int32_t>(GetLastError());
        TqnFailureFacts Facts;
        Facts.Host = Parser.Host();
        Facts.Detail = LastErrorDetail();
        Facts.UntrustedHint = UntrustedHint;
        Failure = DescribeFailure(EqnInternetError::GetErrorText(Code), Code, Facts);
        Failure.Text = "cannot list the folder: " + Failure.Text;
    }
    InternetCloseHandle(Session);
    return Ok;
}

// A name as one field of a line: backslashes and control characters as "\xHH", so that no name
// can break the line or move the cursor.
std::string PrintableName(const std::string& Name) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string Text;
    for (unsigned char C : Name) {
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

// --list: the entries of each URL's folder on standard output.
int ListFolders(const TqnGetOptions& O) {
    int Code = ExitSuccess;
    for (const std::string& Url : O.Urls) {
        std::vector<FtpEntry> Entries;
        TqnFailure Failure;
        if (!ReadFtpEntries(O, Url, Entries, Failure)) {
            std::fprintf(stderr, "qnget: %s: %s\n", UrlWithoutPassword(Url).c_str(),
                         Failure.Text.c_str());
            if (Code == ExitSuccess) Code = ExitCodeOf(Failure.Cause);
            continue;
        }
        if (O.Urls.size() > 1) std::printf("%s:\n", UrlWithoutPassword(Url).c_str());
        for (const FtpEntry& Entry : Entries)
            std::printf("%c %llu %s %s\n", Entry.Type, static_cast<unsigned long long>(Entry.Size),
                        FileTimeText(Entry.Modified).c_str(), PrintableName(Entry.Name).c_str());
    }
    std::fflush(stdout);
    return Code;
}

// One URL on its way.
struct Job {
    std::string Url; // as shown: never with a password
    TqnDownLoadItem* Item = nullptr;
    TqnNewsChecker* Checker = nullptr; // --if-changed
    bool Started = false;              // its start was reported
    bool Done = false;
    bool SkippedComplete = false;
    bool NotGrabbed = false; // a grab's link to a kind of file the grab does not take
    TqnSpeedMeter Meter;
    std::string Preview;
};

class Session {
public:
    explicit Session(TqnGetOptions& Options)
        : O(Options), View(STDERR_FILENO, ::isatty(STDERR_FILENO) == 1 && !Options.Quiet,
                           std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {}
    ~Session() {
        // The downloader outlives the jobs and deletes its items as it goes.
        if (Downloader) Downloader->OnItemDeleted = nullptr;
    }

    int Run();

private:
    template <class Control> void ApplyControlSettings(Control& C);
    void ApplyItemSettings(TqnDownLoadItem* Item, const std::string& Url);
    void ApplyTransferSettings(TqnDownLoadItem* Item, bool Credentials);
    // The login .netrc has for the item's host, when neither -u nor its URL gives one.
    void ApplyNetrc(TqnDownLoadItem* Item);
    bool ExpandWildcards(std::vector<std::string>& Urls);
    void HookGrab();
    void RunGrabs();
    bool Grabbing() const { return O.GrabMaxLevel >= 0; }
    void HookDownloader();
    void HookChecker(Job& J);
    Job* JobOf(const TqnInternetItem* Item);
    void AnswerFileExists(const std::string& File, std::string& NewName,
                          TqnFileExistsAction& Action);

    bool AllDone() const;
    bool AnyBusy() const;
    void Loop();
    void Poll();
    void Draw();
    void ReportStart(Job& J);
    void ReportEnd(Job& J);
    void ReportError(Job& J, const std::string& Text, int32_t Code);
    void ReportRetry(Job& J, const TqnRetry& Retry);
    void ReportFailure(Job& J);
    void NoteFailure(TqnFailureCause Cause);
    std::string NameOf(const Job& J) const;
    bool Succeeded(const Job& J) const;
    int Finish();
    void PrintInfo(const Job& J);

    TqnGetOptions& O;
    TqnProgressView View;
    std::unique_ptr<TqnCertificate> Certificate;
    // Declared before the controls, so that it outlives them.
    std::unique_ptr<TqnHttpRequest> Request;
    std::unique_ptr<TqnZovazAzidEdadaz> Downloader;
    // -o -: the one download goes there, in order, over one connection.
    std::unique_ptr<TqnStandardOutputStream> StandardOutput;
    std::vector<std::unique_ptr<TqnNewsChecker>> Checkers;
    std::vector<std::unique_ptr<Job>> Jobs;
    bool Stopping = false;
    int FailedBeforeStart = 0; // wildcards without a match, grabs that did not start
    int FirstFailureCode = 0;  // the exit code of the first failure
    std::string GrabHost;      // the host of the running grab's root, lower case
    // The names that the URLs of wildcard matches had in their folder's listing.
    std::map<std::string, std::string> ListedNames;
    TqnGrabOptions GrabOptions;
    Clock::time_point Began = Clock::now();
};

template <class Control> void Session::ApplyControlSettings(Control& C) {
    C.SetTryCount(O.Tries);
    // A 404 or a refused connection is told at once, as curl and wget do, not after every try.
    C.SetFailFast(true);
    // Growing pauses, and a server's Retry-After heeded: a struggling server is not pressed.
    C.SetPoliteRetries(true);
    C.SetTimeOut(Milliseconds(O.Timeout));
    if (O.MaxFileSize > 0) {
        C.SetMaxResourceSize(O.MaxFileSize);
        C.SetMaxDecodedSize(O.MaxFileSize);
    }
    C.SetReconnectAfter(Milliseconds(O.RetryWait));
    // Passive FTP, as curl, wget and aria2 use and as --list does: a server cannot open a
    // connection back to a client behind NAT or a firewall.
    C.SetPassiveFTPMode(true);
    if (!O.Proxy.empty()) {
        std::string Server;
        int32_t Port = 0;
        ApplyProxy(O.Proxy, Server, Port);
        C.HttpProxySettings()->SetServer(Server);
        C.HttpProxySettings()->SetPort(Port);
        C.FtpProxySettings()->SetServer(Server);
        C.FtpProxySettings()->SetPort(Port);
    }
    if (!O.ProxyUser.empty()) {
        // Asked for by the proxy, so that the credentials go to the proxy alone, also for a
        // tunnel to an https server.
        C.HttpProxySettings()->SetAuthorizationType(atAutoDetect);
        C.HttpProxySettings()->SetUserName(O.ProxyUser);
        C.HttpProxySettings()->SetPassword(O.ProxyPassword.value_or(""));
    }
    C.SetInternetAgent(O.UserAgent.empty() ? std::string("qnget/") + QN_VERSION : O.UserAgent);
    // Chunks of 64 KiB: each is a report to this thread, and 8 KiB ones cost a file of 1 GiB
    // four times the CPU of curl.
    C.SetBatchSize(64 * 1024);
    C.SetDynamicSegments(O.DynamicSegments);
    // Splits down to 256 KiB: a slow connection is left at most twice that at the end.
    C.SetMinSegmentSize(256 * 1024);
    // Always written and read: a download that an earlier run left goes on by itself where its
    // plan says (when the resource is still the same), as aria2c goes on with its control file.
    C.SetResumeFiles(rfResume);
    // Plenty of file servers send no Content-Type; their files still go in segments and resume.
    C.SetTrustContentLength(true);
    C.SetLocalFolder(DownloadFolder(O));
    // The preview cannot be switched off; one character costs nothing.
    C.SetPreviewCharCount(O.Preview > 0 ? O.Preview : 1);
    C.SetCorrectResourceTime(!O.NoRemoteTime);
    // "my%20file.bin" is saved as "my file.bin", as wget and aria2c save it.
    C.SetDecodeUrlNames(true);
    C.SetTrustedCAFile(O.CaFile);
    C.SetMaxSpeed(O.LimitRate);
    C.SetTrustedCAFolder(O.CaFolder);
}

void Session::ApplyItemSettings(TqnDownLoadItem* Item, const std::string& Url) {
    Item->SetURL(Url);
    Item->SetLocalFile(InitialLocalFile(O));
    ApplyTransferSettings(Item, true);
    ApplyNetrc(Item);
}

void Session::ApplyNetrc(TqnDownLoadItem* Item) {
    if (auto Login = NetrcLoginFor(O, Item->URL())) {
        Item->SetUserName(Login->User);
        Item->SetPassword(Login->Password);
        WipeSecret(Login->Password);
    }
}

void Session::ApplyTransferSettings(TqnDownLoadItem* Item, bool Credentials) {
    Item->SetThreadCount(O.Connections);
    if (!O.User.empty() && Credentials) {
        Item->SetUserName(O.User);
        Item->SetPassword(O.Password.value_or(""));
    }
    TqnCertificateVerifyFlags Flags;
    if (O.IgnoreCertDate) Flags.Include(cfIgnoreDateInvalid);
    if (O.IgnoreCertName) Flags.Include(cfIgnoreCommonNameInvalid);
    if (O.IgnoreCertAuthority) Flags.Include(cfIgnoreUnknownAuthority);
    Item->SetCertificateFlags(Flags);
    if (Request) Item->SetHttpRequest(Request.get());
    Item->SetAllowCompression(!O.NoCompressed);
    if (!O.Digest.empty() && !Grabbing()) Item->SetExpectedDigest(O.DigestType, O.Digest);
}

Job* Session::JobOf(const TqnInternetItem* Item) {
    for (auto& J : Jobs)
        if (J->Item == Item) return J.get();
    return nullptr;
}

std::string Session::NameOf(const Job& J) const {
    const std::string& File = J.Item->LocalFile();
    if (File.empty() || File.back() == '/') return J.Url;
    return DisplayName(File);
}

void Session::AnswerFileExists(const std::string& File, std::string& NewName,
                               TqnFileExistsAction& Action) {
    // A grab names its files itself: a counter for a name taken, the same name where its pages
    // are to link to one another. Standard output writes no file.
    if (Grabbing() || StandardOutput) return;
    // Another download of this run writes there: the engine's free name stands.
    if (TqnTargetFile::IsHeld(File)) return;
    Job* Found = nullptr;
    for (auto& J : Jobs)
        if (J->Item->LocalFile() == File && J->Item->DownloadPending()) Found = J.get();
    const TqnResourceInfo* Info = Found ? Found->Item->ResourceInfo() : nullptr;
    // A file decoded from a coded body is complete at another size than the body's.
    const int64_t Have =
        Info && TqnTargetFile::IsCompleteDownload(File, *Info) ? Info->Size() : FileSize(File);
    switch (AnswerExistingFile(O, Have, Info ? Info->Size() : -1)) {
    case efWait:
    case efReplace:
        Action = faReplace;
        break;
    case efRename:
        Action = faRename;
        NewName = TqnTargetFile::FreeName(File);
        break;
    case efSkipComplete:
        Action = faSkip;
        // A run that ended between the file's rename and its plan's removal left the plan.
        if (Info) TqnTargetFile::RemoveStaleResumeFile(File, *Info);
        if (Found) Found->SkippedComplete = true;
        break;
    }
}

void Session::HookDownloader() {
    TqnZovazAzidEdadaz& C = *Downloader;
    C.OnError = [this](TqnMultiInternetControl*, TqnInternetItem* Item, const std::string& Text,
                       int32_t Code) {
        if (Job* J = JobOf(Item); J && O.Verbose) ReportError(*J, Text, Code);
    };
    C.OnRetry = [this](TqnMultiInternetControl*, TqnInternetItem* Item, const TqnRetry& Retry) {
        if (Job* J = JobOf(Item); J && O.Verbose) ReportRetry(*J, Retry);
    };
    C.OnGetResourceInfo = [this](TqnMultiInternetControl*, TqnInternetItem* Item,
                                 TqnResourceInfo* Info) {
        Job* J = JobOf(Item);
        if (!J || !Info || !O.Verbose || O.Info) return;
        std::string Text = J->Url + ": " + std::to_string(Info->StatusCode()) + " " +
                           Info->StatusText() + ", " +
                           (Info->Size() > 0 ? FormatBytes(Info->Size()) : "size unknown") +
                           (Info->ContentType().empty() ? "" : ", " + Info->ContentType()) +
                           (Info->AllowsRanges() ? ", ranges" : ", no ranges");
        View.Message(Text);
    };
    C.OnProcessCompleted = [this](TqnMultiInternetControl*, TqnInternetItem* Item) {
        if (Job* J = JobOf(Item); J && !J->Done) ReportEnd(*J);
    };
    C.OnDataTextProceed = [this](TqnZovazAzidEdadaz*, TqnDownLoadItem* Item, TqnStringList* Text) {
        if (Job* J = JobOf(Item); J && O.Preview > 0) {
            J->Preview.clear();
            for (int I = 0; I < Text->Count(); ++I) J->Preview += (*Text)[I] + "\n";
        }
    };
    C.OnFileExists = [this](TqnZovazAzidEdadaz*, const std::string& File, std::string& NewName,
                            TqnFileExistsAction& Action) {
        AnswerFileExists(File, NewName, Action);
    };
    C.OnGetCertificate = [this](TqnMultiInternetControl*, TqnInternetItem*, TqnCertificate*& Given,
                                TqnCertificateList*, bool& Handled) {
        if (!Certificate) return;
        Given = Certificate.get();
        Handled = true;
    };
}

void Session::HookChecker(Job& J) {
    TqnNewsChecker& C = *J.Checker;
    Job* Self = &J;
    C.OnError = [this, Self](TqnSingleInternetControl*, const std::string& Text, int32_t Code) {
        if (O.Verbose) ReportError(*Self, Text, Code);
    };
    C.OnRetry = [this, Self](TqnSingleInternetControl*, const TqnRetry& Retry) {
        if (O.Verbose) ReportRetry(*Self, Retry);
    };
    C.OnProcessCompleted = [this, Self](TqnSingleInternetControl*) {
        if (!Self->Done) ReportEnd(*Self);
    };
    C.OnDataTextProceed = [this, Self](TqnDownLoader*, TqnStringList* Text) {
        if (O.Preview <= 0) return;
        Self->Preview.clear();
        for (int I = 0; I < Text->Count(); ++I) Self->Preview += (*Text)[I] + "\n";
    };
    C.OnGetCertificate = [this](TqnSingleInternetControl*, TqnCertificate*& Given,
                                TqnCertificateList*, bool& Handled) {
        if (!Certificate) return;
        Given = Certificate.get();
        Handled = true;
    };
}

bool Session::AnyBusy() const {
    if (Downloader && (Downloader->IsBusy() || Downloader->QueueCount() > 0)) return true;
    for (const auto& C : Checkers)
        if (C->IsBusy()) return true;
    return false;
}

bool Session::AllDone() const {
    if (Downloader && Downloader->Grabbing()) return false;
    for (const auto& J : Jobs)
        if (!J->Done) return !AnyBusy(); // a start that was refused raises no completion
    return true;
}

// -v: every error as it comes, in plain words, with the engine's own text and code after.
void Session::ReportError(Job& J, const std::string& Text, int32_t Code) {
    TqnFailure Failure = DescribeLastError(*J.Item, UntrustedHint);
    View.Message("qnget: " + J.Url + ": " + Failure.Text + " [" + Text + ", code " +
                 std::to_string(Code) + "]");
}

// A pause as a user reads it: "0.3 s", "5 s", "2:30".
std::string PauseText(int32_t Milliseconds) {
    if (Milliseconds >= 60000) return FormatDuration(Milliseconds / 1000.0);
    char Text[32];
    std::snprintf(Text, sizeof Text, "%g s", std::round(Milliseconds / 100.0) / 10);
    return Text;
}

// -v: a failed try and when the next comes ("try 2 of 5 in 5 s").
void Session::ReportRetry(Job& J, const TqnRetry& Retry) {
    TqnUrlParser Url;
    Url.Parse(J.Item->URL());
    TqnFailureFacts Facts;
    Facts.Host = Url.Host();
    Facts.LocalFile = J.Item->LocalFile();
    Facts.Detail = Retry.Detail;
    Facts.UntrustedHint = UntrustedHint;
    if (const TqnResourceInfo* Info = J.Item->ResourceInfo();
        Info && Info->StatusCode() == Retry.ErrorCode)
        Facts.StatusText = Info->StatusText();
    const TqnFailure Failure = DescribeFailure(Retry.Error, Retry.ErrorCode, Facts);
    View.Message("qnget: " + J.Url + ": " + Failure.Text + "; try " + std::to_string(Retry.Try) +
                 " of " + std::to_string(Retry.TryCount) + " in " + PauseText(Retry.Pause));
}

void Session::NoteFailure(TqnFailureCause Cause) {
    if (FirstFailureCode == 0) FirstFailureCode = ExitCodeOf(Cause);
}

// A download that failed: why, in plain words; -v adds the engine's text and code.
void Session::ReportFailure(Job& J) {
    const TqnFailure Failure = DescribeLastError(*J.Item, UntrustedHint);
    NoteFailure(Failure.Cause);
    std::string Text = "qnget: " + J.Url + ": failed: " + Failure.Text;
    const TqnErrorList* Errors = J.Item->Errors();
    if (O.Verbose && Errors->Count() > 0) {
        const int Last = Errors->Count() - 1;
        Text += " [" + Errors->Messages(Last) + ", code " +
                std::to_string(reinterpret_cast<intptr_t>(Errors->Objects(Last))) + "]";
    }
    View.Message(Text);
}

void Session::ReportStart(Job& J) {
    if (J.Started) return;
    J.Started = true;
    if (O.Quiet || View.Interactive()) return;
    const TqnResourceInfo* Info = J.Item->ResourceInfo();
    std::string Text = NameOf(J) + ": downloading " + J.Url;
    if (Info && Info->Size() > 0) Text += " (" + FormatBytes(Info->Size()) + ")";
    if (O.Verbose) Text += ", " + std::to_string(J.Item->ResourceState()->Count()) + " segment(s)";
    View.Message(Text);
}

bool Session::Succeeded(const Job& J) const {
    if (J.SkippedComplete || J.NotGrabbed) return true;
    const TqnProcessStatus Status = J.Item->Status();
    if (J.Checker && Status == psTerminated && !J.Checker->NewsExist() && !Stopping &&
        J.Item->Errors()->Count() == 0)
        return true; // nothing changed
    return Status == psSuccess || Status == psErrors;
}

void Session::ReportEnd(Job& J) {
    J.Done = true;
    TqnInternetItem* Item = J.Item;
    if (Grabbing() && !Stopping) {
        // The grab saw what it was and let it be: neither saved nor failed.
        const TqnResourceInfo* Info = Item->ResourceInfo();
        if (Info && Info->StatusCode() < 400 && Item->Status() != psSuccess &&
            Item->Status() != psErrors && !IsGrabbedContent(*Info, GrabOptions)) {
            J.NotGrabbed = true;
            if (O.Verbose)
                View.Message(
                    J.Url + ": not grabbed (" +
                    (Info->ContentType().empty() ? std::string("no type") : Info->ContentType()) +
                    ")");
            return;
        }
    }
    const bool Ok = Succeeded(J);
    if (O.Info) {
        if (!Ok) ReportFailure(J);
        return;
    }
    if (J.SkippedComplete) {
        if (!O.Quiet) View.Message(NameOf(J) + ": already complete, nothing to fetch");
        return;
    }
    if (J.Checker && Ok && Item->Status() == psTerminated) {
        if (!O.Quiet) View.Message(NameOf(J) + ": not changed, nothing to fetch");
        return;
    }
    if (Item->ResourceInfo() && (Ok || Item->ResourceState()->Count() > 0)) ReportStart(J);
    if (Ok) {
        if (O.Quiet) return;
        const TqnResourceStateList* State = Item->ResourceState();
        const double Seconds = State->ElapsedTime();
        std::string Text = NameOf(J) + ": saved, " + FormatBytes(State->BytesProceed());
        if (Seconds > 0)
            Text += " in " + FormatDuration(Seconds) + " (" +
                    FormatSpeed(static_cast<double>(State->BytesProceed()) / Seconds) + ")";
        if (J.Checker) Text += ", changed";
        View.Message(Text);
        return;
    }
    if (Stopping && Item->Status() == psTerminated) {
        if (O.Quiet) return;
        // Only a partial file with its plan can be continued.
        const std::string& File = Item->LocalFile();
        const bool Resumable =
            !File.empty() && FileSize(File + "~") > 0 && FileSize(ResumeFileName(File)) >= 0;
        View.Message(NameOf(J) +
                     (Resumable ? ": stopped; run again with -c to continue" : ": stopped"));
        return;
    }
    ReportFailure(J);
}

void Session::Poll() {
    for (auto& J : Jobs) {
        if (J->Done) continue;
        if (J->Item->Downloading()) ReportStart(*J);
        if (J->Started) J->Meter.Sample(J->Item->ResourceState()->BytesProceed());
    }
}

void Session::Draw() {
    std::vector<TqnProgressLine> Lines;
    for (auto& J : Jobs) {
        if (J->Done || !J->Started) continue;
        const TqnResourceStateList* State = J->Item->ResourceState();
        const TqnResourceInfo* Info = J->Item->ResourceInfo();
        TqnProgressLine Line;
        Line.Name = NameOf(*J);
        Line.Size = Info && Info->Size() > 0 ? Info->Size() : 0;
        Line.Done = State->BytesProceed();
        for (int I = 0; I < State->Count(); ++I) {
            const TqnResourceStateItem* S = State->Items(I);
            Line.Segments.push_back({S->ResourcePos(), S->ResourceSize(), S->BytesProceed()});
        }
        Line.Speed = J->Meter.Speed();
        if (Line.Size > 0 && Line.Speed > 0)
            Line.Remaining = static_cast<double>(Line.Size - Line.Done) / Line.Speed;
        Lines.push_back(std::move(Line));
    }
    CursorHidden = 1;
    View.Draw(Lines, TerminalWidth(STDERR_FILENO) - 1);
}

void Session::Loop() {
    auto Queue = TqnMessageQueue::ForCurrentThread();
    TqnEvent Never(true, false);
    auto LastDraw = Clock::now() - std::chrono::seconds(1);
    while (!AllDone()) {
        Queue->WaitDispatching(Never, 100);
        if (StopSignal != 0 && !Stopping) {
            Stopping = true;
            if (Downloader) Downloader->Stop(nullptr);
            for (auto& C : Checkers) C->Stop();
        }
        Poll();
        if (View.Interactive() && Clock::now() - LastDraw >= std::chrono::milliseconds(200)) {
            Draw();
            LastDraw = Clock::now();
        }
    }
    View.Finish();
    CursorHidden = 0;
}

void Session::PrintInfo(const Job& J) {
    const TqnResourceInfo* Info = J.Item->ResourceInfo();
    if (!Info) return;
    std::string Text = "URL: " + J.Url + "\n";
    if (Info->StatusCode() != 0)
        Text += "Status: " + std::to_string(Info->StatusCode()) + " " + Info->StatusText() + "\n";
    Text +=
        "Size: " +
        (Info->Size() > 0 ? std::to_string(Info->Size()) + " (" + FormatBytes(Info->Size()) + ")"
                          : std::string("unknown")) +
        "\n";
    if (!Info->ContentType().empty()) Text += "Type: " + Info->ContentType() + "\n";
    if (!Info->LastModifiedText().empty())
        Text += "Last-Modified: " + Info->LastModifiedText() + "\n";
    else if (Info->Date() > 0)
        Text += "Date: " + DateText(Info->Date()) + "\n";
    if (!Info->ETag().empty()) Text += "ETag: " + Info->ETag() + "\n";
    Text += std::string("Ranges: ") + (Info->AllowsRanges() ? "yes" : "no") + "\n";
    Text += std::string("Compressed: ") + (Info->Compressed() ? "gzip" : "no") + "\n";
    if (!Info->ContentDisposition().empty())
        Text += "Content-Disposition: " + Info->ContentDisposition() + "\n";
    std::fputs(Text.c_str(), stdout);
}

int Session::Finish() {
    int Failed = 0, Saved = 0;
    int64_t Bytes = 0;
    for (auto& J : Jobs) {
        if (!J->Done && !Stopping) ReportEnd(*J); // ended without a completion (refused)
        if (!J->Done) continue;
        if (!Succeeded(*J)) {
            if (!(Stopping && J->Item->Status() == psTerminated)) ++Failed;
            continue;
        }
        if (!J->SkippedComplete && !J->NotGrabbed && J->Item->Status() != psTerminated) {
            ++Saved;
            Bytes += J->Item->ResourceState()->BytesProceed();
        }
    }
    if (O.Info) {
        bool First = true;
        for (auto& J : Jobs) {
            if (!J->Item->ResourceInfo() || !Succeeded(*J)) continue;
            if (!First) std::fputs("\n", stdout);
            First = false;
            PrintInfo(*J);
        }
    } else if (O.Preview > 0) {
        for (auto& J : Jobs) {
            if (!Succeeded(*J) || J->Preview.empty()) continue;
            if (Jobs.size() > 1) std::fputs(("==> " + NameOf(*J) + " <==\n").c_str(), stdout);
            std::fputs(J->Preview.c_str(), stdout);
        }
    }
    std::fflush(stdout);
    if (!O.Quiet && !O.Info && Jobs.size() > 1) {
        const double Seconds = std::chrono::duration<double>(Clock::now() - Began).count();
        std::string Text = "qnget: " + std::to_string(Saved) + " file(s), " + FormatBytes(Bytes) +
                           " in " + FormatDuration(Seconds);
        if (Seconds > 0) Text += " (" + FormatSpeed(static_cast<double>(Bytes) / Seconds) + ")";
        if (Failed > 0) Text += "; " + std::to_string(Failed) + " failed";
        View.Message(Text);
    }
    if (StopSignal != 0) return 128 + StopSignal;
    if (FirstFailureCode != 0) return FirstFailureCode;
    return Failed + FailedBeforeStart > 0 ? ExitFailed : ExitSuccess;
}

bool Session::ExpandWildcards(std::vector<std::string>& Urls) {
    std::vector<std::string> Expanded;
    for (const std::string& Url : Urls) {
        if (!HasFtpWildcard(Url)) {
            Expanded.push_back(Url);
            continue;
        }
        const std::string Shown = UrlWithoutPassword(Url);
        // The folder is listed and its names matched here: a server that is asked for a pattern
        // may refuse one that matches nothing as it would a missing folder.
        const std::string Folder = Url.substr(0, Url.rfind('/') + 1);
        const std::string Pattern = PercentDecoded(Url.substr(Folder.size()));
        std::vector<FtpEntry> Entries;
        TqnFailure Failure;
        if (!ReadFtpEntries(O, Folder, Entries, Failure)) {
            View.Message("qnget: " + Shown + ": " + Failure.Text);
            NoteFailure(Failure.Cause);
            ++FailedBeforeStart;
            continue;
        }
        size_t Matched = 0;
        for (const FtpEntry& Entry : Entries) {
            if (Entry.Type == 'd' || !MatchesWildcard(Pattern, Entry.Name)) continue;
            // A name the server made up to lead out of the folder, or to lie on the screen.
            const std::string EntryUrl = ListingEntryUrl(Folder, Entry.Name);
            if (EntryUrl.empty()) {
                View.Message("qnget: " + Shown + ": left out \"" + PrintableName(Entry.Name) +
                             "\", which is not a plain file name");
                continue;
            }
            Expanded.push_back(EntryUrl);
            ListedNames[EntryUrl] = Entry.Name;
            ++Matched;
        }
        if (Matched == 0) {
            View.Message("qnget: " + Shown + ": no file matches");
            ++FailedBeforeStart;
        }
        if (StopSignal != 0) return false;
    }
    Urls = std::move(Expanded);
    return true;
}

void Session::HookGrab() {
    // Every item the grab starts becomes a download of this run, with the run's settings; the
    // user's password goes to the root's host only.
    Downloader->OnProcessNextUrl = [this](TqnZovazAzidEdadaz*, TqnDownLoadItem* Item,
                                          bool& CanProcess, bool&) {
        if (!CanProcess) return;
        TqnUrlParser Url;
        Url.Parse(Item->URL());
        std::string Host = Url.Host();
        for (char& C : Host) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
        ApplyTransferSettings(Item, Host == GrabHost);
        ApplyNetrc(Item);
        auto J = std::make_unique<Job>();
        J->Url = UrlWithoutPassword(Item->URL());
        J->Item = Item;
        Jobs.push_back(std::move(J));
    };
    Downloader->OnItemDeleted = [this](TqnMultiInternetControl*, TqnInternetItem* Item) {
        std::erase_if(Jobs, [Item](const std::unique_ptr<Job>& J) { return J->Item == Item; });
    };
}

void Session::RunGrabs() {
    GrabOptions = {};
    if (O.GrabImages) GrabOptions.Include(gaGrabImages);
    if (O.GrabData) GrabOptions.Include(gaGrabData);
    if (O.GrabMedia) GrabOptions.Include(gaGrabAudioVideo);
    if (O.GrabAll) GrabOptions.Include(gaGrabAll);
    if (O.GrabFrames) GrabOptions.Include(gaGrabFrames);
    if (O.MakeBrowsable) GrabOptions.Include(gaMakeBrowsable);
    HookGrab();
    // One grab at a time: a grab's record of names and pages is the downloader's.
    for (const std::string& Url : O.Urls) {
        if (StopSignal != 0) break;
        TqnUrlParser Root;
        Root.Parse(Url);
        GrabHost = Root.Host();
        for (char& C : GrabHost) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
        TqnDownLoadItem* Item = nullptr;
        try {
            Item = Downloader->Grab(Url, O.GrabMaxLevel, GrabOptions);
        } catch (const std::exception& Error) {
            View.Message("qnget: " + UrlWithoutPassword(Url) + ": " + Error.what());
        }
        if (!Item) {
            View.Message("qnget: " + UrlWithoutPassword(Url) + ": the grab did not start");
            ++FailedBeforeStart;
            continue;
        }
        Loop();
    }
}

int Session::Run() {
    if (!O.Cert.empty()) {
        try {
            Certificate = TqnCertificate::LoadFromPem(O.Cert, O.Key);
        } catch (const std::exception& Error) {
            std::fprintf(stderr, "qnget: cannot use the client certificate: %s\n", Error.what());
            return ExitUsage;
        }
        if (!Certificate) {
            std::fprintf(stderr, "qnget: cannot use the client certificate %s\n", O.Cert.c_str());
            return ExitUsage;
        }
    }
    if (!O.Headers.empty()) {
        Request = std::make_unique<TqnHttpRequest>();
        TqnStringList Lines;
        for (const std::string& Header : O.Headers) Lines.Add(Header);
        Request->Header()->ParseHeader(Lines);
    }
    InstallSignalHandlers();

    if (O.IfChanged) {
        for (const std::string& Url : O.Urls) {
            auto J = std::make_unique<Job>();
            J->Url = UrlWithoutPassword(Url);
            Checkers.push_back(std::make_unique<TqnNewsChecker>());
            TqnNewsChecker& C = *Checkers.back();
            ApplyControlSettings(C);
            // A page changed within the day at the same size is a change: the validators kept
            // with the file decide, and the server is asked whether they still hold.
            C.SetCompareValidators(true);
            J->Checker = &C;
            J->Item = C.DownLoadItem();
            ApplyItemSettings(J->Item, Url);
            Jobs.push_back(std::move(J));
            HookChecker(*Jobs.back());
        }
        for (auto& C : Checkers) {
            try {
                C->Start(true);
            } catch (const std::exception& Error) {
                std::fprintf(stderr, "qnget: %s\n", Error.what());
            }
        }
    } else {
        if (!O.Info && !O.Folder.empty()) {
            // Made before any download starts: two downloads that resolve to one name in a
            // folder that is still missing must see the same canonical name to be told apart.
            std::error_code Error;
            std::filesystem::create_directories(O.Folder, Error);
            if (Error) {
                std::fprintf(stderr, "qnget: cannot make the folder %s: %s\n", O.Folder.c_str(),
                             Error.message().c_str());
                return ExitFailed;
            }
        }
        Downloader = std::make_unique<TqnZovazAzidEdadaz>();
        ApplyControlSettings(*Downloader);
        if (O.Output == "-") {
            StandardOutput = std::make_unique<TqnStandardOutputStream>();
            Downloader->SetLocalFolder(""); // no file is named, none is written
            Downloader->SetDynamicSegments(false);
        }
        Downloader->SetMaxStartedItems(O.ParallelFiles);
        HookDownloader();
        if (Grabbing()) {
            RunGrabs();
            return Finish();
        }
        if (!ExpandWildcards(O.Urls)) return Finish();
        for (const std::string& Url : O.Urls) {
            auto J = std::make_unique<Job>();
            J->Url = UrlWithoutPassword(Url);
            J->Item = Downloader->DownLoadList()->Add();
            ApplyItemSettings(J->Item, Url);
            // A listed file keeps the name its folder gives it, not the escaped one of its URL.
            if (auto Listed = ListedNames.find(Url); Listed != ListedNames.end())
                J->Item->SetLocalFile(DownloadFolder(O) + "/" + Listed->second);
            if (StandardOutput) {
                // The bytes in order as they come, and as the server has them.
                J->Item->SetLocalFile("");
                J->Item->SetDataStream(StandardOutput.get());
                J->Item->SetThreadCount(1);
                J->Item->SetAllowCompression(false);
            }
            Jobs.push_back(std::move(J));
        }
        try {
            if (O.Info)
                Downloader->GetResourceInfo(nullptr, true);
            else
                Downloader->Start(nullptr, true);
        } catch (const std::exception& Error) {
            std::fprintf(stderr, "qnget: %s\n", Error.what());
        }
    }
    Loop();
    return Finish();
}

// Asks for a password that the command line left out; false ends the program with Code.
bool AskMissing(const char* What, const std::string& User, std::optional<std::string>& Password,
                int& Code) {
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
        Code = 128 + Signal;
        return false;
    }
    return true;
}

} // namespace

int Run(TqnGetOptions Options) {
    int Code = ExitSuccess;
    TqnNetrcFile Netrc = ReadNetrcFile(Options.NetrcFile);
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
        Session S(Options);
        Result = S.Run();
    }
    WipeSecret(Options.NetrcText);
    if (Options.Password) WipeSecret(*Options.Password);
    if (Options.ProxyPassword) WipeSecret(*Options.ProxyPassword);
    return Result;
}

} // namespace qn::cli
