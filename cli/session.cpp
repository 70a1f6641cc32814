#include "cli/session.h"

#include "cli/ftp_folders.h"
#include "cli/naming.h"
#include "cli/settings.h"
#include "cli/signals.h"
#include "cli/terminal.h"
#include "engine/cookie_file.h"
#include "engine/resume_file.h"
#include "engine/target_file.h"
#include "platform/date_time.h"
#include "platform/message_queue.h"
#include "util/file_names.h"
#include "util/url_parser.h"

#include "ftp/listing_names.h"
#include "http/http_headers.h"
#include "util/url_encoding.h"

#include <cstring>
#include <filesystem>
#include <langinfo.h>
#include <unistd.h>

namespace qn::cli {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

Session::Session(TqnGetOptions& Options)
    : O(Options), View(STDERR_FILENO, ::isatty(STDERR_FILENO) == 1 && !Options.Quiet,
                       std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {}

Session::~Session() {
    // The downloader outlives the jobs and deletes its items as it goes.
    if (Downloader) Downloader->OnItemDeleted = nullptr;
}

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
    C.SetInternetAgent(AgentOf(O));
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
        if (J && Info && J->ExpectedSize >= 0 && Info->Size() > 0 &&
            Info->Size() != J->ExpectedSize && J->Failure.empty()) {
            // Not the file the Metalink describes: nothing of it is fetched.
            J->Failure = "the server's size (" + std::to_string(Info->Size()) +
                         " bytes) is not the Metalink's (" + std::to_string(J->ExpectedSize) +
                         " bytes)";
            Downloader->Stop(Item);
            return;
        }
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
    if (!PendingMetalinks.empty()) return false;
    for (const auto& J : Jobs)
        if (!J->Done) return !AnyBusy(); // a start that was refused raises no completion
    return true;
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
        ExpandMetalinks();
        Poll();
        if (View.Interactive() && Clock::now() - LastDraw >= std::chrono::milliseconds(200)) {
            Draw();
            LastDraw = Clock::now();
        }
    }
    View.Finish();
    CursorHidden = 0;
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
        std::vector<TqnFtpEntry> Entries;
        TqnFailure Failure;
        if (!ReadFtpFolder(O, Folder, Entries, Failure)) {
            View.Message("qnget: " + Shown + ": " + Failure.Text);
            NoteFailure(Failure.Cause);
            ++FailedBeforeStart;
            continue;
        }
        size_t Matched = 0;
        for (const TqnFtpEntry& Entry : Entries) {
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
        const std::string Host = LowerCaseAscii(Url.Host());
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
    if (O.GrabRequisites) GrabOptions.Include(gaGrabRequisites);
    if (O.ObeyRobots) GrabOptions.Include(gaObeyRobots);
    if (O.NoParent) GrabOptions.Include(gaNoParent);
    Downloader->SetGrabWait(static_cast<int32_t>(O.GrabWait * 1000 + 0.5));
    Downloader->SetRobotsAgent("qnget");
    HookGrab();
    // One grab at a time: a grab's record of names and pages is the downloader's.
    for (const std::string& Url : O.Urls) {
        if (StopSignal != 0) break;
        TqnUrlParser Root;
        Root.Parse(Url);
        GrabHost = LowerCaseAscii(Root.Host());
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
    try {
        if (!O.LoadCookies.empty()) LoadCookieFile(O.LoadCookies);
        if (!O.SaveCookies.empty()) KeepCookies();
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "qnget: %s\n", Error.what());
        return ExitLocalFile;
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
            if (ExpandsMetalinks(O) && IsMetalinkUrl(Url)) {
                // Read into memory and never saved: its files are what the user asked for.
                J->Document = std::make_unique<TqnDocumentStream>(MaxMetalinkSize);
                J->Item->SetLocalFile("");
                J->Item->SetDataStream(J->Document.get());
                J->Item->SetThreadCount(1);
                J->Item->SetAllowCompression(false);
            } else if (auto Mirrors = O.Mirrors.find(Url); Mirrors != O.Mirrors.end()) {
                ApplyMirrors(J->Item, Mirrors->second);
            }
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
        AddMetalinkFiles(O.MetalinkFiles, O.MetalinkFile, false);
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

} // namespace qn::cli
