// The vector code of the block loop, written once for any vector width. BlockLoop.cpp includes
// it once for each instruction set it is built for, each time in a namespace of its own that
// first sets `widestMath`, the most lanes the inlined math takes at a time. (No include guard,
// on purpose.)

// The inlined log10f and powf, built for this copy's instruction set.
#include "ExactMathLanes.h"

template <typename V> using MaskOf = typename VectorTraits<V>::Mask;
template <typename V> constexpr int widthOf = VectorTraits<V>::width;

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

// Instant attack, exponential release: the plain code's `target < gain ? target : released`
// with released = target + (gain - target) * c, lane by lane. The comparison does not wait for
// released, so the gain's recursion through the step is the subtraction, the multiplication,
// the addition and a blend (a minimum of target and released, which gives the same numbers,
// would add its own latency after the addition). Written as the vector choice, not as masks
// and bit operations: the compiler then uses a floating-point blend, and with AVX-512 folds the
// choice into the addition itself (a masked addition over a copy of the target).
template <typename V> V smoothed(V gain, V target, V release) noexcept
{
    const V released = target + (gain - target) * release;
    return target < gain ? target : released;
}

//==============================================================================
// Second-order filters side by side, each lane its own filter with its own coefficients: the
// arithmetic of Filter::processSample for a second-order set, on lanes.
template <typename V> class SecondOrderLanes
{
public:
    void load(int lane, Filter& filter) noexcept
    {
        const float* state = dsp_state_access::secondOrderState(filter);
        const float* c = filter.coefficients->getRawCoefficients();
        jassert(filter.coefficients->getFilterOrder() == 2);

        b0[lane] = c[0];
        b1[lane] = c[1];
        b2[lane] = c[2];
        a1[lane] = c[3];
        a2[lane] = c[4];
        s0[lane] = state[0];
        s1[lane] = state[1];
    }

    void store(int lane, Filter& filter) const noexcept
    {
        float* state = dsp_state_access::secondOrderState(filter);
        state[0] = s0[lane];
        state[1] = s1[lane];
    }

    V process(V x) noexcept
    {
        const V out = (b0 * x) + s0;
        s0 = ((b1 * x) - (a1 * out)) + s1;
        s1 = (b2 * x) - (a2 * out);
        return out;
    }

    // The same arithmetic for one lane alone.
    float processLane(int lane, float x) noexcept
    {
        const float out = (b0[lane] * x) + s0[lane];
        s0[lane] = ((b1[lane] * x) - (a1[lane] * out)) + s1[lane];
        s1[lane] = (b2[lane] * x) - (a2[lane] * out);
        return out;
    }

    // Takes back the state of the lanes in `keep` from `saved`: lanes that had nothing to
    // process in a pass leave it as they entered it.
    void keepLanes(const SecondOrderLanes& saved, MaskOf<V> keep) noexcept
    {
        s0 = select(keep, saved.s0, s0);
        s1 = select(keep, saved.s1, s1);
    }

private:
    V b0{}, b1{}, b2{}, a1{}, a2{};
    V s0{}, s1{};
};

//==============================================================================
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

