#pragma once

#include "engine/failure_report.h"
#include "platform/date_time.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qn {

// One entry of an FTP folder.
struct TqnFtpEntry {
    char Type = '-'; // 'd' folder, '-' file, 'l' symbolic link
    uint64_t Size = 0;
    TqnFileTime Modified = 0; // UTC; 0: unknown
    std::string Name;
};

// What a folder is listed with.
struct TqnFtpFolderRequest {
    // "ftp://host[:port]/path/": the folder, its path percent-encoded; a "*" or "?" of its last
    // segment is part of the name asked for, not a query.
    std::string Url;
    std::string User, Password; // empty: the URL's own, else anonymous
    std::string ProxyServer;    // an FTP proxy ("host"), none when empty
    int32_t ProxyPort = 0;
    std::string Agent;
    uint32_t TimeOut = 0; // milliseconds for connecting and for each read; 0: the client's own
};

// The entries of an FTP folder, read over a passive connection: the server's machine listing,
// else its LIST lines as the ftp module's parsers read them. False, with why in a user's words,
// when the server could not be reached or refused; an empty folder is no failure.
bool ListFtpFolder(const TqnFtpFolderRequest& Request, std::vector<TqnFtpEntry>& Entries,
                   TqnFailure& Failure);

} // namespace qn
