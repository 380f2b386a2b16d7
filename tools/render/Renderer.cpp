/*
 * Drives the hosted plug-in and measures what it did. HostedQuenlar::load opens a bundle once and
 * checks that it holds Quenlar with the expected Threshold, Gain and Air ranges.
 * HostedQuenlar::prepare then makes a fresh instance for each file: it fixes the bus layout,
 * applies the settings and reads them back, and learns the latency. renderThrough feeds the file,
 * plus one latency's worth of silence, through that instance block by block. It writes the
 * latency-shifted output and collects 10 ms windowed levels in WindowedLevels, whose finish()
 * turns them into peaks, RMS and the estimated gain reduction. renderThrough releases the
 * instance's resources at the end, so each prepared instance serves one render.
 */
#include "Renderer.h"

#include "HostedPlugin.h"

#include <cmath>

namespace quenlar::render
{
// Printed in --help; it describes how WindowedLevels::finish estimates the reduction.
const char* const gainReductionMethod =
    "Largest gain reduction: a hosted plug-in does not report its gain reduction, so it is\n"
    "measured. In windows of 10 ms, per channel, the output's RMS level is compared with the\n"
    "input's at the same position, with the make-up gain (minus the Threshold) and the output\n"
    "Gain taken out of the difference. What remains is the compressor's and the limiter's\n"
    "reduction; the Air shelf's boost (at most +2 dB above 8 kHz) counts against it. Windows\n"
    "whose input is quieter than -80 dBFS RMS are left out.";

namespace
{
// About 10 ms: 480 samples at 48 kHz, 441 at 44.1 kHz, and at least one sample at any rate.
constexpr double windowSeconds = 0.01;

double toDb(double gain)
{
    // Zero or negative gains and anything below -100 dB come out as -100, the floor every level
    // here shares.
    return gain > 0.0 ? juce::jmax(-100.0, 20.0 * std::log10(gain)) : -100.0;
}

double meanSquareToDb(double meanSquare)
{
    return meanSquare > 0.0 ? juce::jmax(-100.0, 10.0 * std::log10(meanSquare)) : -100.0;
}

// Per channel and window: sums of squares and peaks of input and output.
class WindowedLevels
{
public:
    // windows is the length divided by the window length, rounded up: 1000 samples in windows of
    // 480 give 3 windows, the last holding 40 samples. A zero length gives none.
    WindowedLevels(int channelsIn, int windowLengthIn, juce::int64 length) :
        channels(static_cast<size_t>(channelsIn)), windowLength(windowLengthIn),
        windows(static_cast<size_t>((length + windowLengthIn - 1) / windowLengthIn))
    {
        for (auto* v : {&inSquares, &outSquares})
            v->assign(windows * channels, 0.0);
        for (auto* v : {&inPeaks, &outPeaks})
            v->assign(windows * channels, 0.0f);
    }

    // filePosition is on the input file's timeline, so output added at its latency-compensated
    // position lands in the same window as the input it came from.
    void add(bool isInput, const juce::AudioBuffer<float>& buffer, int bufferStart, juce::int64 filePosition, int count)
    {
        auto& squares = isInput ? inSquares : outSquares;
        auto& peaks = isInput ? inPeaks : outPeaks;
        auto& total = isInput ? inTotal : outTotal;
        auto& peak = isInput ? inPeak : outPeak;

        for (size_t ch = 0; ch < channels; ++ch)
        {
            const float* samples = buffer.getReadPointer(static_cast<int>(ch), bufferStart);
            for (int i = 0; i < count; ++i)
            {
                // Found per sample, so a block that crosses a window boundary is split between the
                // two windows.
                const auto window = static_cast<size_t>((filePosition + i) / windowLength);
                const float magnitude = std::abs(samples[i]);
                const double square = static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
                const size_t index = window * channels + ch;

                squares[index] += square;
                peaks[index] = juce::jmax(peaks[index], magnitude);
                total += square;
                peak = juce::jmax(peak, magnitude);
            }
        }
    }

