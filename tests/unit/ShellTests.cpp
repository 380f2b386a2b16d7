// What the processor answers before any audio flows: identity, layouts, constant queries.
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// One input set and one output set, together with whether the processor is expected to accept
// them.
struct LayoutCase
{
    std::string name;
    Set input;
    Set output;
    bool accepted;
};

class LayoutRule : public testing::TestWithParam<LayoutCase>
{
};

TEST_P(LayoutRule, AcceptsOnlyMatchingMonoOrStereo)
{
    const auto& param = GetParam();
    QuenlarAudioProcessor processor;

    // The layout has exactly one input bus and one output bus, each holding the case's set.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(param.input);
    layout.outputBuses.add(param.output);

    EXPECT_EQ(processor.checkBusesLayoutSupported(layout), param.accepted);
}

std::vector<LayoutCase> allLayoutCases()
{
    // Eight sets paired in every order give 64 cases, named for example "mono_to_stereo".
    const std::vector<std::pair<const char*, Set>> sets{
        {"disabled", Set::disabled()},
        {"mono", Set::mono()},
        {"stereo", Set::stereo()},
        {"LCR", Set::createLCR()},
        {"quadraphonic", Set::quadraphonic()},
        {"5_1", Set::create5point1()},
        {"7_1", Set::create7point1()},
        {"discrete2", Set::discreteChannels(2)},
    };

    std::vector<LayoutCase> cases;
    for (const auto& [inName, in] : sets)
        for (const auto& [outName, out] : sets)
        {
            // A pair is accepted only when both sides are equal and are mono or stereo. So
            // discrete2_to_discrete2 is refused even though it has two channels, because
            // discreteChannels(2) is not equal to stereo.
            const bool accepted = in == out && (out == Set::mono() || out == Set::stereo());
            cases.push_back({std::string(inName) + "_to_" + outName, in, out, accepted});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllPairs, LayoutRule, testing::ValuesIn(allLayoutCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(LayoutRule, NoBusesAtAllIsRefused)
{
    QuenlarAudioProcessor processor;
    // A layout with no input and no output bus at all.
    EXPECT_FALSE(processor.checkBusesLayoutSupported({}));
}

TEST(Shell, ConstantAnswers)
{
    QuenlarAudioProcessor processor;

    EXPECT_EQ(processor.getName(), "Quenlar");
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_TRUE(processor.hasEditor());
    // The tail is 0.33 seconds, and no preparation has happened yet.
    EXPECT_DOUBLE_EQ(processor.getTailLengthSeconds(), 0.33);
    EXPECT_FALSE(processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getLatencySamples(), 0);
}

TEST(Shell, TailStaysAfterPreparationAtAnyRate)
{
    QuenlarAudioProcessor processor;
    for (const double rate : {8000.0, 44100.0, 192000.0})
    {
        // The same tail is expected after preparing at 8 kHz, 44.1 kHz and 192 kHz on the one
        // processor.
        processor.prepareToPlay(rate, 256);
        EXPECT_DOUBLE_EQ(processor.getTailLengthSeconds(), 0.33) << rate;
    }
}

TEST(Shell, ProgramCallsWithOddIndicesAreIgnored)
{
    QuenlarAudioProcessor processor;

    // There is a single program. Negative, in-range, out-of-range and extreme indices must all
    // leave the current program at 0.
    for (const int index : {-1, 0, 1, 3, 5, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()})
    {
        processor.setCurrentProgram(index);
        processor.changeProgramName(index, "renamed");
        EXPECT_EQ(processor.getCurrentProgram(), 0) << index;
        // The name stays empty for every index, including 0, even right after changeProgramName.
        EXPECT_TRUE(processor.getProgramName(index).isEmpty()) << index;
    }
}

TEST(Shell, BusesAreStereoInputAndOutput)
{
    QuenlarAudioProcessor processor;

    // ASSERT stops the test here, so the getBus(…, 0) dereferences below only run when each bus
    // exists.
    ASSERT_EQ(processor.getBusCount(true), 1);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getBus(true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ(processor.getBus(false, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_TRUE(processor.getBus(true, 0)->isEnabledByDefault());
    EXPECT_TRUE(processor.getBus(false, 0)->isEnabledByDefault());
}

TEST(Shell, FactoryMakesAFreshProcessor)
{
    // The factory hands back a raw pointer; the unique_ptr takes ownership and deletes it at the
    // end of the test.
    std::unique_ptr<juce::AudioProcessor> processor{createPluginFilter()};
    // The dynamic_cast checks the concrete type behind the base pointer.
    ASSERT_NE(dynamic_cast<QuenlarAudioProcessor*>(processor.get()), nullptr);
    EXPECT_EQ(processor->getName(), "Quenlar");
}

TEST(Shell, BuildIdentity)
{
    // These are preprocessor values from the build configuration, checked without creating a
    // processor.
    EXPECT_STREQ(JucePlugin_Name, "Quenlar");
    EXPECT_STREQ(JucePlugin_VersionString, "1.3.5");
    EXPECT_STREQ(JucePlugin_Vst3Category, "Fx");
    EXPECT_EQ(JucePlugin_ManufacturerCode, 0x5a757271); // 'Zurq'
    EXPECT_EQ(JucePlugin_PluginCode, 0x516e6c72);       // 'Qnlr'
    EXPECT_EQ(JucePlugin_IsSynth, 0);
    EXPECT_EQ(JucePlugin_WantsMidiInput, 0);
    EXPECT_EQ(JucePlugin_ProducesMidiOutput, 0);
    EXPECT_EQ(JucePlugin_IsMidiEffect, 0);
}
} // namespace
