#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Identifiers are the keys of everything: host parameter IDs, tree lookups, the "id" attributes
// of the saved state and the editor's attachments. Names are only shown.
extern const juce::String thresholdID;
extern const juce::String thresholdName;
extern const juce::String gainID;
extern const juce::String gainName;
extern const juce::String airID;
extern const juce::String airName;

namespace ParameterText
{
// Text a host shows for a value: "0" near zero, otherwise two decimals. The maximum length a
// host asks for is ignored; the full text is always returned.
juce::String valueToText(float value, int maximumStringLength);

// The leading decimal number of a text, so trailing units such as " dB" are ignored; text
// without a leading number reads as 0.
float textToValue(const juce::String& text);
} // namespace ParameterText
