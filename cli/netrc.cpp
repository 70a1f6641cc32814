/*
 * Reads a .netrc file and finds a host's login in its text. ReadNetrcFile picks the file, refuses
 * one whose mode lets other users in, and returns the text; NetrcLogin cuts a text into tokens and
 * walks its entries. The two share no state, so a lookup needs only a text, wherever it came from.
 */
#include "cli/netrc.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>

namespace qn::cli {

namespace {

bool SameHost(const std::string& A, const std::string& B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I)
        if (std::tolower(static_cast<unsigned char>(A[I])) !=
            std::tolower(static_cast<unsigned char>(B[I])))
            return false;
    return true;
}

// The tokens of a .netrc text; the body of a "macdef" (up to an empty line) is left out.
std::vector<std::string> Tokens(const std::string& Text) {
    std::vector<std::string> Result;
    size_t At = 0;
    bool MacroNext = false;
    while (At < Text.size()) {
        const unsigned char C = static_cast<unsigned char>(Text[At]);
        if (std::isspace(C)) {
            ++At;
            continue;
        }
        std::string Token;
        if (C == '"') {
            for (++At; At < Text.size() && Text[At] != '"'; ++At) {
                // A backslash inside quotes takes the next character as it is, so "a\"b" gives a"b
                // and the inner quote does not end the token.
                if (Text[At] == '\\' && At + 1 < Text.size()) ++At;
                Token += Text[At];
            }
            ++At; // the closing quote
        } else {
            while (At < Text.size() && !std::isspace(static_cast<unsigned char>(Text[At])))
                Token += Text[At++];
        }
        Result.push_back(Token);
        if (MacroNext) {
            // The macro's name ends its line; its body runs to the next empty line.
            const size_t End = Text.find("\n\n", At);
            // Without an empty line the macro runs to the end of the text, and no entry after it
            // is seen.
            At = End == std::string::npos ? Text.size() : End + 2;
            MacroNext = false;
        } else {
            MacroNext = Token == "macdef";
        }
    }
    return Result;
}

} // namespace

std::optional<TqnNetrcLogin> NetrcLogin(const std::string& Text, const std::string& Host) {
    const std::vector<std::string> T = Tokens(Text);
    std::optional<TqnNetrcLogin> Default;
    for (size_t I = 0; I < T.size();) {
        const bool IsMachine = T[I] == "machine" && I + 1 < T.size();
        if (!IsMachine && T[I] != "default") {
            ++I;
            continue;
        }
        const bool Matches = IsMachine && SameHost(T[I + 1], Host);
        I += IsMachine ? 2 : 1;
        TqnNetrcLogin Login;
        // Each keyword takes its value along with it, so a password that reads "machine" or an
        // account named "login" is not mistaken for a keyword.
        for (; I < T.size() && T[I] != "machine" && T[I] != "default"; ++I) {
            if (T[I] == "login" && I + 1 < T.size())
                Login.User = T[++I];
            else if (T[I] == "password" && I + 1 < T.size())
                Login.Password = T[++I];
            else if ((T[I] == "account" || T[I] == "macdef") && I + 1 < T.size())
                ++I;
        }
        // A matching entry ends the search at once while the default waits for the end, so a
        // "machine" entry written after "default" still wins. Of several defaults the first
        // counts.
        if (Matches) return Login;
        if (!IsMachine && !Default) Default = Login;
    }
    return Default;
}

TqnNetrcFile ReadNetrcFile(const std::string& Given) {
    TqnNetrcFile File;
    File.Name = Given;
    if (File.Name.empty()) {
        const char* Home = std::getenv("HOME");
        if (!Home || !*Home) return File;
        File.Name = std::string(Home) + "/.netrc";
    }
    struct stat Status {};
    if (::stat(File.Name.c_str(), &Status) != 0) {
        // Having no ~/.netrc is normal; only a file the user named must exist.
        if (!Given.empty()) File.Problem = "cannot read it";
        return File;
    }
    if (Status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) {
        File.Problem = "other users may read or change it (chmod 600 it)";
        return File;
    }
    std::ifstream In(File.Name, std::ios::binary);
    if (!In) {
        File.Problem = "cannot read it";
        return File;
    }
    File.Text.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    return File;
}

} // namespace qn::cli
