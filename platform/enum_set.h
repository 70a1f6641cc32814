#pragma once

#include <cstdint>
#include <initializer_list>

namespace qn {

// A set of values of one small enumeration (at most 32 values), held as bits.
template <typename Enum> class TqnSet {
public:
    constexpr TqnSet() = default;
    constexpr TqnSet(std::initializer_list<Enum> Values) {
        for (Enum Value : Values) FBits |= Bit(Value);
    }

    constexpr bool Contains(Enum Value) const { return (FBits & Bit(Value)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TqnSet& Include(Enum Value) {
        FBits |= Bit(Value);
        return *this;
    }
    constexpr TqnSet& Exclude(Enum Value) {
        FBits &= ~Bit(Value);
        return *this;
    }
    constexpr uint32_t Bits() const { return FBits; }
    static constexpr TqnSet FromBits(uint32_t Bits) {
        TqnSet Result;
        Result.FBits = Bits;
        return Result;
    }

    friend constexpr bool operator==(TqnSet A, TqnSet B) { return A.FBits == B.FBits; }

private:
    static constexpr uint32_t Bit(Enum Value) {
        return uint32_t{1} << static_cast<unsigned>(Value);
    }
    uint32_t FBits = 0;
};

} // namespace qn
