#include "tests/servers/content.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qn::test {

std::string MakeContent(uint64_t Offset, uint64_t Count) {
    std::string Result(Count, '\0');
    for (uint64_t I = 0; I < Count; ++I) Result[I] = static_cast<char>(ExpectedByte(Offset + I));
    return Result;
}

void WriteContentFile(const std::string& Path, uint64_t Size) {
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    std::ofstream Out(Path, std::ios::binary);
    constexpr uint64_t Chunk = 1 << 20;
    for (uint64_t Offset = 0; Offset < Size; Offset += Chunk)
        Out << MakeContent(Offset, std::min(Chunk, Size - Offset));
    if (!Out) throw std::runtime_error("cannot write " + Path);
}

} // namespace qn::test
