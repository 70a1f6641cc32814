#pragma once

// One run of qnget's downloads (or checks, or grabs): the jobs, the engine's controls they run
// on, the progress they show and the exit code they come to. Its reports are in
// session_reports.cpp.

#include "cli/options.h"
#include "cli/output_stream.h"
#include "cli/progress.h"
#include "engine/failure_report.h"
#include "engine/multi_downloader.h"
#include "engine/news_checker.h"
#include "engine/site_grabber.h"
#include "http/certificate.h"
#include "http/http_request.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qn::cli {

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
    // A Metalink fetched into memory, read once complete; its files become jobs of their own.
    std::unique_ptr<TqnDocumentStream> Document;
    bool Expanded = false;     // a Metalink whose files became jobs: no file of its own
    int64_t ExpectedSize = -1; // the size a Metalink gives the file
    std::string Failure;       // why it failed, where the engine has no error of it
};

class Session {
public:
    // Progress goes to standard error: redrawn in place on a terminal.
    explicit Session(TqnGetOptions& Options);
    ~Session();

    // Runs what the options ask for to its end; the exit code.
    int Run();

private:
    template <class Control> void ApplyControlSettings(Control& C);
    void ApplyItemSettings(TqnDownLoadItem* Item, const std::string& Url);
    void ApplyTransferSettings(TqnDownLoadItem* Item, bool Credentials);
    // The login .netrc has for the item's host, when neither -u nor its URL gives one.
    void ApplyNetrc(TqnDownLoadItem* Item);
    // Other servers of the item's URL: its segments are fetched from them as well.
    void ApplyMirrors(TqnDownLoadItem* Item, const std::vector<std::string>& Mirrors);
    // A job for each file of a Metalink (From says where it came from), with its sources, name,
    // size and hashes; Start starts them at once. Files that cannot be fetched are told.
    void AddMetalinkFiles(const std::vector<TqnMetalinkFile>& Files, const std::string& From,
                          bool Start);
    // Whether the job that ended is a Metalink to read (fetched as one, or answered with its
    // type): it is read once the engine's report is over (see ExpandMetalinks).
    bool TakeMetalink(Job& J);
    void ExpandMetalinks();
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
    std::vector<Job*> PendingMetalinks; // fetched, to be read and expanded
    bool Stopping = false;
    int FailedBeforeStart = 0; // wildcards without a match, grabs that did not start
    int FirstFailureCode = 0;  // the exit code of the first failure
    std::string GrabHost;      // the host of the running grab's root, lower case
    // The names that the URLs of wildcard matches had in their folder's listing.
    std::map<std::string, std::string> ListedNames;
    TqnGrabOptions GrabOptions;
    std::chrono::steady_clock::time_point Began = std::chrono::steady_clock::now();
};

} // namespace qn::cli
