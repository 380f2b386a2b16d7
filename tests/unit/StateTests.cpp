// Saved state: the exact bytes a host stores, the round trip, and every kind of block a host
// (or a damaged project file) may hand back.
#include "Parameters.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
// The exact text a fresh processor saves, with its three PARAM children in the order air, gain,
// threshold and every value 0.0; FreshInstanceSavesTheDefaultText compares the saved text with it
// byte for byte.
const juce::String defaultXml{"<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><PARAM id=\"air\" value=\"0.0\"/>"
                              "<PARAM id=\"gain\" value=\"0.0\"/><PARAM id=\"threshold\" value=\"0.0\"/></PARAMETERS>"};

juce::MemoryBlock saveState(QuenlarAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

// Blocks shorter than the 9 bytes of framing give empty text; otherwise the 8-byte header and the
// trailing zero byte are dropped, so a 109-byte block yields 100 bytes of text. The length field
// is not consulted.
juce::String xmlTextOf(const juce::MemoryBlock& block)
{
    if (block.getSize() < 9)
        return {};
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8, static_cast<int>(block.getSize() - 9));
}

// The framework's wrapper around text bytes taken as they are, valid UTF-8 or not.
juce::MemoryBlock wrapBytes(const std::string& text, std::optional<juce::uint32> lengthField = {})
{
    // The layout built here matches what the first test checks in a saved block: a 4-byte magic, a
    // 4-byte length, the text, then one zero byte.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out{block, false};
    out.writeInt(0x21324356);
    // A given lengthField may disagree with the text on purpose: 0, 0xFFFFFFFF (read back as -1
    // when taken as a signed int) or 100000 for a text of a few hundred bytes.
    out.writeInt(static_cast<int>(lengthField.value_or(static_cast<juce::uint32>(text.size()))));
    out.write(text.data(), text.size());
    // The trailing zero is not counted in the length field, so the block is always text size + 9
    // bytes.
    out.writeByte(0);
    // flush trims the block to the bytes written; it has to happen here, because out is destroyed
    // only after block has been returned.
    out.flush();
    return block;
}

juce::MemoryBlock wrap(const juce::String& xmlText, std::optional<juce::uint32> lengthField = {})
{
    return wrapBytes(xmlText.toStdString(), lengthField);
}

// The tag parameter lets cases use roots other than PARAMETERS, such as other names or other
// letter case.
juce::String paramsXml(const juce::String& children, const juce::String& tag = "PARAMETERS")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + ">" + children + "</" + tag + ">";
}

// Fields run threshold, gain, air, which is the order of every brace initialiser in this file, not
// the order of the PARAM elements in the XML.
struct Values
{
    float threshold;
    float gain;
    float air;
};

// Reads the atomic raw values, which are in the parameters' own units (dB, percent), not
// normalised.
Values valuesOf(QuenlarAudioProcessor& processor)
{
    auto& tree = processor.valueTreeState;
    return {tree.getRawParameterValue(thresholdID)->load(), tree.getRawParameterValue(gainID)->load(),
            tree.getRawParameterValue(airID)->load()};
}

void setValue(QuenlarAudioProcessor& processor, const juce::String& id, float value)
{
    auto* p = processor.valueTreeState.getParameter(id);
    // setValueNotifyingHost takes a normalised value, so the plain value is first mapped into 0..1
    // by the parameter's own range.
    p->setValueNotifyingHost(p->convertTo0to1(value));
}

void setValues(QuenlarAudioProcessor& processor, Values values)
{
    setValue(processor, thresholdID, values.threshold);
    setValue(processor, gainID, values.gain);
    setValue(processor, airID, values.air);
}

// Exact float equality, for values that pass through unchanged; the table cases compare with a
// tolerance instead.
void expectExactly(Values actual, Values expected)
{
    EXPECT_EQ(actual.threshold, expected.threshold);
    EXPECT_EQ(actual.gain, expected.gain);
    EXPECT_EQ(actual.air, expected.air);
}

// Differs from both the defaults and validValues, so a restore that is wrongly ignored, or wrongly
// applied, shows up as a mismatch.
constexpr Values before{-10.0f, -5.0f, 30.0f};

