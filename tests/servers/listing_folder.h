#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

namespace qn::test {

// One entry of a folder made for listing tests.
struct ListedEntry {
    char Type;       // '-' file, 'd' folder, 'l' symbolic link
    uint64_t Size;   // of a file: its length
    time_t Modified; // whole seconds
};

// Entries of the kinds a listing has to tell apart, made below Folder: names with spaces, a
// symbolic link to "a b.txt", a sparse file above 4 GiB, dates older than six months and
// recent ones (today, in whole minutes), and an empty folder ("sub dir"). By name.
std::map<std::string, ListedEntry> MakeListingFolder(const std::string& Folder);

} // namespace qn::test
