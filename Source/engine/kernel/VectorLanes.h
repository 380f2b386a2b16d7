// Operations on the lanes of vectors of four and eight floats, as the block loop's copies use
// them. Each operation on lanes is the IEEE single-precision operation of the plain per-sample
// code, done for every lane at once; lanes without a filter carry zeros.
//
// Part of the block loop's vector code (see Kernel.h): no include guard, and no includes of its
// own, as it is included into the namespace of each instruction set.

template <typename V> struct VectorTraits;
template <> struct VectorTraits<Float4>
{
    using Mask = Int4;
    static constexpr int width = 4;
};
template <> struct VectorTraits<Float8>
{
    using Mask = Int8;
    static constexpr int width = 8;
};

template <typename V> using MaskOf = typename VectorTraits<V>::Mask;
template <typename V> constexpr int widthOf = VectorTraits<V>::width;

// One bit per lane of a comparison's result, lane 0 the lowest.
unsigned laneBits(Int4 mask) noexcept
{
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_ps(reinterpret_cast<__m128>(mask)));
#else
    unsigned bits = 0;
    for (int lane = 0; lane < 4; ++lane)
        bits |= (mask[lane] != 0 ? 1u : 0u) << lane;
    return bits;
#endif
}

// The same bits as lanes of another type: a conversion between vector types of one size keeps
// the bits. (Defined here so that each copy of this code has its own.)
template <typename To, typename From> To sameBits(From from) noexcept
{
    static_assert(sizeof(To) == sizeof(From));
    return (To)from;
}

template <typename V> V splat(float value) noexcept
{
    V v{};
    for (int lane = 0; lane < widthOf<V>; ++lane)
        v[lane] = value;
    return v;
}

// std::abs of a float clears the sign bit and nothing else; so does this, lane by lane.
template <typename V> V magnitude(V value) noexcept
{
    return sameBits<V>(sameBits<MaskOf<V>>(value) & 0x7fffffff);
}

template <typename V> V select(MaskOf<V> condition, V whereTrue, V whereFalse) noexcept
{
    return sameBits<V>((sameBits<MaskOf<V>>(whereTrue) & condition) | (sameBits<MaskOf<V>>(whereFalse) & ~condition));
}

// Whether any lane of a comparison's result (of four or eight lanes) is set: one test of the
// lanes' bits, not a branch per lane.
template <typename M> bool anyLane(M mask) noexcept
{
    if constexpr (sizeof(M) == sizeof(Int4))
        return laneBits(sameBits<Int4>(mask)) != 0;
    else
    {
        const auto lanes = sameBits<Int8>(mask);
        return laneBits(__builtin_shufflevector(lanes, lanes, 0, 1, 2, 3) |
                        __builtin_shufflevector(lanes, lanes, 4, 5, 6, 7)) != 0;
    }
}

// The lanes for which `isSet(lane)` holds.
template <typename V, typename Predicate> MaskOf<V> lanesWhere(Predicate isSet) noexcept
{
    MaskOf<V> mask{};
    for (int lane = 0; lane < widthOf<V>; ++lane)
        mask[lane] = isSet(lane) ? -1 : 0;
    return mask;
}

// The largest magnitude seen, ignoring NaN: `level > largest ? level : largest` is false for a
// NaN level. A NaN level reads as -100 dB, below any threshold the quiet-level search can have
// found, so leaving it out of the question "is anything loud?" changes no decision.
template <typename V> V largestMagnitude(V largest, V value) noexcept
{
    const V level = magnitude(value);
#if defined(__SSE2__)
    // MAXPS is that very choice (for a NaN in either lane it gives the second operand). Named,
    // as with AVX-512 the compiler would otherwise compare into a mask and move.
    if constexpr (widthOf<V> == 4)
        return (V)_mm_max_ps((__m128)level, (__m128)largest);
    else
        return (V)_mm256_max_ps((__m256)level, (__m256)largest);
#else
    return level > largest ? level : largest;
#endif
}
