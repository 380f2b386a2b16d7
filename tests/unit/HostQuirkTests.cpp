// Which hosts get mono layouts refused: Ardour 7.3 and older, told by the name the host gives or
// by the program the process runs.
#include "HostQuirks.h"
#include "PluginProcessor.h"
#include "support/Vst3HostContext.h"

#include <gtest/gtest.h>

namespace
{
struct ProgramCase
{
    std::string name;
    juce::String hostName;
    const char* program; // relative to a scratch folder; empty: the program is not known
    const char* sibling; // another file in the program's folder, or nullptr
    bool needsStereo;
};

class ArdourRule : public testing::TestWithParam<ProgramCase>
{
};

TEST_P(ArdourRule, RefusesMonoInArdourUpToSevenThree)
{
    const auto& c = GetParam();
    const juce::TemporaryFile scratch;
    const auto root = scratch.getFile();
    juce::File program;
    if (*c.program != '\0')
    {
        program = root.getChildFile(c.program);
        ASSERT_TRUE(program.create());
        if (c.sibling != nullptr)
        {
            ASSERT_TRUE(program.getSiblingFile(c.sibling).create());
        }
    }

    EXPECT_EQ(host_quirks::ardourNeedsStereoLayout(c.hostName, program), c.needsStereo);
    root.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ArdourRule,
    testing::Values(ProgramCase{"DebianArdour", "", "usr/lib/ardour7/ardour-7.3.0~ds0", nullptr, true},
                    ProgramCase{"DebianLuaSession", "", "usr/lib/ardour7/luasession", "ardour-7.3.0~ds0", true},
                    ProgramCase{"LuaSessionWithoutSibling", "", "usr/lib/ardour7/luasession", nullptr, true},
                    ProgramCase{"LuaSessionOfArdourEight", "", "usr/lib/ardour8/luasession", nullptr, false},
                    ProgramCase{"ArdourSixNine", "", "opt/ardour-6.9.0", nullptr, true},
                    ProgramCase{"ArdourSevenFourFixed", "", "usr/lib/ardour7/ardour-7.4.0", nullptr, false},
                    ProgramCase{"ArdourEightTwelve", "Ardour", "opt/Ardour-8.12.0/lib/ardour-8.12.0", nullptr, false},
                    ProgramCase{"LuaSessionBesideArdourEight", "", "usr/lib/ardour8/luasession", "ardour-8.10.0",
                                false},
                    ProgramCase{"NamedArdourVersionUnknown", "Ardour", "usr/bin/some-test-program", nullptr, true},
                    ProgramCase{"NamedArdourNoProgram", "Ardour", "", nullptr, true},
                    ProgramCase{"OtherHost", "REAPER", "opt/REAPER/reaper", nullptr, false},
                    ProgramCase{"LuaSessionElsewhere", "", "opt/other/luasession", nullptr, false},
                    ProgramCase{"Nothing", "", "", nullptr, false}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST(ArdourRule, VersionsReadFromTheProgramOrItsFolder)
{
    const juce::TemporaryFile scratch;
    const auto folder = scratch.getFile().getChildFile("ardour7");
    ASSERT_TRUE(folder.getChildFile("ardour-7.3.0~ds0").create());

    const auto own = host_quirks::ardourVersionOf(folder.getChildFile("ardour-7.3.0~ds0"));
    const auto sibling = host_quirks::ardourVersionOf(folder.getChildFile("luasession"));
    EXPECT_EQ(own.major, 7);
    EXPECT_EQ(own.minor, 3);
    EXPECT_EQ(sibling.major, 7);
    EXPECT_EQ(sibling.minor, 3);
    scratch.getFile().deleteRecursively();
}

// A processor as the given wrapper of the framework creates it.
std::unique_ptr<QuenlarAudioProcessor> processorInWrapper(juce::AudioProcessor::WrapperType wrapper)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
    auto processor = std::make_unique<QuenlarAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

juce::AudioProcessor::BusesLayout layoutOf(const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    return layout;
}

// The processor asks the host for its name when the framework hands it the host context.
TEST(ArdourRule, ProcessorRefusesMonoOnlyWhenTheHostIsAnOldArdour)
{
    using Set = juce::AudioChannelSet;

    for (const auto& [hostName, monoAccepted] : {std::pair{"Ardour", false}, {"REAPER", true}, {"", true}})
    {
        const auto processor = processorInWrapper(juce::AudioProcessor::wrapperType_VST3);
        vst3_host::HostContext host{hostName};
        processor->setIHostApplication(host.unknown());

        EXPECT_EQ(processor->checkBusesLayoutSupported(layoutOf(Set::mono())), monoAccepted) << hostName;
        EXPECT_TRUE(processor->checkBusesLayoutSupported(layoutOf(Set::stereo()))) << hostName;
    }
}

// Ardour mishandles mono only on its VST3 path: as an LV2 plug-in (or in any other wrapper) the
// processor keeps accepting mono, whatever the host says it is.
TEST(ArdourRule, OnlyTheVst3WrapperRefusesMono)
{
    using Wrapper = juce::AudioProcessor::WrapperType;
    const struct
    {
        Wrapper wrapper;
        bool monoAccepted;
    } cases[]{
        {Wrapper::wrapperType_VST3, false},
        {Wrapper::wrapperType_LV2, true},
        {Wrapper::wrapperType_Standalone, true},
        {Wrapper::wrapperType_Undefined, true},
    };

    for (const auto& c : cases)
    {
        const auto processor = processorInWrapper(c.wrapper);
        vst3_host::HostContext host{"Ardour"};
        processor->setIHostApplication(host.unknown());

        EXPECT_EQ(processor->checkBusesLayoutSupported(layoutOf(juce::AudioChannelSet::mono())), c.monoAccepted)
            << juce::AudioProcessor::getWrapperTypeDescription(c.wrapper);
    }
}
} // namespace
