#include "util/crc32c.h"

#include <array>
#include <cstring>

namespace qn {

namespace {

constexpr uint32_t Polynomial = 0x82F63B78; // reflected Castagnoli

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> Table{};
    for (uint32_t I = 0; I < 256; ++I) {
        uint32_t Value = I;
        for (int Bit = 0; Bit < 8; ++Bit) Value = (Value >> 1) ^ (Value & 1 ? Polynomial : 0);
        Table[I] = Value;
    }
    return Table;
}

constexpr std::array<uint32_t, 256> Table = MakeTable();

uint32_t Portable(uint32_t Crc, const uint8_t* Bytes, size_t Size) {
    for (size_t I = 0; I < Size; ++I) Crc = (Crc >> 8) ^ Table[(Crc ^ Bytes[I]) & 0xFF];
    return Crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t Hardware(uint32_t Crc, const uint8_t* Bytes,
                                                    size_t Size) {
    uint64_t Value = Crc;
    for (; Size >= 8; Bytes += 8, Size -= 8) {
        uint64_t Word;
        std::memcpy(&Word, Bytes, 8);
        Value = __builtin_ia32_crc32di(Value, Word);
    }
    auto Small = static_cast<uint32_t>(Value);
    for (; Size > 0; ++Bytes, --Size) Small = __builtin_ia32_crc32qi(Small, *Bytes);
    return Small;
}

const bool HasHardware = [] {
    __builtin_cpu_init(); // this may run before the run-time's own initialisers
    return __builtin_cpu_supports("sse4.2") != 0;
}();
#endif

} // namespace

uint32_t Crc32c(uint32_t Crc, const void* Data, size_t Size) {
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    Crc = ~Crc;
#if defined(__x86_64__)
    if (HasHardware) return ~Hardware(Crc, Bytes, Size);
#endif
    return ~Portable(Crc, Bytes, Size);
}

} // namespace qn
