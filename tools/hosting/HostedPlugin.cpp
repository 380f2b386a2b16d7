/*
 * Locates a built or installed Quenlar bundle, loads the first plug-in it contains through the
 * framework's VST3 or LV2 format, prepares it, and then reports on it or sets its parameters by
 * display name. The candidate list from bundleCandidates feeds findQuenlarBundle, which picks the
 * first candidate folder that exists. loadBundle chooses the loader by the bundle's extension, and
 * both loaders end in createFirst, which returns a LoadResult carrying the description, the
 * instance, the format object and an error text. For LV2, the bundle's URI is read from its
 * manifest first, and the load is refused when another bundle with that URI comes earlier on the
 * search path. A loaded instance goes through prepareAndLearnLatency before describeForHost
 * reports its latency.
 */
#include "HostedPlugin.h"

namespace quenlar
{
void runMessageLoopFor(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

PluginFormat formatOfBundle(const juce::File& bundle)
{
    // Checked case-insensitively; any file name not ending in .lv2, including one with no
    // extension, is treated as VST3.
    return bundle.getFileName().endsWithIgnoreCase(".lv2") ? PluginFormat::lv2 : PluginFormat::vst3;
}

juce::String formatName(PluginFormat format)
{
    return format == PluginFormat::lv2 ? "LV2" : "VST3";
}

std::optional<PluginFormat> formatNamed(const juce::String& name)
{
    // Only the lowercase names are matched; "VST3" or "Lv2" give nullopt.
    if (name == "vst3")
        return PluginFormat::vst3;
    if (name == "lv2")
        return PluginFormat::lv2;
    return std::nullopt;
}

namespace
{
LoadResult createFirst(std::shared_ptr<juce::AudioPluginFormat> format, const juce::String& fileOrIdentifier,
                       const juce::File& bundle, double sampleRate, int blockSize)
{
    LoadResult result;
    juce::OwnedArray<juce::PluginDescription> types;
    // When the file holds several types, only the first is loaded and the others are ignored.
    format->findAllTypesForFile(types, fileOrIdentifier);

    if (types.isEmpty())
    {
        result.error =
            "the bundle " + bundle.getFullPathName() + " holds no loadable " + format->getName() + " plug-in";
        return result;
    }

    result.description = *types[0];
    result.instance = format->createInstanceFromDescription(result.description, sampleRate, blockSize, result.error);
    // The format object is stored with the instance it created, so a LoadResult always carries
    // both.
    result.format = std::move(format);

    // Creation can fail without the format giving any message, so a generic error is supplied to
    // keep the result from being empty.
    if (result.instance == nullptr && result.error.isEmpty())
        result.error = "the plug-in in " + bundle.getFullPathName() + " could not be created";

    return result;
}

// The URI of the plug-in an LV2 bundle declares: the subject written just before "a lv2:Plugin"
// in its manifest, the way the framework's generator writes it.
juce::String lv2PluginUri(const juce::File& bundle)
{
    // Example: a manifest containing "<urn:q> a lv2:Plugin" gives "urn:q", the text between the
    // last '<' and the last '>' before the first "a lv2:Plugin".
    const auto manifest = bundle.getChildFile("manifest.ttl").loadFileAsString();
    const auto declaration = manifest.indexOf("a lv2:Plugin");
    if (declaration < 0)
        return {};

    const auto before = manifest.substring(0, declaration);
    const auto open = before.lastIndexOfChar('<');
    const auto close = before.lastIndexOfChar('>');
    // A missing or misordered pair of angle brackets gives an empty URI, which loadLv2 reports as
    // a bundle that declares no plug-in.
    return open >= 0 && close > open ? before.substring(open + 1, close) : juce::String{};
}

// LV2 hosts read every bundle on their search path and keep the first plug-in of each URI, so
// a bundle with the same URI found earlier there is what a host runs instead of `bundle`.
juce::File earlierBundleWithUri(const juce::FileSearchPath& searchPath, const juce::String& uri,
                                const juce::File& bundle)
{
    const auto declared = "<" + uri + ">";
    // Search paths are walked in order and only the top level of each is scanned; the first
    // manifest that mentions the URI decides. If that manifest is this bundle's own, compared
    // after resolving links, the result is empty and later bundles are not looked at.
    for (int i = 0; i < searchPath.getNumPaths(); ++i)
        for (const auto& entry :
             juce::RangedDirectoryIterator{searchPath[i], false, "*.lv2", juce::File::findDirectories})
        {
            const auto candidate = entry.getFile();
            if (candidate.getChildFile("manifest.ttl").loadFileAsString().contains(declared))
                return candidate.getLinkedTarget() == bundle.getLinkedTarget() ? juce::File{} : candidate;
        }
    return {};
}
} // namespace

LoadResult loadVst3(const juce::File& bundle, double sampleRate, int blockSize)
{
    if (!bundle.exists())
        return {{}, {}, {}, "no plug-in bundle at " + bundle.getFullPathName()};

    return createFirst(std::make_shared<juce::VST3PluginFormat>(), bundle.getFullPathName(), bundle, sampleRate,
                       blockSize);
}

LoadResult loadLv2(const juce::File& bundle, double sampleRate, int blockSize)
{
    // An LV2 bundle counts as present only when its manifest.ttl exists as a file.
    if (!bundle.getChildFile("manifest.ttl").existsAsFile())
        return {{}, {}, {}, "no LV2 bundle at " + bundle.getFullPathName()};

    const auto uri = lv2PluginUri(bundle);
    if (uri.isEmpty())
        return {{}, {}, {}, "the bundle " + bundle.getFullPathName() + " declares no LV2 plug-in"};

    auto format = std::make_shared<juce::LV2PluginFormat>();
    if (const auto earlier = earlierBundleWithUri(format->getDefaultLocationsToSearch(), uri, bundle);
        earlier != juce::File{})
        return {{},
                {},
                {},
                "the plug-in <" + uri + "> is also in " + earlier.getFullPathName() +
                    ", which comes first on the LV2 search path: hosts load that one, not " + bundle.getFullPathName()};

    // The search is limited to the bundle's parent folder, non-recursive and without asynchronous
    // instantiation, and the URI then serves as the identifier for createFirst.
    format->searchPathsForPlugins(juce::FileSearchPath{bundle.getParentDirectory().getFullPathName()}, false, false);
    return createFirst(std::move(format), uri, bundle, sampleRate, blockSize);
}

LoadResult loadBundle(const juce::File& bundle, double sampleRate, int blockSize)
{
    return formatOfBundle(bundle) == PluginFormat::lv2 ? loadLv2(bundle, sampleRate, blockSize)
                                                       : loadVst3(bundle, sampleRate, blockSize);
}

namespace
{
bool runsFromItsBuild()
{
    const auto program = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    // True only when the running executable lies inside the build tree, so the built bundles are
    // tried before any installed copy.
    return program.isAChildOf(juce::File{QUENLAR_BUILD_TREE});
}
} // namespace

juce::Array<juce::File> bundleCandidates(PluginFormat format)
{
    const bool lv2 = format == PluginFormat::lv2;
    const juce::String bundleName = lv2 ? "Quenlar.lv2" : "Quenlar.vst3";
    const juce::String folder = lv2 ? "lv2" : "vst3";
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const auto programFolder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();

    juce::Array<juce::File> candidates;
    // Candidate order, first to last: the build output, lib/<format> next to a "bin" folder
    // holding the program, the hidden folder in the home directory, then /usr/local/lib and
    // /usr/lib.
    if (runsFromItsBuild())
        candidates.add(juce::File{lv2 ? QUENLAR_BUILT_LV2 : QUENLAR_BUILT_VST3});
    if (programFolder.getFileName() == "bin")
        candidates.add(programFolder.getSiblingFile("lib").getChildFile(folder).getChildFile(bundleName));
    candidates.add(home.getChildFile("." + folder).getChildFile(bundleName));
    candidates.add(juce::File{"/usr/local/lib"}.getChildFile(folder).getChildFile(bundleName));
    candidates.add(juce::File{"/usr/lib"}.getChildFile(folder).getChildFile(bundleName));
    return candidates;
}

juce::File findQuenlarBundle(PluginFormat format)
{
    const auto candidates = bundleCandidates(format);
    for (const auto& candidate : candidates)
        if (candidate.isDirectory())
            return candidate;

    // When no candidate exists the first one is returned, so the later load error names the most
    // likely place; the list always has at least three entries.
    return candidates.getFirst();
}

void prepareAndLearnLatency(juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
{
    instance.prepareToPlay(sampleRate, blockSize);

    // For LV2, one silent block is processed, then the instance is released and prepared again, so
    // later processing starts from a fresh preparation rather than after that block.
    if (instance.getPluginDescription().pluginFormatName == "LV2")
    {
        juce::AudioBuffer<float> silence(
            juce::jmax(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), blockSize);
        silence.clear();
        juce::MidiBuffer midi;
        instance.processBlock(silence, midi);
        instance.releaseResources();
        instance.prepareToPlay(sampleRate, blockSize);
        return;
    }

    runMessageLoopFor(5);
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    // Other formats get up to 2000 ms of message-loop time for the latency to become non-zero; a
    // plug-in whose real latency is zero keeps this loop running until the deadline.
    while (instance.getLatencySamples() == 0 && juce::Time::getMillisecondCounter() < deadline)
        runMessageLoopFor(5);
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

    // Lists each existing input bus and then each output bus, with its current layout; a disabled
    // bus is shown as "disabled".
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
    // Tries all 9 pairs of one input bus and one output bus built from mono, stereo and 5.1, and
    // lists only the pairs the instance accepts.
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
    // The first parameter whose name, up to 128 characters, matches exactly is returned; nullptr
    // when none does.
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

    // The parameter's own text parser gives the normalised value, so true only means the name was
    // found, not that the text could be read.
    parameter->setValueNotifyingHost(parameter->getValueForText(text));
    return true;
}
} // namespace quenlar