// One or two channels, all their filters packed into the lanes of as few vectors as possible.
//
// The detector chain is a cascade: the 2 kHz band filters what the high-pass gave, the 7 kHz
// band what the 2 kHz band gave. Skewed by one sample per stage, the three become independent
// within a step: at step t the high-pass takes sample t + 2, the 2 kHz band sample t + 1 (the
// high-pass output of the step before) and the 7 kHz band sample t. So they can share a
// vector, and with them the air shelf of the compressor stage, which works a stretch behind
// the detector (see run). Lanes:
//
//   one vector of 4 per channel   {high-pass, 2 kHz, 7 kHz, air}, each with a lane per channel
//                                 (mono in four lanes, stereo in eight)
//   stereo in vectors of four     front {high-pass L, R, 2 kHz L, R}   back {7 kHz L, R, air L, R}
//
// The step's last vector (back, or the only one) holds the detector signal and the air shelf's
// output: its lanes are stored for the stages that follow.
template <int numChannels, typename V> class PackedGroup
{
    static constexpr int width = widthOf<V>;
    // The inlined math's lanes: as many as a step's vector, or fewer if this copy says so.
    using MathLanes = std::conditional_t<(width > widestMath), Float4, V>;
    static constexpr int mathWidth = widthOf<MathLanes>;
    static constexpr bool oneVector = width == 4 * numChannels;
    static_assert(oneVector || (numChannels == 2 && width == 4));
    static constexpr auto channelCount = static_cast<size_t>(numChannels);

    // Where each filter of a channel sits: the lane, and (for two vectors) which one.
    static constexpr int highPassLane(int channel) noexcept { return channel; }
    static constexpr int band2kLane(int channel) noexcept { return oneVector ? numChannels + channel : 2 + channel; }
    static constexpr int band7kLane(int channel) noexcept { return oneVector ? 2 * numChannels + channel : channel; }
    static constexpr int airLane(int channel) noexcept { return oneVector ? 3 * numChannels + channel : 2 + channel; }
    static constexpr int detectorLane(int channel) noexcept { return band7kLane(channel); }
    static constexpr int inputLane(int channel) noexcept { return channel; }

    // In the last vector: the detector's lanes and the air shelf's lanes.
    static MaskOf<V> detectorLanes() noexcept
    {
        return lanesWhere<V>([](int lane) { return lane < (oneVector ? 3 * numChannels : 2); });
    }
    static MaskOf<V> airLanes() noexcept
    {
        return lanesWhere<V>([](int lane) { return lane >= (oneVector ? 3 * numChannels : 2); });
    }

    SecondOrderLanes<V>& lastVector() noexcept { return oneVector ? front : back; }

    // The inputs of a step: what the bands take from the step before (`carried`) and the new
    // samples `w` (detector input and air input).
    static V frontInput(V carried, V w) noexcept
    {
        if constexpr (!oneVector)
            return __builtin_shufflevector(w, carried, 0, 1, 4, 5);
        else if constexpr (numChannels == 1)
            return __builtin_shufflevector(carried, w, 4, 0, 1, 7);
        else
        {
            // {w0, w1, c0, c1, c2, c3, w6, w7}, moved as pairs of lanes: a permute with its
            // pattern in the instruction and a blend, no pattern vector to load.
            using Pairs = double __attribute__((vector_size(32)));
            return sameBits<V>(__builtin_shufflevector(sameBits<Pairs>(w), sameBits<Pairs>(carried), 0, 4, 5, 3));
        }
    }

public:
    PackedGroup(const ChannelGroup& groupIn, const BlockSettings& settingsIn) : group(groupIn), settings(settingsIn)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& state = *group.states[ch];
            forEachFilter(state, ch,
                          [](SecondOrderLanes<V>& lanesOf, int lane, Filter& filter) { lanesOf.load(lane, filter); });
            compressorGain[airLane(ch)] = state.compressorGain;
            limiterGain[airLane(ch)] = state.limiterGain;
            rings[ch].emplace(state.lookaheadDelay);
        }
        fill(ones, stretchLength, splat<V>(1.0f));
        startLookahead();
    }

    // The stages run as a pipeline over stretches of the detector's steps: in round r the
    // detector works on stretch r, the compressor and air shelf on stretch r - 1, and the
    // lookahead, limiter and output on stretch r - 2, all in one loop, so that their
    // recursions overlap in time. The logarithms and powers of ten for a stretch are worked
    // out between rounds, outside the loop.
    GroupEnd run(int numSamples) noexcept
    {
        length = numSamples;
        stepsPerStretch = juce::jlimit(shortestStretch, stretchLength, numSamples / 4);
        const int count = (numSamples + stepsPerStretch - 1) / stepsPerStretch;
        startDetector();

        for (int round = 0; round < count + 2; ++round)
        {
            Stretch* detecting = round < count ? &stretches[round % 3] : nullptr;
            Stretch* compressing = round >= 1 && round <= count ? &stretches[(round - 1) % 3] : nullptr;
            Stretch* limiting = round >= 2 ? &stretches[(round - 2) % 3] : nullptr;

            if (detecting != nullptr)
            {
                detecting->start = round * stepsPerStretch;
                detecting->length = juce::jmin(stepsPerStretch, numSamples - detecting->start);
            }

            // Each round writes its steps after those the round before wrote, which it reads.
            makeRoomForRound();
            V* written = track + writeAt;
            const V* previous = track + previousAt;
            runRound(detecting, compressing, limiting, written, previous);
            previousAt = writeAt;
            writeAt += compressing != nullptr ? compressing->length : 0;

            if (detecting != nullptr)
                finishDetection(*detecting, written);
            if (compressing != nullptr)
                finishCompression(*compressing, written);
        }

        storeState();
        return end;
    }

