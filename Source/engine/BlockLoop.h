#pragma once

// The per-sample chain of the engine, organised for speed: up to two channels side by side in
// the lanes of vector registers, the recursive stages (filters, smoothed gains) in tight loops
// over a stretch of samples, and logarithms and powers of ten only where their result is used.
// Every value it computes is the very value of the plain per-sample form, to the bit.
//
// The engine knows nothing of the plug-in's classes: it works on views of channel state that
// the processor builds from its records, and on the settings the processor works out from its
// parameters for each block.
#include <juce_dsp/juce_dsp.h>

namespace block_loop
{
using Filter = juce::dsp::IIR::Filter<float>;
using LookaheadLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

constexpr int maxChannelsPerGroup = 2;

// The longest delay a lookahead line may be given: the loop keeps that much of the audio path's
// history for the lines to read.
constexpr int maximumLookaheadSamples = 128;

// The instruction sets the block loop has a copy for, narrowest first: the baseline (SSE2 on
// x86-64; stereo in two vectors of four), and on x86-64 AVX2 (stereo in one vector of eight)
// and AVX-512 (the same, with its mask and extra registers). Mono takes one vector of four in
// each.
enum class VectorCode
{
    baseline,
    avx2,
    avx512
};

// What stays fixed during a block.
struct BlockSettings
{
    float thresholdDb;
    float makeUpGain;
    float outputGain;
    float compressorRelease;
    float limiterRelease;
    // Levels (|sample| + 1e-10) at or below these are certainly at or below the threshold and
    // the limiter's ceiling in dB; see quietLevelLimit.
    float detectorQuietLevel;
    float limiterQuietLevel;
    // The copy of the loop to run; see widestVectorCode.
    VectorCode vectorCode;
};

// Everything one channel keeps from one sample to the next, as the loop reaches it: the two
// smoothed gains, the lookahead line and the four filters of a channel's record. The loop reads
// them at the start of a block and writes them back at its end.
struct ChannelView
{
    float* compressorGain;
    float* limiterGain;
    LookaheadLine* lookaheadDelay;
    Filter* airFilter;
    Filter* detectorHighPass;
    Filter* detectorPeak2k;
    Filter* detectorPeak7k;
};

// Channels processed together, each with its own state.
struct ChannelGroup
{
    ChannelView channels[maxChannelsPerGroup];
    float* samples[maxChannelsPerGroup];
    int numChannels;
};

// The last detector and audio-path values of the block, per channel of the group.
struct GroupEnd
{
    float lastDetector[maxChannelsPerGroup];
    float lastAired[maxChannelsPerGroup];
};

// The largest level whose decibel value is at or below `limitDb`: levels at or below it need no
// logarithm to be judged quiet; louder ones are judged in dB.
float quietLevelLimit(float limitDb) noexcept;

// The widest copy of the loop this processor can run (on x86-64: AVX-512 or AVX2 where it
// has them, the baseline otherwise). Asks about the CPU, which is found out once: call it off
// the audio thread.
VectorCode widestVectorCode();

// Runs the chain over `numSamples` samples of every channel of the group, in place.
GroupEnd processGroup(const ChannelGroup& group, int numSamples, const BlockSettings& settings) noexcept;
} // namespace block_loop
