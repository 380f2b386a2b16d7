// The built Quenlar.lv2 seen through JUCE's LV2 hosting, as an LV2 host sees it, and held
// against the VST3 build of the same sources.
#include "HostExpectations.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double sampleRate = 44100.0;
// Also the host block size in processStereo. The render test's 24676-sample signal ends with a
// 100-sample block.
constexpr int blockSize = 512;

// Loads either build at the same rate and block size, so the two formats meet identical
// conditions. A failed load throws with the loader's error.
quenlar::LoadResult loadFormat(quenlar::PluginFormat format)
{
    auto loaded = format == quenlar::PluginFormat::lv2
                      ? quenlar::loadLv2(juce::File{QUENLAR_BUILT_LV2}, sampleRate, blockSize)
                      : quenlar::loadVst3(juce::File{QUENLAR_BUILT_VST3}, sampleRate, blockSize);
    if (loaded.instance == nullptr)
        throw std::runtime_error(loaded.error.toStdString());
    return loaded;
}

// The same lookup-or-throw as in the VST3 tests.
juce::AudioProcessorParameter& parameterNamed(juce::AudioPluginInstance& instance, const juce::String& name)
{
    auto* parameter = quenlar::findParameter(instance, name);
    if (parameter == nullptr)
        throw std::runtime_error("no parameter " + name.toStdString());
    return *parameter;
}

// The three controls, without bypass, compared one by one across the formats.
const char* const controlNames[]{"Threshold", "Gain", "Air"};

TEST(Lv2HostView, IdentityUnderTheVendorsAddress)
{
    const auto lv2 = loadFormat(quenlar::PluginFormat::lv2);
    const auto& d = lv2.description;

    EXPECT_EQ(d.name, "Quenlar");
    EXPECT_EQ(d.manufacturerName, "Quenlar Audio");
    EXPECT_EQ(d.pluginFormatName, "LV2");
    // The LV2 identifier is the vendor URL configured for the build, followed by
    // "/plugins/quenlar".
    EXPECT_EQ(d.fileOrIdentifier, juce::String{QUENLAR_VENDOR_URL} + "/plugins/quenlar");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_FALSE(lv2.instance->acceptsMidi());
    EXPECT_FALSE(lv2.instance->producesMidi());
    EXPECT_TRUE(lv2.instance->hasEditor());
}

TEST(Lv2HostView, StereoBusesNamedAsInTheVst3)
{
    const auto lv2 = loadFormat(quenlar::PluginFormat::lv2);
    auto& instance = *lv2.instance;

    host_expectations::expectStereoInputAndOutput(instance);
}

// LV2 carries ranges and defaults but no value texts: the host writes the plain values itself,
// which must read as the same numbers as the plug-in's own texts in the VST3.
TEST(Lv2HostView, ParametersHaveTheVst3sRangesDefaultsAndValues)
{
    const auto lv2 = loadFormat(quenlar::PluginFormat::lv2);
    const auto vst3 = loadFormat(quenlar::PluginFormat::vst3);

    // Both formats expose the same number of parameters, and the LV2 also has a bypass parameter.
    EXPECT_EQ(lv2.instance->getParameters().size(), vst3.instance->getParameters().size());
    EXPECT_NE(lv2.instance->getBypassParameter(), nullptr);

    for (const auto* name : controlNames)
    {
        auto& fromLv2 = parameterNamed(*lv2.instance, name);
        auto& fromVst3 = parameterNamed(*vst3.instance, name);

        EXPECT_FLOAT_EQ(fromLv2.getDefaultValue(), fromVst3.getDefaultValue()) << name;
        EXPECT_FLOAT_EQ(fromLv2.getValue(), fromVst3.getValue()) << name;
        // Texts are compared as numbers within 1e-3 at five points, because the LV2 host formats
        // the plain values itself. For example, Threshold at 0.5 must read near -18 in both
        // formats.
        for (const float normalised : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
            EXPECT_NEAR(fromLv2.getText(normalised, 64).getFloatValue(),
                        fromVst3.getText(normalised, 64).getFloatValue(), 1.0e-3f)
                << name << " at " << normalised;
    }
}

TEST(Lv2HostView, LatencyIsReportedThroughTheLatencyPort)
{
    const auto lv2 = loadFormat(quenlar::PluginFormat::lv2);
    EXPECT_EQ(lv2.instance->getLatencySamples(), 0);

    for (const auto& c : host_expectations::latencyCases)
    {
        // Checked against the same table as the VST3 test: 22, 24 and 48 samples.
        quenlar::prepareAndLearnLatency(*lv2.instance, c.rate, blockSize);
        EXPECT_EQ(lv2.instance->getLatencySamples(), c.latency) << c.rate;
        lv2.instance->releaseResources();
    }
}

// A test signal with loud and quiet stretches and content across the band.
std::vector<float> testSignal(size_t length)
{
    // A fixed seed, so every call yields the same signal.
    juce::Random random{2024};
    std::vector<float> signal(length);
    for (size_t i = 0; i < length; ++i)
    {
        // 4096-sample stretches alternate between level 0.9 and 0.05. Each sample mixes a sine at
        // 0.7 with noise at 0.3.
        const float level = (i / 4096) % 2 == 0 ? 0.9f : 0.05f;
        signal[i] =
            level * (0.7f * std::sin(0.021f * static_cast<float>(i)) + 0.3f * (random.nextFloat() * 2.0f - 1.0f));
    }
    return signal;
}

// Runs the signal (left) and its reverse (right) through the prepared instance in host blocks.
std::vector<float> processStereo(juce::AudioPluginInstance& instance, const std::vector<float>& input)
{
    quenlar::prepareAndLearnLatency(instance, sampleRate, blockSize);

    std::vector<float> output;
    output.reserve(2 * input.size());
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += blockSize)
    {
        const int n = static_cast<int>(std::min<size_t>(blockSize, input.size() - start));
        buffer.setSize(2, n, false, false, true);
        buffer.copyFrom(0, 0, input.data() + start, n);
        for (int i = 0; i < n; ++i)
            buffer.setSample(1, i, input[input.size() - 1 - start - static_cast<size_t>(i)]);
        instance.processBlock(buffer, midi);
        // The output is block-interleaved: each block appends its n left samples, then its n right
        // ones. The total is twice the input's length.
        for (int ch = 0; ch < 2; ++ch)
            output.insert(output.end(), buffer.getReadPointer(ch), buffer.getReadPointer(ch) + n);
    }
    instance.releaseResources();
    return output;
}

