#pragma once

#include "cli/options.h"

#include <cstdint>
#include <string>

namespace qn::cli {

// The folder files go to: -d, or the working folder.
std::string DownloadFolder(const TqnGetOptions& Options);
// The file -o names, inside -d when it is relative and -d is given (as curl's --output-dir and
// aria2's -d -o do); empty without -o.
std::string OutputPath(const TqnGetOptions& Options);
// What an item's local file is set to before its download begins: the -o file, or the folder
// with a trailing "/", which lets the downloader name the file once the server has answered
// (Content-Disposition, else the URL's last path segment without its query, else index.html).
std::string InitialLocalFile(const TqnGetOptions& Options);
// A local file as it is shown: without a leading "./".
std::string DisplayName(const std::string& LocalFile);

// What becomes of a file that is already there when a download is about to write it.
enum TqnExistingFileAnswer : uint8_t {
    efReplace,      // the download replaces it (once complete)
    efRename,       // the download takes a free name beside it
    efSkipComplete, // -c and the file has the resource's size: nothing to fetch
    efWait,         // the resource's size is not known yet: asked again once it is
};

// FileSize and ResourceSize are in bytes; ResourceSize is below 0 while the information has not
// arrived, and 0 when the server sends no size.
TqnExistingFileAnswer AnswerExistingFile(const TqnGetOptions& Options, int64_t FileSize,
                                         int64_t ResourceSize);

} // namespace qn::cli
