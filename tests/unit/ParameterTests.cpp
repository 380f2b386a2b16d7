// The three parameters as hosts and the editor see them.
#include "Parameters.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// One expected parameter: its identifier, display name and value range.
struct ParameterCase
{
    juce::String id;
    juce::String name;
    float minimum;
    float maximum;
};

// The order matters: OrderIdsNamesRangesAndDefaults matches these entries to getParameters() by
// index.
const std::vector<ParameterCase> expectedParameters{
    {"threshold", "Threshold", -36.0f, 0.0f},
    {"gain", "Gain", -36.0f, 0.0f},
    {"air", "Air", 0.0f, 100.0f},
};

// Throws instead of returning null, so that an unknown identifier fails the test with its name
// instead of dereferencing null.
juce::RangedAudioParameter& parameter(QuenlarAudioProcessor& processor, const juce::String& id)
{
    auto* p = processor.valueTreeState.getParameter(id);
    if (p == nullptr)
        throw std::runtime_error("no parameter " + id.toStdString());
    return *p;
}

TEST(Parameters, IdentifierConstants)
{
    EXPECT_EQ(thresholdID, "threshold");
    EXPECT_EQ(thresholdName, "Threshold");
    EXPECT_EQ(gainID, "gain");
    EXPECT_EQ(gainName, "Gain");
    EXPECT_EQ(airID, "air");
    EXPECT_EQ(airName, "Air");
}

TEST(Parameters, OrderIdsNamesRangesAndDefaults)
{
    QuenlarAudioProcessor processor;
    const auto& all = processor.getParameters();
    // The counts must match before the loop indexes both lists with the same i.
    ASSERT_EQ(all.size(), static_cast<int>(expectedParameters.size()));

    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE(expected.id);

        // The cast fails, giving null, unless the parameter is an AudioParameterFloat, whose range
        // and get() the checks below need.
        auto* p = dynamic_cast<juce::AudioParameterFloat*>(all[static_cast<int>(i)]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), expected.id);
        EXPECT_EQ(p->getVersionHint(), 1);
        EXPECT_EQ(p->getName(100), expected.name);
        EXPECT_TRUE(p->getLabel().isEmpty());
        EXPECT_EQ(p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE(p->isAutomatable());
        EXPECT_FALSE(p->isMetaParameter());
        EXPECT_FALSE(p->isOrientationInverted());

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, expected.minimum);
        EXPECT_FLOAT_EQ(range.end, expected.maximum);
        EXPECT_FLOAT_EQ(range.interval, 0.01f);
        EXPECT_FLOAT_EQ(range.skew, 1.0f);

        // Every parameter starts at 0. Since the ranges end at 0 (-36..0) or begin at 0 (0..100),
        // the normalised default is 1 or 0 respectively.
        EXPECT_FLOAT_EQ(p->get(), 0.0f);
        EXPECT_FLOAT_EQ(static_cast<juce::AudioProcessorParameter*>(p)->getDefaultValue(),
                        expected.minimum < 0.0f ? 1.0f : 0.0f);
        // A value of 0 shows as "0", not "0.00", which matches the zero rule of valueToText.
        EXPECT_EQ(p->getCurrentValueAsText(), "0");
        EXPECT_FLOAT_EQ(processor.valueTreeState.getRawParameterValue(expected.id)->load(), 0.0f);
    }
}

TEST(Parameters, MappingIsLinearAndOnTheGrid)
{
    QuenlarAudioProcessor processor;
    auto& threshold = parameter(processor, thresholdID);
    auto& air = parameter(processor, airID);

    // A normalised 0.5 on a linear range from -36 to 0 gives -36 + 0.5 * 36 = -18.
    threshold.setValueNotifyingHost(0.5f);
    EXPECT_FLOAT_EQ(processor.valueTreeState.getRawParameterValue(thresholdID)->load(), -18.0f);

    // Any normalised value from the host lands on the 0.01 grid.
    for (const float normalised : {0.0f, 0.123456f, 0.33333f, 0.7777777f, 1.0f})
    {
        // For example 0.123456 gives 12.3456 before snapping and 12.35 after. The second check
        // allows half a grid step (0.005) plus 1e-4 of float slack.
        air.setValueNotifyingHost(normalised);
        const float value = processor.valueTreeState.getRawParameterValue(airID)->load();
        EXPECT_NEAR(value * 100.0f, std::round(value * 100.0f), 1.0e-3f) << normalised;
        EXPECT_NEAR(value, normalised * 100.0f, 0.005f + 1.0e-4f) << normalised;
    }
}

struct ValueTextCase
{
    float value;
    const char* text;
};

class ValueToText : public testing::TestWithParam<ValueTextCase>
{
};

