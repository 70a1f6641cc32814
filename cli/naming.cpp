/*
 * Works out from the options where a download is written, how its name is shown, and what is done
 * about a file already there.
 */
#include "cli/naming.h"

#include "util/file_names.h"

namespace qn::cli {

std::string DownloadFolder(const TqnGetOptions& Options) {
    return Options.Folder.empty() ? std::string(".") : Options.Folder;
}

std::string OutputPath(const TqnGetOptions& Options) {
    if (Options.Output.empty()) return "";
    if (Options.Output[0] == '/' || Options.Folder.empty()) return Options.Output;
    return EnsureTrailingBackslash(Options.Folder) + Options.Output;
}

std::string InitialLocalFile(const TqnGetOptions& Options) {
    if (!Options.Output.empty()) return OutputPath(Options);
    return EnsureTrailingBackslash(DownloadFolder(Options));
}

std::string DisplayName(const std::string& LocalFile) {
    // The size test keeps "./" itself from being shown as an empty text.
    if (LocalFile.size() > 2 && LocalFile.compare(0, 2, "./") == 0) return LocalFile.substr(2);
    return LocalFile;
}

TqnExistingFileAnswer AnswerExistingFile(const TqnGetOptions& Options, int64_t FileSize,
                                         int64_t ResourceSize) {
    if (Options.Continue) {
        // Only a size known from the server tells a complete file, as wget -c decides.
        if (ResourceSize < 0) return efWait;
        // With 1000 bytes on the server, a local file of 1000 is skipped and one of 900 is
        // replaced; an unsent size (0) proves nothing, so the file is replaced too.
        return ResourceSize > 0 && FileSize == ResourceSize ? efSkipComplete : efReplace;
    }
    return Options.Output.empty() ? efRename : efReplace;
}

} // namespace qn::cli
