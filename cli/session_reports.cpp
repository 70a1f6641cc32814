// How a session tells what happens: starts, ends, failures in plain words, retries, -I's
// information, and the summary with the exit code.

#include "cli/session.h"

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

#include <cmath>
#include <cstdio>

namespace qn::cli {

namespace {

// Zero or a negative value stands for no date and gives an empty text.
std::string DateText(TDateTime Value) {
    if (Value <= 0) return "";
    const TqnSystemTime T = DateTimeToSystemTime(Value);
    char Buffer[40];
    std::snprintf(Buffer, sizeof Buffer, "%04u-%02u-%02u %02u:%02u:%02u", T.Year, T.Month, T.Day,
                  T.Hour, T.Minute, T.Second);
    return Buffer;
}

// A pause as a user reads it: "0.3 s", "5 s", "2:30".
std::string PauseText(int32_t Milliseconds) {
    // From 60000 ms on the value is handed over as seconds, so 150000 becomes 150.0 and reads
    // "2:30".
    if (Milliseconds >= 60000) return FormatDuration(Milliseconds / 1000.0);
    char Text[32];
    // Rounded to tenths of a second: 349 ms gives 3.49, then 3, then "0.3 s". %g drops a zero
    // fraction, so 5000 ms reads "5 s" and not "5.0 s".
    std::snprintf(Text, sizeof Text, "%g s", std::round(Milliseconds / 100.0) / 10);
    return Text;
}

} // namespace

// -v: every error as it comes, in plain words, with the engine's own text and code after.
void Session::ReportError(Job& J, const std::string& Text, int32_t Code) {
    // Neither this nor ReportRetry calls NoteFailure: an error that a later try overcomes must not
    // change the exit code.
    TqnFailure Failure = DescribeLastError(*J.Item, UntrustedHint);
    View.Message("qnget: " + J.Url + ": " + Failure.Text + " [" + Text + ", code " +
                 std::to_string(Code) + "]");
}

// -v: a failed try and when the next comes ("try 2 of 5 in 5 s").
void Session::ReportRetry(Job& J, const TqnRetry& Retry) {
    // Described from the values the retry carries, not from the item's last error as in
    // ReportError.
    const TqnFailure Failure =
        DescribeItemFailure(*J.Item, Retry.Error, Retry.ErrorCode, Retry.Detail, UntrustedHint);
    View.Message("qnget: " + J.Url + ": " + Failure.Text + "; try " + std::to_string(Retry.Try) +
                 " of " + std::to_string(Retry.TryCount) + " in " + PauseText(Retry.Pause));
}

// The first failure decides the exit code and later ones leave it alone; 0 means none has been
// noted yet. A network failure followed by a local file failure therefore still ends with
// ExitNetwork.
void Session::NoteFailure(TqnFailureCause Cause) {
    if (FirstFailureCode == 0) FirstFailureCode = ExitCodeOf(Cause);
}

// A download that failed: why, in plain words; -v adds the engine's text and code.
void Session::ReportFailure(Job& J) {
    // Set by ExpandMetalinks when a fetched document cannot be read or parsed. The download itself
    // may have gone well, so asking the engine for its last error would not give the reason.
    if (!J.Failure.empty()) {
        NoteFailure(fcProtocol);
        View.Message("qnget: " + J.Url + ": failed: " + J.Failure);
        return;
    }
    const TqnFailure Failure = DescribeLastError(*J.Item, UntrustedHint);
    NoteFailure(Failure.Cause);
    std::string Text = "qnget: " + J.Url + ": failed: " + Failure.Text;
    const TqnErrorList* Errors = J.Item->Errors();
    if (O.Verbose && Errors->Count() > 0) {
        // The list keeps each error's number in the object slot beside its message, so the pointer
        // is turned back into an integer and is never dereferenced.
        const int Last = Errors->Count() - 1;
        Text += " [" + Errors->Messages(Last) + ", code " +
                std::to_string(reinterpret_cast<intptr_t>(Errors->Objects(Last))) + "]";
    }
    View.Message(Text);
}

// ReportEnd calls this too, for downloads that ended before their start was told. The flag limits
// it to one line per job, and is set even when quiet mode or a terminal suppresses that line.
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

// The order matters: a Metalink that could not be read has a Failure although its item may have
// ended with psSuccess, so that test comes first. psErrors counts as success as well.
bool Session::Succeeded(const Job& J) const {
    if (!J.Failure.empty()) return false;
    if (J.SkippedComplete || J.NotGrabbed) return true;
    const TqnProcessStatus Status = J.Item->Status();
    // A check that finds nothing new ends as psTerminated, just as a stopped one does. Only
    // without a stop and without errors does it mean "not changed".
    if (J.Checker && Status == psTerminated && !J.Checker->NewsExist() && !Stopping &&
        J.Item->Errors()->Count() == 0)
        return true; // nothing changed
    return Status == psSuccess || Status == psErrors;
}

// Each early return below settles one kind of ending, so their order decides what is told. Finish
// also calls this for jobs that never reported an end, and relies on Done being set here.
void Session::ReportEnd(Job& J) {
    J.Done = true;
    TqnInternetItem* Item = J.Item;
    if (Grabbing() && !Stopping) {
        // The grab saw what it was and let it be: neither saved nor failed.
        const TqnResourceInfo* Info = Item->ResourceInfo();
        // An error answer (400 and up) stays a failure even when its content is of a kind the grab
        // would not take.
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
    // Comes before any success line: a document waiting for ExpandMetalinks is not announced as
    // saved, and its failure, if any, is reported there.
    if (TakeMetalink(J)) return;
    const bool Ok = Succeeded(J);
    // With -I only failures are told now; Finish prints the information of the successful jobs
    // together.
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
    // A job that failed before it had any segments gets no start line, only its failure.
    if (Item->ResourceInfo() && (Ok || Item->ResourceState()->Count() > 0)) ReportStart(J);
    if (Ok) {
        if (O.Quiet) return;
        const TqnResourceStateList* State = Item->ResourceState();
        const double Seconds = State->ElapsedTime();
        std::string Text = NameOf(J) + ": saved, " + FormatBytes(State->BytesProceed());
        // The test avoids a division by zero. 3000000 bytes in 2 seconds are shown as 1500000
        // bytes per second.
        if (Seconds > 0)
            Text += " in " + FormatDuration(Seconds) + " (" +
                    FormatSpeed(static_cast<double>(State->BytesProceed()) / Seconds) + ")";
        if (J.Checker) Text += ", changed";
        View.Message(Text);
        return;
    }
    // A stop is no failure: nothing is noted, and Finish takes the exit code from the signal.
    if (Stopping && Item->Status() == psTerminated) {
        if (O.Quiet) return;
        // Only a partial file with its plan can be continued.
        const std::string& File = Item->LocalFile();
        // FileSize gives -1 for a missing file. The partial file needs at least one byte, while
        // for the plan it is enough to exist.
        const bool Resumable =
            !File.empty() && FileSize(File + "~") > 0 && FileSize(ResumeFileName(File)) >= 0;
        View.Message(NameOf(J) +
                     (Resumable ? ": stopped; run again with -c to continue" : ": stopped"));
        return;
    }
    ReportFailure(J);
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
    // The server's own text is preferred; the parsed date is shown only without it.
    if (!Info->LastModifiedText().empty())
        Text += "Last-Modified: " + Info->LastModifiedText() + "\n";
    else if (Info->Date() > 0)
        Text += "Date: " + DateText(Info->Date()) + "\n";
    if (!Info->ETag().empty()) Text += "ETag: " + Info->ETag() + "\n";
    Text += std::string("Ranges: ") + (Info->AllowsRanges() ? "yes" : "no") + "\n";
    Text += std::string("Compressed: ") + (Info->Compressed() ? "gzip" : "no") + "\n";
    if (!Info->ContentDisposition().empty())
        Text += "Content-Disposition: " + Info->ContentDisposition() + "\n";
    // Goes to standard output, apart from the messages, so that it can be piped.
    std::fputs(Text.c_str(), stdout);
}

// Settles the jobs, prints what belongs on standard output, then the summary, saves the cookies
// and picks the exit code. The cookies come before the code because failing to save them can
// change it.
int Session::Finish() {
    int Failed = 0, Saved = 0;
    int64_t Bytes = 0;
    for (auto& J : Jobs) {
        // After a stop, jobs that never ended stay not done and count neither as saved nor as
        // failed.
        if (!J->Done && !Stopping) ReportEnd(*J); // ended without a completion (refused)
        if (!J->Done) continue;
        if (!Succeeded(*J)) {
            if (!(Stopping && J->Item->Status() == psTerminated)) ++Failed;
            continue;
        }
        // A success with psTerminated is an unchanged check, which saved nothing. With one file
        // fetched, one already complete and one refused, Saved is 1 and Failed is 1.
        if (!J->SkippedComplete && !J->NotGrabbed && !J->Expanded &&
            J->Item->Status() != psTerminated) {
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
            // The heading tells several previews apart; a single job's preview is printed bare,
            // exactly as received.
            if (Jobs.size() > 1) std::fputs(("==> " + NameOf(*J) + " <==\n").c_str(), stdout);
            std::fputs(J->Preview.c_str(), stdout);
        }
    }
    // Empties the buffer before the summary, so that the two outputs keep their order on a shared
    // terminal.
    std::fflush(stdout);
    if (!O.Quiet && !O.Info && Jobs.size() > 1) {
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
        std::string Text = "qnget: " + std::to_string(Saved) + " file(s), " + FormatBytes(Bytes) +
                           " in " + FormatDuration(Seconds);
        if (Seconds > 0) Text += " (" + FormatSpeed(static_cast<double>(Bytes) / Seconds) + ")";
        if (Failed > 0) Text += "; " + std::to_string(Failed) + " failed";
        View.Message(Text);
    }
    if (!O.SaveCookies.empty()) {
        try {
            SaveCookieFile(O.SaveCookies);
        } catch (const std::exception& Error) {
            View.Message(std::string("qnget: ") + Error.what());
            NoteFailure(fcLocalFile);
        }
    }
    // The shell convention for a run ended by a signal: SIGINT, which is 2, gives 130. It outranks
    // any failure noted before.
    if (StopSignal != 0) return 128 + StopSignal;
    if (FirstFailureCode != 0) return FirstFailureCode;
    // Reached with FailedBeforeStart above zero when links or wildcards were dropped without a
    // noted cause; such a run still must not end as a success.
    return Failed + FailedBeforeStart > 0 ? ExitFailed : ExitSuccess;
}

} // namespace qn::cli
