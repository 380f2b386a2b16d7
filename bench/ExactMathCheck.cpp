// Holds the inlined log10f and powf(10, y) to the C library on every float they are used for:
// the 1.35 billion levels from 1e-10 to the largest float and the 1.08 billion exponents from
// -5 to 0, one at a time, and four and eight at a time as the block loop takes them. Run it under
// GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA as well to check the library's build without fused
// multiply-adds on a processor that has them.
#include "ExactMath.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace
{
namespace lanes = exact_math::detail::lanes;
using exact_math::detail::bitCast;

// Every float from `first` to `last` (bit patterns, in order) `width` at a time through
// `many`, each lane against `library`.
template <typename Lanes, typename Many, typename Library>
long countDifferences(std::uint32_t first, std::uint32_t last, Many many, Library library)
{
    constexpr int width = lanes::LanesOf<Lanes>::width;
    long differences = 0;
    for (std::uint64_t bits = first; bits <= last; bits += width)
    {
        Lanes arguments;
        for (int lane = 0; lane < width; ++lane)
            arguments[lane] = bitCast<float>(
                static_cast<std::uint32_t>(std::min<std::uint64_t>(bits + static_cast<std::uint64_t>(lane), last)));

        const Lanes results = many(arguments);
        for (int lane = 0; lane < width; ++lane)
            differences += bitCast<std::uint32_t>(results[lane]) != bitCast<std::uint32_t>(library(arguments[lane]));
    }
    return differences;
}

// Levels and exponents that differ, `Lanes` at a time.
template <typename Lanes> long differencesAtATime()
{
    return countDifferences<Lanes>(
               0x2edbe6ff, 0x7f7fffff, [](Lanes x) { return lanes::log10(x); }, [](float x) { return std::log10(x); }) +
           countDifferences<Lanes>(
               0x80000000, 0xc0a00000, [](Lanes y) { return lanes::powerOfTen(y); },
               [](float y) { return std::pow(10.0f, y); });
}
} // namespace

int main()
{
    const auto start = std::chrono::steady_clock::now();
    const bool oneAtATime = exact_math::compareWithLibrary(1);
    const long fourAtATime = differencesAtATime<lanes::Float4>();
    const long eightAtATime = differencesAtATime<lanes::Float8>();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

    const bool agrees = oneAtATime && fourAtATime == 0 && eightAtATime == 0;
    std::printf("every level and exponent, one, four and eight at a time: %s (%ld differ four at a time, %ld "
                "eight at a time; %.1f s)\n",
                agrees ? "the same floats as the C library" : "DIFFERENT", fourAtATime, eightAtATime, seconds.count());
    return agrees ? 0 : 1;
}
