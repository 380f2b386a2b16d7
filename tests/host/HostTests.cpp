// The built Quenlar.vst3 seen through JUCE's VST3 hosting, as a DAW sees it.
#include "HostExpectations.h"
#include "HostedPlugin.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Tests that name no rate prepare at 44100 Hz, where the 0.5 ms lookahead is 22 samples (44100 ×
// 0.0005 = 22.05), the latency the audio tests expect.
constexpr double sampleRate = 44100.0;
// Also the host block size in processHosted, whose last block may be shorter: five seconds at
// 44100 Hz is 220500 samples, 430 full blocks and one of 340.
constexpr int blockSize = 512;

// Keeps the instance together with the description the loader returned, so a test can check both
// what the module reports and how the instance behaves.
struct Hosted
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
};

// Loads the built VST3 prepared for the given rate. A failed load throws with the loader's error
// text, so the test fails at once instead of using an empty instance.
Hosted load(double rate = sampleRate)
{
    auto loaded = quenlar::loadVst3(juce::File{QUENLAR_BUILT_VST3}, rate, blockSize);
    if (loaded.instance == nullptr)
        throw std::runtime_error(loaded.error.toStdString());
    return {std::move(loaded.instance), loaded.description};
}

// Looks a parameter up by its display name and throws when none matches, so tests can hold a
// reference instead of checking for null each time.
juce::AudioProcessorParameter& parameterNamed(juce::AudioPluginInstance& instance, const juce::String& name)
{
    auto* parameter = quenlar::findParameter(instance, name);
    if (parameter == nullptr)
        throw std::runtime_error("no parameter " + name.toStdString());
    return *parameter;
}

// Checks the description the module publishes field by field, plus the name the instance gives
// itself.
TEST(HostView, Identity)
{
    const auto plugin = load();
    const auto& d = plugin.description;

    EXPECT_EQ(d.name, "Quenlar");
    EXPECT_EQ(d.descriptiveName, "Quenlar");
    EXPECT_EQ(d.manufacturerName, "Quenlar Audio");
    EXPECT_EQ(d.version, "1.3.5");
    EXPECT_EQ(d.category, "Fx");
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(plugin.instance->getName(), "Quenlar");
}

TEST(HostView, NoMidiAndAnEditor)
{
    const auto plugin = load();
    EXPECT_FALSE(plugin.instance->acceptsMidi());
    EXPECT_FALSE(plugin.instance->producesMidi());
    EXPECT_TRUE(plugin.instance->hasEditor());
}

