// The target gains of each stretch, the compressor's from the detector's samples and the
// limiter's from the audio path's: found once a round has written the stretch's samples, only
// where a sample is not certainly quiet, a vector of such samples at a time (TargetMath.h).
//
// Part of the block loop's vector code (see Kernel.h): no include guard, no includes. The
// members of PackedGroup defined here are declared in PackedGroup.h.

// For each set of four lanes, given as bits: the places of its lanes, lowest first, one per
// byte from the lowest, and how many there are.
struct LanePacking
{
    std::uint32_t places[16];
    int counts[16];
};

constexpr LanePacking makeLanePacking() noexcept
{
    LanePacking packing{};
    for (unsigned bits = 0; bits < 16; ++bits)
        for (unsigned lane = 0; lane < 4; ++lane)
            if ((bits & (1u << lane)) != 0)
                packing.places[bits] |= lane << (8 * packing.counts[bits]++);
    return packing;
}

constexpr LanePacking lanePacking = makeLanePacking();

// Where a detector level is not certainly quiet, the compressor's target the plain way:
// the level in dB, the decision against the threshold in dB and the power of ten.
template <int numChannels, typename V>
inline void PackedGroup<numChannels, V>::finishDetection(Stretch& stretch, const V* written) noexcept
{
    if (stretch.start + stretch.length == length)
        for (int ch = 0; ch < numChannels; ++ch)
            end.lastDetector[ch] = written[stretch.length - 1][detectorLane(ch)];

    stretch.anyLoud = false;
    for (int ch = 0; ch < numChannels; ++ch)
        stretch.anyLoud = stretch.anyLoud || !isQuiet(loudest[detectorLane(ch)], settings.detectorQuietLevel);
    if (!stretch.anyLoud)
        return;

    findTargets<true>(stretch, written, settings.thresholdDb, settings.detectorQuietLevel, compressorTarget,
                      detectorLanesOfChannels());
}

// Where an audio-path level is not certainly quiet, the limiter's targets, and the stretch's
// limiting done again with them: the round limited it with targets of 1.
template <int numChannels, typename V>
inline void PackedGroup<numChannels, V>::finishCompression(Stretch& stretch, V* written) noexcept
{
    stretch.anyOver = false;
    for (int ch = 0; ch < numChannels; ++ch)
        stretch.anyOver = stretch.anyOver || !isQuiet(loudest[airLane(ch)], settings.limiterQuietLevel);
    if (!stretch.anyOver)
        return;

    findTargets<false>(stretch, written, gain_curves::limiterCeilingDb, settings.limiterQuietLevel, limiterTarget,
                       airLanesOfChannels());

    limiterGain = limiterStart.gain;
    if (!fastLookahead)
        for (int ch = 0; ch < numChannels; ++ch)
            rings[ch]->restore(limiterStart.lines[ch]);
    loop<false, false, LimiterMode::active>(0, stretch.length, nullptr, &stretch, written);
}

// Where most of a stretch's samples are loud, every sample is converted, a vector at a time
// straight from the stretch: picking out the loud ones would cost more than converting the
// quiet ones as well, whose targets come out of the curve as exactly 1 all the same.
constexpr int denseShareNumerator = 5;
constexpr int denseShareDenominator = 8;

constexpr bool mostlyLoud(int loudCount, int count) noexcept
{
    return loudCount * denseShareDenominator >= count * denseShareNumerator;
}

template <int numChannels, typename V>
template <bool compressor>
inline void PackedGroup<numChannels, V>::convertEverySample(float* samples, float* gains, int count,
                                                            float limitDb) noexcept
{
    for (int n = count; n % width != 0; ++n)
        samples[n] = 0.0f; // converted, never used
    samplesToTargets<compressor, V>(samples, gains, count, limitDb);
}

