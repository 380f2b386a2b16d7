#pragma once

// The per-sample chain of the engine, organised for speed: up to two channels side by side in
// the lanes of vector registers, the recursive stages (filters, smoothed gains) in tight loops
// over a stretch of samples, and logarithms and powers of ten only where their result is used.
// Every value it computes is the very value of the plain per-sample form, to the bit.
#include "PluginProcessor.h"

namespace block_loop
{
constexpr int maxChannelsPerGroup = 2;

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
    QuenlarAudioProcessor::VectorCode vectorCode;
    // log10f and powf inlined where they give what the library gives; see ExactMath.h.
    bool reproducedMath;
};

// Channels processed together, each with its own record.
struct ChannelGroup
{
    QuenlarAudioProcessor::ChannelState* states[maxChannelsPerGroup];
    float* samples[maxChannelsPerGroup];
    int numChannels;
};

// The last detector and audio-path values of the block, per channel of the group.
struct GroupEnd
{
    float lastDetector[maxChannelsPerGroup];
    float lastAired[maxChannelsPerGroup];
};

// The largest level whose decibel value is certainly at or below `limitDb`, less a guard band:
// levels at or below it need no logarithm to be judged quiet; louder ones are judged in dB.
float quietLevelLimit(float limitDb) noexcept;

// The widest copy of the loop this processor can run (on x86-64: AVX-512 or AVX2 where it
// has them, the baseline otherwise). Asks about the CPU, which is found out once: call it off
// the audio thread.
QuenlarAudioProcessor::VectorCode widestVectorCode();

// Runs the chain over `numSamples` samples of every channel of the group, in place.
GroupEnd processGroup(const ChannelGroup& group, int numSamples, const BlockSettings& settings) noexcept;
} // namespace block_loop
