#include "NumberText.h"

namespace number_text
{
namespace
{
using CharPointer = juce::String::CharPointerType;

// Exponents with more digits than this (leading zeros aside) are written as the largest one.
constexpr int longestExponentDigits = 8;
constexpr const char* largestExponent = "99999999";

void skipDigits(CharPointer& text) noexcept
{
    while (text.isDigit())
        ++text;
}

// Where the exponent's digits begin, after the 'e' and its sign; null where the text has no
// exponent that the framework would read.
CharPointer findExponentDigits(CharPointer text) noexcept
{
    text = text.findEndOfWhitespace();

    if (*text == '-' || *text == '+')
        ++text;

    skipDigits(text);

    if (*text == '.')
    {
        ++text;
        skipDigits(text);
    }

    if (*text != 'e' && *text != 'E')
        return CharPointer{nullptr};

    ++text;

    if (*text == '-' || *text == '+')
        ++text;

    return text;
}

bool isLongerThan(CharPointer digits, int count) noexcept
{
    while (*digits == '0')
        ++digits;

    for (int i = 0; i <= count; ++i, ++digits)
        if (!digits.isDigit())
            return false;

    return true;
}
} // namespace

double read(const juce::String& text)
{
    const auto exponentDigits = findExponentDigits(text.getCharPointer());

    if (exponentDigits.getAddress() == nullptr || !isLongerThan(exponentDigits, longestExponentDigits))
        return text.getDoubleValue();

    // The reading stops after the exponent, so what follows it need not be kept.
    const juce::String bounded = juce::String{text.getCharPointer(), exponentDigits} + largestExponent;
    return bounded.getDoubleValue();
}
} // namespace number_text
