#pragma once

#include <cstddef>
#include <cstdint>

namespace qn {

// CRC-32C (Castagnoli), the checksum a download keeps of the bytes it stored. Crc is the value
// so far (0 to begin); the result goes on with the next bytes. The processor's own instruction
// is used where there is one.
uint32_t Crc32c(uint32_t Crc, const void* Data, size_t Size);

} // namespace qn
