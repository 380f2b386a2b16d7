#include "BlockLoop.h"

#include "DspStateAccess.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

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
        }
    }

    GroupEnd run(int numSamples) noexcept
    {
        GroupEnd end{};
        float* at[maxChannelsPerGroup]{};

        for (int start = 0; start < numSamples; start += stretchLength)
        {
            const int n = juce::jmin(stretchLength, numSamples - start);
            for (int lane = 0; lane < numLanes; ++lane)
                at[lane] = group.samples[lane] + start;

            runStretch(at, n);

            for (int lane = 0; lane < numLanes; ++lane)
            {
                end.lastDetector[lane] = detector[n - 1][lane];
                end.lastAired[lane] = aired[n - 1][lane];
            }
        }

        storeState();
        return end;
    }

private:
    void runStretch(float* const* at, int n) noexcept
    {
        const bool anyLoud = runDetector(at, n);
        if (anyLoud)
            patchCompressorTargets(n);

        const bool anyOver = runCompressorAndAir(at, n, anyLoud);
        if (anyOver)
            patchLimiterTargets(n);

        runLookahead(n);
        runLimiterAndOutput(at, n, anyOver);
    }

    // The detector chain; marks whether any level lies above the certainly-quiet level.
    bool runDetector(float* const* at, int n) noexcept
    {
        const Lanes quiet = splat(settings.detectorQuietLevel);
        LaneMask loud{};
        for (int i = 0; i < n; ++i)
        {
            const Lanes s = peak7k.process(peak2k.process(highPass.process(gather<numLanes>(at, i))));
            detector[i] = s;
            loud |= ~(magnitude(s) + levelFloorOffset <= quiet);
        }
        return anyLane(loud);
    }

    // Where a level is not certainly quiet, the compressor's target in the plain way: the level
    // in dB, the decision against the threshold in dB and the power of ten.
    void patchCompressorTargets(int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            Lanes t = splat(1.0f);
            for (int lane = 0; lane < numLanes; ++lane)
            {
                const float s = detector[i][lane];
                if (!(std::abs(s) + levelFloorOffset <= settings.detectorQuietLevel))
                    t[lane] = QuenlarAudioProcessor::compressorTargetGain(levelDb(s), settings.thresholdDb);
            }
            compressorTarget[i] = t;
        }
    }

    bool runCompressorAndAir(float* const* at, int n, bool anyLoud) noexcept
    {
        const Lanes release = splat(settings.compressorRelease);
        const Lanes makeUp = splat(settings.makeUpGain);
        const Lanes quiet = splat(settings.limiterQuietLevel);
        const Lanes one = splat(1.0f);
        LaneMask over{};
        Lanes gain = compressorGain;

        for (int i = 0; i < n; ++i)
        {
            gain = smoothed(gain, anyLoud ? compressorTarget[i] : one, release);
            const Lanes z = air.process((gather<numLanes>(at, i) * gain) * makeUp);
            aired[i] = z;
            over |= ~(magnitude(z) + levelFloorOffset <= quiet);
        }

        compressorGain = gain;
        return anyLane(over);
    }

    void patchLimiterTargets(int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            Lanes t = splat(1.0f);
            for (int lane = 0; lane < numLanes; ++lane)
            {
                const float z = aired[i][lane];
                if (!(std::abs(z) + levelFloorOffset <= settings.limiterQuietLevel))
                    t[lane] = QuenlarAudioProcessor::limiterTargetGain(levelDb(z));
            }
            limiterTarget[i] = t;
        }
    }

    void runLookahead(int n) noexcept
    {
        for (int lane = 0; lane < numLanes; ++lane)
        {
            LookaheadRing ring(group.states[lane]->lookaheadDelay);
            for (int i = 0; i < n; ++i)
                delayed[i][lane] = ring.pushAndPop(aired[i][lane]);
        }
    }

    void runLimiterAndOutput(float* const* at, int n, bool anyOver) noexcept
    {
        const Lanes output = splat(settings.outputGain);
        const Lanes one = splat(1.0f);

        // A limiter at rest with nothing to catch stays at exactly 1 (1 + (1 - 1) * c = 1), and
        // d * 1 is d: the output is the delayed sample times the output gain.
        if (!anyOver && !anyLane(limiterGain != one))
        {
            for (int i = 0; i < n; ++i)
                scatter<numLanes>(at, i, delayed[i] * output);
            return;
        }

        const Lanes release = splat(settings.limiterRelease);
        Lanes gain = limiterGain;
        for (int i = 0; i < n; ++i)
        {
            gain = smoothed(gain, anyOver ? limiterTarget[i] : one, release);
            scatter<numLanes>(at, i, (delayed[i] * gain) * output);
        }
        limiterGain = gain;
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
        }
    }

    const ChannelGroup& group;
    const BlockSettings& settings;
    SecondOrderLanes highPass, peak2k, peak7k, air;
    Lanes compressorGain = splat(1.0f);
    Lanes limiterGain = splat(1.0f);

    Lanes detector[stretchLength];
    Lanes compressorTarget[stretchLength];
    Lanes aired[stretchLength];
    Lanes limiterTarget[stretchLength];
    Lanes delayed[stretchLength];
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