// The loud samples, listed in `listed` as listLoud leaves them with `loud`, converted and put
// in place; the others' gains are 1.
template <int numChannels, typename V>
template <bool compressor>
inline void PackedGroup<numChannels, V>::convertListed(float* listed, float* gains, int count, const std::uint8_t* loud,
                                                       int loudCount, float limitDb) noexcept
{
    if constexpr (lanesCompress)
    {
        // The list is followed by zeros, converted but never used. Each group of eight takes
        // its gains back into the lanes of its loud samples in one instruction, 1 in the
        // others: no loop whose length depends on the samples.
        samplesToTargets<compressor, V>(listed, listed, loudCount, limitDb);
        int from = 0;
        for (int n = 0; n < count; n += 8)
        {
            const auto picked = static_cast<__mmask8>(loud[n / 8]);
            _mm256_storeu_ps(gains + n, _mm256_mask_expandloadu_ps(_mm256_set1_ps(1.0f), picked, listed + from));
            from += __builtin_popcount(picked);
        }
    }
    else
    {
        // A last vector is filled up with the first loud sample again.
        for (int n = 0; n < count; ++n)
            gains[n] = 1.0f;
        for (int k = loudCount; k % width != 0; ++k)
            listed[k] = listed[0];

        samplesToTargets<compressor, V>(listed, listed, loudCount, limitDb);

        for (int k = 0; k < loudCount; ++k)
            gains[loud[k]] = listed[k];
    }
}

// The samples that are not certainly quiet (isQuiet false: a NaN too, which the conversion
// reads as -100 dB), in order; returns how many there are. `samples` holds `count` samples and
// is filled up to a multiple of eight.
//
// With AVX-512 the lanes that a comparison picks are moved together in one instruction: eight
// samples at a time, their values are compressed into `listed` and stored whole, followed by
// zeros, and `loud` holds for each eight the bits of the loud ones. Elsewhere four at a time
// through a table: `loud` holds their places, without a branch, and `listed` their values
// gathered by place, unless most are loud.
template <int numChannels, typename V>
inline int PackedGroup<numChannels, V>::listLoud(const float* samples, int count, float quietLevel, std::uint8_t* loud,
                                                 float* listed) noexcept
{
    int loudCount = 0;
    if constexpr (lanesCompress)
    {
        for (int n = 0; n < count; n += 8)
        {
            Float8 eight;
            std::memcpy(&eight, samples + n, sizeof eight);
            const unsigned inStretch = count - n >= 8 ? 255u : (1u << (count - n)) - 1u;
            const Float8 level = magnitude(eight) + levelFloorOffset;
            // Not (level <= quiet): true where unordered, as for a NaN.
            const auto picked = static_cast<__mmask8>(
                _mm256_cmp_ps_mask(static_cast<__m256>(level), _mm256_set1_ps(quietLevel), _CMP_NLE_UQ) & inStretch);
            _mm256_storeu_ps(listed + loudCount, _mm256_maskz_compress_ps(picked, static_cast<__m256>(eight)));
            loud[n / 8] = picked;
            loudCount += __builtin_popcount(picked);
        }
        // Zeros after the list, up to a whole number of vectors: without a loop whose length
        // depends on the samples.
        _mm256_storeu_ps(listed + loudCount, _mm256_setzero_ps());
        return loudCount;
    }
    else
    {
        for (int n = 0; n < count; n += 4)
        {
            Float4 four;
            std::memcpy(&four, samples + n, sizeof four);
            const unsigned inStretch = count - n >= 4 ? 15u : (1u << (count - n)) - 1u;
            const unsigned bits = laneBits(~(magnitude(four) + levelFloorOffset <= quietLevel)) & inStretch;
            const std::uint32_t places = lanePacking.places[bits] + 0x01010101u * static_cast<std::uint32_t>(n);
            std::memcpy(loud + loudCount, &places, sizeof places);
            loudCount += lanePacking.counts[bits];
        }
        if (!mostlyLoud(loudCount, count))
            for (int k = 0; k < loudCount; ++k)
                listed[k] = samples[loud[k]];
        return loudCount;
    }
}

