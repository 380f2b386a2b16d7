#include "BlockLoop.h"

#include "DspStateAccess.h"

#include <algorithm>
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

// Steps per stretch (see PackedGroup::run): the longest, and the shortest a block is cut into.
// A block takes two rounds more than it has stretches, and in those the stages do not overlap:
// short blocks are cut finer so that they still do, for most of their rounds.
constexpr int stretchLength = 64;
constexpr int shortestStretch = 16;

// 2^-10, some 0.0085 dB: the C library's log10f is accurate to a few units in the last place,
// a few hundred times finer than this, so a level this far below the boundary found by
// bisection is quiet for certain even if log10f were not monotonic near it.
constexpr float guardBand = 1.0f / 1024.0f;

// One lane per channel. Each operation on lanes is the IEEE single-precision operation of the
// plain per-sample code, done for every channel at once; unused lanes carry zeros.
using Lanes = float __attribute__((vector_size(16)));
using LaneMask = std::int32_t __attribute__((vector_size(16)));
static_assert(sizeof(Lanes) == 4 * sizeof(float));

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

// Instant attack, exponential release: the plain code's `target < gain ? target : released`
// with released = target + (gain - target) * c, 0 < c < 1, is the smaller of target and
// released. Where target < gain, (gain - target) * c is positive or zero, so released >= target;
// otherwise it is negative or zero, so released <= target, and where the two are equal either
// is the same number. If either input is NaN, released is NaN and the plain code takes it;
// `target < released ? target : released` (one minps) takes it too.
Lanes smoothed(Lanes gain, Lanes target, Lanes release) noexcept
{
    const Lanes released = target + (gain - target) * release;
    return target < released ? target : released;
}

float levelDb(float sample) noexcept
{
    return juce::Decibels::gainToDecibels(std::abs(sample) + levelFloorOffset);
}

//==============================================================================
// Four second-order filters side by side, each lane its own filter with its own coefficients:
// the arithmetic of Filter::processSample for a second-order set, on lanes.
class SecondOrderLanes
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

    Lanes process(Lanes x) noexcept
    {
        const Lanes out = (b0 * x) + s0;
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
    void keepLanes(const SecondOrderLanes& saved, LaneMask keep) noexcept
    {
        s0 = select(keep, saved.s0, s0);
        s1 = select(keep, saved.s1, s1);
    }

private:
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
        ring(dsp_state_access::ringOf(line)), ringSize(line.getMaximumDelayInSamples() + 1), write(ring.writePosition),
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

    int size() const noexcept { return ringSize; }
    int delaySamples() const noexcept { return delayWhole; }
    float delayFractionPart() const noexcept { return delayFraction; }

    // Whether every push so far was followed by a pop, as the block loop does: the read and
    // write positions then agree, and the sample popped after a push is the one pushed
    // `delaySamples` pushes before it.
    bool inLockstep() const noexcept { return write == read; }

    // In lockstep: the sample pushed `age` pushes ago (1 .. size - 1).
    float pushedBefore(int age) const noexcept
    {
        const int slot = write + age;
        return ring.samples[slot < ringSize ? slot : slot - ringSize];
    }

    // In lockstep: leaves the ring as `count` pushes and pops would, given the samples pushed
    // (`pushed(n)` for n from 0 to count - 1; only the last `size` are asked for). Push n
    // writes to the slot `n` below the write position, modulo the size.
    template <typename Pushed> void advance(int count, Pushed&& pushed) noexcept
    {
        const int first = juce::jmax(0, count - ringSize);
        int slot = (write - first % ringSize + ringSize) % ringSize;
        for (int n = first; n < count; ++n)
        {
            ring.samples[slot] = pushed(n);
            slot = (slot == 0 ? ringSize : slot) - 1;
        }
        write = read = slot;
    }

    float pushAndPop(float sample) noexcept
    {
        ring.samples[write] = sample;
        write = (write == 0 ? ringSize : write) - 1; // (write + size - 1) % size

        // Both indices stay below twice the size: a subtraction is the line's modulo.
        int index1 = read + delayWhole;
        int index2 = index1 + 1;
        if (index2 >= ringSize)
        {
            index2 -= ringSize;
            if (index1 >= ringSize)
                index1 -= ringSize;
        }

        const float value1 = ring.samples[index1];
        const float value2 = ring.samples[index2];
        read = (read == 0 ? ringSize : read) - 1;

        // With a whole-sample delay the fraction is 0, but the line still adds 0 * (value2 -
        // value1), which turns -0 into +0 and a non-finite neighbour into NaN; so does this.
        return value1 + delayFraction * (value2 - value1);
    }

private:
    dsp_state_access::LineRing ring;
    int ringSize;
    int write;
    int read;
    int delayWhole;
    float delayFraction;
};

