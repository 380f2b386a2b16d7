// The steps of the pipeline: one pass over a stretch of steps, with the detector's filters,
// the compressor's gain smoothing, make-up gain and air shelf, and the lookahead, limiter and
// output gain, whichever of them the round runs; and, for stereo in vectors of eight, the
// samples moved in pairs.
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
                                              V* written) noexcept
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

    // The samples a line reads for a step: the audio path `delay` steps before it, written by
    // this pass or found before it in the track (see makeRoomForRound). A line whose delay is 0
    // reads the step's own sample, which the step has written by then.
    const V* const older1 = written - delay1;
    const V* const older2 = written - delay2;
    const V lineFraction = fraction;
    const bool windowed = fastLookahead;

    // Stretches with nothing loud have every target 1.
    const V* const compressorTargets =
        compress && compressing->anyLoud ? static_cast<const V*>(compressorTarget) : stretchOfOnes<V>.steps;
    const V* const limiterTargets = limit == LimiterMode::active && compressing->anyOver
                                        ? static_cast<const V*>(limiterTarget)
                                        : stretchOfOnes<V>.steps;

    const float* detectorPairs = nullptr;
    const float* compressorPairs = nullptr;
    float* outputPairs = nullptr;
    if constexpr (pairedSamples)
    {
        detectorPairs = pairs + (detect ? 2 * (detecting->start + 2) : 0);
        compressorPairs = pairs + (compress ? 2 * compressing->start : 0);
        outputPairs = pairs + (limit != LimiterMode::off ? 2 * compressing->start : 0);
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
            outputAt[ch] = group.samples[ch] + compressing->start;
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
                    delayed[airLane(ch)] = rings[ch]->pushAndPop(written[i][airLane(ch)]);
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

// The run's samples, both channels interleaved: eight of each channel at a time moved into
// two vectors of pairs, the rest one by one.
template <int numChannels, typename V> inline void PackedGroup<numChannels, V>::pairInputs() noexcept
{
    static_assert(width == 8);
    const float* const left = group.samples[0];
    const float* const right = group.samples[1];
    float* const paired = pairs;
    const int count = length; // in a local: the stores below may alias the members
    int n = 0;
    for (; n + width <= count; n += width)
    {
        V l, r;
        std::memcpy(&l, left + n, sizeof l);
        std::memcpy(&r, right + n, sizeof r);
        const V first = __builtin_shufflevector(l, r, 0, 8, 1, 9, 2, 10, 3, 11);
        const V second = __builtin_shufflevector(l, r, 4, 12, 5, 13, 6, 14, 7, 15);
        std::memcpy(paired + 2 * n, &first, sizeof first);
        std::memcpy(paired + 2 * n + width, &second, sizeof second);
    }
    for (; n < count; ++n)
    {
        paired[2 * n] = left[n];
        paired[2 * n + 1] = right[n];
    }
}

// The run's output, which each stretch's steps left in place of its pairs, back into the
// channels.
template <int numChannels, typename V> inline void PackedGroup<numChannels, V>::unpairOutputs() noexcept
{
    float* const left = group.samples[0];
    float* const right = group.samples[1];
    const float* const paired = pairs;
    const int count = length; // in a local: the stores below may alias the members
    int n = 0;
    for (; n + width <= count; n += width)
    {
        V first, second;
        std::memcpy(&first, paired + 2 * n, sizeof first);
        std::memcpy(&second, paired + 2 * n + width, sizeof second);
        const V l = __builtin_shufflevector(first, second, 0, 2, 4, 6, 8, 10, 12, 14);
        const V r = __builtin_shufflevector(first, second, 1, 3, 5, 7, 9, 11, 13, 15);
        std::memcpy(left + n, &l, sizeof l);
        std::memcpy(right + n, &r, sizeof r);
    }
    for (; n < count; ++n)
    {
        left[n] = paired[2 * n];
        right[n] = paired[2 * n + 1];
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