TEST(State, FreshInstanceSavesTheDefaultText)
{
    QuenlarAudioProcessor processor;
    const auto block = saveState(processor);
    const auto* bytes = static_cast<const juce::uint8*>(block.getData());

    // A 9-byte overhead: 4 bytes of magic, 4 bytes of length and one trailing zero byte.
    ASSERT_EQ(block.getSize(), static_cast<size_t>(defaultXml.getNumBytesAsUTF8()) + 9);
    EXPECT_EQ(juce::String::fromUTF8(reinterpret_cast<const char*>(bytes), 4), "VC2!");
    // The length field is little-endian and counts only the text, not the header or the trailing
    // zero.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), static_cast<juce::uint32>(block.getSize() - 9));
    EXPECT_EQ(bytes[block.getSize() - 1], 0);
    EXPECT_EQ(xmlTextOf(block), defaultXml);
}

TEST(State, RoundTripRestoresExactValuesAndText)
{
    QuenlarAudioProcessor processor;
    setValues(processor, {-12.5f, -3.21f, 45.67f});
    const auto original = valuesOf(processor);
    const auto saved = saveState(processor);

    // Other values are set first, so the restore has something to undo.
    setValues(processor, {-30.0f, -20.0f, 99.0f});
    processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));

    expectExactly(valuesOf(processor), original);
    // Saving again must give the very same bytes, so the text survives the round trip as well as
    // the values.
    EXPECT_EQ(saveState(processor), saved);
}

TEST(State, RestoreIntoASecondInstance)
{
    QuenlarAudioProcessor first;
    QuenlarAudioProcessor second;
    setValues(first, {-18.0f, -6.0f, 50.0f});
    const auto saved = saveState(first);

    second.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));

    expectExactly(valuesOf(second), {-18.0f, -6.0f, 50.0f});
}

// name becomes the gtest case name; each entry of savedTextContains must appear in the text saved
// after the restore.
struct BlockCase
{
    std::string name;
    juce::MemoryBlock block;
    std::optional<Values> after; // empty: the block must be ignored
    std::vector<juce::String> savedTextContains{};
};

class StateBlocks : public testing::TestWithParam<BlockCase>
{
};

TEST_P(StateBlocks, AreUsedOrIgnoredAsAWhole)
{
    const auto& param = GetParam();
    QuenlarAudioProcessor processor;
    setValues(processor, before);
    // Snapshot taken before the restore, used to prove that an ignored block changed nothing at
    // all.
    const auto savedBefore = saveState(processor);

    processor.setStateInformation(param.block.getData(), static_cast<int>(param.block.getSize()));

    // Values on the 0.01 grid are computed by the framework in float, a few ulps off the literal.
    const auto values = valuesOf(processor);
    // Ignored blocks expect the values set from before.
    const auto expected = param.after.value_or(before);
    EXPECT_NEAR(values.threshold, expected.threshold, 1.0e-5f);
    EXPECT_NEAR(values.gain, expected.gain, 1.0e-5f);
    EXPECT_NEAR(values.air, expected.air, 1.0e-5f);

    const auto savedAfter = saveState(processor);
    if (!param.after.has_value())
    {
        // Byte equality also catches a block that was partly applied, for example an extra element
        // that was kept while the values stayed the same.
        EXPECT_EQ(savedAfter, savedBefore);
    }

    for (const auto& fragment : param.savedTextContains)
        EXPECT_TRUE(xmlTextOf(savedAfter).contains(fragment)) << xmlTextOf(savedAfter) << "\nlacks " << fragment;
}

// Appends one byte per value, taken from the first byte of each int in memory.
juce::MemoryBlock bytes(std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (const int v : values)
        block.append(&v, 1);
    return block;
}

// Gives threshold -24, gain -2 and air 20, the validValues used throughout the table.
const juce::String allThree{"<PARAM id=\"air\" value=\"20.0\"/><PARAM id=\"gain\" value=\"-2.0\"/>"
                            "<PARAM id=\"threshold\" value=\"-24.0\"/>"};

