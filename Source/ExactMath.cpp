#include "ExactMath.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace exact_math
{
namespace
{
// The ranges the reproductions cover, as the bit patterns of their ends: levels from the
// detectors' floor (1e-10) to the largest float, and exponents from -5 to -0.
constexpr std::uint32_t lowestLevel = 0x2edbe6ff; // 1e-10f
constexpr std::uint32_t highestLevel = 0x7f7fffff;
constexpr std::uint32_t exponentZero = 0x80000000; // -0.0f
constexpr std::uint32_t exponentFive = 0xc0a00000; // -5.0f

bool sameBits(float a, float b) noexcept
{
    return detail::bitCast<std::uint32_t>(a) == detail::bitCast<std::uint32_t>(b);
}

bool logarithmsAgree(std::uint32_t level) noexcept
{
    const float x = detail::bitCast<float>(level);
    return sameBits(detail::log10(x), std::log10(x));
}

bool powersAgree(std::uint32_t exponent) noexcept
{
    const float y = detail::bitCast<float>(exponent);
    return sameBits(detail::powerOfTen(y), std::pow(10.0f, y));
}
} // namespace

bool compareWithLibrary(std::uint32_t stride)
{
    stride = std::max<std::uint32_t>(stride, 1);

    // Both ends and 1 (where logf has a case of its own) besides the strided ones.
    for (const std::uint32_t level : {lowestLevel, highestLevel, 0x3f800000u})
        if (!logarithmsAgree(level))
            return false;
    for (const std::uint32_t exponent : {exponentZero, exponentFive})
        if (!powersAgree(exponent))
            return false;

    for (std::uint64_t level = lowestLevel; level <= highestLevel; level += stride)
        if (!logarithmsAgree(static_cast<std::uint32_t>(level)))
            return false;
    for (std::uint64_t exponent = exponentZero; exponent <= exponentFive; exponent += stride)
        if (!powersAgree(static_cast<std::uint32_t>(exponent)))
            return false;

    return true;
}

bool reproducesLibrary()
{
    // A prime stride: some 20,000 levels and 16,000 exponents, spread over every binade.
    static const bool agrees = compareWithLibrary(65521);
    return agrees;
}
} // namespace exact_math
