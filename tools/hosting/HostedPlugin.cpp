#include "HostedPlugin.h"

namespace quenlar
{
void runMessageLoopFor(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

LoadResult loadVst3(const juce::File& bundle, double sampleRate, int blockSize)
{
    LoadResult result;

    if (!bundle.exists())
    {
        result.error = "no plug-in bundle at " + bundle.getFullPathName();
        return result;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());

    if (types.isEmpty())
    {
        result.error = "the bundle " + bundle.getFullPathName() + " holds no loadable VST3 plug-in";
        return result;
    }

    result.description = *types[0];
    result.instance = format.createInstanceFromDescription(result.description, sampleRate, blockSize, result.error);

    if (result.instance == nullptr && result.error.isEmpty())
        result.error = "the plug-in in " + bundle.getFullPathName() + " could not be created";

    return result;
}

juce::File findQuenlarBundle(const juce::File& builtBundle)
{
    const juce::File candidates[]{
        builtBundle,
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".vst3/Quenlar.vst3"),
        juce::File{"/usr/lib/vst3/Quenlar.vst3"},
    };

    for (const auto& candidate : candidates)
        if (candidate != juce::File{} && candidate.isDirectory())
            return candidate;

    return builtBundle;
}

namespace
{
juce::String layoutName(const juce::AudioChannelSet& set)
{
    return set.isDisabled() ? juce::String{"disabled"} : set.getDescription();
}
} // namespace

juce::String describeForHost(juce::AudioPluginInstance& instance, const juce::PluginDescription& description)
{
    juce::String text;

    text << "Name:        " << description.name << "\n"
         << "Vendor:      " << description.manufacturerName << "\n"
         << "Version:     " << description.version << "\n"
         << "Category:    " << description.category << "\n"
         << "Format:      " << description.pluginFormatName << "\n"
         << "File:        " << description.fileOrIdentifier << "\n"
         << "Instrument:  " << (description.isInstrument ? "yes" : "no") << "\n"
         << "MIDI:        " << (instance.acceptsMidi() ? "in " : "no input, ")
         << (instance.producesMidi() ? "out" : "no output") << "\n"
         << "Editor:      " << (instance.hasEditor() ? "yes" : "no") << "\n"
         << "Latency:     " << instance.getLatencySamples() << " samples at "
         << juce::String(instance.getSampleRate(), 0) << " Hz\n"
         << "Tail:        " << juce::String(instance.getTailLengthSeconds(), 2) << " s\n";

    for (const bool isInput : {true, false})
        for (int i = 0; i < instance.getBusCount(isInput); ++i)
            if (const auto* bus = instance.getBus(isInput, i))
                text << (isInput ? "Input bus:   " : "Output bus:  ") << bus->getName() << " ("
                     << layoutName(bus->getCurrentLayout()) << ")\n";

    const std::pair<const char*, juce::AudioChannelSet> sets[]{
        {"mono", juce::AudioChannelSet::mono()},
        {"stereo", juce::AudioChannelSet::stereo()},
        {"5.1", juce::AudioChannelSet::create5point1()},
    };

    juce::StringArray accepted;
    for (const auto& [inName, in] : sets)
        for (const auto& [outName, out] : sets)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add(in);
            layout.outputBuses.add(out);
            if (instance.checkBusesLayoutSupported(layout))
                accepted.add(juce::String(inName) + " -> " + outName);
        }
    text << "Layouts:     " << accepted.joinIntoString(", ") << "\n";

    text << "Parameters:\n";
    for (auto* parameter : instance.getParameters())
        text << "  " << parameter->getName(64).paddedRight(' ', 10) << " value " << parameter->getCurrentValueAsText()
             << ", default " << parameter->getText(parameter->getDefaultValue(), 64) << "\n";

    return text;
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName(128) == name)
            return parameter;
    return nullptr;
}

bool setParameterText(juce::AudioPluginInstance& instance, const juce::String& name, const juce::String& text)
{
    auto* parameter = findParameter(instance, name);
    if (parameter == nullptr)
        return false;

    parameter->setValueNotifyingHost(parameter->getValueForText(text));
    return true;
}
} // namespace quenlar
