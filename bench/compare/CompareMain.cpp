// quenlar-compare: the built Quenlar, as VST3 and as LV2, timed side by side with the
// general-purpose compressors that Debian packages, and with a pass-through VST3, all hosted
// through JUCE in this one process and fed the same voice recording. Each compressor's threshold
// is found by bisection so that it takes about the same level off the recording (7 dB by
// default); then every plug-in processes the whole recording once per run, in turn, and the
// table shows the median cost per sample and channel. It also times Quenlar's instantiation
// through the host and measures the memory one hosted instance takes.
#include "HostedPlugin.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <optional>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int numChannels = 2;

struct Options
{
    double seconds = 60.0;
    int runs = 7;
    int blockSize = 512;
    float targetReductionDb = 7.0f;
    juce::File input;
    juce::File quenlarBundle = quenlar::findQuenlarBundle(quenlar::PluginFormat::vst3);
    juce::File quenlarLv2Bundle = quenlar::findQuenlarBundle(quenlar::PluginFormat::lv2);
    bool startup = true;
    juce::StringArray only; // names of the plug-ins to run; all when empty
};

//==============================================================================
// The voice recording: the spoken channel names that alsa-utils ships (48 kHz mono), one after
// another with short pauses, looped to the length asked for. The right channel runs the same
// voice three seconds later and 2 dB quieter, so the channels differ.
juce::AudioBuffer<float> readWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(file), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

juce::AudioBuffer<float> makeRecording(const Options& options)
{
    const int length = static_cast<int>(options.seconds * sampleRate);
    std::vector<float> voice;

    if (options.input != juce::File{})
    {
        const auto file = readWav(options.input);
        for (int i = 0; i < file.getNumSamples(); ++i)
            voice.push_back(file.getSample(0, i));
    }
    else
    {
        auto files = juce::File{"/usr/share/sounds/alsa"}.findChildFiles(juce::File::findFiles, false, "*.wav");
        files.sort();
        for (const auto& file : files)
        {
            if (file.getFileName() == "Noise.wav")
                continue;
            const auto speech = readWav(file);
            for (int i = 0; i < speech.getNumSamples(); ++i)
                voice.push_back(speech.getSample(0, i));
            voice.insert(voice.end(), static_cast<size_t>(0.3 * sampleRate), 0.0f);
        }
    }

    juce::AudioBuffer<float> recording(numChannels, length);
    recording.clear();
    if (voice.empty())
        return recording;

    const auto offset = static_cast<size_t>(3.0 * sampleRate);
    const float rightGain = juce::Decibels::decibelsToGain(-2.0f);
    for (int i = 0; i < length; ++i)
    {
        recording.setSample(0, i, voice[static_cast<size_t>(i) % voice.size()]);
        recording.setSample(1, i, rightGain * voice[(static_cast<size_t>(i) + offset) % voice.size()]);
    }
    return recording;
}

double rmsDb(const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += double(buffer.getSample(ch, i)) * double(buffer.getSample(ch, i));
    const double meanSquare = sum / (double(buffer.getNumSamples()) * buffer.getNumChannels());
    return meanSquare > 0.0 ? 10.0 * std::log10(meanSquare) : -200.0;
}

//==============================================================================
// Parameters by display name. The peers' LV2 controls map their range linearly onto 0..1, so a
// plain value is placed by the texts the plug-in gives for both ends; choices are found by text.
juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(128) == name)
            return parameter;
    return nullptr;
}

bool setPlain(juce::AudioPluginInstance& plugin, const juce::String& name, float value)
{
    auto* parameter = parameterNamed(plugin, name);
    if (parameter == nullptr)
        return false;
    const float low = parameter->getText(0.0f, 64).getFloatValue();
    const float high = parameter->getText(1.0f, 64).getFloatValue();
    parameter->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, (value - low) / (high - low)));
    return true;
}

struct Peer
{
    juce::String name;
    juce::String format; // "LV2" or "VST3"
    juce::String identifier;
    // Sets everything but the threshold; compression settings a vocal track might use.
    std::function<bool(juce::AudioPluginInstance&)> setUp;
    // Sets the threshold in dB; the compressors whose control is linear get the gain.
    std::function<bool(juce::AudioPluginInstance&, float)> setThreshold;
    float lowestThresholdDb, highestThresholdDb;
};