// The targets of a whole stretch, the compressor's or the limiter's: the samples in
// `sourceLanes` of `written`, the gains into the air lanes of `targets`. A certainly quiet
// sample's target is 1, as the curve would give it.
template <int numChannels, typename V>
template <bool compressor>
inline void PackedGroup<numChannels, V>::findTargets(const Stretch& stretch, const V* written, float limitDb,
                                                     float quietLevel, V* targets,
                                                     const std::array<int, channelCount>& sourceLanes) noexcept
{
    // The stretch's samples, channels interleaved, and those that are not certainly quiet,
    // listed. Only those are converted, as many at a time as a vector holds.
    static_assert(maxTargets <= 256, "places are kept in bytes");
    alignas(32) float samples[maxTargets];
    alignas(32) float gains[maxTargets];
    alignas(32) float listed[maxTargets];
    std::uint8_t loud[maxTargets];

    const int count = stretch.length * numChannels;
    int gathered = 0;
    if constexpr (pairedSamples)
    {
        // Four steps' pairs of lanes at a time, moved as 64-bit lanes and stored whole: the
        // checks below then read what a single store wrote.
        using Pairs = double __attribute__((vector_size(32)));
        using Pairs2 = double __attribute__((vector_size(16)));
        constexpr int pair = compressor ? detectorLane(0) / 2 : airLane(0) / 2;
        for (; gathered + 4 <= stretch.length; gathered += 4)
        {
            const Pairs p0 = sameBits<Pairs>(written[gathered]), p1 = sameBits<Pairs>(written[gathered + 1]);
            const Pairs p2 = sameBits<Pairs>(written[gathered + 2]), p3 = sameBits<Pairs>(written[gathered + 3]);
            const Pairs2 low = __builtin_shufflevector(p0, p1, pair, pair + 4);
            const Pairs2 high = __builtin_shufflevector(p2, p3, pair, pair + 4);
            const Pairs four = __builtin_shufflevector(low, high, 0, 1, 2, 3);
            std::memcpy(samples + 2 * gathered, &four, sizeof four);
        }
    }
    for (int i = gathered; i < stretch.length; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            samples[i * numChannels + ch] = written[i][sourceLanes[static_cast<size_t>(ch)]];
    for (int n = count; n % 8 != 0; ++n)
        samples[n] = 0.0f; // read, but not listed
    const int loudCount = listLoud(samples, count, quietLevel, loud, listed);

    if (mostlyLoud(loudCount, count))
        convertEverySample<compressor>(samples, gains, count, limitDb);
    else
        convertListed<compressor>(listed, gains, count, loud, loudCount, limitDb);

    // The other lanes' targets are 1: the detector lanes' gain stays 1 (see loop). Each
    // step's vector is built in registers and stored whole: one built lane by lane in memory
    // and read back at once would stall every step of the next round.
    const MaskOf<V> air = airLanes();
    const V one = splat<V>(1.0f);
    for (int i = 0; i < stretch.length; ++i)
        targets[i] = select(air, repeated(gains + i * numChannels), one);
}

// The channels' values of one step, repeated across a vector: the air lanes, the last of
// the vector, take one each.
template <int numChannels, typename V> inline V PackedGroup<numChannels, V>::repeated(const float* values) noexcept
{
    static_assert(airLane(numChannels - 1) == width - 1);
    if constexpr (numChannels == 1)
        return splat<V>(values[0]);
    else
    {
        // The two floats moved as one 64-bit integer lane, broadcast: a move of bits. Read as a
        // double and spread by arithmetic, a pair whose upper float is 0 would be a denormal,
        // which the denormal flushing of the audio thread turns into 0 (losing the other gain).
        std::int64_t pair = 0;
        std::memcpy(&pair, values, sizeof pair);
        using Pairs2 = std::int64_t __attribute__((vector_size(16)));
        using Pairs4 = std::int64_t __attribute__((vector_size(32)));
        if constexpr (width == 4)
            return sameBits<V>(Pairs2{pair, pair});
        else
            return sameBits<V>(Pairs4{pair, pair, pair, pair});
    }
}
