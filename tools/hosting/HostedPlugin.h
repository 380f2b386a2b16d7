#pragma once

// Loading a built Quenlar bundle the way a host does, for the tools, tests and benchmarks: the
// VST3 bundle through JUCE's VST3 hosting, the LV2 bundle through JUCE's LV2 hosting.
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace quenlar
{
enum class PluginFormat
{
    vst3,
    lv2
};

struct LoadResult
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    // Makes further instances of the same plug-in from `description`. For LV2 it holds the
    // plug-in world the bundle was read into, which a fresh format object would not know.
    std::shared_ptr<juce::AudioPluginFormat> format;
    juce::String error; // empty on success
};

// A bundle whose name ends in ".lv2" is an LV2 bundle; anything else is taken for a VST3 bundle.
PluginFormat formatOfBundle(const juce::File& bundle);

// "VST3" or "LV2".
juce::String formatName(PluginFormat format);

// The format a command line names: "vst3" or "lv2"; none for any other text.
std::optional<PluginFormat> formatNamed(const juce::String& name);

// Scans the bundle, creates the first plug-in it describes and prepares nothing yet.
LoadResult loadVst3(const juce::File& bundle, double sampleRate, int blockSize);
LoadResult loadLv2(const juce::File& bundle, double sampleRate, int blockSize);
LoadResult loadBundle(const juce::File& bundle, double sampleRate, int blockSize);

// Where a program looks for the bundle of a format when it is given none, in order: the bundle
// its build made, while the program runs from that build; the one installed with the program
// (../lib/vst3 or ../lib/lv2 from its bin folder); then the user's and the system's folders,
// ~/.vst3, /usr/local/lib/vst3, /usr/lib/vst3 (~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2).
juce::Array<juce::File> bundleCandidates(PluginFormat format);

// The first of the candidates that exists; the first candidate when none does, for the message.
juce::File findQuenlarBundle(PluginFormat format);

// Prepares the instance and waits until the host knows the latency the plug-in reports: a VST3
// plug-in announces it through the host context (handled on the message thread), an LV2
// plug-in writes it to its latency port while it runs, so one block of silence is run and the
// instance prepared afresh, to start from the same state as an instance never run.
void prepareAndLearnLatency(juce::AudioPluginInstance& instance, double sampleRate, int blockSize);

// A readable report of what a host sees: identity, buses, layouts, parameters and latency.
juce::String describeForHost(juce::AudioPluginInstance& instance, const juce::PluginDescription& description);

// Sets a hosted parameter from its plain value, using the plug-in's own text conversion.
bool setParameterText(juce::AudioPluginInstance& instance, const juce::String& name, const juce::String& text);

// Runs queued message-thread work for a while: a hosted VST3 announces changes such as a new
// latency through its host context, which JUCE handles on the message thread.
void runMessageLoopFor(int milliseconds);

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& name);
} // namespace quenlar