TEST(HostView, BusesAndLayouts)
{
    const auto plugin = load();
    auto& instance = *plugin.instance;

    host_expectations::expectStereoInputAndOutput(instance);

    using Set = juce::AudioChannelSet;
    // Each case is one bus in and one bus out. Only matching mono or stereo pairs are accepted; a
    // change of channel count, or more than two channels, is refused.
    const struct
    {
        Set in;
        Set out;
        bool accepted;
    } cases[]{
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::create5point1(), Set::create5point1(), false},
        {Set::stereo(), Set::create5point1(), false},
        {Set::createLCR(), Set::createLCR(), false},
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        // The streamed descriptions name the failing case, since all cases share one EXPECT line.
        EXPECT_EQ(instance.checkBusesLayoutSupported(layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST(HostView, ExactlyTheThreeParametersThenBypass)
{
    const auto plugin = load();
    const auto& parameters = plugin.instance->getParameters();

    // Bypass comes fourth, after the three controls, so indices 0 to 2 in the loop below are the
    // controls alone.
    ASSERT_EQ(parameters.size(), 4);
    EXPECT_EQ(parameters[0]->getName(64), "Threshold");
    EXPECT_EQ(parameters[1]->getName(64), "Gain");
    EXPECT_EQ(parameters[2]->getName(64), "Air");
    EXPECT_EQ(parameters[3]->getName(64), "Bypass");

    // At their defaults, all three controls read "0" with no unit label, and each is automatable.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(parameters[i]->getCurrentValueAsText(), "0") << i;
        EXPECT_TRUE(parameters[i]->getLabel().isEmpty()) << i;
        EXPECT_TRUE(parameters[i]->isAutomatable()) << i;
    }

    // Normalised defaults: Threshold and Gain sit at the top of their ranges and Air at the
    // bottom, and all three read 0.
    EXPECT_FLOAT_EQ(parameters[0]->getValue(), 1.0f);
    EXPECT_FLOAT_EQ(parameters[1]->getValue(), 1.0f);
    EXPECT_FLOAT_EQ(parameters[2]->getValue(), 0.0f);
}

TEST(HostView, ValueTextsBothWays)
{
    const auto plugin = load();
    auto& threshold = parameterNamed(*plugin.instance, "Threshold");
    auto& air = parameterNamed(*plugin.instance, "Air");

    // Threshold maps linearly from -36 at 0.0 to 0 at 1.0, so 0.5 gives -18. Texts have two
    // decimals, except the exact zero, which reads "0".
    EXPECT_EQ(threshold.getText(0.0f, 64), "-36.00");
    EXPECT_EQ(threshold.getText(0.5f, 64), "-18.00");
    EXPECT_EQ(threshold.getText(1.0f, 64), "0");
    EXPECT_EQ(air.getText(0.4567f, 64), "45.67");
    EXPECT_EQ(air.getText(1.0f, 64), "100.00");

    // Parsing ignores a trailing unit: -12.5 dB gives (36 - 12.5) / 36, about 0.653. Air's 150 is
    // clamped to 1.0, and unreadable text reads as 0 dB, normalised 1.0.
    EXPECT_NEAR(threshold.getValueForText("-12.5 dB"), (36.0f - 12.5f) / 36.0f, 1.0e-6f);
    EXPECT_NEAR(air.getValueForText("150"), 1.0f, 1.0e-6f);
    EXPECT_NEAR(threshold.getValueForText("abc"), 1.0f, 1.0e-6f);
}

TEST(HostView, LatencyIsReportedAfterPreparation)
{
    const auto plugin = load();
    // Before prepareToPlay the instance reports no latency.
    EXPECT_EQ(plugin.instance->getLatencySamples(), 0);

    for (const auto& c : host_expectations::latencyCases)
    {
        // The plug-in announces a new latency through the host context, which a JUCE host
        // handles on the message thread.
        plugin.instance->prepareToPlay(c.rate, blockSize);
        // Waits on the message loop until the announced latency arrives. The EXPECT after it still
        // fails if the latency never does.
        testing_support::pumpUntil([&] { return plugin.instance->getLatencySamples() == c.latency; });
        EXPECT_EQ(plugin.instance->getLatencySamples(), c.latency) << c.rate;
        // Releasing between rates makes each case a fresh preparation.
        plugin.instance->releaseResources();
    }
}

TEST(HostView, StateMovesBetweenInstances)
{
    const auto first = load();
    const auto second = load();

    EXPECT_TRUE(quenlar::setParameterText(*first.instance, "Threshold", "-18"));
    EXPECT_TRUE(quenlar::setParameterText(*first.instance, "Gain", "-4.5"));
    EXPECT_TRUE(quenlar::setParameterText(*first.instance, "Air", "62.5"));

    juce::MemoryBlock state;
    first.instance->getStateInformation(state);
    // The state travels as one block through getStateInformation and setStateInformation, as when
    // a host saves and reopens a project, not parameter by parameter.
    second.instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    for (const auto* name : {"Threshold", "Gain", "Air"})
    {
        auto& a = parameterNamed(*first.instance, name);
        auto& b = parameterNamed(*second.instance, name);
        // Both the normalised value and its text must agree. The lines below then pin the exact
        // texts, with two decimals.
        EXPECT_EQ(a.getValue(), b.getValue()) << name;
        EXPECT_EQ(a.getCurrentValueAsText(), b.getCurrentValueAsText()) << name;
    }
    EXPECT_EQ(parameterNamed(*second.instance, "Threshold").getCurrentValueAsText(), "-18.00");
    EXPECT_EQ(parameterNamed(*second.instance, "Gain").getCurrentValueAsText(), "-4.50");
    EXPECT_EQ(parameterNamed(*second.instance, "Air").getCurrentValueAsText(), "62.50");
}

// Runs a stereo signal through the hosted plug-in in 512-sample blocks.
std::vector<float> processHosted(juce::AudioPluginInstance& instance, const std::vector<float>& input)
{
    // Each call prepares anew at 44100 Hz, so every render starts from a freshly prepared
    // instance.
    instance.prepareToPlay(sampleRate, blockSize);
    // Lets the message loop run briefly, so the latency announced through the host context is in
    // place before a test reads getLatencySamples.
    quenlar::runMessageLoopFor(20);

    std::vector<float> output(input.size());
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += blockSize)
    {
        const int n = static_cast<int>(std::min<size_t>(blockSize, input.size() - start));
        // keepExisting is false and avoidReallocating is true: the buffer only shrinks for a final
        // short block, without reallocating, and is refilled at once.
        buffer.setSize(2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, input.data() + start, n);
        instance.processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(1), n, output.data() + start);
    }
    instance.releaseResources();
    return output;
}

