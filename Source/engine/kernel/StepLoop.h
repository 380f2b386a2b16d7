// The steps of the pipeline: one pass over a stretch of steps, with the detector's filters,
// the compressor's gain smoothing, make-up gain and air shelf, and the lookahead, limiter and
// output gain, whichever of them the round runs; and, for stereo in vectors of eight, the
// stages' samples moved in pairs.
//
// Part of the block loop's vector code (see Kernel.h): no include guard, no includes. The
// members of PackedGroup defined here are declared in PackedGroup.h.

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

// One pass of the pipeline. Everything that carries over from step to step is held in
// locals here, so that it stays in registers while samples are stored.
template <int numChannels, typename V>
template <bool detect, bool compress, LimiterMode limit>
inline void PackedGroup<numChannels, V>::loop(int from, int to, Stretch* detecting, Stretch* compressing,
                                              Stretch* limiting, V* written, const V* previous) noexcept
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
        compress && compressing->anyLoud ? static_cast<const V*>(compressorTarget) : stretchOfOnes<V>.steps;
    const V* const limiterTargets = limit == LimiterMode::active && limiting->anyOver
                                        ? static_cast<const V*>(limiterTarget)
                                        : stretchOfOnes<V>.steps;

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
template <int numChannels, typename V>
inline void PackedGroup<numChannels, V>::pairInputs(const Stretch* detecting, const Stretch* compressing,
                                                    int detectorFull, int compressorEnd) noexcept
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

template <int numChannels, typename V>
inline void PackedGroup<numChannels, V>::unpairOutputs(const Stretch& limiting) noexcept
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
template <int numChannels, typename V>
template <bool detect, bool compress>
inline V PackedGroup<numChannels, V>::pairedInput(const float* detectorPair, const float* compressorPair) noexcept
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
template <int numChannels, typename V> inline void PackedGroup<numChannels, V>::storePair(float* pair, V out) noexcept
{
    using Pairs = double __attribute__((vector_size(32)));
    const double outputs = sameBits<Pairs>(out)[3];
    std::memcpy(pair, &outputs, sizeof outputs);
}
