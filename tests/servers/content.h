#pragma once

#include <cstdint>
#include <string>

namespace qn::test {

// The bytes every test server serves, a pure function of the offset: a test checks any part of a
// download without holding the whole file. The period is not a power of two, so a segment
// written at the wrong offset does not happen to look right.
inline unsigned char ExpectedByte(uint64_t Offset) {
    return static_cast<unsigned char>((Offset * 7 + Offset / 251) & 0xFF);
}

// Count bytes of the content starting at Offset.
std::string MakeContent(uint64_t Offset, uint64_t Count);
inline std::string MakeContent(uint64_t Size) {
    return MakeContent(0, Size);
}

// Writes a file of Size content bytes, creating the folders on the way.
void WriteContentFile(const std::string& Path, uint64_t Size);

} // namespace qn::test
