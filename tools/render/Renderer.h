#pragma once

// Rendering a file through a Quenlar bundle (VST3 or LV2) loaded as a host loads it, with the
// reported latency compensated, and measuring what went in and what came out.
#include "AudioFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace quenlar::render
{
// The three controls as the command line takes them, in the plug-in's plain units.
struct ParameterRange
{
    const char* name;   // the plug-in's parameter name
    const char* option; // the command-line option
    const char* unit;   // "dB" or "%"
    float minimum;
    float maximum;
};

inline constexpr ParameterRange thresholdRange{"Threshold", "--threshold", "dB", -36.0f, 0.0f};
inline constexpr ParameterRange gainRange{"Gain", "--gain", "dB", -36.0f, 0.0f};
inline constexpr ParameterRange airRange{"Air", "--air", "%", 0.0f, 100.0f};

struct Settings
{
    float threshold = 0.0f; // dB
    float gain = 0.0f;      // dB
    float air = 0.0f;       // %
};

// The values the plug-in reports back after they were set (it keeps them on a 0.01 grid).
struct AppliedSettings
{
    float threshold = 0.0f;
    float gain = 0.0f;
    float air = 0.0f;
    juce::String text; // "Threshold -18.00 dB, Gain 0 dB, Air 50.00 %"
};

// The loaded bundle. Every file gets a fresh instance of the plug-in from it, laid out for the
// file's channels and prepared for its sample rate, as a host does for a new track.
class HostedQuenlar
{
public:
    static std::unique_ptr<HostedQuenlar> load(const juce::File& bundle, juce::String& error);

    struct Instance
    {
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        AppliedSettings settings;
        int latencySamples = 0;
        int processingChannels = 0; // the file's channels, or two for a mono file through stereo ports
    };

    std::unique_ptr<Instance> prepare(double sampleRate, int channels, int blockSize, const Settings& settings,
                                      juce::String& error) const;

    const juce::File& getBundle() const noexcept { return bundle; }

private:
    HostedQuenlar(juce::File bundleIn, juce::PluginDescription descriptionIn,
                  std::shared_ptr<juce::AudioPluginFormat> formatIn);

    juce::File bundle;
    juce::PluginDescription description;
    std::shared_ptr<juce::AudioPluginFormat> format;
};

// What the renderer measured. Levels are in dBFS over all channels; the windowed values (one
// per `windowSeconds`) feed the plot.
struct Measurements
{
    double inputPeakDb = -100.0;
    double inputRmsDb = -100.0;
    double outputPeakDb = -100.0;
    double outputRmsDb = -100.0;

    // Largest gain reduction and where it happened. See gainReductionMethod.
    double maxGainReductionDb = 0.0;
    double maxGainReductionSeconds = 0.0;

    double windowSeconds = 0.01;
    std::vector<float> inputPeakWindows;     // dBFS, loudest channel
    std::vector<float> outputPeakWindows;    // dBFS, loudest channel
    std::vector<float> inputRmsWindows;      // dBFS, loudest channel
    std::vector<float> outputRmsWindows;     // dBFS, loudest channel
    std::vector<float> gainReductionWindows; // dB, the channel with the most reduction; negative
                                             // where the input was too quiet to measure

    int latencySamples = 0;
    double audioSeconds = 0.0;
    double processingSeconds = 0.0; // time spent inside the plug-in's processing
    juce::int64 lengthInSamples = 0;
    juce::int64 clippedSamples = 0;
};

// How the gain reduction is measured, for --help and the plot.
extern const char* const gainReductionMethod;

// Windows quieter than this (input RMS, dBFS) are left out of the gain-reduction measurement.
constexpr double gainReductionFloorDb = -80.0;
constexpr float unmeasured = -1.0f;

using ProgressCallback = std::function<void(double fraction)>;

// Streams the input through the prepared instance in blocks of `blockSize`: the input is followed
// by as many samples of silence as the latency, and the first latency samples of output are
// dropped, so the output lines up with the input sample for sample and is exactly as long.
bool renderThrough(HostedQuenlar::Instance& instance, InputFile& input, AudioFileWriter& writer, int blockSize,
                   const ProgressCallback& progress, Measurements& measurements, juce::String& error);
} // namespace quenlar::render