std::vector<Peer> makePeers(const Options& options)
{
    const auto linearThreshold = [](const char* name)
    {
        return [name](juce::AudioPluginInstance& plugin, float db)
        {
            return setPlain(plugin, name, juce::Decibels::decibelsToGain(db));
        };
    };
    const auto dbThreshold = [](const char* name)
    {
        return [name](juce::AudioPluginInstance& plugin, float db)
        {
            return setPlain(plugin, name, db);
        };
    };

    return {
        {"Quenlar", "VST3", options.quenlarBundle.getFullPathName(),
         [](juce::AudioPluginInstance& plugin)
         { return setPlain(plugin, "Gain", 0.0f) && setPlain(plugin, "Air", 0.0f); },
         dbThreshold("Threshold"), -36.0f, 0.0f},
        {"Quenlar (LV2)", "LV2", options.quenlarLv2Bundle.getFullPathName(),
         [](juce::AudioPluginInstance& plugin)
         { return setPlain(plugin, "Gain", 0.0f) && setPlain(plugin, "Air", 0.0f); },
         dbThreshold("Threshold"), -36.0f, 0.0f},
        {"x42-darc", "LV2", "http://gareus.org/oss/lv2/darc#stereo",
         [](juce::AudioPluginInstance& plugin)
         {
             return setPlain(plugin, "Ratio", 0.75f) && setPlain(plugin, "Attack Time", 0.01f) &&
                    setPlain(plugin, "Release Time", 0.3f) && setPlain(plugin, "Input Gain", 0.0f);
         },
         dbThreshold("Threshold"), -50.0f, -10.0f},
        {"Calf Compressor", "LV2", "http://calf.sourceforge.net/plugins/Compressor",
         [](juce::AudioPluginInstance& plugin)
         {
             return setPlain(plugin, "Ratio", 4.0f) && setPlain(plugin, "Attack", 10.0f) &&
                    setPlain(plugin, "Release", 250.0f) && setPlain(plugin, "Makeup Gain", 1.0f);
         },
         linearThreshold("Threshold"), -60.0f, 0.0f},
        {"LSP Compressor Stereo", "LV2", "http://lsp-plug.in/plugins/lv2/compressor_stereo",
         [](juce::AudioPluginInstance& plugin)
         {
             return setPlain(plugin, "Ratio", 4.0f) && setPlain(plugin, "Attack time", 10.0f) &&
                    setPlain(plugin, "Release time", 250.0f) && setPlain(plugin, "Makeup gain", 1.0f);
         },
         linearThreshold("Attack threshold"), -60.0f, 0.0f},
        {"ZamCompX2", "LV2", "urn:zamaudio:ZamCompX2",
         [](juce::AudioPluginInstance& plugin)
         {
             return setPlain(plugin, "Ratio", 4.0f) && setPlain(plugin, "Attack", 10.0f) &&
                    setPlain(plugin, "Release", 250.0f) && setPlain(plugin, "Makeup", 0.0f);
         },
         dbThreshold("Threshold"), -60.0f, 0.0f},
        {"pass-through (JUCE VST3)", "VST3", juce::File{QUENLAR_PASS_THROUGH_VST3}.getFullPathName(),
         [](juce::AudioPluginInstance&) { return true; }, nullptr, 0.0f, 0.0f},
    };
}

//==============================================================================
struct Hosted
{
    const Peer* peer = nullptr;
    std::shared_ptr<juce::AudioPluginFormat> bundleFormat; // the plug-in world of a bundle loaded by path
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> buffer; // as many channels as the plug-in has inputs or outputs
    float thresholdDb = 0.0f;
    double reductionDb = 0.0;
    std::vector<double> nsPerSample;
};

// One format object of each kind for the whole run, as a host keeps them: an LV2 instance uses
// the plug-in world its format object holds.
juce::AudioPluginFormat& formatFor(const Peer& peer)
{
    static juce::LV2PluginFormat lv2;
    static juce::VST3PluginFormat vst3;
    if (peer.format == "LV2")
        return lv2;
    return vst3;
}