// A valid block with one more element whose bytes are taken as they are.
juce::MemoryBlock withRawElement(const std::string& element)
{
    const auto text = paramsXml(allThree).toStdString();
    // The raw element goes just before the closing root tag, so it becomes the last child of
    // PARAMETERS.
    const auto insertAt = text.rfind("</PARAMETERS>");
    return wrapBytes(text.substr(0, insertAt) + element + text.substr(insertAt));
}

// `depth` elements, each inside the one before: the innermost child of the root lies at `depth`.
std::string nested(int depth)
{
    // Example: nested(3) gives "<N><N><N/></N></N>". The case names count the PARAMETERS root as a
    // level, so nested(15) is "SixteenDeep" and nested(16) is "SeventeenDeep".
    std::string text;
    for (int i = 0; i < depth - 1; ++i)
        text += "<N>";
    text += "<N/>";
    for (int i = 0; i < depth - 1; ++i)
        text += "</N>";
    return text;
}

juce::MemoryBlock fromBase64(const char* text)
{
    juce::MemoryOutputStream out;
    juce::Base64::convertFromBase64(out, text);
    return out.getMemoryBlock();
}

juce::MemoryBlock truncated(const juce::MemoryBlock& block, size_t size)
{
    // Copies only the first size bytes, which cuts off the trailing zero and, for 60 bytes, part
    // of the text.
    return {block.getData(), size};
}

