#pragma once

// The built bundle driven through the VST3 interfaces themselves, call by call, the way a
// particular host makes its calls: JUCE's own hosting makes the right calls in the right order,
// so it cannot replay a host that does not.
#include <juce_core/juce_core.h>

#include "support/Vst3HostContext.h"

#include <vector>

namespace raw_vst3
{
using Steinberg::tresult;
using Steinberg::Vst::SpeakerArrangement;

// A component and its controller created from the bundle's factory, initialised with a host
// context that gives `hostName` (none at all when empty), and connected to each other.
class Plugin
{
public:
    Plugin(const juce::File& bundle, const juce::String& hostName);
    ~Plugin();

    Steinberg::Vst::IComponent& component() { return *componentPointer; }
    Steinberg::Vst::IAudioProcessor& processor() { return *processorPointer; }

    int busChannels(bool input);
    void activateBuses(bool input, bool output);
    tresult setArrangements(SpeakerArrangement input, SpeakerArrangement output);
    SpeakerArrangement arrangement(bool input);

    // setupProcessing, setActive and setProcessing, as a host starts an instance.
    void start(double sampleRate, int maximumBlockSize);
    void stop();

    // Processes whole signals in blocks, handing the plug-in exactly `channelsPerBus` channels
    // on each bus (the input's channels first, then silence); returns what every output
    // channel holds afterwards.
    std::vector<std::vector<float>> process(const std::vector<std::vector<float>>& input, int channelsPerBus,
                                            int blockSize);

    juce::MemoryBlock getState();
    tresult setState(const juce::MemoryBlock& state);

private:
    void* library = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    vst3_host::HostContext host;
    Steinberg::Vst::IComponent* componentPointer = nullptr;
    Steinberg::Vst::IAudioProcessor* processorPointer = nullptr;
    Steinberg::Vst::IEditController* controllerPointer = nullptr;
    Steinberg::Vst::IConnectionPoint* componentConnection = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerConnection = nullptr;
    bool started = false;
};
} // namespace raw_vst3