// The peers by URI (LV2) or bundle path (VST3); our own LV2 bundle by its path, read into a plug-in
// world of its own so that the build's bundle is the one loaded, not an installed copy.
bool instantiate(Hosted& hosted, int blockSize, juce::String& error)
{
    const auto& peer = *hosted.peer;
    if (peer.identifier.endsWith(".lv2"))
    {
        auto loaded = quenlar::loadLv2(juce::File{peer.identifier}, sampleRate, blockSize);
        error = loaded.error;
        hosted.bundleFormat = std::move(loaded.format);
        hosted.plugin = std::move(loaded.instance);
        return hosted.plugin != nullptr;
    }

    juce::OwnedArray<juce::PluginDescription> types;
    auto& format = formatFor(peer);
    format.findAllTypesForFile(types, peer.identifier);
    if (types.isEmpty())
    {
        error = "not installed (" + peer.identifier + ")";
        return false;
    }
    hosted.plugin = format.createInstanceFromDescription(*types[0], sampleRate, blockSize, error);
    return hosted.plugin != nullptr;
}

bool prepare(Hosted& hosted, int blockSize)
{
    auto& plugin = *hosted.plugin;
    plugin.enableAllBuses();
    juce::AudioProcessor::BusesLayout layout = plugin.getBusesLayout();
    if (!layout.inputBuses.isEmpty())
        layout.inputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    if (!layout.outputBuses.isEmpty())
        layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    plugin.setBusesLayout(layout);
    plugin.prepareToPlay(sampleRate, blockSize);
    const int channels = juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    hosted.buffer.setSize(channels, blockSize);
    return plugin.getTotalNumOutputChannels() >= numChannels && plugin.getMainBusNumInputChannels() >= numChannels;
}

