// The engine's two level conversions, written once for one float and for vectors of four and
// eight: a level to decibels (20 log10 x) and decibels to a gain (10^(d/20)), each with a floor
// of -100 dB. Every lane of a vector goes through exactly the operations the one-float form does,
// in the same order, so it gets the same bits; and they are only IEEE basic operations (no
// library call, no fused multiply-add: whoever includes this builds with -ffp-contract=off), so
// the results are the same on every machine and with every C library.
//
// Accuracy: both are evaluated in double precision and rounded once to single, with a
// polynomial error below 2^-37 relative; against the correctly rounded result they are off by
// less than 0.501 units in the last place over every float, and they never decrease as their
// argument grows (tests/exhaustive checks both over every float the engine can meet).
//
// No include guard, on purpose: LevelConversions.h includes it into level_conversions::detail
// for the one-float forms, and the block loop into the namespace of each instruction set it is
// built for, so that every copy is built for its set. Being included inside namespaces, it
// includes no headers itself and names only built-in types.
namespace conversion_lanes
{
using Float4 = float __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));
using Int4 = int __attribute__((vector_size(16)));
using UInt4 = unsigned int __attribute__((vector_size(16)));
using Double4 = double __attribute__((vector_size(32)));
using Int64x4 = long long __attribute__((vector_size(32)));
using UInt64x4 = unsigned long long __attribute__((vector_size(32)));

static_assert(sizeof(int) == 4 && sizeof(long long) == 8, "lanes of 32 and 64 bits");

#define QUENLAR_CONVERSION_INLINE inline __attribute__((always_inline))

// The types that go with one float, or with four: its bits, and the double that holds it.
template <typename F> struct LanesOf;
template <> struct LanesOf<float>
{
    using Int = int;
    using UInt = unsigned int;
    using Double = double;
    using UInt64 = unsigned long long;
};
template <> struct LanesOf<Float4>
{
    using Int = Int4;
    using UInt = UInt4;
    using Double = Double4;
    using UInt64 = UInt64x4;
};

template <typename To, typename From> QUENLAR_CONVERSION_INLINE To sameBits(From from) noexcept
{
    static_assert(sizeof(To) == sizeof(From));
    return __builtin_bit_cast(To, from);
}

QUENLAR_CONVERSION_INLINE double toDouble(float x) noexcept
{
    return static_cast<double>(x);
}
// Lane by lane rather than __builtin_convertvector, which GCC 12 splits into two halves even
// where one instruction converts all four.
QUENLAR_CONVERSION_INLINE Double4 toDouble(Float4 x) noexcept
{
    return Double4{static_cast<double>(x[0]), static_cast<double>(x[1]), static_cast<double>(x[2]),
                   static_cast<double>(x[3])};
}
QUENLAR_CONVERSION_INLINE double toDouble(int x) noexcept
{
    return static_cast<double>(x);
}
QUENLAR_CONVERSION_INLINE Double4 toDouble(Int4 x) noexcept
{
    return Double4{static_cast<double>(x[0]), static_cast<double>(x[1]), static_cast<double>(x[2]),
                   static_cast<double>(x[3])};
}
QUENLAR_CONVERSION_INLINE float toFloat(double x) noexcept
{
    return static_cast<float>(x);
}
QUENLAR_CONVERSION_INLINE Float4 toFloat(Double4 x) noexcept
{
    return __builtin_convertvector(x, Float4);
}

// whereTrue where the comparison held, else whereFalse: a choice of bits, no arithmetic.
QUENLAR_CONVERSION_INLINE float select(bool condition, float whereTrue, float whereFalse) noexcept
{
    return condition ? whereTrue : whereFalse;
}
QUENLAR_CONVERSION_INLINE Float4 select(Int4 condition, Float4 whereTrue, Float4 whereFalse) noexcept
{
    return condition ? whereTrue : whereFalse; // (a < b ? a : b and the like become one min or max)
}

// The polynomials below were fitted by Chebyshev interpolation (near-minimax) in 50-digit
// arithmetic and rounded to double; tests/exhaustive/fit-polynomials.py derives them again.

// 20 log10(2), for the power of two split off a level.
inline constexpr double decibelsPerOctave = 0x1.8151824c7587fp+2;

