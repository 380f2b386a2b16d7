#pragma once

// The plug-in's saved state: the parameter tree as XML text inside the framework's binary
// wrapper, and the checks a saved block passes before anything in it is used. The framework's
// XML reader expects valid UTF-8 and well-formed XML and keeps what a project cannot have
// saved (an attribute named twice); a block it would misread is ignored, like any other block
// that cannot be used. The parameters' values are read here rather than by the framework, whose
// number reader lets "nan" through and overflows on an exponent with a long run of digits.
#include <juce_audio_processors/juce_audio_processors.h>

namespace saved_state
{
// Writes the tree into `destData`, replacing what it held.
void write(const juce::ValueTree& state, juce::MemoryBlock& destData);

// The tree a saved block holds, ready to replace the parameter tree: the block's text strict
// UTF-8 and well-formed XML, its root tag `stateType` (letter case aside), no element naming an
// attribute twice; each parameter's value stored as the number its text reads as, 0 where that
// is not-a-number. An invalid tree where the block cannot be used.
juce::ValueTree read(const void* data, int sizeInBytes, const juce::Identifier& stateType);
} // namespace saved_state
