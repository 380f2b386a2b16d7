#pragma once

#include <juce_core/juce_core.h>

namespace Steinberg
{
class FUnknown;
}

// Hosts that get a standard call sequence wrong in a way the plug-in has to work around.
//
// Ardour 7.3 and older (Debian 12 ships 7.3) read the plug-in's bus sizes once, then ask for
// stereo in and mono out on a mono track with strict I/O and ignore the answer. The framework
// falls back to mono in and mono out, while Ardour keeps handing over two channels per bus; the
// framework then sees a channel count that does not match the bus and passes silence. Refusing
// the mono layout in such a host keeps the instance in stereo, which matches what Ardour hands
// over: the track is the first channel, the second is ignored (channels never interact).
namespace host_quirks
{
// A host's version as far as it can be told; -1 where a part is unknown.
struct Version
{
    int major = -1;
    int minor = -1;
};

// Whether the host is an Ardour old enough to mishandle mono layouts. `hostName` is the name the
// host gives through its VST3 host interface (empty when unknown), `program` the executable the
// process runs: Ardour itself ("ardour-7.3.0~ds0"), or its headless Lua session ("luasession")
// in the same folder. Without a version that can be told, any Ardour counts as affected.
bool ardourNeedsStereoLayout(const juce::String& hostName, const juce::File& program);

// The version an Ardour program carries in its own file name, or in a sibling's in its folder.
Version ardourVersionOf(const juce::File& program);

// The executable this process runs (empty where the system does not say).
juce::File runningProgram();

// The name a VST3 host gives for itself (empty when it offers no host-application interface).
juce::String vst3HostName(Steinberg::FUnknown* hostContext);
} // namespace host_quirks
