// Prints what a host sees of Quenlar: loads the VST3 or the LV2 bundle through JUCE's hosting of
// that format, the way a DAW does, and reports its identity, buses, layouts, parameters and
// latency.
#include "HostedPlugin.h"

#include <iostream>
#include <optional>

int main(int argc, char** argv)
{
    // Stays empty unless --bundle is given, in which case the format's default location is
    // searched instead.
    std::optional<juce::File> bundle;
    auto format = quenlar::PluginFormat::vst3;
    double sampleRate = 48000.0;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg{argv[i]};

        if (arg == "--help" || arg == "-h")
        {
            std::cout << "usage: quenlar-info [--format vst3|lv2] [--bundle PATH] [--rate HZ]\n"
                         "Loads Quenlar's VST3 or LV2 bundle as a host does and prints what the host sees.\n"
                         "  --format vst3|lv2  the plug-in format to load (default vst3; a --bundle ending in .lv2\n"
                         "                     is LV2)\n"
                         "  --bundle PATH      the bundle to load (default: the one installed with this program,\n"
                         "                     else ~/.vst3, /usr/local/lib/vst3, /usr/lib/vst3, or for LV2 ~/.lv2,\n"
                         "                     /usr/local/lib/lv2, /usr/lib/lv2; run from its build, the bundle\n"
                         "                     that build made)\n"
                         "  --rate HZ          sample rate to prepare at before reporting the latency (default\n"
                         "                     48000)\n";
            return 0;
        }

        // An option that needs a value only matches when a value follows it, so a trailing
        // "--bundle" falls through to the unknown-argument branch. A relative path is resolved
        // against the current working directory.
        if (arg == "--bundle" && i + 1 < argc)
            bundle = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else if (arg == "--format" && i + 1 < argc)
        {
            const juce::String name{argv[++i]};
            const auto named = quenlar::formatNamed(name);
            if (!named)
            {
                std::cerr << "quenlar-info: the format is vst3 or lv2, not '" << name << "'\n";
                // Exit code 2 marks a usage error; a bundle that fails to load exits with 1.
                return 2;
            }
            format = *named;
        }
        else if (arg == "--rate" && i + 1 < argc)
            sampleRate = juce::String{argv[++i]}.getDoubleValue();
        else
        {
            std::cerr << "quenlar-info: unknown argument '" << arg << "' (see --help)\n";
            return 2;
        }
    }

    // Written as a negated range so that a NaN rate also fails.
    if (!(sampleRate >= 8000.0 && sampleRate <= 384000.0))
    {
        std::cerr << "quenlar-info: the sample rate must lie between 8000 and 384000 Hz\n";
        return 2;
    }

    // Held until main returns, so loading, preparing and the message-thread work that preparation
    // waits on all run with JUCE initialised.
    const juce::ScopedJuceInitialiser_GUI juce;

    // The format only matters here, when no bundle was named. The block size 512 is the same one
    // passed to prepareAndLearnLatency below.
    auto loaded = quenlar::loadBundle(bundle ? *bundle : quenlar::findQuenlarBundle(format), sampleRate, 512);
    if (loaded.instance == nullptr)
    {
        std::cerr << "quenlar-info: " << loaded.error << "\n";
        return 1;
    }

    // This report comes before any preparation, so the latency it shows is the one the plug-in
    // reports unprepared.
    std::cout << "Before preparation:\n" << quenlar::describeForHost(*loaded.instance, loaded.description) << "\n";

    quenlar::prepareAndLearnLatency(*loaded.instance, sampleRate, 512);
    std::cout << "After preparation at " << sampleRate << " Hz: latency " << loaded.instance->getLatencySamples()
              << " samples\n";
    // Pairs with the preparation done by prepareAndLearnLatency.
    loaded.instance->releaseResources();
    return 0;
}