std::vector<BlockCase> blockCases()
{
    const auto valid = wrap(paramsXml(allThree));
    const Values validValues{-24.0f, -2.0f, 20.0f};

    // Cases without `after` expect the block to be ignored as a whole. Among the length cases, a
    // length beyond the real bytes is expected to be accepted while the XML is complete, and
    // ignored once the XML is cut at 60 bytes.
    return {
        {"Empty", {}, {}},
        {"FourBytes", bytes({'V', 'C', '2', '!'}), {}},
        {"EightBytesHeaderOnly", truncated(valid, 8), {}},
        {"WrongMagic",
         [&]
         {
             auto b = valid;
             // Only the first magic byte is changed; the length and the text stay valid, so the
             // magic alone decides that the block is rejected.
             static_cast<char*>(b.getData())[0] = 'X';
             return b;
         }(),
         {}},
        {"ZeroLength", wrap(paramsXml(allThree), 0u), {}},
        {"NegativeLength", wrap(paramsXml(allThree), 0xFFFFFFFFu), {}},
        {"LengthBeyondBytesWithCompleteXml", wrap(paramsXml(allThree), 100000u), validValues},
        {"LengthBeyondBytesWithCutXml", truncated(wrap(paramsXml(allThree), 100000u), 60), {}},
        {"NotXml", wrap("this is not xml at all"), {}},
        // Found by the state fuzzer: invalid UTF-8 made the XML reader read past the text.
        {"InvalidUtf8FoundByFuzzing",
         fromBase64("VkMyIXwAAAA8P3ZteGxlIHJzaW9uPSIx////////////////////////////////"
                    "/////////////////////////////////////////////////y4wIkBlbmNvZGlu"
                    "Zz0iVVRGLTgiPz4gPFBBUkFNRVRFUlM+PCEwIi8+PC9QQVJBTUVURVJTPgA="),
         {}},
        // Found by the state fuzzer: a parameter took the first of two values, the next save the last.
        {"RepeatedAttribute",
         wrap(paramsXml("<PARAM id=\"air\" value=\"20.0\"/><PARAM id=\"gain\" value=\"junk\" value=\"-18.0\"/>"
                        "<PARAM id=\"threshold\" value=\"-24.0\"/>")),
         {}},
        // Found by the state fuzzer: an overlong form is read as one text and saved as another.
        {"OverlongUtf8",
         withRawElement("<P\xc0\xad"
                        "AM id=\"ratio\"/>"),
         {}},
        {"Utf16Surrogate", withRawElement("<X a=\"\xed\xa0\x80\"/>"), {}},
        {"AboveTheLastCodePoint", withRawElement("<X a=\"\xf4\x90\x80\x80\"/>"), {}},
        {"TruncatedCharacter", withRawElement("<X a=\"\xe2\x82\"/>"), {}},
        {"FourByteCharacterIsFine", withRawElement("<X a=\"\xf0\x9f\x8e\xa4\"/>"), validValues},
        // Found by the state fuzzer: malformed text that the framework's XML reader never finishes.
        {"ReaderHangsOnThis", withRawElement("<A\"<?x?>F</A>"), {}},
        {"ProcessingInstructionInside", withRawElement("<?x y?>"), {}},
        {"UnclosedChild", withRawElement("<X>"), {}},
        {"CrossedTags", withRawElement("<X><Y></X></Y>"), {}},
        {"UnquotedAttribute", withRawElement("<X a=1/>"), {}},
        {"BadReference", withRawElement("<X a=\"&amp\"/>"), {}},
        {"SecondRoot", wrap(paramsXml(allThree) + "<PARAMETERS/>"), {}},
        // The reader and the tree building recurse once per level: a crafted block this deep
        // took the host's stack. Real states are two deep; sixteen levels are still read.
        {"NestedSixtyThousandDeep", withRawElement(nested(60000)), {}},
        {"NestedSeventeenDeep", withRawElement(nested(16)), {}},
        {"NestedSixteenDeepIsFine", withRawElement(nested(15)), validValues, {"<N><N><N>"}},
        {"CommentsEntitiesAndCdataAreFine",
         withRawElement("<!-- kept --><X a=\"&lt;&#65;&#x42;\">text &amp; more<![CDATA[<raw>]]></X>"), validValues},
        {"InvalidUtf8AtTheEnd",
         []
         {
             auto b = wrap(paramsXml(allThree));
             // Replaces the '>' that closes the root, the last byte before the trailing zero, with
             // 0xf7, a byte that never occurs in valid UTF-8.
             static_cast<juce::uint8*>(b.getData())[b.getSize() - 2] = 0xf7;
             return b;
         }(),
         {}},
        {"UnclosedXml", wrap("<PARAMETERS><PARAM id=\"air\" value=\"20.0\"/>"), {}},
        {"OtherTag", wrap(paramsXml(allThree, "SETTINGS")), {}},
        {"OtherTagWithPrefix", wrap(paramsXml(allThree, "PARAMETERSX")), {}},
        {"Valid", valid, validValues},
        {"LowerCaseTag", wrap(paramsXml(allThree, "parameters")), validValues, {"<parameters>"}},
        {"MixedCaseTag", wrap(paramsXml(allThree, "Parameters")), validValues, {"<Parameters>"}},
        {"ReorderedWithExtraAttribute",
         wrap(paramsXml("<PARAM id=\"threshold\" value=\"-24.0\" note=\"keep\"/><PARAM id=\"air\" value=\"20.0\"/>"
                        "<PARAM id=\"gain\" value=\"-2.0\"/>")),
         validValues,
         {"<PARAMETERS><PARAM id=\"threshold\" value=\"-24.0\" note=\"keep\"/><PARAM id=\"air\""}},
        {"ExtraChildElement", wrap(paramsXml(allThree + "<EXTRA a=\"1\"/>")), validValues, {"<EXTRA a=\"1\"/>"}},
        {"MissingGain",
         wrap(paramsXml("<PARAM id=\"air\" value=\"20.0\"/><PARAM id=\"threshold\" value=\"-24.0\"/>")),
         Values{-24.0f, 0.0f, 20.0f},
         {"<PARAM id=\"threshold\" value=\"-24.0\"/><PARAM id=\"gain\" value=\"0.0\"/></PARAMETERS>"}},
        {"ValueMissingGivesDefault",
         wrap(paramsXml(
             "<PARAM id=\"air\" value=\"20.0\"/><PARAM id=\"gain\"/><PARAM id=\"threshold\" value=\"-24.0\"/>")),
         Values{-24.0f, 0.0f, 20.0f}},
        {"OutOfRangeIsLimited",
         wrap(paramsXml("<PARAM id=\"air\" value=\"250\"/><PARAM id=\"gain\" value=\"7\"/><PARAM id=\"threshold\" "
                        "value=\"-80\"/>")),
         Values{-36.0f, 0.0f, 100.0f},
         {"id=\"threshold\" value=\"-36.0\"", "id=\"air\" value=\"100.0\""}},
        {"OffGridIsSnapped",
         wrap(paramsXml("<PARAM id=\"air\" value=\"12.344\"/><PARAM id=\"gain\" value=\"-0.006\"/>"
                        "<PARAM id=\"threshold\" value=\"-24.0\"/>")),
         Values{-24.0f, -0.01f, 12.34f}},
        {"UnreadableValuesBecomeZero",
         wrap(paramsXml("<PARAM id=\"air\" value=\"loud\"/><PARAM id=\"gain\" value=\"nan\"/>"
                        "<PARAM id=\"threshold\" value=\"NaN\"/>")),
         Values{0.0f, 0.0f, 0.0f}},
        // Found by the state fuzzer: the framework binds a parameter to any child with its id.
        {"NotANumberUnderAnotherTag",
         wrap(paramsXml("<PERAM id=\"air\" value=\"nan\"/><PAZAM id=\"gain\" value=\"-3\"/>"
                        "<PARAM id=\"threshold\" value=\"loud\"/>")),
         Values{0.0f, -3.0f, 0.0f}},
        {"InfinitiesAreLimited",
         wrap(paramsXml("<PARAM id=\"air\" value=\"inf\"/><PARAM id=\"gain\" value=\"-inf\"/>"
                        "<PARAM id=\"threshold\" value=\"1e400\"/>")),
         Values{0.0f, -36.0f, 100.0f}},
        // Found by the state fuzzer: exponents with long runs of digits, read as far past the range.
        {"LongExponentsAreLimited",
         wrap(paramsXml("<PARAM id=\"air\" value=\"000000000114437e71632274370282.344\"/>"
                        "<PARAM id=\"gain\" value=\"-1e99999999999999999999\"/>"
                        "<PARAM id=\"threshold\" value=\"-5e-99999999999999999999\"/>")),
         Values{0.0f, -36.0f, 100.0f}},
        {"UnknownIdKept",
         wrap(paramsXml(allThree + "<PARAM id=\"ratio\" value=\"4.0\"/>")),
         validValues,
         {"<PARAM id=\"ratio\" value=\"4.0\"/>"}},
        {"NoChildren", wrap(paramsXml("")), Values{0.0f, 0.0f, 0.0f}},
    };
}

