#pragma once

#include "cli/options.h"
#include "engine/ftp_folder.h"

#include <string>
#include <vector>

namespace qn::cli {

// The entries of the FTP folder a URL names (a path that ends with "/"), with the options'
// login (-u, else the URL's, else .netrc), proxy, agent and time-out. False with why when the
// server was not reached or refused; an empty folder is no failure.
bool ReadFtpFolder(const TqnGetOptions& Options, const std::string& Url,
                   std::vector<TqnFtpEntry>& Entries, TqnFailure& Failure);

// A name as one field of a line: backslashes and control characters as "\xHH", so that no name
// can break the line or move the cursor.
std::string PrintableName(const std::string& Name);

// --list: the entries of each URL's folder on standard output; the exit code.
int ListFolders(const TqnGetOptions& Options);

} // namespace qn::cli