private:
    // A stretch of the block and what its stages leave for one another.
    struct Stretch
    {
        int start = 0;
        int length = 0;
        bool anyLoud = false; // a detector level above the certainly-quiet one
        bool anyOver = false; // an audio-path level above the limiter's certainly-quiet one
    };

    template <typename Visit> void forEachFilter(ChannelState& state, int ch, Visit&& visit)
    {
        visit(front, highPassLane(ch), state.detectorHighPass);
        visit(front, band2kLane(ch), state.detectorPeak2k);
        visit(lastVector(), band7kLane(ch), state.detectorPeak7k);
        visit(lastVector(), airLane(ch), state.airFilter);
    }

    float input(int ch, int index) const noexcept { return group.samples[ch][index]; }

    // Before step 0: the high-pass takes samples 0 and 1, the 2 kHz band sample 0.
    void startDetector() noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float first = front.processLane(highPassLane(ch), input(ch, 0));
            pending[band2kLane(ch)] = front.processLane(band2kLane(ch), first);
            pending[highPassLane(ch)] = length > 1 ? front.processLane(highPassLane(ch), input(ch, 1)) : 0.0f;
        }
    }

    // One step of the detector, lane by lane, for the last two steps of the block: the
    // high-pass has no sample left, and at the very last step neither has the 2 kHz band.
    float detectorStepLane(int ch, int step) noexcept
    {
        const float out2k = step + 1 < length ? front.processLane(band2kLane(ch), pending[highPassLane(ch)]) : 0.0f;
        const float detector = lastVector().processLane(band7kLane(ch), pending[band2kLane(ch)]);
        pending[band2kLane(ch)] = out2k;
        return detector;
    }

    void runRound(Stretch* detecting, Stretch* compressing, Stretch* limiting, V* written, const V* previous) noexcept
    {
        const LimiterMode mode = limiting == nullptr                                             ? LimiterMode::off
                                 : !limiting->anyOver && !anyLane(limiterGain != splat<V>(1.0f)) ? LimiterMode::atRest
                                                                                                 : LimiterMode::active;

        // Steps at which the whole detector has a sample; the last two of the block are taken
        // lane by lane below.
        const int detectorFull =
            detecting != nullptr ? juce::jlimit(0, detecting->length, length - 2 - detecting->start) : 0;
        const int compressorEnd = compressing != nullptr ? compressing->length : 0;
        const int limiterEnd = limiting != nullptr ? limiting->length : 0;

        // Only the block's last stretch can be shorter than the others, and the detector stops
        // two steps early there: the pass is split where a stage runs out of steps.
        const int ends[]{detectorFull, compressorEnd, limiterEnd};
        const int last = juce::jmax(detectorFull, compressorEnd, limiterEnd);
        if constexpr (pairedSamples)
            pairInputs(detecting, compressing, detectorFull, compressorEnd);
        loudest = V{};
        for (int from = 0; from < last;)
        {
            int to = last;
            for (const int stageEnd : ends)
                if (stageEnd > from)
                    to = juce::jmin(to, stageEnd);

            dispatch(from < detectorFull, from < compressorEnd, from < limiterEnd ? mode : LimiterMode::off, from, to,
                     detecting, compressing, limiting, written, previous);
            from = to;
        }

        if constexpr (pairedSamples)
            if (limiting != nullptr)
                unpairOutputs(*limiting);

        if (detecting != nullptr)
            for (int i = detectorFull; i < detecting->length; ++i)
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    const float detector = detectorStepLane(ch, detecting->start + i);
                    written[i][detectorLane(ch)] = detector;
                    if (std::abs(detector) > loudest[detectorLane(ch)]) // false for NaN, as above
                        loudest[detectorLane(ch)] = std::abs(detector);
                }

        if (limiting != nullptr && limiting->start + limiting->length == length)
            for (int ch = 0; ch < numChannels; ++ch)
                end.lastAired[ch] = previous[limiting->length - 1][airLane(ch)];
    }

    void dispatch(bool detect, bool compress, LimiterMode mode, int from, int to, Stretch* d, Stretch* c, Stretch* l,
                  V* written, const V* previous) noexcept
    {
        const int which = (detect ? 6 : 0) + (compress ? 3 : 0) + static_cast<int>(mode);
        switch (which)
        {
            // clang-format off
        case 1: return loop<false, false, LimiterMode::atRest>(from, to, d, c, l, written, previous);
        case 2: return loop<false, false, LimiterMode::active>(from, to, d, c, l, written, previous);
        case 3: return loop<false, true, LimiterMode::off>(from, to, d, c, l, written, previous);
        case 4: return loop<false, true, LimiterMode::atRest>(from, to, d, c, l, written, previous);
        case 5: return loop<false, true, LimiterMode::active>(from, to, d, c, l, written, previous);
        case 6: return loop<true, false, LimiterMode::off>(from, to, d, c, l, written, previous);
        case 7: return loop<true, false, LimiterMode::atRest>(from, to, d, c, l, written, previous);
        case 8: return loop<true, false, LimiterMode::active>(from, to, d, c, l, written, previous);
        case 9: return loop<true, true, LimiterMode::off>(from, to, d, c, l, written, previous);
        case 10: return loop<true, true, LimiterMode::atRest>(from, to, d, c, l, written, previous);
        case 11: return loop<true, true, LimiterMode::active>(from, to, d, c, l, written, previous);
        default: return;
            // clang-format on
        }
    }

    // One pass of the pipeline. Everything that carries over from step to step is held in
    // locals here, so that it stays in registers while samples are stored.
    template <bool detect, bool compress, LimiterMode limit>
    void loop(int from, int to, Stretch* detecting, Stretch* compressing, Stretch* limiting, V* written,
              const V* previous) noexcept
    {
        SecondOrderLanes<V> f = front, b = back;
        V carried = pending;
        V gain = compressorGain;
        V reduction = limiterGain;
        V largest = loudest;

        const V one = splat<V>(1.0f);
        const V compressorRelease = splat<V>(settings.compressorRelease);
        const V limiterRelease = splat<V>(settings.limiterRelease);
        const V makeUp = select(airLanes(), splat<V>(settings.makeUpGain), one);
        const V output = splat<V>(settings.outputGain);

        // The samples a line reads for the limiting stretch's steps: the history before it
        // precedes `previous` in the track (see makeRoomForRound).
        const V* const older1 = previous - delay1;
        const V* const older2 = previous - delay2;
        const V lineFraction = fraction;
        const bool windowed = fastLookahead;

        // Stretches with nothing loud have every target 1.
        const V* const compressorTargets =
            compress && compressing->anyLoud ? static_cast<const V*>(compressorTarget) : ones;
        const V* const limiterTargets =
            limit == LimiterMode::active && limiting->anyOver ? static_cast<const V*>(limiterTarget) : ones;

        const float* detectorPairs = nullptr;
        const float* compressorPairs = nullptr;
        if constexpr (pairedSamples)
        {
            detectorPairs = inputPairs + (detect ? 2 * (detecting->start + 2 - pairBase) : 0);
            compressorPairs = inputPairs + (compress ? 2 * (compressing->start - pairBase) : 0);
        }

        const float* detectorInput[channelCount]{};
        const float* compressorInput[channelCount]{};
        float* outputAt[channelCount]{};
        for (int ch = 0; ch < numChannels; ++ch)
        {
            if constexpr (detect)
                detectorInput[ch] = group.samples[ch] + detecting->start + 2;
            if constexpr (compress)
                compressorInput[ch] = group.samples[ch] + compressing->start;
            if constexpr (limit != LimiterMode::off)
                outputAt[ch] = group.samples[ch] + limiting->start;
        }

        for (int i = from; i < to; ++i)
        {
            V x{};
            if constexpr (pairedSamples)
            {
                x = pairedInput<detect, compress>(detectorPairs + 2 * i, compressorPairs + 2 * i);
            }
            else
            {
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    if constexpr (detect)
                        x[inputLane(ch)] = detectorInput[ch][i];
                    if constexpr (compress)
                        x[airLane(ch)] = compressorInput[ch][i];
                }
            }

            if constexpr (compress)
                gain = smoothed(gain, compressorTargets[i], compressorRelease);

            // Detector lanes: the sample times 1 times 1, which is the sample; air lanes: the
            // sample times the compressor gain times the make-up gain.
            const V w = (x * gain) * makeUp;

            if constexpr (detect || compress)
            {
                V last;
                if constexpr (!oneVector)
                {
                    if constexpr (detect)
                    {
                        const V frontOut = f.process(frontInput(carried, w));
                        last = b.process(__builtin_shufflevector(carried, w, 2, 3, 6, 7));
                        carried = frontOut;
                    }
                    else
                    {
                        last = b.process(__builtin_shufflevector(carried, w, 2, 3, 6, 7));
                    }
                }
                else
                {
                    last = f.process(frontInput(carried, w));
                    carried = last;
                }

                written[i] = last;
                largest = largestMagnitude(largest, last);
            }

            if constexpr (limit != LimiterMode::off)
            {
                V delayed = one;
                if (windowed)
                {
                    const V value1 = older1[i];
                    delayed = value1 + lineFraction * (older2[i] - value1);
                }
                else
                {
                    for (int ch = 0; ch < numChannels; ++ch)
                        delayed[airLane(ch)] = rings[ch]->pushAndPop(previous[i][airLane(ch)]);
                }

                if constexpr (limit == LimiterMode::active)
                    reduction = smoothed(reduction, limiterTargets[i], limiterRelease);

                // At rest, 1 + (1 - 1) * c is 1 and d * 1 is d: the output is the delayed
                // sample times the output gain.
                const V out = limit == LimiterMode::active ? (delayed * reduction) * output : delayed * output;
                if constexpr (pairedSamples)
                    storePair(outputPairs + 2 * i, out);
                else
                    for (int ch = 0; ch < numChannels; ++ch)
                        outputAt[ch][i] = out[airLane(ch)];
            }
        }

        // Lanes without a stage in this pass give back what they held before it.
        const MaskOf<V> idle = (detect ? MaskOf<V>{} : detectorLanes()) | (compress ? MaskOf<V>{} : airLanes());
        if constexpr (!oneVector)
        {
            if constexpr (detect)
                front = f;
            b.keepLanes(back, idle);
            back = b;
        }
        else
        {
            f.keepLanes(front, idle);
            front = f;
        }
        if constexpr (detect)
            pending = carried;

        loudest = select(idle, loudest, largest);
        if constexpr (compress)
            compressorGain = gain;
        if constexpr (limit == LimiterMode::active)
            limiterGain = reduction;
    }

    // The samples the round's detecting and compressing stretches read, both channels
    // interleaved from the lowest index either reads.
    void pairInputs(const Stretch* detecting, const Stretch* compressing, int detectorFull, int compressorEnd) noexcept
    {
        // A stage without steps this round reads nothing: its range is empty, at the other's.
        const int detectorFirst = detecting != nullptr ? detecting->start + 2 : length;
        const int compressorFirst = compressing != nullptr ? compressing->start : length;
        pairBase = juce::jmin(detectorFull > 0 ? detectorFirst : length, compressorEnd > 0 ? compressorFirst : length);
        const int pairEnd = juce::jmax(detectorFull > 0 ? detectorFirst + detectorFull : pairBase,
                                       compressorEnd > 0 ? compressorFirst + compressorEnd : pairBase);
        jassert(pairEnd - pairBase <= maxPairs);

        const float* left = group.samples[0];
        const float* right = group.samples[1];
        for (int n = pairBase; n < pairEnd; ++n)
        {
            inputPairs[2 * (n - pairBase)] = left[n];
            inputPairs[2 * (n - pairBase) + 1] = right[n];
        }
    }

    void unpairOutputs(const Stretch& limiting) noexcept
    {
        float* left = group.samples[0] + limiting.start;
        float* right = group.samples[1] + limiting.start;
        for (int n = 0; n < limiting.length; ++n)
        {
            left[n] = outputPairs[2 * n];
            right[n] = outputPairs[2 * n + 1];
        }
    }

    // A step's input vector from two pairs: the detector's samples in lanes 0 and 1, the
    // compressor's in lanes 6 and 7 (see the lanes of a vector of eight above); the lanes
    // between are replaced before any filter takes them.
    template <bool detect, bool compress>
    static V pairedInput(const float* detectorPair, const float* compressorPair) noexcept
    {
        using Double2 = double __attribute__((vector_size(16)));
        double detectorBits = 0.0, compressorBits = 0.0;
        if constexpr (detect)
            std::memcpy(&detectorBits, detectorPair, sizeof detectorBits);
        if constexpr (compress)
            std::memcpy(&compressorBits, compressorPair, sizeof compressorBits);

        using Pairs = double __attribute__((vector_size(32)));
        const Double2 both{detectorBits, compressorBits};
        return sameBits<V>(Pairs{both[0], both[0], both[1], both[1]});
    }

    // The output lanes (6 and 7) of a step, as a pair.
    static void storePair(float* pair, V out) noexcept
    {
        using Pairs = double __attribute__((vector_size(32)));
        const double outputs = sameBits<Pairs>(out)[3];
        std::memcpy(pair, &outputs, sizeof outputs);
    }

    // With the lines in lockstep (always, as the block loop and the plain code only ever push
    // and then pop), the sample a line gives back after a push is v1 + f * (v2 - v1), v1 the
    // sample pushed `delay` pushes before and v2 the one before that (or, for the longest delay
    // the ring allows, the one just pushed). Both channels read them from one window of recent
    // samples, and the lines are brought up to date once, at the end of the block. Lines that
    // are not in lockstep take every sample through their own steps.
    void startLookahead() noexcept
    {
        const auto& first = *rings[0];
        fastLookahead = first.size() <= historyLength;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto& ring = *rings[ch];
            fastLookahead =
                fastLookahead && ring.inLockstep() && ring.size() == first.size() &&
                ring.delaySamples() == first.delaySamples() &&
                bitCast<std::uint32_t>(ring.delayFractionPart()) == bitCast<std::uint32_t>(first.delayFractionPart());
        }
        if (!fastLookahead)
            return;

        delay1 = first.delaySamples();
        delay2 = first.delaySamples() + 1 == first.size() ? 0 : delay1 + 1;
        fraction = splat<V>(first.delayFractionPart());
        for (int age = 1; age < juce::jmin(delay1 + 2, first.size()); ++age)
        {
            V& entry = track[historyLength - age];
            entry = V{};
            for (int ch = 0; ch < numChannels; ++ch)
                entry[airLane(ch)] = rings[ch]->pushedBefore(age);
        }
    }

    // The track holds the steps each round writes, one round's after the one before's. Of a
    // round's steps only those of its compressing stretch stay there (the detector's are worked
    // into targets at once), so the audio-path samples before a round's limiting stretch are the
    // track's before `previous`: the history a line reads. When the track has no room for another
    // round, what is still read (the last round's steps and the history before them) moves to
    // its start, once every few rounds.
    void makeRoomForRound() noexcept
    {
        if (writeAt + stretchLength <= trackLength)
            return;
        const int keep = juce::jmin(delay1 + 2, historyLength);
        const int from = previousAt - keep;
        std::memmove(track + historyLength - keep, track + from, static_cast<size_t>(writeAt - from) * sizeof(V));
        writeAt -= previousAt - historyLength;
        previousAt = historyLength;
    }

    void finishLookahead() noexcept
    {
        if (!fastLookahead)
            return;
        // The last round read the block's last samples, after their history. A line only ever
        // reads the sample pushed `delay` pushes before and the one before that, so those are
        // all the ring needs (the line is emptied whenever its delay changes).
        const V* const recent = track + writeAt;
        float last[historyLength];
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const int kept = juce::jmin(length, delay1 + 2, rings[ch]->size());
            for (int n = 0; n < kept; ++n)
                last[n] = recent[n - kept][airLane(ch)];
            rings[ch]->advance(length, last, kept);
        }
    }

    // Where a detector level is not certainly quiet, the compressor's target the plain way:
    // the level in dB, the decision against the threshold in dB and the power of ten.
    void finishDetection(Stretch& stretch, const V* written) noexcept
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

    void finishCompression(Stretch& stretch, const V* written) noexcept
    {
        stretch.anyOver = false;
        for (int ch = 0; ch < numChannels; ++ch)
            stretch.anyOver = stretch.anyOver || !isQuiet(loudest[airLane(ch)], settings.limiterQuietLevel);
        if (!stretch.anyOver)
            return;

        findTargets<false>(stretch, written, QuenlarAudioProcessor::limiterCeilingDb, settings.limiterQuietLevel,
                           limiterTarget, airLanesOfChannels());
    }

    // The targets of a stretch, the compressor's or the limiter's: the samples in `sourceLanes`
    // of `written`, the gains into the air lanes of `targets`, through the inlined math or the
    // library's, as the settings say.
    template <bool compressor>
    void findTargets(const Stretch& stretch, const V* written, float limitDb, float quietLevel, V* targets,
                     const std::array<int, channelCount>& sourceLanes) noexcept
    {
        if (settings.reproducedMath)
            findTargetsInLanes<compressor>(stretch, written, limitDb, quietLevel, targets, sourceLanes);
        else
            findTargetsWithLibrary<compressor>(stretch, written, limitDb, quietLevel, targets, sourceLanes);
    }

    // The library's log10f and powf, one sample at a time.
    template <bool compressor>
    void findTargetsWithLibrary(const Stretch& stretch, const V* written, float limitDb, float quietLevel, V* targets,
                                const std::array<int, channelCount>& sourceLanes) noexcept
    {
        fill(targets, stretch.length, splat<V>(1.0f));
        for (int i = 0; i < stretch.length; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float sample = written[i][sourceLanes[static_cast<size_t>(ch)]];
                if (!isQuiet(sample, quietLevel))
                    targets[i][airLane(ch)] = libraryTarget<compressor>(sample, limitDb);
            }
    }

    static std::array<int, channelCount> detectorLanesOfChannels() noexcept
    {
        std::array<int, channelCount> lanes{};
        for (int ch = 0; ch < numChannels; ++ch)
            lanes[static_cast<size_t>(ch)] = detectorLane(ch);
        return lanes;
    }

    static std::array<int, channelCount> airLanesOfChannels() noexcept
    {
        std::array<int, channelCount> lanes{};
        for (int ch = 0; ch < numChannels; ++ch)
            lanes[static_cast<size_t>(ch)] = airLane(ch);
        return lanes;
    }

    // The targets of a whole stretch with the inlined math: the samples in `sourceLanes` of
    // `written`, the gains into the air lanes of `targets`. A certainly quiet sample's target is
    // 1, as the curve would give it.
    template <bool compressor>
    void findTargetsInLanes(const Stretch& stretch, const V* written, float limitDb, float quietLevel, V* targets,
                            const std::array<int, channelCount>& sourceLanes) noexcept
    {
        // The stretch's samples, channels interleaved, and the places of those that are not
        // certainly quiet (isQuiet false: a NaN too, which the math leaves to the library),
        // listed four at a time without a branch. Only those go through the math, as many at a
        // time as a vector holds; room is left for a last group.
        constexpr auto capacity = static_cast<size_t>(stretchLength * numChannels + width);
        static_assert(capacity <= 256, "places are kept in bytes");
        alignas(16) float samples[capacity];
        alignas(16) float gains[capacity];
        std::uint8_t loud[capacity + 4];

        const int count = stretch.length * numChannels;
        for (int i = 0; i < stretch.length; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
                samples[i * numChannels + ch] = written[i][sourceLanes[static_cast<size_t>(ch)]];
        for (int n = count; n % 4 != 0; ++n)
            samples[n] = 0.0f; // read, but not listed
        for (int n = 0; n < count; ++n)
            gains[n] = 1.0f;

        int loudCount = 0;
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

        // A last group is filled up with the first loud sample again; its gain is written again.
        for (int k = loudCount; k % mathWidth != 0; ++k)
            loud[k] = loud[0];

        for (int k = 0; k < loudCount; k += mathWidth)
        {
            MathLanes batch;
            for (int lane = 0; lane < mathWidth; ++lane)
                batch[lane] = samples[loud[k + lane]];
            MathLanes result;
            if (!batchTargets<compressor>(batch, limitDb, result))
                for (int lane = 0; lane < mathWidth; ++lane)
                    result[lane] = libraryTarget<compressor>(batch[lane], limitDb);
            for (int lane = 0; lane < mathWidth; ++lane)
                gains[loud[k + lane]] = result[lane];
        }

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
    static V repeated(const float* values) noexcept
    {
        static_assert(airLane(numChannels - 1) == width - 1);
        if constexpr (numChannels == 1)
            return splat<V>(values[0]);
        else
        {
            double pair = 0.0;
            std::memcpy(&pair, values, sizeof pair);
            using Pairs2 = double __attribute__((vector_size(16)));
            using Pairs4 = double __attribute__((vector_size(32)));
            using Pairs = std::conditional_t<width == 4, Pairs2, Pairs4>;
            return sameBits<V>(Pairs{} + pair);
        }
    }

    // A target the plain way: the level in dB, the curve, the power of ten, through the library.
    template <bool compressor> static float libraryTarget(float sample, float limitDb) noexcept
    {
        if constexpr (compressor)
            return QuenlarAudioProcessor::compressorTargetGain(levelDb(sample), limitDb);
        else
            return QuenlarAudioProcessor::limiterTargetGain(levelDb(sample));
    }

    // A vector of samples through the level in dB, the curve over `limitDb` (the compressor's
    // knee, or the limiter's straight reduction) and the gain, as the plain code takes each.
    // False, with nothing computed, where a lane lies outside what the inlined math covers (a
    // sample that is not finite, a reduction of 100 dB or more).
    template <bool compressor, typename Lanes>
    static bool batchTargets(Lanes samples, float limitDb, Lanes& gains) noexcept
    {
        const Lanes level = magnitude(samples) + levelFloorOffset;
        if (anyLane(!(level <= FLT_MAX)))
            return false;

        const Lanes decibels = lanes::log10(level) * 20.0f;
        const Lanes levelDb = select<Lanes>(splat<Lanes>(-100.0f) < decibels, decibels, splat<Lanes>(-100.0f));
        const auto loud = levelDb > limitDb;
        const Lanes over = levelDb - limitDb;

        Lanes reduction = over;
        if constexpr (compressor)
        {
            const Lanes u = over / QuenlarAudioProcessor::kneeWidthDb;
            const Lanes ratio = 1.0f + 19.0f * u * u;
            reduction = select<Lanes>(over <= QuenlarAudioProcessor::kneeWidthDb, over * (1.0f - 1.0f / ratio), over);
        }

        const Lanes gainDb = -reduction;
        const Lanes exponent = gainDb * 0.05f;
        if (anyLane(loud & ~((gainDb > -100.0f) & (exponent <= 0.0f))))
            return false;

        gains = select<Lanes>(loud, lanes::powerOfTen(exponent), splat<Lanes>(1.0f));
        return true;
    }

    // A plain loop: the library's algorithms are not built for the wide vectors' instruction set.
    static void fill(V* values, int count, V value) noexcept
    {
        for (int i = 0; i < count; ++i)
            values[i] = value;
    }

    // Levels only grow with the magnitude (adding the offset and rounding keep the order), so
    // the largest magnitude of a stretch tells whether any of its levels is not certainly quiet.
    static bool isQuiet(float sample, float quietLevel) noexcept
    {
        return std::abs(sample) + levelFloorOffset <= quietLevel;
    }

    void storeState() noexcept
    {
        finishLookahead();
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& state = *group.states[ch];
            forEachFilter(state, ch,
                          [](SecondOrderLanes<V>& lanesOf, int lane, Filter& filter) { lanesOf.store(lane, filter); });
            state.compressorGain = compressorGain[airLane(ch)];
            state.limiterGain = limiterGain[airLane(ch)];
            rings[ch].reset(); // writes the line's positions back
        }
    }

    const ChannelGroup& group;
    const BlockSettings& settings;
    int length = 0;
    int stepsPerStretch = stretchLength;
    GroupEnd end{};

    SecondOrderLanes<V> front, back;
    V pending{}; // the front vector's last output: what the 2 kHz and 7 kHz bands take next
    V compressorGain = splat<V>(1.0f);
    V limiterGain = splat<V>(1.0f);
    V loudest{}; // the largest magnitudes of the current round, in the lanes of the last vector
    std::optional<LookaheadRing> rings[channelCount];

    Stretch stretches[3];
    // The last vector of every step, after the history of the audio path that the lookahead
    // reads (see makeRoomForRound), with room for several rounds.
    static constexpr int historyLength = QuenlarAudioProcessor::maximumLookaheadSamples + 1;
    static constexpr int trackLength = historyLength + 6 * stretchLength;
    V track[trackLength];
    int previousAt = historyLength; // where the steps the last round wrote start
    int writeAt = historyLength;    // where the next round writes
    V compressorTarget[stretchLength];
    V limiterTarget[stretchLength];
    V ones[stretchLength];

    // Stereo in vectors of eight: the stages' input samples of a round, and the output of its
    // limiting stretch, with the channels interleaved, so that a step loads its four inputs and
    // stores its two outputs in pairs instead of one lane at a time.
    static constexpr bool pairedSamples = numChannels == 2 && oneVector;
    static constexpr int maxPairs = 2 * stretchLength + 2; // two stretches, the detector 2 ahead
    float inputPairs[2 * maxPairs];
    int pairBase = 0; // the sample index of inputPairs[0] and [1]
    float outputPairs[2 * stretchLength];

    // The lookahead read from the step buffers (see startLookahead).
    bool fastLookahead = false;
    int delay1 = 0, delay2 = 0;
    V fraction{};
};

template <int numChannels, typename V>
GroupEnd runGroup(const ChannelGroup& group, int numSamples, const BlockSettings& settings) noexcept
{
    PackedGroup<numChannels, V> processor(group, settings);
    return processor.run(numSamples);
}
