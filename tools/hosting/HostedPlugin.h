#pragma once

// Loading a built VST3 bundle the way a host does, for the tools, tests and benchmarks.
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quenlar
{
struct LoadResult
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    juce::String error; // empty on success
};

// Scans the bundle, creates the first plug-in it describes and prepares nothing yet.
LoadResult loadVst3(const juce::File& bundle, double sampleRate, int blockSize);

// The bundle next to the build, then the user's ~/.vst3, then the system's /usr/lib/vst3.
juce::File findQuenlarBundle(const juce::File& builtBundle);

// A readable report of what a host sees: identity, buses, layouts, parameters and latency.
juce::String describeForHost(juce::AudioPluginInstance& instance, const juce::PluginDescription& description);

// Sets a hosted parameter from its plain value, using the plug-in's own text conversion.
bool setParameterText(juce::AudioPluginInstance& instance, const juce::String& name, const juce::String& text);

// Runs queued message-thread work for a while: a hosted VST3 announces changes such as a new
// latency through its host context, which JUCE handles on the message thread.
void runMessageLoopFor(int milliseconds);

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& name);
} // namespace quenlar
