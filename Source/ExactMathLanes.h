// The inlined log10f and powf(10, y) of ExactMath.h, four or eight arguments at a time, for the
// block loop: each lane gives what the one-argument functions give for it. The callers keep to
// the ranges the reproductions cover.
//
// No include guard, on purpose: ExactMath.h includes it into exact_math::detail, and the block
// loop into the namespace of each instruction set it is built for, so that the wide vectors are
// only ever handled by code built for them. Being included inside namespaces, it includes no
// headers itself: <cstdint> and <type_traits> come first (ExactMath.h includes them).
namespace lanes
{
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));
using UInt4 = std::uint32_t __attribute__((vector_size(16)));
using Double4 = double __attribute__((vector_size(32)));
using UInt64x4 = std::uint64_t __attribute__((vector_size(32)));

using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));
using UInt8 = std::uint32_t __attribute__((vector_size(32)));
using Double8 = double __attribute__((vector_size(64)));
using UInt64x8 = std::uint64_t __attribute__((vector_size(64)));

// The vectors that go with a vector of floats: as many lanes of each type.
template <typename F> struct LanesOf;
template <> struct LanesOf<Float4>
{
    using Int = Int4;
    using UInt = UInt4;
    using Double = Double4;
    using UInt64 = UInt64x4;
    static constexpr int width = 4;
};
template <> struct LanesOf<Float8>
{
    using Int = Int8;
    using UInt = UInt8;
    using Double = Double8;
    using UInt64 = UInt64x8;
    static constexpr int width = 8;
};

#define QUENLAR_ALWAYS_INLINE inline __attribute__((always_inline))

template <typename V> QUENLAR_ALWAYS_INLINE V splat(typename std::remove_reference_t<decltype(V{}[0])> value) noexcept
{
    V v{};
    for (int lane = 0; lane < static_cast<int>(sizeof(V) / sizeof(v[0])); ++lane)
        v[lane] = value;
    return v;
}

// Vectors of one size convert bit for bit.
template <typename To, typename From> QUENLAR_ALWAYS_INLINE To sameBits(From from) noexcept
{
    static_assert(sizeof(To) == sizeof(From));
    return (To)from;
}

// table[index] lane by lane.
template <typename Result, typename Table, typename Index>
QUENLAR_ALWAYS_INLINE Result lookUp(const Table* table, Index index) noexcept
{
    Result result{};
    for (int lane = 0; lane < static_cast<int>(sizeof(Result) / sizeof(result[0])); ++lane)
        result[lane] = table[index[lane]];
    return result;
}

// logf for positive normal floats.
template <typename F> QUENLAR_ALWAYS_INLINE F naturalLog(F x) noexcept
{
    using Int = typename LanesOf<F>::Int;
    using UInt = typename LanesOf<F>::UInt;
    using Double = typename LanesOf<F>::Double;

    const UInt ix = sameBits<UInt>(x);
    const UInt tmp = ix - 0x3f330000u;
    const Int index = sameBits<Int>((tmp >> 19) & 15u);
    const Int k = sameBits<Int>(tmp) >> 23;
    const UInt iz = ix - (tmp & 0xff800000u);
    const Double z = __builtin_convertvector(sameBits<F>(iz), Double);

    const auto inverseC = lookUp<Double>(exact_math::detail::logInverseC, index);
    const auto logC = lookUp<Double>(exact_math::detail::logLogC, index);

    const Double r = z * inverseC - 1.0;
    const Double y0 = logC + __builtin_convertvector(k, Double) * exact_math::detail::logLn2;
    const Double r2 = r * r;
    Double y = exact_math::detail::logPoly[1] * r + exact_math::detail::logPoly[2];
    y = exact_math::detail::logPoly[0] * r2 + y;
    y = y * r2 + (y0 + r);

    const F result = __builtin_convertvector(y, F);
    return sameBits<F>(sameBits<Int>(result) & ~(ix == 0x3f800000u)); // logf(1) is +0
}

// log10f for positive normal floats.
template <typename F> QUENLAR_ALWAYS_INLINE F log10(F x) noexcept
{
    using Int = typename LanesOf<F>::Int;
    using UInt = typename LanesOf<F>::UInt;

    Int hx = sameBits<Int>(x);
    const Int k = (hx >> 23) - 127;
    const Int i = sameBits<Int>(sameBits<UInt>(k) >> 31);
    hx = (hx & 0x007fffff) | ((0x7f - i) << 23);
    const F y = __builtin_convertvector(k + i, F);
    const F z = y * exact_math::detail::log10Low + exact_math::detail::log10InverseLn10 * naturalLog(sameBits<F>(hx));
    return z + y * exact_math::detail::log10High;
}

// powf(10, y) for exponents in [-5, 0].
template <typename F> QUENLAR_ALWAYS_INLINE F powerOfTen(F y) noexcept
{
    using Int = typename LanesOf<F>::Int;
    using Double = typename LanesOf<F>::Double;
    using UInt64 = typename LanesOf<F>::UInt64;

    const Double xd = __builtin_convertvector(y, Double) * exact_math::detail::log2Of10;
    Double kd = xd + exact_math::detail::exp2Shift;
    const auto ki = (UInt64)kd; // the same bits
    kd -= exact_math::detail::exp2Shift;
    const Double r = xd - kd;

    const UInt64 t = lookUp<UInt64>(exact_math::detail::exp2Table, ki & 31u) + (ki << 47);
    const auto s = (Double)t;
    const Double z = exact_math::detail::exp2Poly[0] * r + exact_math::detail::exp2Poly[1];
    const Double r2 = r * r;
    Double result = exact_math::detail::exp2Poly[2] * r + 1.0;
    result = z * r2 + result;
    result = result * s;

    const F rounded = __builtin_convertvector(result, F);
    const Int isZero = y == 0.0f;
    return sameBits<F>((sameBits<Int>(rounded) & ~isZero) | (sameBits<Int>(splat<F>(1.0f)) & isZero));
}

#undef QUENLAR_ALWAYS_INLINE
} // namespace lanes
