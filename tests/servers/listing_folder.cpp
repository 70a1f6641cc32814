/*
 * Fills a folder with entries that are awkward to list (spaces in names, a size beyond 32 bits, a
 * link, old and recent dates) and returns what a listing should show.
 */
#include "tests/servers/listing_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qn::test {

std::map<std::string, ListedEntry> MakeListingFolder(const std::string& Folder) {
    // Integer division drops the seconds, so a listing that shows only minutes still matches
    // exactly.
    const time_t Recent = ::time(nullptr) / 60 * 60 - 3 * 3600;
    const time_t Old = 981173106; // 2001-02-03 04:05:06 UTC
    const std::map<std::string, ListedEntry> Entries = {
        {"a b.txt", {'-', 3, Recent}},   {"two  spaces.txt", {'-', 5, Recent}},
        {"old file.txt", {'-', 6, Old}}, {"big.bin", {'-', 5368709121, Old}},
        {"sub dir", {'d', 0, Recent}},   {"link", {'l', 0, Recent}},
    };
    std::filesystem::create_directories(Folder);
    for (const auto& [Name, E] : Entries) {
        const std::string Path = Folder + "/" + Name;
        if (E.Type == 'd') std::filesystem::create_directory(Path);
        if (E.Type == 'l') std::filesystem::create_symlink("a b.txt", Path);
        if (E.Type == '-') {
            std::ofstream(Path, std::ios::binary) << std::string(E.Size < 100 ? E.Size : 0, 'x');
            std::filesystem::resize_file(Path, E.Size); // sparse when large
        }
        // Dating comes last because writing and resizing change the time; without
        // AT_SYMLINK_NOFOLLOW, "link" would date "a b.txt" instead of itself.
        timespec Times[2] = {{E.Modified, 0}, {E.Modified, 0}};
        if (::utimensat(AT_FDCWD, Path.c_str(), Times, AT_SYMLINK_NOFOLLOW) != 0)
            throw std::runtime_error("cannot date " + Path);
    }
    return Entries;
}

} // namespace qn::test
