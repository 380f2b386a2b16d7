#pragma once

// The two library functions the level detectors and gain curves call on every loud sample,
// log10f and powf(10, y), reproduced operation for operation so that they can be inlined into
// the block loop instead of costing two library calls per loud sample.
//
// The results are those of the GNU C library from version 2.28 on (its logf and powf come from
// Arm's optimized-routines, its log10f from fdlibm), to the bit, for the arguments the engine
// passes: positive normal levels, and exponents in (-5, 0]. On x86-64 that library has a build
// of logf and powf with fused multiply-adds and one without and picks one by the CPU; over these
// arguments both give the same floats, and so does this code (checked float by float against
// both). `reproducesLibrary` finds out, once, whether the library in this process agrees; where
// it does not (another library or version), the engine keeps calling the library, so its
// output never depends on this code.
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace exact_math
{
// Whether the library's log10f and powf give what the reproductions give, on a spread of the
// arguments the engine passes. Worked out on the first call (a fraction of a millisecond) and
// kept for the process: call it off the audio thread.
bool reproducesLibrary();

// The same comparison afresh, over every `stride`th float of both ranges (for tests and checks).
bool compareWithLibrary(std::uint32_t stride);

namespace detail
{
template <typename To, typename From> inline To bitCast(const From& from) noexcept
{
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

// logf: 1/c and log(c) for 16 subintervals of [0x3f330000, 2 * 0x3f330000), and its polynomial.
inline constexpr double logInverseC[16]{
    0x1.661ec79f8f3bep+0, 0x1.571ed4aaf883dp+0, 0x1.49539f0f010bp+0,  0x1.3c995b0b80385p+0, 0x1.30d190c8864a5p+0,
    0x1.25e227b0b8eap+0,  0x1.1bb4a4a1a343fp+0, 0x1.12358f08ae5bap+0, 0x1.0953f419900a7p+0, 0x1p+0,
    0x1.e608cfd9a47acp-1, 0x1.ca4b31f026aap-1,  0x1.b2036576afce6p-1, 0x1.9c2d163a1aa2dp-1, 0x1.886e6037841edp-1,
    0x1.767dcf5534862p-1,
};
inline constexpr double logLogC[16]{
    -0x1.57bf7808caadep-2, -0x1.2bef0a7c06ddbp-2, -0x1.01eae7f513a67p-2, -0x1.b31d8a68224e9p-3, -0x1.6574f0ac07758p-3,
    -0x1.1aa2bc79c81p-3,   -0x1.a4e76ce8c0e5ep-4, -0x1.1973c5a611cccp-4, -0x1.252f438e10c1ep-5, 0x0p+0,
    0x1.aa5aa5df25984p-5,  0x1.c5e53aa362eb4p-4,  0x1.526e57720db08p-3,  0x1.bc2860d22477p-3,   0x1.1058bc8a07ee1p-2,
    0x1.4043057b6ee09p-2,
};
inline constexpr double logLn2 = 0x1.62e42fefa39efp-1;
inline constexpr double logPoly[3]{-0x1.00ea348b88334p-2, 0x1.5575b0be00b6ap-2, -0x1.ffffef20a4123p-2};

// log10f: 1/ln(10) and log10(2) in two parts, in single precision.
inline constexpr float log10InverseLn10 = 4.3429449201e-01f;
inline constexpr float log10High = 3.0102920532e-01f;
inline constexpr float log10Low = 7.9034151668e-07f;

// powf's log2(10): what its base-2 logarithm gives for 10 (its table entry 13 and its
// polynomial), in double precision. It is a little above the true value; every powf(10, y)
// depends on exactly this number.
inline constexpr double log2Of10 = 0x1.a934f0979b22dp+1;

// powf's 2^x: tab[i] = bits of 2^(i/32) less i << 47, its shift and its polynomial.
inline constexpr std::uint64_t exp2Table[32]{
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
inline constexpr double exp2Shift = 0x1.8p+52 / 32;
inline constexpr double exp2Poly[3]{0x1.c6af84b912394p-5, 0x1.ebfce50fac4f3p-3, 0x1.62e42ff0c52d6p-1};

// The library's logf for a positive normal float.
inline float naturalLog(float x) noexcept
{
    const auto ix = bitCast<std::uint32_t>(x);
    if (ix == 0x3f800000)
        return 0.0f;

    const std::uint32_t tmp = ix - 0x3f330000u;
    const auto i = static_cast<int>((tmp >> 19) % 16);
    const int k = static_cast<std::int32_t>(tmp) >> 23;
    const std::uint32_t iz = ix - (tmp & 0xff800000u);
    const double z = static_cast<double>(bitCast<float>(iz));

    const double r = z * logInverseC[i] - 1.0;
    const double y0 = logLogC[i] + static_cast<double>(k) * logLn2;
    const double r2 = r * r;
    double y = logPoly[1] * r + logPoly[2];
    y = logPoly[0] * r2 + y;
    y = y * r2 + (y0 + r);
    return static_cast<float>(y);
}

// The library's log10f for a positive normal float: the exponent apart, the mantissa's natural
// logarithm scaled, in single precision (this part has one build only).
inline float log10(float x) noexcept
{
    auto hx = bitCast<std::int32_t>(x);
    const std::int32_t k = (hx >> 23) - 127;
    const std::int32_t i = static_cast<std::int32_t>((static_cast<std::uint32_t>(k) & 0x80000000u) >> 31);
    hx = (hx & 0x007fffff) | ((0x7f - i) << 23);
    const auto y = static_cast<float>(k + i);
    const float z = y * log10Low + log10InverseLn10 * naturalLog(bitCast<float>(hx));
    return z + y * log10High;
}

// The library's powf(10, y) for y in (-5, 0] (10^y from 1e-5 to 1): 2^(y log2 10) from a table
// of 2^(i/32) and a polynomial, in double precision, rounded once to single.
inline float powerOfTen(float y) noexcept
{
    if (y == 0.0f)
        return 1.0f;

    const double xd = static_cast<double>(y) * log2Of10;
    double kd = xd + exp2Shift;
    const auto ki = bitCast<std::uint64_t>(kd);
    kd -= exp2Shift;
    const double r = xd - kd;

    const std::uint64_t t = exp2Table[ki % 32] + (ki << 47);
    const double s = bitCast<double>(t);
    const double z = exp2Poly[0] * r + exp2Poly[1];
    const double r2 = r * r;
    double result = exp2Poly[2] * r + 1.0;
    result = z * r2 + result;
    result = result * s;
    return static_cast<float>(result);
}

// The same arithmetic four or eight arguments at a time: exact_math::detail::lanes.
#include "ExactMathLanes.h"
} // namespace detail

} // namespace exact_math
