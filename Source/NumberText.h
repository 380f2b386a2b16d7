#pragma once

// Numbers read from text that comes from outside: saved projects, values a host passes as text,
// values typed into the editor.
#include <juce_core/juce_core.h>

namespace number_text
{
// The number at the start of `text`, read as the framework reads numbers: leading blanks, a sign,
// digits with at most one decimal point, an exponent, "nan" and "inf"; 0 where there is none.
// The framework adds up an exponent's digits in an int that any long run of digits overflows;
// an exponent is limited here to a size far past the range of a double before it is read, so
// the result is the same (infinity or zero) without the overflow.
double read(const juce::String& text);
} // namespace number_text
