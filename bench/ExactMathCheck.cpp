// Holds the inlined log10f and powf(10, y) to the C library on every float they are used for:
// the 1.35 billion levels from 1e-10 to the largest float and the 1.08 billion exponents from
// -5 to 0. Run it under GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA as well to check the
// library's build without fused multiply-adds on a processor that has them.
#include "ExactMath.h"

#include <chrono>
#include <cstdio>

int main()
{
    const auto start = std::chrono::steady_clock::now();
    const bool agrees = exact_math::compareWithLibrary(1);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

    std::printf("every level and exponent: %s (%.1f s)\n", agrees ? "the same floats as the C library" : "DIFFERENT",
                seconds.count());
    return agrees ? 0 : 1;
}