// 20 log10((1 + s) / (1 - s)) = s * P(s^2) for |s| <= (sqrt 2 - 1) / (sqrt 2 + 1), the range the
// split leaves: P(0) = 40 / ln 10 and the odd series of atanh after it, fitted to a relative
// error below 2^-37.7.
inline constexpr double logSeries[5]{0x1.15f2ced389effp+4, 0x1.7299134055859p+2, 0x1.bcb8c99a9f675p+1,
                                     0x1.3d403e3667ae6p+1, 0x1.0690b3270407bp+1};

// 32 log2(10) / 20: decibels to steps of 2^(1/32).
inline constexpr double stepsPerDecibel = 0x1.542a5a12e1c5bp+2;

// 2^(j/32) for j = 0 .. 31, rounded to double.
inline constexpr double stepPowers[32]{
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0, 0x1.172b83c7d517bp+0,
    0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0, 0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0,
    0x1.3dea64c123422p+0, 0x1.44e086061892dp+0, 0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0,
    0x1.6247eb03a5585p+0, 0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0, 0x1.ae89f995ad3adp+0,
    0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0, 0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0,
    0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};

// 2^(x/32) = 1 + x * Q(x) for |x| <= 1/2, fitted to a relative error below 2^-42.5.
inline constexpr double stepSeries[4]{0x1.62e42fef8dc67p-6, 0x1.ebfbdff82240ap-13, 0x1.c6b13c3465457p-20,
                                      0x1.3b2b07bdf358dp-27};

// Adding and taking away 1.5 * 2^52 rounds a double below 2^51 in magnitude to an integer
// (to nearest, ties to even), and leaves that integer in the low bits of the sum.
inline constexpr double roundingShift = 0x1.8p52;

inline constexpr float floorDb = -100.0f;
inline constexpr float largestFloat = 0x1.fffffep127f;
inline constexpr float smallestNormal = 0x1p-126f;

// Above this the gain overflows to infinity anyway (10^(771/20) > 2^128); clamping keeps the
// power of two that scales it inside the double range.
inline constexpr float overflowingDb = 800.0f;

// The polynomials in Estrin's scheme: pairs of terms first, then pairs of pairs, so that the
// chain of dependent operations is shorter than Horner's.
template <typename D> QUENLAR_CONVERSION_INLINE D polynomial(const double (&c)[5], D x) noexcept
{
    const D x2 = x * x;
    return ((x2 * c[4] + (x * c[3] + c[2])) * x2) + (x * c[1] + c[0]);
}

template <typename D> QUENLAR_CONVERSION_INLINE D polynomial(const double (&c)[4], D x) noexcept
{
    return (x * c[3] + c[2]) * (x * x) + (x * c[1] + c[0]);
}