// Values are shown with two decimals, except that the cases near zero here (±0.005, ±0) show "0"
// with no sign. A maximum length of 2, which would cut any of these texts, has no effect.
TEST_P(ValueToText, FormatsWithTwoDecimalsOrZero)
{
    const auto& [value, text] = GetParam();
    EXPECT_EQ(ParameterText::valueToText(value, 100), text);
    EXPECT_EQ(ParameterText::valueToText(value, 2), text) << "the maximum length is ignored";
}

INSTANTIATE_TEST_SUITE_P(Examples, ValueToText,
                         testing::Values(ValueTextCase{-36.0f, "-36.00"}, ValueTextCase{-12.5f, "-12.50"},
                                         ValueTextCase{0.5f, "0.50"}, ValueTextCase{100.0f, "100.00"},
                                         ValueTextCase{-0.005f, "0"}, ValueTextCase{0.005f, "0"},
                                         ValueTextCase{0.0f, "0"}, ValueTextCase{-0.0f, "0"},
                                         ValueTextCase{-0.01f, "-0.01"}, ValueTextCase{0.01f, "0.01"},
                                         ValueTextCase{99.99f, "99.99"}, ValueTextCase{45.0f, "45.00"}));

struct TextValueCase
{
    const char* text;
    float value;
};

class TextToValue : public testing::TestWithParam<TextValueCase>
{
};

// Reads the number at the start of the text after leading spaces, ignoring a trailing unit. The
// cases expect: no number gives 0; "3,5" stops at the comma and gives 3; NaN in any case gives 0;
// an exponent too large for a float gives ±infinity, and one too small gives 0.
TEST_P(TextToValue, ReadsTheLeadingNumber)
{
    const auto& [text, value] = GetParam();
    EXPECT_FLOAT_EQ(ParameterText::textToValue(text), value);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, TextToValue,
    testing::Values(TextValueCase{"-12.5", -12.5f}, TextValueCase{"  -12.5 dB", -12.5f}, TextValueCase{"40 %", 40.0f},
                    TextValueCase{"abc", 0.0f}, TextValueCase{"", 0.0f}, TextValueCase{"3,5", 3.0f},
                    TextValueCase{"1e1", 10.0f}, TextValueCase{"+7", 7.0f}, TextValueCase{"nan", 0.0f},
                    TextValueCase{"-NaN dB", 0.0f}, TextValueCase{" nan %", 0.0f},
                    // exponents far past any float, down to the last digit
                    TextValueCase{"1e99999999999999999999", std::numeric_limits<float>::infinity()},
                    TextValueCase{"-2.5e+00099999999999999999", -std::numeric_limits<float>::infinity()},
                    TextValueCase{"7e-99999999999999999999 dB", 0.0f},
                    TextValueCase{"1e0000000000000000000001", 10.0f}));

struct HostTextCase
{
    juce::String id;
    const char* text;
    float value;
};

class HostTypedText : public testing::TestWithParam<HostTextCase>
{
};

TEST_P(HostTypedText, IsLimitedToTheRange)
{
    const auto& [id, text, expected] = GetParam();
    QuenlarAudioProcessor processor;
    auto& p = parameter(processor, id);

    // The text goes through the host's path: text to a normalised value, then back to a plain
    // value. Out-of-range and infinite inputs clamp to the range ends ("-50" gives -36 for
    // threshold), NaN and non-numbers give 0, and "-12.344 dB" snaps to -12.34 on the grid.
    p.setValueNotifyingHost(p.getValueForText(text));
    EXPECT_FLOAT_EQ(processor.valueTreeState.getRawParameterValue(id)->load(), expected);
}

INSTANTIATE_TEST_SUITE_P(Examples, HostTypedText,
                         testing::Values(HostTextCase{"threshold", "-50", -36.0f}, HostTextCase{"gain", "-50", -36.0f},
                                         HostTextCase{"air", "150", 100.0f}, HostTextCase{"threshold", "5", 0.0f},
                                         HostTextCase{"gain", "5", 0.0f}, HostTextCase{"air", "abc", 0.0f},
                                         HostTextCase{"threshold", "-12.344 dB", -12.34f},
                                         HostTextCase{"air", "40 %", 40.0f}, HostTextCase{"threshold", "nan", 0.0f},
                                         HostTextCase{"gain", "NaN dB", 0.0f}, HostTextCase{"air", "nan", 0.0f},
                                         HostTextCase{"threshold", "-inf", -36.0f}, HostTextCase{"air", "inf", 100.0f},
                                         HostTextCase{"air", "3e71632274370282 %", 100.0f},
                                         HostTextCase{"gain", "-3e71632274370282", -36.0f}));

// Even -0.009, which rounding to two decimals would make "-0.01", is expected as "0"; so are -1e-7
// and -1e-30, which must not show as "-0.00".
TEST(Parameters, TextOfTinyValuesNeverShowsMinusZero)
{
    for (const float value : {-0.009f, -1.0e-7f, -1.0e-30f})
        EXPECT_EQ(ParameterText::valueToText(value, 10), "0") << value;
}
} // namespace
