// The built bundle driven call by call through the VST3 interfaces: host sequences that JUCE's
// own hosting never makes, and state blocks handed to the component as a host restores them.
#include "RawVst3.h"
#include "support/Signals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
using namespace signals;
using Steinberg::kResultFalse;
using Steinberg::kResultTrue;
namespace SpeakerArr = Steinberg::Vst::SpeakerArr;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

const juce::File bundle{QUENLAR_BUILT_VST3};

// A vocal-like track: bursts loud enough to be compressed and limited, and quiet noise between.
const Signal track = []
{
    auto s = bursts(310.0, sampleRate, 24000, 0.9f, 2400, 1200);
    const auto floor = noise(24000, 0.01f, 7);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] += floor[i];
    return s;
}();

juce::MemoryBlock vocalSettings()
{
    juce::XmlElement root{"PARAMETERS"};
    for (const auto& [id, value] : {std::pair{"threshold", -18.0}, {"gain", -1.5}, {"air", 50.0}})
    {
        auto* child = root.createNewChildElement("PARAM");
        child->setAttribute("id", id);
        child->setAttribute("value", value);
    }
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(root, block);
    return block;
}

// The track as the first channel of an instance that a host has negotiated properly: channels
// never interact, so this is what the track's own instance must give. (A mono instance gives
// the same; it cannot serve here, as the copy of this program that poses as Ardour is refused
// mono.)
const Signal& reference()
{
    static const Signal processed = []
    {
        raw_vst3::Plugin plugin{bundle, "REAPER"};
        plugin.setState(vocalSettings());
        plugin.activateBuses(true, true);
        if (plugin.setArrangements(SpeakerArr::kStereo, SpeakerArr::kStereo) != kResultTrue)
            throw std::runtime_error("stereo refused");
        plugin.start(sampleRate, blockSize);
        return plugin.process({track, Signal(track.size())}, 2, blockSize).front();
    }();
    return processed;
}

bool runsAsArdourLuaSession()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFileName() == "luasession";
}

//==============================================================================
// Ardour 7.3 on a new mono track with strict I/O: it reads the bus sizes once, activates both
// buses, asks for stereo in and mono out, ignores the answer and goes on handing over two
// channels per bus. The track is the first channel; the second carries stale data.
struct ArdourIdentity
{
    std::string name;
    juce::String hostName; // what the host-application interface says; empty: no such interface
    bool toldByProgram;    // the host is known from the program alone
};

class ArdourSevenThree : public testing::TestWithParam<ArdourIdentity>
{
};

TEST_P(ArdourSevenThree, MonoTrackWithStrictIoGetsItsAudioProcessed)
{
    const auto& identity = GetParam();
    if (identity.toldByProgram && !runsAsArdourLuaSession())
        GTEST_SKIP() << "runs as a copy of this program named luasession beside ardour-7.3.0~ds0 (CTest "
                        "HostedArdour.AsLuaSession)";

    raw_vst3::Plugin plugin{bundle, identity.hostName};
    plugin.setState(vocalSettings());
    ASSERT_EQ(plugin.busChannels(true), 2);
    ASSERT_EQ(plugin.busChannels(false), 2);
    plugin.activateBuses(true, true);
    plugin.setArrangements(SpeakerArr::kStereo, SpeakerArr::kMono); // the answer is ignored
    plugin.start(sampleRate, blockSize);

    const auto out = plugin.process({track, noise(int(track.size()), 0.5f, 99)}, 2, blockSize);

    EXPECT_GT(peak(out[0]), 0.5f);
    EXPECT_EQ(out[0], reference());
}

INSTANTIATE_TEST_SUITE_P(Identities, ArdourSevenThree,
                         testing::Values(ArdourIdentity{"ByHostName", "Ardour", false},
                                         ArdourIdentity{"ByProgram", "", true}),
                         [](const auto& testInfo) { return testInfo.param.name; });

struct HostLayoutCase
{
    std::string name;
    juce::String hostName;
    bool monoAccepted;
};

class MonoLayout : public testing::TestWithParam<HostLayoutCase>
{
};

TEST_P(MonoLayout, IsRefusedOnlyInAnOldArdour)
{
    const auto& [name, hostName, monoAccepted] = GetParam();
    raw_vst3::Plugin plugin{bundle, hostName};
    plugin.activateBuses(true, true);
    const auto answer = plugin.setArrangements(SpeakerArr::kMono, SpeakerArr::kMono);

    EXPECT_EQ(answer, monoAccepted ? kResultTrue : kResultFalse);
    const auto expected = monoAccepted ? SpeakerArr::kMono : SpeakerArr::kStereo;
    EXPECT_EQ(plugin.arrangement(true), expected);
    EXPECT_EQ(plugin.arrangement(false), expected);

    if (monoAccepted)
    {
        plugin.setState(vocalSettings());
        plugin.start(sampleRate, blockSize);
        EXPECT_EQ(plugin.process({track}, 1, blockSize).front(), reference());
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, MonoLayout,
                         testing::Values(HostLayoutCase{"Ardour", "Ardour", false},
                                         HostLayoutCase{"Reaper", "REAPER", true},
                                         HostLayoutCase{"Bitwig", "Bitwig Studio", true},
                                         HostLayoutCase{"Carla", "Carla", true}, HostLayoutCase{"Unnamed", "", true}),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(HostSequences, OutputsWithoutAnActiveInputAreSilent)
{
    raw_vst3::Plugin plugin{bundle, "REAPER"};
    plugin.activateBuses(false, true);
    plugin.start(sampleRate, blockSize);

    const auto out = plugin.process({track, track}, 2, blockSize);

    for (const auto& channel : out)
        EXPECT_EQ(peak(channel), 0.0f);
}

//==============================================================================
juce::MemoryBlock wrapXmlText(const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356); // "VC2!"
    out.writeInt(static_cast<int>(text.size()));
    out.write(text.data(), text.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

std::string deeplyNested(int depth)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>";
    for (int i = 0; i < depth; ++i)
        text += "<N>";
    for (int i = 0; i < depth; ++i)
        text += "</N>";
    return text + "<PARAM id=\"threshold\" value=\"-30.0\"/></PARAMETERS>";
}

TEST(HostedState, DeeplyNestedBlockFromAProjectIsIgnored)
{
    raw_vst3::Plugin plugin{bundle, "Ardour"};
    ASSERT_EQ(plugin.setState(vocalSettings()), Steinberg::kResultOk);
    const auto before = plugin.getState();

    // 60,000 levels, some 420 KB: the recursion in reading it once took the host down.
    const auto crafted = wrapXmlText(deeplyNested(60000));
    ASSERT_GT(crafted.getSize(), 400000u);
    plugin.setState(crafted);

    EXPECT_EQ(plugin.getState(), before);
    plugin.activateBuses(true, true);
    plugin.start(sampleRate, blockSize);
    EXPECT_GT(peak(plugin.process({track, track}, 2, blockSize)[0]), 0.5f);
}
} // namespace