// table[index] for each lane.
QUENLAR_CONVERSION_INLINE double lookUp(const double (&table)[32], unsigned long long index) noexcept
{
    return table[index];
}
QUENLAR_CONVERSION_INLINE Double4 lookUp(const double (&table)[32], UInt64x4 index) noexcept
{
    return Double4{table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
}

// 20 log10(level), at least -100 dB: -100 for a level that is not above 0 (NaN included), as the
// framework's Decibels::gainToDecibels does; +inf for +inf.
//
// The level is split into 2^e * m with m in [sqrt(1/2), sqrt(2)) by integer operations on its
// bits, and log(m) taken as 2 atanh(s), s = (m - 1) / (m + 1), whose series in s^2 converges
// fast on |s| <= 0.1716 (J.-M. Muller, "Elementary Functions: Algorithms and Implementation",
// on range reduction for the logarithm). m - 1 and m + 1 are exact in double precision, so the
// result keeps its full relative accuracy near a level of 1, where it is near 0 dB; the terms
// never cancel, as |log m| < log(2) / 2. The same split holds for any bits, so lanes that end
// up floored compute nothing out of range on the way.
//
// unflooredDecibels is the arithmetic alone: meaningful for positive normal levels, whose
// results below -100 dB it does not floor; for any other bits it computes nothing out of range.
template <typename F> QUENLAR_CONVERSION_INLINE F unflooredDecibels(F level) noexcept
{
    using Int = typename LanesOf<F>::Int;
    using UInt = typename LanesOf<F>::UInt;

    const auto bits = sameBits<UInt>(level);
    const UInt offset = bits - 0x3f3504f3u; // the bits of sqrt(1/2), rounded down
    const Int exponent = sameBits<Int>(offset) >> 23;
    const F mantissa = sameBits<F>(bits - (offset & 0xff800000u));

    const auto m = toDouble(mantissa);
    const auto s = (m - 1.0) / (m + 1.0);
    const auto decibels = toDouble(exponent) * decibelsPerOctave + s * polynomial(logSeries, s * s);
    return toFloat(decibels);
}

template <typename F> QUENLAR_CONVERSION_INLINE F levelToDecibels(F level) noexcept
{
    const F rounded = unflooredDecibels(level);
    const F floored = select(rounded > floorDb, rounded, F{} + floorDb);
    const F ofNormal = select(level >= smallestNormal, floored, F{} + floorDb);
    return select(level > largestFloat, level, ofNormal);
}

// 10^(decibels / 20), with 0 for -100 dB and below (NaN included), as the framework's
// Decibels::decibelsToGain does; +inf where the gain overflows.
//
// The table-driven method of P. T. P. Tang ("Table-driven implementation of the exponential
// function in IEEE floating-point arithmetic", ACM TOMS 15(2), 1989) with 32 steps per octave:
// t = decibels * 32 log2(10) / 20 is split into an integer n = 32k + j and x = t - n in
// [-1/2, 1/2]; the gain is 2^k * 2^(j/32) * 2^(x/32), the first by adding k to the exponent of
// the table's 2^(j/32), the last from a short polynomial. The decibels are a float, so in double
// precision t is off by at most 2^-52 of itself (the constant and the product rounded), which
// moves the gain by far less than a float's last place: no split constant is needed, and t - n
// is exact.
//
// unflooredGain is the arithmetic alone, for decibels below overflowingDb; at -100 dB and below
// (NaN included) its result is meaningless but harmless (the table index is always in range).
template <typename F> QUENLAR_CONVERSION_INLINE F unflooredGain(F decibels) noexcept
{
    using UInt64 = typename LanesOf<F>::UInt64;

    const auto t = toDouble(decibels) * stepsPerDecibel;
    const auto shifted = t + roundingShift;
    const auto x = t - (shifted - roundingShift);

    // n is in the low bits of the sum, which holds a multiple of 32 above them: shifting right
    // by 5 leaves floor(n / 32) = k there, and only its low 12 bits reach the exponent field
    // (-17 <= k <= 134 after the clamp).
    const auto n = sameBits<UInt64>(shifted);
    const auto scaled = sameBits<UInt64>(lookUp(stepPowers, n & 31u)) + ((n >> 5) << 52);
    const auto gain = (1.0 + x * polynomial(stepSeries, x)) * sameBits<decltype(t)>(scaled);
    return toFloat(gain);
}

template <typename F> QUENLAR_CONVERSION_INLINE F decibelsToGain(F decibels) noexcept
{
    // Lanes at the floor and below, NaN ones included, are set to 0 at the end.
    const F clamped = select(decibels < overflowingDb, decibels, F{} + overflowingDb);
    return select(decibels > floorDb, unflooredGain(clamped), F{});
}

// Eight lanes as two fours: the double-precision part then fills registers of 256 bits at most,
// also where wider ones exist.
QUENLAR_CONVERSION_INLINE Float4 lowHalf(Float8 v) noexcept
{
    return __builtin_shufflevector(v, v, 0, 1, 2, 3);
}
QUENLAR_CONVERSION_INLINE Float4 highHalf(Float8 v) noexcept
{
    return __builtin_shufflevector(v, v, 4, 5, 6, 7);
}
QUENLAR_CONVERSION_INLINE Float8 joined(Float4 low, Float4 high) noexcept
{
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}

template <> QUENLAR_CONVERSION_INLINE Float8 levelToDecibels(Float8 level) noexcept
{
    return joined(levelToDecibels(lowHalf(level)), levelToDecibels(highHalf(level)));
}

template <> QUENLAR_CONVERSION_INLINE Float8 decibelsToGain(Float8 decibels) noexcept
{
    return joined(decibelsToGain(lowHalf(decibels)), decibelsToGain(highHalf(decibels)));
}

template <> QUENLAR_CONVERSION_INLINE Float8 unflooredDecibels(Float8 level) noexcept
{
    return joined(unflooredDecibels(lowHalf(level)), unflooredDecibels(highHalf(level)));
}

template <> QUENLAR_CONVERSION_INLINE Float8 unflooredGain(Float8 decibels) noexcept
{
    return joined(unflooredGain(lowHalf(decibels)), unflooredGain(highHalf(decibels)));
}

#undef QUENLAR_CONVERSION_INLINE
} // namespace conversion_lanes