TEST(Lv2HostedAudio, RenderIsBitIdenticalToTheVst3s)
{
    // 6 × 4096 + 100 = 24676 samples: 48 full blocks and a final block of 100, so a short block is
    // covered too.
    const auto input = testSignal(6 * 4096 + 100);
    const struct
    {
        const char* threshold;
        const char* gain;
        const char* air;
    } settings[]{{"0", "0", "0"}, {"-18", "-1.5", "50"}, {"-36", "-6", "100"}};

    for (const auto& s : settings)
    {
        std::vector<float> outputs[2];
        // Each format gets a fresh instance with the same three texts, so only the format differs.
        for (const auto format : {quenlar::PluginFormat::vst3, quenlar::PluginFormat::lv2})
        {
            const auto loaded = loadFormat(format);
            ASSERT_TRUE(quenlar::setParameterText(*loaded.instance, "Threshold", s.threshold));
            ASSERT_TRUE(quenlar::setParameterText(*loaded.instance, "Gain", s.gain));
            ASSERT_TRUE(quenlar::setParameterText(*loaded.instance, "Air", s.air));
            // Slot 0 holds the VST3 render and slot 1 the LV2 render.
            outputs[format == quenlar::PluginFormat::lv2 ? 1 : 0] = processStereo(*loaded.instance, input);
        }

        ASSERT_EQ(outputs[0].size(), outputs[1].size());
        // mismatch finds the first differing sample, so the failure message can give its index.
        // Equality here is exact.
        const auto mismatch = std::mismatch(outputs[0].begin(), outputs[0].end(), outputs[1].begin());
        EXPECT_TRUE(mismatch.first == outputs[0].end())
            << s.threshold << "/" << s.gain << "/" << s.air << ": first difference at sample "
            << (mismatch.first - outputs[0].begin());
        // Guards against both formats passing because both rendered silence.
        EXPECT_GT(*std::max_element(outputs[1].begin(), outputs[1].end()), 0.1f);
    }
}

TEST(Lv2HostView, StateMovesBetweenInstances)
{
    const auto first = loadFormat(quenlar::PluginFormat::lv2);
    const auto second = loadFormat(quenlar::PluginFormat::lv2);

    EXPECT_TRUE(quenlar::setParameterText(*first.instance, "Threshold", "-18"));
    EXPECT_TRUE(quenlar::setParameterText(*first.instance, "Gain", "-4.5"));
    EXPECT_TRUE(quenlar::setParameterText(*first.instance, "Air", "62.5"));
    // An LV2 plug-in hears of parameter changes while it runs.
    processStereo(*first.instance, std::vector<float>(blockSize, 0.0f));

    juce::MemoryBlock state;
    first.instance->getStateInformation(state);
    second.instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    // The restored instance sounds as the first one does, and not as one left at the defaults.
    const auto input = testSignal(4 * 4096);
    const auto restored = processStereo(*second.instance, input);
    EXPECT_EQ(restored, processStereo(*first.instance, input));
    // A fresh instance left at its defaults must sound different. Otherwise the equality above
    // could hold even with the state unused.
    EXPECT_NE(restored, processStereo(*loadFormat(quenlar::PluginFormat::lv2).instance, input));

    // The host hears the restored values back from the plug-in once it has run.
    const struct
    {
        const char* name;
        float value;
    } expected[]{{"Threshold", -18.0f}, {"Gain", -4.5f}, {"Air", 62.5f}};
    // Compared as numbers within 1e-3, read after processStereo has run the restored instance.
    for (const auto& e : expected)
        EXPECT_NEAR(parameterNamed(*second.instance, e.name).getCurrentValueAsText().getFloatValue(), e.value, 1.0e-3f)
            << e.name;
}
} // namespace
