#include "BlockLoop.h"

#include "DspStateAccess.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace block_loop
{
namespace
{
using ChannelState = QuenlarAudioProcessor::ChannelState;
using Filter = juce::dsp::IIR::Filter<float>;

constexpr float levelFloorOffset = 1.0e-10f;

// Samples per pass: each stage runs over a stretch before the next one starts, so that the
// recursive stages keep their state in registers and the library calls stay out of them.
constexpr int stretchLength = 128;

// 2^-10, some 0.0085 dB: the C library's log10f is accurate to a few units in the last place,
// a few hundred times finer than this, so a level this far below the boundary found by
// bisection is quiet for certain even if log10f were not monotonic near it.
constexpr float guardBand = 1.0f / 1024.0f;

// One lane per channel. Each operation on lanes is the IEEE single-precision operation of the
// plain per-sample code, done for every channel at once; unused lanes carry zeros.
using Lanes = float __attribute__((vector_size(16)));
using LaneMask = std::int32_t __attribute__((vector_size(16)));
static_assert(sizeof(Lanes) == maxChannelsPerGroup * sizeof(float));

template <typename To, typename From> To bitCast(const From& from) noexcept
{
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

Lanes splat(float value) noexcept
{
    return Lanes{value, value, value, value};
}

// std::abs of a float clears the sign bit and nothing else; so does this, lane by lane.
Lanes magnitude(Lanes value) noexcept
{
    return bitCast<Lanes>(bitCast<LaneMask>(value) & 0x7fffffff);
}

Lanes select(LaneMask condition, Lanes whereTrue, Lanes whereFalse) noexcept
{
    return bitCast<Lanes>((bitCast<LaneMask>(whereTrue) & condition) | (bitCast<LaneMask>(whereFalse) & ~condition));
}

bool anyLane(LaneMask mask) noexcept
{
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
}

// Instant attack, exponential release, as an expression without a branch: `target < gain ?
// target : released`, the release computed in every lane whether it is taken or not.
Lanes smoothed(Lanes gain, Lanes target, Lanes release) noexcept
{
    const Lanes released = target + (gain - target) * release;
    return select(target < gain, target, released);
}

float levelDb(float sample) noexcept
{
    return juce::Decibels::gainToDecibels(std::abs(sample) + levelFloorOffset);
}

//==============================================================================
// One filter role (say the 2 kHz band) of every channel of the group: the arithmetic of
// Filter::processSample for a second-order set, on lanes.
class SecondOrderLanes
{
public:
    SecondOrderLanes(Filter ChannelState::*role, const ChannelGroup& group) : filterRole(role)
    {
        for (int lane = 0; lane < group.numChannels; ++lane)
        {
            auto& filter = group.states[lane]->*filterRole;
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
    }

    void storeState(const ChannelGroup& group) const noexcept
    {
        for (int lane = 0; lane < group.numChannels; ++lane)
        {
            float* state = dsp_state_access::secondOrderState(group.states[lane]->*filterRole);
            state[0] = s0[lane];
            state[1] = s1[lane];
        }
    }

    Lanes process(Lanes x) noexcept
    {
        const Lanes out = (b0 * x) + s0;
        s0 = ((b1 * x) - (a1 * out)) + s1;
        s1 = (b2 * x) - (a2 * out);
        return out;
    }

private:
    Filter ChannelState::*filterRole;
    Lanes b0{}, b1{}, b2{}, a1{}, a2{};
    Lanes s0{}, s1{};
};

//==============================================================================
// One channel's lookahead line: the arithmetic of DelayLine::pushSample followed by popSample,
// on the line's own ring and positions.
class LookaheadRing
{
public:
    explicit LookaheadRing(dsp_state_access::LookaheadLine& line) :
        ring(dsp_state_access::ringOf(line)), size(line.getMaximumDelayInSamples() + 1), write(ring.writePosition),
        read(ring.readPosition)
    {
        // The line's own split of its delay into whole samples and a fraction.
        const float delay = line.getDelay();
        delayWhole = static_cast<int>(std::floor(delay));
        delayFraction = delay - static_cast<float>(delayWhole);
    }

    ~LookaheadRing()
    {
        ring.writePosition = write;
        ring.readPosition = read;
    }

    LookaheadRing(const LookaheadRing&) = delete;
    LookaheadRing& operator=(const LookaheadRing&) = delete;

    float pushAndPop(float sample) noexcept
    {
        ring.samples[write] = sample;
        write = (write == 0 ? size : write) - 1; // (write + size - 1) % size

        // Both indices stay below twice the size: a subtraction is the line's modulo.
        int index1 = read + delayWhole;
        int index2 = index1 + 1;
        if (index2 >= size)
        {
            index2 -= size;
            if (index1 >= size)
                index1 -= size;
        }

        const float value1 = ring.samples[index1];
        const float value2 = ring.samples[index2];
        read = (read == 0 ? size : read) - 1;

        // With a whole-sample delay the fraction is 0, but the line still adds 0 * (value2 -
        // value1), which turns -0 into +0 and a non-finite neighbour into NaN; so does this.
        return value1 + delayFraction * (value2 - value1);
    }

private:
    dsp_state_access::LineRing ring;
    int size;
    int write;
    int read;
    int delayWhole;
    float delayFraction;
};

//==============================================================================
template <int numLanes> Lanes gather(float* const* channels, int index) noexcept
{
    Lanes x{};
    for (int lane = 0; lane < numLanes; ++lane)
        x[lane] = channels[lane][index];
    return x;
}

template <int numLanes> void scatter(float* const* channels, int index, Lanes values) noexcept
{
    for (int lane = 0; lane < numLanes; ++lane)
        channels[lane][index] = values[lane];
}

// A stretch of the block and what its stages leave for one another.
struct Stretch
{
    int start = 0;
    int length = 0;
    Lanes loudest{};      // the largest detector magnitude so far
    Lanes loudestAired{}; // the largest audio-path magnitude so far
    bool anyLoud = false; // a detector level above the certainly-quiet one
    bool anyOver = false; // an audio-path level above the limiter's certainly-quiet one
    Lanes lastDetector{};
    Lanes detector[stretchLength]; // the detector signal, then the compressor's target gains
    Lanes aired[stretchLength];
    Lanes limiterTarget[stretchLength];
};

// The largest magnitude seen, ignoring NaN: `level > largest ? level : largest` is false for a
// NaN level. A NaN level reads as -100 dB, below any threshold the quiet-level search can have
// found, so leaving it out of the question "is anything loud?" changes no decision.
Lanes largestMagnitude(Lanes largest, Lanes value) noexcept
{
    const Lanes level = magnitude(value);
    return level > largest ? level : largest;
}

enum class LimiterMode
{
    off,    // no stretch for this stage
    atRest, // gain exactly 1 and nothing to catch: it stays 1
    active
};

template <int numLanes> class GroupProcessor
{
public:
    GroupProcessor(const ChannelGroup& groupIn, const BlockSettings& settingsIn) :
        group(groupIn), settings(settingsIn), highPass(&ChannelState::detectorHighPass, group),
        peak2k(&ChannelState::detectorPeak2k, group), peak7k(&ChannelState::detectorPeak7k, group),
        air(&ChannelState::airFilter, group)
    {
        for (int lane = 0; lane < numLanes; ++lane)
        {
            compressorGain[lane] = group.states[lane]->compressorGain;
            limiterGain[lane] = group.states[lane]->limiterGain;
            rings[lane].emplace(group.states[lane]->lookaheadDelay);
        }
    }

    // The stages run as a pipeline over the stretches: in round r the detector works on
    // stretch r, the compressor and air shelf on stretch r - 1, and the lookahead, limiter and
    // output on stretch r - 2, all in one loop, so that their recursions overlap in time. The
    // logarithms and powers of ten for a stretch are worked out between rounds.
    GroupEnd run(int numSamples) noexcept
    {
        const int count = (numSamples + stretchLength - 1) / stretchLength;
        GroupEnd end{};

        for (int round = 0; round < count + 2; ++round)
        {
            Stretch* detecting = round < count ? &slot(round) : nullptr;
            Stretch* compressing = round >= 1 && round <= count ? &slot(round - 1) : nullptr;
            Stretch* limiting = round >= 2 ? &slot(round - 2) : nullptr;

            if (detecting != nullptr)
            {
                detecting->start = round * stretchLength;
                detecting->length = juce::jmin(stretchLength, numSamples - detecting->start);
                detecting->loudest = detecting->loudestAired = Lanes{};
            }

            runRound(detecting, compressing, limiting);

            if (detecting != nullptr)
                finishDetection(*detecting);
            if (compressing != nullptr)
                finishCompression(*compressing);
            if (limiting != nullptr && limiting->start + limiting->length == numSamples)
                for (int lane = 0; lane < numLanes; ++lane)
                {
                    end.lastDetector[lane] = limiting->lastDetector[lane];
                    end.lastAired[lane] = limiting->aired[limiting->length - 1][lane];
                }
        }

        storeState();
        return end;
    }

private:
    Stretch& slot(int index) noexcept { return stretches[index % 3]; }

    void runRound(Stretch* detecting, Stretch* compressing, Stretch* limiting) noexcept
    {
        const auto lengthOf = [](const Stretch* s)
        {
            return s != nullptr ? s->length : 0;
        };
        const LimiterMode mode = limiting == nullptr                                          ? LimiterMode::off
                                 : !limiting->anyOver && !anyLane(limiterGain != splat(1.0f)) ? LimiterMode::atRest
                                                                                              : LimiterMode::active;

        // Only the block's last stretch can be shorter: run all stages over their common length,
        // then each stage over what is left of its own stretch.
        int common = stretchLength;
        for (const auto* s : {detecting, compressing, limiting})
            if (s != nullptr)
                common = juce::jmin(common, s->length);

        dispatch(detecting != nullptr, compressing != nullptr, mode, 0, common, detecting, compressing, limiting);
        if (lengthOf(detecting) > common)
            dispatch(true, false, LimiterMode::off, common, detecting->length, detecting, nullptr, nullptr);
        if (lengthOf(compressing) > common)
            dispatch(false, true, LimiterMode::off, common, compressing->length, nullptr, compressing, nullptr);
        if (lengthOf(limiting) > common)
            dispatch(false, false, mode, common, limiting->length, nullptr, nullptr, limiting);
    }

    void dispatch(bool detect, bool compress, LimiterMode mode, int from, int to, Stretch* d, Stretch* c,
                  Stretch* l) noexcept
    {
        const int which = (detect ? 9 : 0) + (compress ? 3 : 0) + static_cast<int>(mode);
        switch (which)
        {
            // clang-format off
        case 0: return;
        case 1: return loop<false, false, LimiterMode::atRest>(from, to, d, c, l);
        case 2: return loop<false, false, LimiterMode::active>(from, to, d, c, l);
        case 3: return loop<false, true, LimiterMode::off>(from, to, d, c, l);
        case 4: return loop<false, true, LimiterMode::atRest>(from, to, d, c, l);
        case 5: return loop<false, true, LimiterMode::active>(from, to, d, c, l);
        case 9: return loop<true, false, LimiterMode::off>(from, to, d, c, l);
        case 10: return loop<true, false, LimiterMode::atRest>(from, to, d, c, l);
        case 11: return loop<true, false, LimiterMode::active>(from, to, d, c, l);
        case 12: return loop<true, true, LimiterMode::off>(from, to, d, c, l);
        case 13: return loop<true, true, LimiterMode::atRest>(from, to, d, c, l);
        case 14: return loop<true, true, LimiterMode::active>(from, to, d, c, l);
        default: return;
            // clang-format on
        }
    }

    // One pass of the pipeline. Everything that carries over from sample to sample is held in
    // locals here, so that it stays in registers while samples are stored.
    template <bool detect, bool compress, LimiterMode limit>
    void loop(int from, int to, Stretch* detecting, Stretch* compressing, Stretch* limiting) noexcept
    {
        SecondOrderLanes hp = highPass, p2 = peak2k, p7 = peak7k, shelf = air;
        Lanes gain = compressorGain;
        Lanes reduction = limiterGain;
        Lanes loudest = detecting != nullptr ? detecting->loudest : Lanes{};
        Lanes loudestAired = compressing != nullptr ? compressing->loudestAired : Lanes{};

        const Lanes one = splat(1.0f);
        const Lanes compressorRelease = splat(settings.compressorRelease);
        const Lanes limiterRelease = splat(settings.limiterRelease);
        const Lanes makeUp = splat(settings.makeUpGain);
        const Lanes output = splat(settings.outputGain);

        float* detectorInput[maxChannelsPerGroup]{};
        float* compressorInput[maxChannelsPerGroup]{};
        float* outputAt[maxChannelsPerGroup]{};
        for (int lane = 0; lane < numLanes; ++lane)
        {
            if constexpr (detect)
                detectorInput[lane] = group.samples[lane] + detecting->start;
            if constexpr (compress)
                compressorInput[lane] = group.samples[lane] + compressing->start;
            if constexpr (limit != LimiterMode::off)
                outputAt[lane] = group.samples[lane] + limiting->start;
        }

        for (int i = from; i < to; ++i)
        {
            if constexpr (detect)
            {
                const Lanes s = p7.process(p2.process(hp.process(gather<numLanes>(detectorInput, i))));
                detecting->detector[i] = s;
                loudest = largestMagnitude(loudest, s);
            }

            if constexpr (compress)
            {
                const Lanes target = compressing->anyLoud ? compressing->detector[i] : one;
                gain = smoothed(gain, target, compressorRelease);
                const Lanes z = shelf.process((gather<numLanes>(compressorInput, i) * gain) * makeUp);
                compressing->aired[i] = z;
                loudestAired = largestMagnitude(loudestAired, z);
            }

            if constexpr (limit != LimiterMode::off)
            {
                Lanes delayed{};
                for (int lane = 0; lane < numLanes; ++lane)
                    delayed[lane] = rings[lane]->pushAndPop(limiting->aired[i][lane]);

                if constexpr (limit == LimiterMode::active)
                {
                    const Lanes target = limiting->anyOver ? limiting->limiterTarget[i] : one;
                    reduction = smoothed(reduction, target, limiterRelease);
                    scatter<numLanes>(outputAt, i, (delayed * reduction) * output);
                }
                else
                {
                    // 1 + (1 - 1) * c is 1 and d * 1 is d: the output is the delayed sample
                    // times the output gain.
                    scatter<numLanes>(outputAt, i, delayed * output);
                }
            }
        }

        if constexpr (detect)
        {
            highPass = hp;
            peak2k = p2;
            peak7k = p7;
            detecting->loudest = loudest;
        }
        if constexpr (compress)
        {
            air = shelf;
            compressorGain = gain;
            compressing->loudestAired = loudestAired;
        }
        if constexpr (limit == LimiterMode::active)
            limiterGain = reduction;
    }

    // Levels above the certainly-quiet one get the compressor's target the plain way: the level
    // in dB, the decision against the threshold in dB and the power of ten. The targets take
    // the place of the detector values.
    void finishDetection(Stretch& stretch) noexcept
    {
        stretch.lastDetector = stretch.detector[stretch.length - 1];
        stretch.anyLoud = anyAbove(stretch.loudest, settings.detectorQuietLevel);
        if (!stretch.anyLoud)
            return;

        for (int i = 0; i < stretch.length; ++i)
        {
            Lanes& values = stretch.detector[i];
            for (int lane = 0; lane < maxChannelsPerGroup; ++lane)
            {
                const float s = values[lane];
                values[lane] = isQuiet(s, settings.detectorQuietLevel)
                                   ? 1.0f
                                   : QuenlarAudioProcessor::compressorTargetGain(levelDb(s), settings.thresholdDb);
            }
        }
    }

    void finishCompression(Stretch& stretch) noexcept
    {
        stretch.anyOver = anyAbove(stretch.loudestAired, settings.limiterQuietLevel);
        if (!stretch.anyOver)
            return;

        for (int i = 0; i < stretch.length; ++i)
            for (int lane = 0; lane < maxChannelsPerGroup; ++lane)
            {
                const float z = stretch.aired[i][lane];
                stretch.limiterTarget[i][lane] = isQuiet(z, settings.limiterQuietLevel)
                                                     ? 1.0f
                                                     : QuenlarAudioProcessor::limiterTargetGain(levelDb(z));
            }
    }

    static bool isQuiet(float sample, float quietLevel) noexcept
    {
        return std::abs(sample) + levelFloorOffset <= quietLevel;
    }

    // Whether some sample of the stretch is not certainly quiet. Levels only grow with the
    // magnitude (adding the offset and rounding keep the order), so the largest one decides.
    static bool anyAbove(Lanes largest, float quietLevel) noexcept
    {
        for (int lane = 0; lane < numLanes; ++lane)
            if (!isQuiet(largest[lane], quietLevel))
                return true;
        return false;
    }

    void storeState() noexcept
    {
        highPass.storeState(group);
        peak2k.storeState(group);
        peak7k.storeState(group);
        air.storeState(group);
        for (int lane = 0; lane < numLanes; ++lane)
        {
            group.states[lane]->compressorGain = compressorGain[lane];
            group.states[lane]->limiterGain = limiterGain[lane];
            rings[lane].reset(); // writes the line's positions back
        }
    }

    const ChannelGroup& group;
    const BlockSettings& settings;
    SecondOrderLanes highPass, peak2k, peak7k, air;
    Lanes compressorGain = splat(1.0f);
    Lanes limiterGain = splat(1.0f);
    std::optional<LookaheadRing> rings[static_cast<size_t>(numLanes)];
    Stretch stretches[3];
};

template <int numLanes> GroupEnd runGroup(const ChannelGroup& group, int numSamples, const BlockSettings& settings)
{
    GroupProcessor<numLanes> processor(group, settings);
    return processor.run(numSamples);
}
} // namespace

float quietLevelLimit(float limitDb) noexcept
{
    const auto isQuiet = [limitDb](float level)
    {
        return juce::Decibels::gainToDecibels(level) <= limitDb;
    };

    // No level is lower than the detectors' floor offset.
    if (!isQuiet(levelFloorOffset))
        return 0.0f;
    if (isQuiet(FLT_MAX))
        return FLT_MAX;

    // Positive floats are ordered like their bit patterns: bisect over those.
    auto quiet = bitCast<std::uint32_t>(levelFloorOffset);
    auto loud = bitCast<std::uint32_t>(FLT_MAX);
    while (loud - quiet > 1)
    {
        const auto middle = quiet + (loud - quiet) / 2;
        (isQuiet(bitCast<float>(middle)) ? quiet : loud) = middle;
    }

    return bitCast<float>(quiet) * (1.0f - guardBand);
}

GroupEnd processGroup(const ChannelGroup& group, int numSamples, const BlockSettings& settings) noexcept
{
    switch (group.numChannels)
    {
    case 1:
        return runGroup<1>(group, numSamples, settings);
    case 2:
        return runGroup<2>(group, numSamples, settings);
    case 3:
        return runGroup<3>(group, numSamples, settings);
    case 4:
        return runGroup<4>(group, numSamples, settings);
    default:
        return {};
    }
}
} // namespace block_loop
