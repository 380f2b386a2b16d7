/*
 * Decides whether the process runs inside an Ardour old enough to need the stereo workaround, and
 * reads the name a VST3 host gives for itself. The executable's own name counts first, then the
 * host's name. The version comes from the executable's file name, then from a sibling "ardour-*"
 * file in its folder, then from the folder's name. A version that cannot be told counts as
 * affected.
 */
#include "HostQuirks.h"

#include "Vst3Interfaces.h"

namespace host_quirks
{
namespace
{
// The last release that hands a mono track two channels per bus after asking for a mono layout.
constexpr Version lastAffectedArdour{7, 3};

// "ardour-7.3.0~ds0" gives 7.3; names of another form give nothing.
Version versionInName(const juce::String& name)
{
    const juce::String prefix{"ardour-"};
    if (!name.startsWithIgnoreCase(prefix))
        return {};

    const auto numbers = name.substring(prefix.length());
    const auto majorText = numbers.initialSectionContainingOnly("0123456789");
    // The major digits must be followed by a dot, so "ardour-7" and "ardour-7x" give nothing.
    if (majorText.isEmpty() || numbers[majorText.length()] != '.')
        return {};

    const auto minorText = numbers.substring(majorText.length() + 1).initialSectionContainingOnly("0123456789");
    if (minorText.isEmpty())
        return {};

    return {majorText.getIntValue(), minorText.getIntValue()};
}

// A folder "ardour7" (where Debian keeps Ardour 7's programs) gives the major version alone.
Version versionInFolderName(const juce::String& name)
{
    const juce::String prefix{"ardour"};
    const auto digits = name.substring(prefix.length());
    // "ardour7" gives {7, -1}; "ardour" and "ardour7a" give nothing.
    if (!name.startsWithIgnoreCase(prefix) || digits.isEmpty() || !digits.containsOnly("0123456789"))
        return {};

    return {digits.getIntValue(), -1};
}

bool isArdourProgram(const juce::File& program)
{
    const auto name = program.getFileName();
    if (name.startsWithIgnoreCase("ardour"))
        return true;

    // The headless Lua session lives beside Ardour's own programs.
    return name == "luasession" && program.getParentDirectory().getFileName().startsWithIgnoreCase("ardour");
}

bool isAtMost(Version version, Version limit)
{
    return version.major < limit.major || (version.major == limit.major && version.minor <= limit.minor);
}
} // namespace

Version ardourVersionOf(const juce::File& program)
{
    if (const auto own = versionInName(program.getFileName()); own.major >= 0)
        return own;

    const auto folder = program.getParentDirectory();
    // Only files directly in the folder are searched, and the first one the iterator yields with a
    // readable version wins.
    for (const auto& entry : juce::RangedDirectoryIterator{folder, false, "ardour-*", juce::File::findFiles})
        if (const auto sibling = versionInName(entry.getFile().getFileName()); sibling.major >= 0)
            return sibling;

    return versionInFolderName(folder.getFileName());
}

bool ardourNeedsStereoLayout(const juce::String& hostName, const juce::File& program)
{
    const bool programIsArdour = program != juce::File{} && isArdourProgram(program);
    if (!programIsArdour && !hostName.startsWithIgnoreCase("Ardour"))
        return false;

    // When only the host name says Ardour, the version stays unknown and the host counts as
    // affected.
    const auto version = programIsArdour ? ardourVersionOf(program) : Version{};
    if (version.major < 0)
        return true;
    // For example, a folder "ardour8" gives {8, -1}, and 8 > 7 means not affected; "ardour-7.4"
    // fails isAtMost.
    if (version.minor < 0)
        return version.major <= lastAffectedArdour.major;
    return isAtMost(version, lastAffectedArdour);
}

juce::File runningProgram()
{
    return juce::File::getSpecialLocation(juce::File::hostApplicationPath);
}

juce::String vst3HostName(Steinberg::FUnknown* hostContext)
{
    if (hostContext == nullptr)
        return {};

    void* found = nullptr;
    if (hostContext->queryInterface(Steinberg::Vst::IHostApplication_iid, &found) != Steinberg::kResultOk ||
        found == nullptr)
        return {};

    auto* host = static_cast<Steinberg::Vst::IHostApplication*>(found);
    Steinberg::Vst::String128 name{};
    const bool named = host->getName(name) == Steinberg::kResultOk;
    // This releases the reference queryInterface added; it is done once the name is read.
    host->release();

    if (!named)
        return {};

    // This ends the text even when the host filled all 128 units without a terminator.
    name[127] = 0;
    return juce::String{juce::CharPointer_UTF16{reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name)}};
}
} // namespace host_quirks
