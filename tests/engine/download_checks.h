#pragma once

// What the download tests check of local files.

#include "tests/servers/content.h"
#include "tests/servers/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>

namespace qn::test {

// Whether the file holds exactly the Size bytes of the servers' content, said briefly.
inline ::testing::AssertionResult HoldsContent(const std::string& Path, uint64_t Size) {
    const std::string Bytes = ReadWholeFile(Path);
    if (Bytes.size() != Size)
        return ::testing::AssertionFailure() << Path << " has " << Bytes.size() << " bytes";
    const std::string Expected = MakeContent(Size);
    for (size_t I = 0; I < Size; ++I)
        if (Bytes[I] != Expected[I])
            return ::testing::AssertionFailure() << Path << " differs at byte " << I;
    return ::testing::AssertionSuccess();
}

inline void WriteFile(const std::string& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary) << Text;
}

// The file's last-write time; 0 when there is no such file.
inline time_t ModifiedAt(const std::string& Path) {
    struct stat Status{};
    return ::stat(Path.c_str(), &Status) == 0 ? Status.st_mtime : 0;
}

// The files below a folder, relative to it; none when there is no such folder.
inline std::set<std::string> FilesBelow(const std::string& Folder) {
    namespace fs = std::filesystem;
    std::set<std::string> Files;
    if (!fs::exists(Folder)) return Files;
    for (const auto& Entry : fs::recursive_directory_iterator(Folder))
        if (Entry.is_regular_file()) Files.insert(fs::relative(Entry.path(), Folder).string());
    return Files;
}

} // namespace qn::test
