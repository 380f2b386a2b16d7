#include "Parameters.h"

#include "NumberText.h"

#include <cmath>

const juce::String thresholdID{"threshold"};
const juce::String thresholdName{"Threshold"};
const juce::String gainID{"gain"};
const juce::String gainName{"Gain"};
const juce::String airID{"air"};
const juce::String airName{"Air"};

namespace ParameterText
{
juce::String valueToText(float value, int /*maximumStringLength*/)
{
    // Hundredths truncated toward zero; trunc rather than an int cast keeps any float defined.
    if (std::trunc(value * 100.0f) == 0.0f)
        return "0";

    return juce::String(value, 2);
}

float textToValue(const juce::String& text)
{
    // The framework reads "nan" as a not-a-number, which its range limits let through; it is
    // no number, so it gives 0 like any other text without one. "inf" is limited to the range.
    const auto value = static_cast<float>(number_text::read(text));
    return std::isnan(value) ? 0.0f : value;
}
} // namespace ParameterText
