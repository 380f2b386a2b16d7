#pragma once

// The processor's floats held against the plain per-sample form's, to the bit.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace testing_support
{
inline std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The same bits, or NaN on both sides. Where two NaNs meet in one operation, the processor
// returns the one that is its first operand, and which operand comes first is the compiler's
// choice for a commutative operation, in the plain code as in the block loop; so the sign and
// payload of a NaN that came from two NaNs are not the code's to decide. (Hostile input produces
// them: in a filter an earlier NaN meets the NaN that 0 x inf gives.)
inline bool same(float a, float b)
{
    return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b));
}
} // namespace testing_support
