// The block loop's pipeline for one or two channels: the lanes each filter takes, the rounds
// over stretches of a block, the channels' state read in at the start and written back at the
// end. The steps of a round are in StepLoop.h, the lookahead in LookaheadWindow.h and the
// gain stages' targets in StretchTargets.h.
//
// Part of the block loop's vector code (see Kernel.h): no include guard, no includes.

// Steps per stretch (see PackedGroup::run): the longest, and the shortest a block is cut into.
// A block takes one round more than it has stretches, and in the first and the last the stages
// do not overlap: short blocks are cut finer so that they still do, for most of their rounds.
constexpr int stretchLength = 32;
constexpr int shortestStretch = 16;

// The targets of a stretch with nothing loud: a constant, not filled in for every block.
template <typename V> struct StretchOfOnes
{
    V steps[stretchLength];
};

template <typename V> constexpr StretchOfOnes<V> makeStretchOfOnes() noexcept
{
    StretchOfOnes<V> ones{};
    for (V& step : ones.steps)
        step = V{} + 1.0f;
    return ones;
}

template <typename V> constexpr StretchOfOnes<V> stretchOfOnes = makeStretchOfOnes<V>();

enum class LimiterMode
{
    off,    // no stretch for this stage
    atRest, // gain exactly 1 and nothing to catch: it stays 1
    active
};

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
            const ChannelView& channel = group.channels[ch];
            forEachFilter(channel, ch,
                          [](SecondOrderLanes<V>& lanesOf, int lane, Filter& filter) { lanesOf.load(lane, filter); });
            compressorGain[airLane(ch)] = *channel.compressorGain;
            limiterGain[airLane(ch)] = *channel.limiterGain;
            rings[ch].emplace(*channel.lookaheadDelay);
        }
        startLookahead();
    }

    // The stages run as a pipeline over stretches of the detector's steps: in round r the
    // detector works on stretch r, and the compressor, air shelf, lookahead, limiter and output
    // on stretch r - 1, all in one loop, so that their recursions overlap in time. The
    // logarithms and powers of ten for a stretch are worked out between rounds, outside the
    // loop.
    //
    // The limiter's targets come from the audio path of the very steps it scales, which the
    // same loop computes. It runs on the assumption that every one of them is 1, as it is for
    // every sample at or below the limiter's certainly-quiet level; where a stretch turns out
    // to have a louder one (rarely: about one stretch in a hundred of the benchmarks'
    // material), its limiting is done again once the targets are known, from the gain and line
    // it started with.
    GroupEnd run(int numSamples) noexcept
    {
        jassert(numSamples <= longestRun);
        length = numSamples;
        stepsPerStretch = juce::jlimit(shortestStretch, stretchLength, numSamples / 4);
        const int count = (numSamples + stepsPerStretch - 1) / stepsPerStretch;
        startDetector();
        if constexpr (pairedSamples)
            pairInputs();

        for (int round = 0; round < count + 1; ++round)
        {
            Stretch* detecting = round < count ? &stretches[round % 2] : nullptr;
            Stretch* compressing = round >= 1 ? &stretches[(round - 1) % 2] : nullptr;

            if (detecting != nullptr)
            {
                detecting->start = round * stepsPerStretch;
                detecting->length = juce::jmin(stepsPerStretch, numSamples - detecting->start);
            }

            // Each round writes its steps after those of the round before: the history that
            // the lookahead reads.
            makeRoomForRound();
            V* written = track + writeAt;
            startLimiting(compressing);
            runRound(detecting, compressing, written);
            writeAt += compressing != nullptr ? compressing->length : 0;

            if (detecting != nullptr)
                finishDetection(*detecting, written);
            if (compressing != nullptr)
                finishCompression(*compressing, written);
        }

        if constexpr (pairedSamples)
            unpairOutputs();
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

    // What limiting a stretch again starts from: the limiter's gain, and the channels' own
    // lines where they take the lookahead sample by sample.
    struct LimiterStart
    {
        V gain;
        LookaheadRing::Checkpoint lines[channelCount];
    };

    static_assert(stretchLength <= LookaheadRing::maxUndonePushes);

    void startLimiting(const Stretch* limiting) noexcept
    {
        limiterStart.gain = limiterGain;
        if (!fastLookahead && limiting != nullptr)
            for (int ch = 0; ch < numChannels; ++ch)
                limiterStart.lines[ch] = rings[ch]->checkpoint(limiting->length);
    }

    template <typename Visit> void forEachFilter(const ChannelView& channel, int ch, Visit&& visit)
    {
        visit(front, highPassLane(ch), *channel.detectorHighPass);
        visit(front, band2kLane(ch), *channel.detectorPeak2k);
        visit(lastVector(), band7kLane(ch), *channel.detectorPeak7k);
        visit(lastVector(), airLane(ch), *channel.airFilter);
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

    void runRound(Stretch* detecting, Stretch* compressing, V* written) noexcept
    {
        // Limiting on the assumption that every target is 1: a gain of exactly 1 then stays 1.
        if (compressing != nullptr)
            compressing->anyOver = false;
        const LimiterMode mode = !anyLane(limiterGain != splat<V>(1.0f)) ? LimiterMode::atRest : LimiterMode::active;

        // Steps at which the whole detector has a sample; the last two of the block are taken
        // lane by lane below.
        const int detectorFull =
            detecting != nullptr ? juce::jlimit(0, detecting->length, length - 2 - detecting->start) : 0;
        const int compressorEnd = compressing != nullptr ? compressing->length : 0;

        // Only the block's last stretch can be shorter than the others, and the detector stops
        // two steps early there: the pass is split where a stage runs out of steps.
        const int last = juce::jmax(detectorFull, compressorEnd);
        loudest = V{};
        for (int from = 0; from < last;)
        {
            int to = last;
            for (const int stageEnd : {detectorFull, compressorEnd})
                if (stageEnd > from)
                    to = juce::jmin(to, stageEnd);

            dispatch(from < detectorFull, from < compressorEnd ? mode : LimiterMode::off, from, to, detecting,
                     compressing, written);
            from = to;
        }

        if (detecting != nullptr)
            for (int i = detectorFull; i < detecting->length; ++i)
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    const float detector = detectorStepLane(ch, detecting->start + i);
                    written[i][detectorLane(ch)] = detector;
                    if (std::abs(detector) > loudest[detectorLane(ch)]) // false for NaN, as above
                        loudest[detectorLane(ch)] = std::abs(detector);
                }

        if (compressing != nullptr && compressing->start + compressing->length == length)
            for (int ch = 0; ch < numChannels; ++ch)
                end.lastAired[ch] = written[compressing->length - 1][airLane(ch)];
    }

    // The compressor's stage, with the limiter's on the same stretch (`mode` off: neither).
    void dispatch(bool detect, LimiterMode mode, int from, int to, Stretch* d, Stretch* c, V* written) noexcept
    {
        const int which = (detect ? 3 : 0) + static_cast<int>(mode);
        switch (which)
        {
            // clang-format off
        case 1: return loop<false, true, LimiterMode::atRest>(from, to, d, c, written);
        case 2: return loop<false, true, LimiterMode::active>(from, to, d, c, written);
        case 3: return loop<true, false, LimiterMode::off>(from, to, d, c, written);
        case 4: return loop<true, true, LimiterMode::atRest>(from, to, d, c, written);
        case 5: return loop<true, true, LimiterMode::active>(from, to, d, c, written);
        default: return;
            // clang-format on
        }
    }

    // The steps of a round (StepLoop.h): the detector's on `detecting`, and the compressor's and
    // limiter's on `compressing`; or, without the compressor, the limiter's alone, done again.
    template <bool detect, bool compress, LimiterMode limit>
    void loop(int from, int to, Stretch* detecting, Stretch* compressing, V* written) noexcept;
    void pairInputs() noexcept;
    void unpairOutputs() noexcept;
    template <bool detect, bool compress>
    static V pairedInput(const float* detectorPair, const float* compressorPair) noexcept;
    static void storePair(float* pair, V out) noexcept;

    // The lookahead (LookaheadWindow.h).
    void startLookahead() noexcept;
    void makeRoomForRound() noexcept;
    void finishLookahead() noexcept;
    bool ringsAlike() const noexcept;
    void copyHistoryInEights(int ages) noexcept;
    static void copyHistoryRun(const float* left, const float* right, int count, V* newest) noexcept;
    static V repeatedPair(float left, float right) noexcept;
    void writeHistoryInEights(const V* last, int kept) noexcept;
    static void writeHistoryRun(const V* steps, int count, float* left, float* right) noexcept;

    // The gain stages' targets (StretchTargets.h).
    void finishDetection(Stretch& stretch, const V* written) noexcept;
    void finishCompression(Stretch& stretch, V* written) noexcept;
    template <bool compressor>
    void findTargets(const Stretch& stretch, const V* written, float limitDb, float quietLevel, V* targets,
                     const std::array<int, channelCount>& sourceLanes) noexcept;
    static V repeated(const float* values) noexcept;
    // Room for a stretch's samples of every channel, filled up to a multiple of eight, and for
    // eight more lanes stored whole after the last one listed.
    static constexpr auto maxTargets = static_cast<size_t>(stretchLength * numChannels + 8);
    template <bool compressor>
    static void convertEverySample(float* samples, float* gains, int count, float limitDb) noexcept;
    template <bool compressor>
    static void convertListed(float* listed, float* gains, int count, const std::uint8_t* loud, int loudCount,
                              float limitDb) noexcept;
    static int listLoud(const float* samples, int count, float quietLevel, std::uint8_t* loud, float* listed) noexcept;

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
            const ChannelView& channel = group.channels[ch];
            forEachFilter(channel, ch,
                          [](SecondOrderLanes<V>& lanesOf, int lane, Filter& filter) { lanesOf.store(lane, filter); });
            *channel.compressorGain = compressorGain[airLane(ch)];
            *channel.limiterGain = limiterGain[airLane(ch)];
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

    Stretch stretches[2];
    LimiterStart limiterStart{}; // of the stretch the current round limits
    // The last vector of every step, after the history of the audio path that the lookahead
    // reads (see makeRoomForRound), with room for several rounds.
    // A line's ring holds one sample more than its longest delay in JUCE 7 and two in JUCE 8:
    // room for the larger, so that lines in lockstep take the window in both.
    static constexpr int historyLength = maximumLookaheadSamples + 2;
    static constexpr int trackLength = historyLength + 6 * stretchLength;
    V track[trackLength];
    int writeAt = historyLength; // where the next round writes
    V compressorTarget[stretchLength];
    V limiterTarget[stretchLength];

    // Stereo in vectors of eight: the samples of both channels interleaved, so that a step loads
    // its four inputs and stores its two outputs in pairs instead of one lane at a time. The
    // whole run is paired at its start; each step's output takes the place of the input pair
    // that the same step has read, until the run's end parts the channels again.
    static constexpr bool pairedSamples = numChannels == 2 && oneVector;
    float pairs[pairedSamples ? 2 * longestRun : 2];

    // The lookahead read from the step buffers (see startLookahead).
    bool fastLookahead = false;
    int delay1 = 0, delay2 = 0;
    V fraction{};
};