TEST(HostedAudio, QuietImpulseComesOutWithMakeUpGainAfterTheLatency)
{
    const auto plugin = load();
    quenlar::setParameterText(*plugin.instance, "Threshold", "-12");
    quenlar::setParameterText(*plugin.instance, "Gain", "-6");

    // An impulse of 1e-3, which is -60 dBFS and far below the -12 dB threshold, at sample 100.
    std::vector<float> in(2048, 0.0f);
    in[100] = 1.0e-3f;
    const auto out = processHosted(*plugin.instance, in);

    const int latency = plugin.instance->getLatencySamples();
    EXPECT_EQ(latency, 22);
    const auto first = std::find_if(out.begin(), out.end(), [](float x) { return x != 0.0f; });
    ASSERT_NE(first, out.end());
    // The first non-zero output must fall at 100 + 22 = 122.
    EXPECT_EQ(first - out.begin(), 100 + latency);
    // 1e-3 × 10^((12 - 6) / 20) ≈ 1.995e-3: the threshold's 12 dB of make-up less the 6 dB gain
    // cut.
    EXPECT_NEAR(*first, 1.0e-3f * std::pow(10.0f, (12.0f - 6.0f) / 20.0f), 1.0e-7f);
}

TEST(HostedAudio, LoudSteadySignalSettlesAtTheCeilingTimesTheOutputGain)
{
    const auto plugin = load();
    quenlar::setParameterText(*plugin.instance, "Gain", "-3");

    // Five seconds of full-scale DC.
    const auto out = processHosted(*plugin.instance, std::vector<float>(5 * 44100, 1.0f));

    // The settled value is expected to be 0.98855 times 10^(-3/20) ≈ 0.708, about 0.6998.
    EXPECT_NEAR(out.back(), 0.98855f * std::pow(10.0f, -3.0f / 20.0f), 1.0e-4f);
}

TEST(HostView, GarbageStateLeavesValuesAlone)
{
    const auto plugin = load();
    EXPECT_TRUE(quenlar::setParameterText(*plugin.instance, "Threshold", "-9"));

    // Bytes that are not a valid state. They must be refused without disturbing the value set just
    // before.
    const char garbage[] = "VC2!\xff\xff\xff\x7fnot xml";
    plugin.instance->setStateInformation(garbage, static_cast<int>(sizeof(garbage)));

    EXPECT_EQ(parameterNamed(*plugin.instance, "Threshold").getCurrentValueAsText(), "-9.00");
}