//==============================================================================
// The largest magnitude seen, ignoring NaN: `level > largest ? level : largest` is false for a
// NaN level. A NaN level reads as -100 dB, below any threshold the quiet-level search can have
// found, so leaving it out of the question "is anything loud?" changes no decision.
Lanes largestMagnitude(Lanes largest, Lanes value) noexcept
{
    const Lanes level = magnitude(value);
    return level > largest ? level : largest;
}

LaneMask lanes(bool l0, bool l1, bool l2, bool l3) noexcept
{
    return LaneMask{l0 ? -1 : 0, l1 ? -1 : 0, l2 ? -1 : 0, l3 ? -1 : 0};
}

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
//   stereo  front {high-pass L, R, 2 kHz L, R}   back {7 kHz L, R, air L, R}
//   mono    front {high-pass, 2 kHz, 7 kHz, air}
//
// The step's last vector (back for stereo, front for mono) holds the detector signal and the
// air shelf's output: its lanes are stored for the stages that follow.
template <int numChannels> class PackedGroup
{
    static constexpr bool stereo = numChannels == 2;
    static constexpr auto channelCount = static_cast<size_t>(numChannels);

    static constexpr int detectorLane(int channel) noexcept { return stereo ? channel : 2; }
    static constexpr int airLane(int channel) noexcept { return stereo ? 2 + channel : 3; }
    static constexpr int inputLane(int channel) noexcept { return stereo ? channel : 0; }

    // In the last vector: the detector's lanes and the air shelf's lanes.
    static LaneMask detectorLanes() noexcept { return stereo ? lanes(1, 1, 0, 0) : lanes(1, 1, 1, 0); }
    static LaneMask airLanes() noexcept { return stereo ? lanes(0, 0, 1, 1) : lanes(0, 0, 0, 1); }

public:
    PackedGroup(const ChannelGroup& groupIn, const BlockSettings& settingsIn) : group(groupIn), settings(settingsIn)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& state = *group.states[ch];
            forEachFilter(state, ch,
                          [](SecondOrderLanes& lanesOf, int lane, Filter& filter) { lanesOf.load(lane, filter); });
            compressorGain[airLane(ch)] = state.compressorGain;
            limiterGain[airLane(ch)] = state.limiterGain;
            rings[ch].emplace(state.lookaheadDelay);
        }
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

            Lanes* written = steps[round % 2];
            const Lanes* previous = steps[(round + 1) % 2];
            runRound(detecting, compressing, limiting, written, previous);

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
        if constexpr (stereo)
        {
            visit(front, ch, state.detectorHighPass);
            visit(front, 2 + ch, state.detectorPeak2k);
            visit(back, ch, state.detectorPeak7k);
            visit(back, 2 + ch, state.airFilter);
        }
        else
        {
            visit(front, 0, state.detectorHighPass);
            visit(front, 1, state.detectorPeak2k);
            visit(front, 2, state.detectorPeak7k);
            visit(front, 3, state.airFilter);
        }
    }

    float input(int ch, int index) const noexcept { return group.samples[ch][index]; }

    // Before step 0: the high-pass takes samples 0 and 1, the 2 kHz band sample 0.
    void startDetector() noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const int hp = stereo ? ch : 0;
            const int band2k = stereo ? 2 + ch : 1;
            const float first = front.processLane(hp, input(ch, 0));
            pending[band2k] = front.processLane(band2k, first);
            pending[hp] = length > 1 ? front.processLane(hp, input(ch, 1)) : 0.0f;
        }
    }

    // One step of the detector, lane by lane, for the last two steps of the block: the
    // high-pass has no sample left, and at the very last step neither has the 2 kHz band.
    float detectorStepLane(int ch, int step) noexcept
    {
        const int hp = stereo ? ch : 0;
        const int band2k = stereo ? 2 + ch : 1;
        const float out2k = step + 1 < length ? front.processLane(band2k, pending[hp]) : 0.0f;
        const float detector = (stereo ? back : front).processLane(stereo ? ch : 2, pending[band2k]);
        pending[band2k] = out2k;
        return detector;
    }

    void runRound(Stretch* detecting, Stretch* compressing, Stretch* limiting, Lanes* written,
                  const Lanes* previous) noexcept
    {
        const LimiterMode mode = limiting == nullptr                                          ? LimiterMode::off
                                 : !limiting->anyOver && !anyLane(limiterGain != splat(1.0f)) ? LimiterMode::atRest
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
        loudest = Lanes{};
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
                  Lanes* written, const Lanes* previous) noexcept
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
    void loop(int from, int to, Stretch* detecting, Stretch* compressing, Stretch* limiting, Lanes* written,
              const Lanes* previous) noexcept
    {
        SecondOrderLanes f = front, b = back;
        Lanes carried = pending;
        Lanes gain = compressorGain;
        Lanes reduction = limiterGain;
        Lanes largest = loudest;

        const Lanes one = splat(1.0f);
        const Lanes compressorRelease = splat(settings.compressorRelease);
        const Lanes limiterRelease = splat(settings.limiterRelease);
        const Lanes makeUp = select(airLanes(), splat(settings.makeUpGain), one);
        const Lanes output = splat(settings.outputGain);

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
            Lanes x{};
            for (int ch = 0; ch < numChannels; ++ch)
            {
                if constexpr (detect)
                    x[inputLane(ch)] = detectorInput[ch][i];
                if constexpr (compress)
                    x[airLane(ch)] = compressorInput[ch][i];
            }

            if constexpr (compress)
                gain = smoothed(gain, compressing->anyLoud ? compressorTarget[i] : one, compressorRelease);

            // Detector lanes: the sample times 1 times 1, which is the sample; air lanes: the
            // sample times the compressor gain times the make-up gain.
            const Lanes w = (x * gain) * makeUp;

            if constexpr (detect || compress)
            {
                Lanes last;
                if constexpr (stereo)
                {
                    if constexpr (detect)
                    {
                        const Lanes frontOut = f.process(__builtin_shufflevector(w, carried, 0, 1, 4, 5));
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
                    last = f.process(__builtin_shufflevector(carried, w, 4, 0, 1, 7));
                    carried = last;
                }

                written[i] = last;
                largest = largestMagnitude(largest, last);
            }

            if constexpr (limit != LimiterMode::off)
            {
                Lanes delayed = one;
                if (fastLookahead)
                {
                    const int position = limiting->start + i + historyLength;
                    window[position & windowMask] = previous[i];
                    const Lanes value1 = window[(position - delay1) & windowMask];
                    delayed = value1 + fraction * (window[(position - delay2) & windowMask] - value1);
                }
                else
                {
                    for (int ch = 0; ch < numChannels; ++ch)
                        delayed[airLane(ch)] = rings[ch]->pushAndPop(previous[i][airLane(ch)]);
                }

                if constexpr (limit == LimiterMode::active)
                    reduction = smoothed(reduction, limiting->anyOver ? limiterTarget[i] : one, limiterRelease);

                // At rest, 1 + (1 - 1) * c is 1 and d * 1 is d: the output is the delayed
                // sample times the output gain.
                const Lanes out = limit == LimiterMode::active ? (delayed * reduction) * output : delayed * output;
                for (int ch = 0; ch < numChannels; ++ch)
                    outputAt[ch][i] = out[airLane(ch)];
            }
        }

        // Lanes without a stage in this pass give back what they held before it.
        const LaneMask idle = (detect ? LaneMask{} : detectorLanes()) | (compress ? LaneMask{} : airLanes());
        if constexpr (stereo)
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
        fraction = splat(first.delayFractionPart());
        for (int age = 1; age < juce::jmin(delay1 + 2, first.size()); ++age)
        {
            Lanes& entry = window[(historyLength - age) & windowMask];
            entry = Lanes{};
            for (int ch = 0; ch < numChannels; ++ch)
                entry[airLane(ch)] = rings[ch]->pushedBefore(age);
        }
    }

    void finishLookahead() noexcept
    {
        if (fastLookahead)
            for (int ch = 0; ch < numChannels; ++ch)
                rings[ch]->advance(length,
                                   [&](int n) { return window[(n + historyLength) & windowMask][airLane(ch)]; });
    }

    // Where a detector level is not certainly quiet, the compressor's target the plain way:
    // the level in dB, the decision against the threshold in dB and the power of ten.
    void finishDetection(Stretch& stretch, const Lanes* written) noexcept
    {
        if (stretch.start + stretch.length == length)
            for (int ch = 0; ch < numChannels; ++ch)
                end.lastDetector[ch] = written[stretch.length - 1][detectorLane(ch)];

        stretch.anyLoud = false;
        for (int ch = 0; ch < numChannels; ++ch)
            stretch.anyLoud = stretch.anyLoud || !isQuiet(loudest[detectorLane(ch)], settings.detectorQuietLevel);
        if (!stretch.anyLoud)
            return;

        // The lanes are written one by one into the array that the next round reads: a vector
        // built lane by lane in memory and read back at once would stall every step.
        std::fill(compressorTarget, compressorTarget + stretch.length, splat(1.0f));
        for (int i = 0; i < stretch.length; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float s = written[i][detectorLane(ch)];
                if (!isQuiet(s, settings.detectorQuietLevel))
                    compressorTarget[i][airLane(ch)] =
                        QuenlarAudioProcessor::compressorTargetGain(levelDb(s), settings.thresholdDb);
            }
    }

    void finishCompression(Stretch& stretch, const Lanes* written) noexcept
    {
        stretch.anyOver = false;
        for (int ch = 0; ch < numChannels; ++ch)
            stretch.anyOver = stretch.anyOver || !isQuiet(loudest[airLane(ch)], settings.limiterQuietLevel);
        if (!stretch.anyOver)
            return;

        std::fill(limiterTarget, limiterTarget + stretch.length, splat(1.0f));
        for (int i = 0; i < stretch.length; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float z = written[i][airLane(ch)];
                if (!isQuiet(z, settings.limiterQuietLevel))
                    limiterTarget[i][airLane(ch)] = QuenlarAudioProcessor::limiterTargetGain(levelDb(z));
            }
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
                          [](SecondOrderLanes& lanesOf, int lane, Filter& filter) { lanesOf.store(lane, filter); });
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

    SecondOrderLanes front, back;
    Lanes pending{}; // the front vector's last output: what the 2 kHz and 7 kHz bands take next
    Lanes compressorGain = splat(1.0f);
    Lanes limiterGain = splat(1.0f);
    Lanes loudest{}; // the largest magnitudes of the current round, in the lanes of the last vector
    std::optional<LookaheadRing> rings[channelCount];

    Stretch stretches[3];
    Lanes steps[2][stretchLength]; // the last vector of every step, for two rounds
    Lanes compressorTarget[stretchLength];
    Lanes limiterTarget[stretchLength];

    // The lookahead's window of recent audio-path samples, in the air lanes.
    static constexpr int historyLength = QuenlarAudioProcessor::maximumLookaheadSamples + 1;
    static constexpr int windowMask = 255;
    static_assert(windowMask + 1 > historyLength);
    bool fastLookahead = false;
    int delay1 = 0, delay2 = 0;
    Lanes fraction{};
    Lanes window[windowMask + 1];
};

template <int numChannels> GroupEnd runGroup(const ChannelGroup& group, int numSamples, const BlockSettings& settings)
{
    PackedGroup<numChannels> processor(group, settings);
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
    if (group.numChannels == 2)
        return runGroup<2>(group, numSamples, settings);
    if (group.numChannels == 1)
        return runGroup<1>(group, numSamples, settings);
    return {};
}
} // namespace block_loop
