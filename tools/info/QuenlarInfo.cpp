// Prints what a VST3 host sees of Quenlar: loads the bundle through JUCE's VST3 hosting, the
// way a DAW does, and reports its identity, buses, layouts, parameters and latency.
#include "HostedPlugin.h"

#include <iostream>

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    juce::File bundle = quenlar::findQuenlarBundle(juce::File{QUENLAR_BUILT_VST3});
    double sampleRate = 48000.0;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg{argv[i]};

        if (arg == "--help" || arg == "-h")
        {
            std::cout << "usage: quenlar-info [--bundle PATH] [--rate HZ]\n"
                         "Loads Quenlar.vst3 as a host does and prints what the host sees.\n"
                         "  --bundle PATH  the bundle to load (default: the one just built, else ~/.vst3, else "
                         "/usr/lib/vst3)\n"
                         "  --rate HZ      sample rate to prepare at before reporting the latency (default 48000)\n";
            return 0;
        }

        if (arg == "--bundle" && i + 1 < argc)
            bundle = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else if (arg == "--rate" && i + 1 < argc)
            sampleRate = juce::String{argv[++i]}.getDoubleValue();
        else
        {
            std::cerr << "quenlar-info: unknown argument '" << arg << "' (see --help)\n";
            return 2;
        }
    }

    if (!(sampleRate >= 8000.0 && sampleRate <= 384000.0))
    {
        std::cerr << "quenlar-info: the sample rate must lie between 8000 and 384000 Hz\n";
        return 2;
    }

    auto loaded = quenlar::loadVst3(bundle, sampleRate, 512);
    if (loaded.instance == nullptr)
    {
        std::cerr << "quenlar-info: " << loaded.error << "\n";
        return 1;
    }

    std::cout << "Before preparation:\n" << quenlar::describeForHost(*loaded.instance, loaded.description) << "\n";

    loaded.instance->prepareToPlay(sampleRate, 512);
    quenlar::runMessageLoopFor(50);
    std::cout << "After preparation at " << sampleRate << " Hz: latency " << loaded.instance->getLatencySamples()
              << " samples\n";
    loaded.instance->releaseResources();
    return 0;
}
