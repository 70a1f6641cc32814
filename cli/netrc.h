#pragma once

#include <optional>
#include <string>

namespace qn::cli {

// A login and password of a .netrc file.
struct TqnNetrcLogin {
    std::string User;
    std::string Password;
};

// The login a .netrc text gives for Host: its "machine" entry of that name (compared without
// regard to case), else its "default" entry; none when neither is there. Tokens are separated
// by blanks and line breaks and may be quoted ("wonder land"); "macdef" bodies are skipped.
std::optional<TqnNetrcLogin> NetrcLogin(const std::string& Text, const std::string& Host);

// The .netrc file to read: Given (--netrc-file), else ~/.netrc. Empty Text and no Problem when
// there is none; a Problem (and no Text) when it cannot be used: unreadable, or readable or
// writable by other users than its owner, as a file of passwords must not be.
struct TqnNetrcFile {
    std::string Name;
    std::string Text;
    std::string Problem;
};
TqnNetrcFile ReadNetrcFile(const std::string& Given);

} // namespace qn::cli
