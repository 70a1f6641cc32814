#pragma once

#include <string>

namespace qn {

// The process's cookies in files of the Netscape cookie format that curl, wget and aria2c read
// and write. Loading or saving turns the client's cookies on (see EnableInternetCookies): from
// then on every HTTP request sends the cookies kept for its URL, and keeps those it is given.

// Reads the cookies of FileName; their count. Raises EqnFileStreamError when it cannot be read.
int LoadCookieFile(const std::string& FileName);
// Turns cookies on without a file to read (for a run that only saves them).
void KeepCookies();
// Writes every cookie kept to FileName, readable by its owner alone (cookies are as good as
// passwords), through a temporary renamed over it. Raises EqnFileStreamError on failure.
void SaveCookieFile(const std::string& FileName);

} // namespace qn