// The host's own Bypass switch: the bypassed output is the input, delayed by the latency the
// host compensates for.
TEST(HostedBypass, BypassedOutputIsTheInputDelayedByTheLatencyBitForBit)
{
    const auto plugin = load();
    quenlar::setParameterText(*plugin.instance, "Threshold", "-30");
    quenlar::setParameterText(*plugin.instance, "Air", "100");
    auto* bypass = plugin.instance->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    // Bypass is set through the host's parameter before processHosted prepares the instance, so
    // the whole render is bypassed.
    bypass->setValueNotifyingHost(1.0f);

    // Seed 42 gives the same noise on every run, with samples in [-0.9, 0.9).
    juce::Random random{42};
    std::vector<float> in(8192);
    for (auto& x : in)
        x = random.nextFloat() * 1.8f - 0.9f;
    const auto out = processHosted(*plugin.instance, in);

    const auto latency = static_cast<size_t>(plugin.instance->getLatencySamples());
    ASSERT_EQ(latency, 22u);
    // Exact equality: bypass must neither round nor scale the signal, only delay it by 22 samples.
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 22, [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::equal(out.begin() + 22, out.end(), in.begin()));
}

TEST(HostedBypass, SwitchingMidWayKeepsTheRenderAligned)
{
    // Below the threshold and without air the processed path is the lookahead delay alone: the
    // whole render, processed, bypassed and processed again, is the input delayed.
    const auto plugin = load();
    auto& instance = *plugin.instance;
    auto* bypass = instance.getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    // Prepared once here rather than through processHosted, so the plug-in keeps running across
    // the bypass switches.
    instance.prepareToPlay(sampleRate, blockSize);
    quenlar::runMessageLoopFor(20);
    const auto latency = instance.getLatencySamples();

    const int numBlocks = 12;
    std::vector<float> in(static_cast<size_t>(numBlocks * blockSize));
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.4f * std::sin(0.031f * static_cast<float>(i));

    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        // Bypass is on for blocks 4 to 7 only, so the switches fall at samples 2048 and 4096.
        bypass->setValueNotifyingHost(b >= 4 && b < 8 ? 1.0f : 0.0f);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, in.data() + b * blockSize, blockSize);
        instance.processBlock(buffer, midi);
        // Channel 0 is read this time; both channels carry the same signal.
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
    }
    instance.releaseResources();

    // Samples before the latency are skipped. From there, each output must match the input from
    // latency samples earlier, within 1e-6, across both switches.
    for (size_t i = static_cast<size_t>(latency); i < in.size(); ++i)
        ASSERT_NEAR(out[i], in[i - static_cast<size_t>(latency)], 1.0e-6f) << i;
}

// Text a host's parameter field takes, handed to the plug-in's own conversion.
TEST(HostedText, NotANumberTypedForThresholdOrGainRendersAsZero)
{
    juce::Random random{7};
    std::vector<float> in(16384);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (i / 2048) % 2 == 0 ? 0.9f * std::sin(0.05f * static_cast<float>(i)) : random.nextFloat() * 0.02f;

    for (const juce::String name : {"Threshold", "Gain"})
    {
        // Each render loads a fresh instance, so nothing carries over from the previous text. Air
        // is held at 40, and whichever of Threshold and Gain is not under test at -12.
        const auto render = [&](const juce::String& text)
        {
            const auto plugin = load();
            quenlar::setParameterText(*plugin.instance, "Air", "40");
            quenlar::setParameterText(*plugin.instance, name == "Gain" ? "Threshold" : "Gain", "-12");
            quenlar::setParameterText(*plugin.instance, name, text);
            return processHosted(*plugin.instance, in);
        };

        const auto typedNan = render("nan");
        EXPECT_TRUE(std::all_of(typedNan.begin(), typedNan.end(), [](float x) { return std::isfinite(x); })) << name;
        // Typing "nan" must render, sample for sample, exactly as typing "0" does.
        EXPECT_EQ(typedNan, render("0")) << name;
    }
}
} // namespace
