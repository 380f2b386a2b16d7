// Feeds arbitrary bytes to setStateInformation as a host would hand back a saved project, then
// checks what the processor made of them: every value inside its range, and a saved state that
// loads into a fresh instance with the very same values.
//
//   quenlar_state_fuzzer -max_total_time=60 tests/fuzz/corpus
#include "Parameters.h"
#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void require(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "state fuzzer: %s\n", what);
        std::abort();
    }
}

const juce::String* const ids[]{&thresholdID, &gainID, &airID};

void requireValuesInRange(QuenlarAudioProcessor& processor)
{
    for (const auto* id : ids)
    {
        const auto* parameter = processor.valueTreeState.getParameter(*id);
        const float value = processor.valueTreeState.getRawParameterValue(*id)->load();
        const auto& range = parameter->getNormalisableRange();
        require(std::isfinite(value), "a value is not finite");
        require(value >= range.start && value <= range.end, "a value is outside its range");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;

    QuenlarAudioProcessor processor;
    processor.setStateInformation(data, static_cast<int>(size));
    requireValuesInRange(processor);

    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    require(saved.getSize() > 9, "the saved state is empty");

    QuenlarAudioProcessor restored;
    restored.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    requireValuesInRange(restored);

    for (const auto* id : ids)
        require(restored.valueTreeState.getRawParameterValue(*id)->load() ==
                    processor.valueTreeState.getRawParameterValue(*id)->load(),
                "a saved value does not come back");

    juce::MemoryBlock savedAgain;
    restored.getStateInformation(savedAgain);
    require(savedAgain == saved, "saving the restored state gives other bytes");
    return 0;
}
