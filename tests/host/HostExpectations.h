#pragma once

// What a host must see of Quenlar whichever format it loads.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace host_expectations
{
// The latency at common rates: the 0.5 ms lookahead in whole samples.
struct LatencyCase
{
    double rate;
    int latency;
};

inline constexpr LatencyCase latencyCases[]{{44100.0, 22}, {48000.0, 24}, {96000.0, 48}};

// One main input "Input" and one main output "Output", stereo until the host asks otherwise.
inline void expectStereoInputAndOutput(juce::AudioPluginInstance& instance)
{
    ASSERT_EQ(instance.getBusCount(true), 1);
    ASSERT_EQ(instance.getBusCount(false), 1);
    EXPECT_EQ(instance.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(instance.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(instance.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(instance.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}
} // namespace host_expectations