// The name generator uses each case's name, which gtest accepts only because every name is made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, StateBlocks, testing::ValuesIn(blockCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

// States saved by released versions, kept so that every later version still loads them.
struct FixtureCase
{
    // A file name, looked up in the QUENLAR_TEST_FIXTURES folder.
    const char* file;
    Values values;
};

class SavedByEarlierVersions : public testing::TestWithParam<FixtureCase>
{
};

TEST_P(SavedByEarlierVersions, LoadAndSaveTheSameBytes)
{
    const auto [file, expected] = GetParam();
    juce::MemoryBlock fixture;
    // A missing fixture stops the case here and reports the file name.
    ASSERT_TRUE(juce::File{QUENLAR_TEST_FIXTURES}.getChildFile(file).loadFileAsData(fixture)) << file;

    QuenlarAudioProcessor processor;
    // Non-default values are set first, so even the default fixture has to actually change the
    // state.
    setValues(processor, before);
    processor.setStateInformation(fixture.getData(), static_cast<int>(fixture.getSize()));

    expectExactly(valuesOf(processor), expected);
    // The next save must reproduce the fixture byte for byte, so the saved format stays unchanged.
    EXPECT_EQ(saveState(processor), fixture);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SavedByEarlierVersions,
                         testing::Values(FixtureCase{"state-1.3.5-default.bin", {0.0f, 0.0f, 0.0f}},
                                         FixtureCase{"state-1.3.5-vocal.bin", {-18.0f, -3.5f, 50.0f}}));

TEST(State, NullDataIsIgnored)
{
    QuenlarAudioProcessor processor;
    setValues(processor, before);
    // Null data is passed with both a positive size and a negative size; only threshold is
    // checked, and it must keep the value from before.
    processor.setStateInformation(nullptr, 100);
    processor.setStateInformation(nullptr, -1);
    EXPECT_FLOAT_EQ(valuesOf(processor).threshold, before.threshold);
}
} // namespace
