// Files with several sources: mirrors of a URL, and the files of Metalink documents (given with
// --metalink, or fetched from a URL that names or answers with one), each a job of the session.

#include "cli/session.h"

#include "cli/ftp_folders.h"
#include "cli/naming.h"
#include "cli/settings.h"
#include "engine/metalink.h"
#include "util/file_names.h"
#include "util/url_parser.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace qn::cli {

namespace {

// A Metalink that was saved before its type was known; empty when it cannot be read.
std::string ReadSavedDocument(const std::string& File, std::string& Problem) {
    std::ifstream In(File, std::ios::binary);
    std::string Document(MaxMetalinkSize + 1, '\0');
    In.read(Document.data(), static_cast<std::streamsize>(Document.size()));
    if (!In && !In.eof()) {
        Problem = "cannot read " + DisplayName(File);
        return "";
    }
    Document.resize(static_cast<size_t>(In.gcount()));
    return Document;
}

} // namespace

void Session::ApplyMirrors(TqnDownLoadItem* Item, const std::vector<std::string>& Mirrors) {
    for (const std::string& Mirror : Mirrors) Item->Mirrors()->Add(Mirror);
}

void Session::AddMetalinkFiles(const std::vector<TqnMetalinkFile>& Files, const std::string& From,
                               bool Start) {
    const std::string Folder = EnsureTrailingBackslash(DownloadFolder(O));
    for (const TqnMetalinkFile& File : Files) {
        // Nothing plain is left of the name ("..", control or invisible characters): the file
        // is not fetched rather than named by qnget's guess.
        const std::string Name = MetalinkFileName(File.Name);
        if (Name.empty()) {
            View.Message("qnget: " + From + ": left out \"" + PrintableName(File.Name) +
                         "\", which is not a plain file name");
            ++FailedBeforeStart;
            continue;
        }
        // The user's countries first, each group in the document's order of priority.
        std::vector<TqnMetalinkSource> Sources = File.Sources;
        std::stable_partition(Sources.begin(), Sources.end(), [&](const TqnMetalinkSource& S) {
            return std::find(O.MetalinkLocations.begin(), O.MetalinkLocations.end(), S.Location) !=
                   O.MetalinkLocations.end();
        });
        std::vector<std::string> Urls;
        for (const TqnMetalinkSource& Source : Sources) {
            if (std::string Problem = CheckUrl(Source.Url); !Problem.empty()) {
                if (O.Verbose)
                    View.Message("qnget: " + Name + ": left out the source \"" +
                                 PrintableName(UrlWithoutPassword(Source.Url)) + "\": " + Problem);
                continue;
            }
            Urls.push_back(CompleteUrl(Source.Url));
        }
        if (Urls.empty()) {
            View.Message("qnget: " + From + ": " + Name + " has no source qnget can fetch");
            ++FailedBeforeStart;
            continue;
        }
        auto J = std::make_unique<Job>();
        J->Url = UrlWithoutPassword(Urls.front());
        J->Item = Downloader->DownLoadList()->Add();
        J->Item->SetURL(Urls.front());
        // Named as a server's name is: the engine and AnswerFileExists keep an existing file.
        J->Item->SetLocalFile(Folder + Name);
        // The document chose these servers, not the user: the password of -u is not sent to
        // them (a login of .netrc goes to its own host only).
        ApplyTransferSettings(J->Item, false);
        ApplyNetrc(J->Item);
        J->ExpectedSize = File.Size;
        try {
            ApplyMirrors(J->Item, {Urls.begin() + 1, Urls.end()});
            // The document's hash, or none: --checksum is for the document, not its files.
            J->Item->SetExpectedDigest(File.HashAlgorithm, File.Hash);
            if (!File.Pieces.empty())
                J->Item->SetPieceHashes(File.PieceAlgorithm, File.PieceLength, File.Pieces);
        } catch (const std::exception& Error) {
            View.Message("qnget: " + From + ": " + Name + ": " + Error.what());
            Downloader->DownLoadList()->Delete(J->Item->Index());
            ++FailedBeforeStart;
            continue;
        }
        Jobs.push_back(std::move(J));
        if (!Start) continue;
        try {
            Downloader->Start(Jobs.back()->Item, true);
        } catch (const std::exception& Error) {
            View.Message("qnget: " + Jobs.back()->Url + ": " + Error.what());
        }
    }
}

bool Session::TakeMetalink(Job& J) {
    if (!ExpandsMetalinks(O) || Stopping || J.SkippedComplete || !Succeeded(J)) return false;
    const TqnResourceInfo* Info = J.Item->ResourceInfo();
    // A document known by its type alone is on the disk by now; with -c it may stand where a
    // file of the user's stood, so it stays as the download it is.
    if (!J.Document && (O.Continue || !Info || !IsMetalinkContentType(Info->ContentType())))
        return false;
    PendingMetalinks.push_back(&J);
    return true;
}

void Session::ExpandMetalinks() {
    const std::vector<Job*> Pending = std::move(PendingMetalinks);
    PendingMetalinks.clear();
    for (Job* J : Pending) {
        J->Expanded = true;
        if (Stopping) continue;
        std::string Document, Problem;
        if (J->Document) {
            Document = J->Document->DataString();
        } else {
            // Saved under a name of its own before its type was known: the document goes, and
            // its files take its place.
            const std::string File = J->Item->LocalFile();
            Document = ReadSavedDocument(File, Problem);
            if (Problem.empty()) std::remove(File.c_str());
        }
        std::vector<TqnMetalinkFile> Files;
        if (Problem.empty()) {
            try {
                Files = ReadMetalink(Document);
            } catch (const EqnMetalinkError& Error) {
                Problem = Error.what();
            }
        }
        if (!Problem.empty()) {
            J->Failure = Problem;
            ReportFailure(*J);
            continue;
        }
        if (!O.Quiet)
            View.Message(J->Url + ": a Metalink of " + std::to_string(Files.size()) + " file(s)");
        AddMetalinkFiles(Files, J->Url, true);
    }
}

} // namespace qn::cli