    // Each window's peak and RMS are the loudest channel's. Gain reduction is worked out per
    // channel, and the largest value is kept.
    void finish(juce::int64 length, double sampleRate, double makeUpAndGainDb, Measurements& m) const
    {
        // Overall RMS is taken over every sample of every channel together.
        const double count = static_cast<double>(length) * static_cast<double>(channels);
        m.inputPeakDb = toDb(inPeak);
        m.outputPeakDb = toDb(outPeak);
        m.inputRmsDb = count > 0.0 ? meanSquareToDb(inTotal / count) : -100.0;
        m.outputRmsDb = count > 0.0 ? meanSquareToDb(outTotal / count) : -100.0;
        m.windowSeconds = static_cast<double>(windowLength) / sampleRate;
        m.maxGainReductionDb = 0.0;
        m.maxGainReductionSeconds = 0.0;

        for (auto* v : {&m.inputPeakWindows, &m.outputPeakWindows, &m.inputRmsWindows, &m.outputRmsWindows,
                        &m.gainReductionWindows})
            v->assign(windows, 0.0f);

        for (size_t w = 0; w < windows; ++w)
        {
            const juce::int64 start = static_cast<juce::int64>(w) * windowLength;
            // The last window may be partial, so its mean square is divided by the samples it
            // really holds.
            const auto samples = static_cast<double>(juce::jmin<juce::int64>(windowLength, length - start));

            double inPeakDb = -100.0, outPeakDb = -100.0, inRmsDb = -100.0, outRmsDb = -100.0;
            // A window where no channel qualifies keeps this value.
            double reduction = unmeasured;

            for (size_t ch = 0; ch < channels; ++ch)
            {
                const size_t index = w * channels + ch;
                const double inMs = inSquares[index] / samples;
                const double outMs = outSquares[index] / samples;

                inPeakDb = juce::jmax(inPeakDb, toDb(inPeaks[index]));
                outPeakDb = juce::jmax(outPeakDb, toDb(outPeaks[index]));
                inRmsDb = juce::jmax(inRmsDb, meanSquareToDb(inMs));
                outRmsDb = juce::jmax(outRmsDb, meanSquareToDb(outMs));

                // A channel counts only when its input reaches the floor and its output is not
                // silent, which keeps the log finite. For example, threshold -18 and gain -3
                // expect 15 dB; a measured 9 dB means 6 dB of reduction.
                if (meanSquareToDb(inMs) >= gainReductionFloorDb && outMs > 0.0)
                {
                    const double chainGainDb = 10.0 * std::log10(outMs / inMs);
                    // A chain gain above the expected one, such as from the Air boost, counts as
                    // zero reduction rather than negative.
                    reduction = juce::jmax(reduction, juce::jmax(0.0, makeUpAndGainDb - chainGainDb));
                }
            }

            m.inputPeakWindows[w] = static_cast<float>(inPeakDb);
            m.outputPeakWindows[w] = static_cast<float>(outPeakDb);
            m.inputRmsWindows[w] = static_cast<float>(inRmsDb);
            m.outputRmsWindows[w] = static_cast<float>(outRmsDb);
            m.gainReductionWindows[w] = static_cast<float>(reduction);

            // Strictly greater, so on a tie the earliest window is kept. The time is the window's
            // centre: window 10 of 480 samples at 48 kHz gives (4800 + 240) / 48000 = 0.105 s.
            if (reduction > m.maxGainReductionDb)
            {
                m.maxGainReductionDb = reduction;
                m.maxGainReductionSeconds = (static_cast<double>(start) + 0.5 * samples) / sampleRate;
            }
        }
    }

private:
    size_t channels;
    int windowLength;
    size_t windows;
    // Indexed as window * channels + channel.
    std::vector<double> inSquares, outSquares;
    std::vector<float> inPeaks, outPeaks;
    // Whole-file sums and peaks over all channels, kept beside the per-window ones.
    double inTotal = 0.0, outTotal = 0.0;
    float inPeak = 0.0f, outPeak = 0.0f;
};

juce::String formatValue(float value, const char* unit)
{
    // Magnitudes under 0.005 print as "0", so a value such as -0.001 never shows as "-0.00"; -18
    // prints "-18.00 dB".
    const auto text = std::abs(value) < 0.005f ? juce::String{"0"} : juce::String(value, 2);
    return text + " " + unit;
}

// Reads a parameter's range ends from the plug-in's own value texts.
bool rangeMatches(juce::AudioProcessorParameter& parameter, const ParameterRange& range)
{
    // The plug-in's text for normalised 0 and 1 is parsed for its leading number and must match
    // the expected range ends within 0.001.
    const float low = parameter.getText(0.0f, 64).getFloatValue();
    const float high = parameter.getText(1.0f, 64).getFloatValue();
    return std::abs(low - range.minimum) < 1.0e-3f && std::abs(high - range.maximum) < 1.0e-3f;
}
} // namespace

HostedQuenlar::HostedQuenlar(juce::File bundleIn, juce::PluginDescription descriptionIn,
                             std::shared_ptr<juce::AudioPluginFormat> formatIn) :
    bundle(std::move(bundleIn)),
    description(std::move(descriptionIn)), format(std::move(formatIn))
{
}

std::unique_ptr<HostedQuenlar> HostedQuenlar::load(const juce::File& bundle, juce::String& error)
{
    // A nominal 48 kHz and 512 samples are enough to inspect the plug-in. Only the bundle,
    // description and format are kept; each file gets its own instance from prepare.
    auto loaded = loadBundle(bundle, 48000.0, 512);
    if (loaded.instance == nullptr)
    {
        error = loaded.error;
        return nullptr;
    }

    // The name must match exactly.
    if (loaded.description.name != "Quenlar")
    {
        error = "the bundle " + bundle.getFullPathName() + " holds \"" + loaded.description.name + "\", not Quenlar";
        return nullptr;
    }

    for (const auto* range : {&thresholdRange, &gainRange, &airRange})
    {
        auto* parameter = findParameter(*loaded.instance, range->name);
        if (parameter == nullptr || !rangeMatches(*parameter, *range))
        {
            error = "the plug-in in " + bundle.getFullPathName() + " has no " + range->name + " parameter from " +
                    juce::String(range->minimum, 0) + " to " + juce::String(range->maximum, 0) + " " + range->unit +
                    " (another version of Quenlar?)";
            return nullptr;
        }
    }

    return std::unique_ptr<HostedQuenlar>(new HostedQuenlar(bundle, loaded.description, loaded.format));
}

std::unique_ptr<HostedQuenlar::Instance> HostedQuenlar::prepare(double sampleRate, int channels, int blockSize,
                                                                const Settings& settings, juce::String& error) const
{
    auto instance = std::make_unique<Instance>();

    // A fresh instance per file, created at that file's rate and block size.
    instance->plugin = format->createInstanceFromDescription(description, sampleRate, blockSize, error);
    if (instance->plugin == nullptr)
    {
        if (error.isEmpty())
            error = "the plug-in in " + bundle.getFullPathName() + " could not be created";
        return nullptr;
    }

    auto& plugin = *instance->plugin;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    // A plug-in that accepts the file's own layout processes exactly the file's channels.
    if (!plugin.setBusesLayout(layout))
    {
        // An LV2 plug-in has a fixed set of ports, stereo here: a mono file goes through it as a
        // host puts a mono track through a stereo insert, on both inputs, and the first output
        // is kept. Channels never interact, so that is the mono processing.
        if (channels != 1 || plugin.getTotalNumInputChannels() != 2 || plugin.getTotalNumOutputChannels() != 2)
        {
            error = "the plug-in does not accept " + set.getDescription().toLowerCase() + " in and out";
            return nullptr;
        }
        // A mono file through a stereo-only plug-in: the buffer gets two channels and
        // renderThrough copies the input into the second.
        instance->processingChannels = 2;
    }
    else
        instance->processingChannels = channels;

    const std::pair<const ParameterRange*, float> values[]{
        {&thresholdRange, settings.threshold}, {&gainRange, settings.gain}, {&airRange, settings.air}};
    juce::StringArray applied;
    float appliedValues[3]{};
    int index = 0;

    for (const auto& [range, value] : values)
    {
        auto* parameter = findParameter(plugin, range->name);
        if (parameter == nullptr)
        {
            error = juce::String("the plug-in has no ") + range->name + " parameter";
            return nullptr;
        }
        // The value goes through the parameter's own text conversion with four decimals, then is
        // read back. What was read back, not what was asked for, feeds the summary, the plot and
        // the make-up figure used for gain reduction.
        parameter->setValueNotifyingHost(parameter->getValueForText(juce::String(value, 4)));
        const float readBack = parameter->getCurrentValueAsText().getFloatValue();
        appliedValues[index++] = readBack;
        applied.add(juce::String(range->name) + " " + formatValue(readBack, range->unit));
    }

    instance->settings = {appliedValues[0], appliedValues[1], appliedValues[2], applied.joinIntoString(", ")};

    // Offline, as a DAW renders a bounce.
    plugin.setNonRealtime(true);
    // The latency is read only after preparing, so the value renderThrough compensates for is the
    // one in effect for this rate and block size.
    prepareAndLearnLatency(plugin, sampleRate, blockSize);

    instance->latencySamples = plugin.getLatencySamples();
    return instance;
}

// Output is always exactly as long as the input: leading samples within the latency are skipped,
// and anything past the file's length is cut.
bool renderThrough(HostedQuenlar::Instance& instance, InputFile& input, AudioFileWriter& writer, int blockSize,
                   const ProgressCallback& progress, Measurements& measurements, juce::String& error)
{
    auto& plugin = *instance.plugin;
    const int channels = input.channels;
    const auto latency = static_cast<juce::int64>(instance.latencySamples);
    const juce::int64 length = input.lengthInSamples;
    // For example, 48000 samples with 480 of latency feed 48480 samples; the last 480 are silence
    // that flushes the lookahead.
    const juce::int64 toFeed = length + latency;
    const int windowLength = juce::jmax(1, juce::roundToInt(input.sampleRate * windowSeconds));

    WindowedLevels levels(channels, windowLength, length);
    const int processingChannels = instance.processingChannels;
    juce::AudioBuffer<float> buffer(processingChannels, blockSize);
    juce::MidiBuffer midi;
    std::vector<const float*> outputPointers(static_cast<size_t>(channels));
    juce::int64 processingTicks = 0;

    for (juce::int64 fed = 0; fed < toFeed;)
    {
        const int count = static_cast<int>(juce::jmin<juce::int64>(blockSize, toFeed - fed));
        // The last block may be shorter; setSize keeps the allocation, and clear() makes
        // everything past the file's end, and any extra channel, silence.
        buffer.setSize(processingChannels, count, false, false, true);
        buffer.clear();
        midi.clear();

        // For example, with a length of 1000, blocks of 512 and 512 already fed, 488 samples come
        // from the file and 24 are silence.
        const int fromFile = static_cast<int>(juce::jlimit<juce::int64>(0, count, length - fed));
        if (fromFile > 0)
        {
            if (!input.reader->read(&buffer, 0, fromFile, fed, true, true))
            {
                error = "reading failed at sample " + juce::String(fed);
                return false;
            }
            // Input levels are taken from the file's own channels, before duplication and
            // processing.
            levels.add(true, buffer, 0, fed, fromFile);
            // Fills a second processing channel with the mono input, as a host does for a mono
            // track through a stereo insert.
            for (int ch = channels; ch < processingChannels; ++ch)
                buffer.copyFrom(ch, 0, buffer, 0, 0, fromFile);
        }

        const auto before = juce::Time::getHighResolutionTicks();
        plugin.processBlock(buffer, midi);
        processingTicks += juce::Time::getHighResolutionTicks() - before;

        // This block's output belongs at file positions fed - latency onwards.
        const int skip = static_cast<int>(juce::jlimit<juce::int64>(0, count, latency - fed));
        const juce::int64 outputPosition = fed + skip - latency;
        // Output stops at the input's length, so the flushed tail is never written past it.
        const int toWrite = static_cast<int>(juce::jlimit<juce::int64>(0, count - skip, length - outputPosition));

        if (toWrite > 0)
        {
            // Only the file's channels are written, so a mono file keeps the first output of a
            // stereo plug-in.
            for (int ch = 0; ch < channels; ++ch)
                outputPointers[static_cast<size_t>(ch)] = buffer.getReadPointer(ch, skip);
            if (!writer.write(outputPointers.data(), toWrite))
            {
                error = "writing the output failed (disk full?)";
                return false;
            }
            // Added at outputPosition so each output window lines up with the input window it came
            // from.
            levels.add(false, buffer, skip, outputPosition, toWrite);
        }

        fed += count;
        if (progress)
            progress(static_cast<double>(fed) / static_cast<double>(toFeed));
    }

    // The instance cannot render again without being prepared anew.
    plugin.releaseResources();

    // Make-up mirrors the threshold, then the output gain is added: threshold -18 and gain -3 give
    // 18 - 3 = 15 dB.
    const double makeUpAndGainDb = static_cast<double>(-instance.settings.threshold + instance.settings.gain);
    levels.finish(length, input.sampleRate, makeUpAndGainDb, measurements);
    measurements.latencySamples = instance.latencySamples;
    measurements.lengthInSamples = length;
    measurements.audioSeconds = static_cast<double>(length) / input.sampleRate;
    measurements.processingSeconds = juce::Time::highResolutionTicksToSeconds(processingTicks);
    // The clipping count comes from the writer, which clips integer output beyond full scale.
    measurements.clippedSamples = writer.getClippedSamples();
    return true;
}
} // namespace quenlar::render