// Runs the recording through the plug-in; returns the seconds spent inside processBlock and,
// when asked, the output.
double render(Hosted& hosted, const juce::AudioBuffer<float>& recording, int blockSize,
              juce::AudioBuffer<float>* output)
{
    auto& plugin = *hosted.plugin;
    auto& buffer = hosted.buffer;
    juce::MidiBuffer midi;

    // Denormals flushed, as hosts have them on their audio threads. Without this a plug-in that
    // leaves the choice to the host is timed in whatever mode the plug-in before it left the
    // thread in (x42-darc, for one, slows twentyfold in the pauses of the recording).
    const juce::ScopedNoDenormals noDenormals;
    Clock::duration inside{};
    const int length = recording.getNumSamples();

    for (int start = 0; start < length; start += blockSize)
    {
        const int n = juce::jmin(blockSize, length - start);
        buffer.setSize(buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.copyFrom(ch, 0, recording, ch, start, n);

        const auto before = Clock::now();
        plugin.processBlock(buffer, midi);
        inside += Clock::now() - before;
        midi.clear();

        if (output != nullptr)
            for (int ch = 0; ch < numChannels; ++ch)
                output->copyFrom(ch, start, buffer, ch, 0, n);
    }
    return std::chrono::duration<double>(inside).count();
}

// Clears what the last render left in the plug-in: its detector's state, and the end of the last
// render still in a lookahead line. JUCE's LV2 hosting passes no reset on to the plug-in, so
// every plug-in also runs two seconds of silence, which empties any line and lets any gain
// recover.
void startAfresh(Hosted& hosted, int blockSize)
{
    hosted.plugin->reset();
    juce::AudioBuffer<float> silence(numChannels, static_cast<int>(2.0 * sampleRate));
    silence.clear();
    render(hosted, silence, blockSize, nullptr);
}

// The level the compressor takes off the recording: how much quieter the recording comes out
// than it went in, less how much quieter the same recording 60 dB down comes out, where no
// compressor here acts. That removes make-up gains, set or automatic (Quenlar's is minus the
// threshold; x42-darc adds its own), so that only the compression is measured.
double measureReduction(Hosted& hosted, const juce::AudioBuffer<float>& recording, int blockSize, float thresholdDb)
{
    hosted.peer->setThreshold(*hosted.plugin, thresholdDb);
    const auto levelChange = [&](float inputGain)
    {
        juce::AudioBuffer<float> input(recording), output(numChannels, recording.getNumSamples());
        input.applyGain(inputGain);
        startAfresh(hosted, blockSize);
        render(hosted, input, blockSize, &output);
        return rmsDb(input) - rmsDb(output);
    };
    return levelChange(1.0f) - levelChange(juce::Decibels::decibelsToGain(-60.0f));
}

// The threshold at which the plug-in takes the target off the recording's level, by bisection:
// the reduction grows as the threshold falls.
void calibrate(Hosted& hosted, const juce::AudioBuffer<float>& recording, const Options& options)
{
    if (hosted.peer->setThreshold == nullptr)
        return;

    float high = hosted.peer->highestThresholdDb;
    float low = hosted.peer->lowestThresholdDb;
    for (int step = 0; step < 12; ++step)
    {
        const float middle = 0.5f * (low + high);
        const double reduction = measureReduction(hosted, recording, options.blockSize, middle);
        (reduction > options.targetReductionDb ? low : high) = middle;
    }
    hosted.thresholdDb = 0.5f * (low + high);
    hosted.reductionDb = measureReduction(hosted, recording, options.blockSize, hosted.thresholdDb);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

//==============================================================================
// Heap bytes in use (small blocks and mapped ones): what an instance adds, its code aside.
long heapBytesInUse()
{
    const auto info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Instantiation through the host (the description is known, as after a host's plug-in scan),
// and the heap that prepared instances take.
void measureStartup(const Peer& quenlar, const Peer& passThrough, const Options& options)
{
    std::cout << "\nThrough JUCE's VST3 hosting, 48 kHz stereo, blocks of " << options.blockSize << ":\n";

    for (const auto* peer : {&quenlar, &passThrough})
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, peer->identifier);
        if (types.isEmpty())
        {
            std::cout << "  " << peer->name << ": not found\n";
            continue;
        }

        const auto create = [&]
        {
            Hosted hosted;
            hosted.peer = peer;
            juce::String error;
            hosted.plugin = format.createInstanceFromDescription(*types[0], sampleRate, options.blockSize, error);
            return hosted;
        };

        std::vector<double> createTimes, prepareTimes;
        for (int i = 0; i < 21; ++i)
        {
            const auto start = Clock::now();
            auto hosted = create();
            createTimes.push_back(millisecondsSince(start));
            const auto prepareStart = Clock::now();
            prepare(hosted, options.blockSize);
            prepareTimes.push_back(millisecondsSince(prepareStart));
        }

        constexpr int count = 40;
        std::vector<Hosted> instances;
        const long before = heapBytesInUse();
        for (int i = 0; i < count; ++i)
        {
            instances.push_back(create());
            prepare(instances.back(), options.blockSize);
        }
        const long after = heapBytesInUse();

        std::cout << "  " << juce::String(peer->name).paddedRight(' ', 26)
                  << " create: " << juce::String(median(createTimes), 2) << " ms median, "
                  << juce::String(*std::max_element(createTimes.begin(), createTimes.end()), 2)
                  << " ms at most; prepare: " << juce::String(median(prepareTimes), 2)
                  << " ms median; heap per prepared instance: "
                  << juce::String(double(after - before) / count / 1024.0, 1) << " KiB\n";
    }
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg{argv[i]};
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h")
        {
            std::cout
                << "usage: quenlar-compare [--seconds S] [--runs N] [--block N] [--target-db DB] [--input FILE.wav]\n"
                   "                       [--bundle PATH] [--lv2-bundle PATH] [--no-startup] [--only NAME]\n"
                   "Times Quenlar.vst3 and Quenlar.lv2 next to the compressors Debian packages (x42-plugins, "
                   "calf-plugins,\n"
                   "lsp-plugins-lv2, zam-plugins; `scripts/install-deps.sh --peers`) and a pass-through VST3,\n"
                   "all hosted through JUCE, on one voice recording at 48 kHz stereo. Missing peers are skipped.\n"
                   "  --seconds S     length of the recording (default 60)\n"
                   "  --runs N        runs over the whole recording per plug-in; the median is shown (default 7)\n"
                   "  --block N       block length (default 512)\n"
                   "  --target-db DB  level each compressor takes off the recording (default 7)\n"
                   "  --input FILE    a mono WAV voice recording to loop instead of alsa-utils' spoken names\n"
                   "  --bundle PATH   the Quenlar.vst3 to load (default: the one just built)\n"
                   "  --lv2-bundle PATH  the Quenlar.lv2 to load (default: the one just built)\n"
                   "  --no-startup    leave out the instantiation and memory measurements\n"
                   "  --only NAME     run only this plug-in (by its name in the table; may be repeated)\n";
            return false;
        }
        if (arg == "--seconds" && hasValue)
            options.seconds = juce::String{argv[++i]}.getDoubleValue();
        else if (arg == "--runs" && hasValue)
            options.runs = juce::String{argv[++i]}.getIntValue();
        else if (arg == "--block" && hasValue)
            options.blockSize = juce::String{argv[++i]}.getIntValue();
        else if (arg == "--target-db" && hasValue)
            options.targetReductionDb = juce::String{argv[++i]}.getFloatValue();
        else if (arg == "--input" && hasValue)
            options.input = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else if (arg == "--bundle" && hasValue)
            options.quenlarBundle = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else if (arg == "--lv2-bundle" && hasValue)
            options.quenlarLv2Bundle = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else if (arg == "--no-startup")
            options.startup = false;
        else if (arg == "--only" && hasValue)
            options.only.add(argv[++i]);
        else
        {
            std::cerr << "quenlar-compare: unknown argument '" << arg << "' (see --help)\n";
            return false;
        }
    }
    return options.seconds > 0.0 && options.runs > 0 && options.blockSize > 0;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Options options;
    if (!parseOptions(argc, argv, options))
        return argc > 1 && juce::String{argv[1]}.startsWith("-h") ? 0 : 2;

    const auto recording = makeRecording(options);
    if (recording.getMagnitude(0, recording.getNumSamples()) <= 0.0f)
    {
        std::cerr << "quenlar-compare: no voice recording (alsa-utils' /usr/share/sounds/alsa, or --input)\n";
        return 1;
    }

    const auto peers = makePeers(options);
    std::vector<Hosted> hosted;
    std::cout << "Recording: " << options.seconds << " s of speech, 48 kHz stereo, RMS "
              << juce::String(rmsDb(recording), 1) << " dBFS; blocks of " << options.blockSize << "; target reduction "
              << options.targetReductionDb << " dB\n";

    for (const auto& peer : peers)
    {
        if (!options.only.isEmpty() && !options.only.contains(peer.name))
            continue;
        Hosted h;
        h.peer = &peer;
        juce::String error;
        if (!instantiate(h, options.blockSize, error))
        {
            std::cout << "skipped " << peer.name << ": " << error << "\n";
            continue;
        }
        if (!prepare(h, options.blockSize) || !peer.setUp(*h.plugin))
        {
            std::cout << "skipped " << peer.name << ": not a stereo plug-in with the expected controls\n";
            continue;
        }
        calibrate(h, recording, options);
        hosted.push_back(std::move(h));
    }

    // Every run feeds the whole recording to every plug-in in turn, starting each time with the
    // next one, so that whatever else the machine does falls on all of them alike.
    const double samples = double(recording.getNumSamples()) * numChannels;
    for (int run = 0; run < options.runs; ++run)
        for (size_t k = 0; k < hosted.size(); ++k)
        {
            auto& h = hosted[(k + size_t(run)) % hosted.size()];
            h.nsPerSample.push_back(render(h, recording, options.blockSize, nullptr) * 1.0e9 / samples);
        }

    // The reference is the first Quenlar in the table: the VST3, or the LV2 when it runs alone.
    const auto quenlar =
        std::find_if(hosted.begin(), hosted.end(), [](const Hosted& h) { return h.peer->name.startsWith("Quenlar"); });

    // The ratio to Quenlar is taken run by run (both timed in the same run, moments apart) and
    // the median of those is shown: the machine's load changes between runs far more than
    // within one.
    const auto ratioToQuenlar = [&](const Hosted& h)
    {
        std::vector<double> ratios;
        for (size_t run = 0; quenlar != hosted.end() && run < h.nsPerSample.size(); ++run)
            ratios.push_back(h.nsPerSample[run] / quenlar->nsPerSample[run]);
        return ratios.empty() ? juce::String("-") : juce::String(median(ratios), 2) + " x";
    };

    std::cout << "\n| plug-in | format | threshold | level taken off | ns per sample per channel, median of "
              << options.runs << " runs | fastest - slowest run | relative to "
              << (quenlar != hosted.end() ? quenlar->peer->name : juce::String("Quenlar")) << ", median of the runs |\n"
              << "|---|---|---:|---:|---:|---:|---:|\n";
    for (const auto& h : hosted)
    {
        const auto [low, high] = std::minmax_element(h.nsPerSample.begin(), h.nsPerSample.end());
        std::cout << "| " << h.peer->name << " | " << h.peer->format << " | "
                  << (h.peer->setThreshold ? juce::String(h.thresholdDb, 1) + " dB" : juce::String("-")) << " | "
                  << (h.peer->setThreshold ? juce::String(h.reductionDb, 1) + " dB" : juce::String("-")) << " | "
                  << juce::String(median(h.nsPerSample), 2) << " | " << juce::String(*low, 2) << " - "
                  << juce::String(*high, 2) << " | " << ratioToQuenlar(h) << " |\n";
    }

    if (options.startup)
        measureStartup(peers.front(), peers.back(), options);
    return 0;
}
