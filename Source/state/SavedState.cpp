#include "SavedState.h"

#include "NumberText.h"
#include "Parameters.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace saved_state
{
namespace
{
// A saved state is two elements deep; the framework's reader, its tree building and the
// attribute check recurse once per level, so a crafted block tens of thousands of levels deep
// would run the host out of stack. Anything deeper than this is not a state anyone saved.
constexpr std::size_t maximumDepth = 16;

class Scanner
{
public:
    explicit Scanner(std::string_view textToScan) : text(textToScan) {}

    bool document()
    {
        if (startsWith("<?xml") && !skipPast("?>"))
            return false;

        bool seenRoot = false;
        for (;;)
        {
            skipSpace();
            if (atEnd())
                return seenRoot;
            if (startsWith("<!--") || startsWith("<?"))
            {
                if (!skipMarkup())
                    return false;
                continue;
            }
            if (seenRoot || !element())
                return false;
            seenRoot = true;
        }
    }

private:
    bool atEnd() const noexcept { return position >= text.size(); }
    char peek(std::size_t ahead = 0) const noexcept
    {
        return position + ahead < text.size() ? text[position + ahead] : '\0';
    }
    bool startsWith(std::string_view prefix) const noexcept { return text.substr(position, prefix.size()) == prefix; }

    static bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameStart(char c) noexcept
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
               static_cast<unsigned char>(c) >= 0x80;
    }
    static bool isNameChar(char c) noexcept { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    void skipSpace() noexcept
    {
        while (!atEnd() && isSpace(peek()))
            ++position;
    }

    bool skipPast(std::string_view terminator) noexcept
    {
        const auto found = text.find(terminator, position);
        if (found == std::string_view::npos)
            return false;
        position = found + terminator.size();
        return true;
    }

    // Comments and CDATA sections; the caller stands on their '<'. Processing instructions are
    // well-formed XML but the framework's reader loses its way on them after the declaration,
    // and no saved state has one, so they are refused with everything else.
    bool skipMarkup() noexcept
    {
        if (startsWith("<!--"))
            return skipPast("-->");
        if (startsWith("<![CDATA["))
            return skipPast("]]>");
        return false;
    }

    std::string_view name() noexcept
    {
        const auto start = position;
        if (!isNameStart(peek()))
            return {};
        while (!atEnd() && isNameChar(peek()))
            ++position;
        return text.substr(start, position - start);
    }

    // "&name;", "&#digits;" or "&#xhex;"; the caller stands on the '&'.
    bool reference() noexcept
    {
        ++position;
        if (peek() == '#')
        {
            ++position;
            const bool hex = peek() == 'x';
            if (hex)
                ++position;
            const auto start = position;
            while (!atEnd() && (std::isxdigit(static_cast<unsigned char>(peek())) != 0) &&
                   (hex || std::isdigit(static_cast<unsigned char>(peek())) != 0))
                ++position;
            if (position == start)
                return false;
        }
        else if (name().empty())
        {
            return false;
        }

        if (peek() != ';')
            return false;
        ++position;
        return true;
    }

    bool attributeValue() noexcept
    {
        const char quote = peek();
        if (quote != '"' && quote != '\'')
            return false;
        ++position;

        while (!atEnd() && peek() != quote)
        {
            if (peek() == '<')
                return false;
            if (peek() == '&')
            {
                if (!reference())
                    return false;
                continue;
            }
            ++position;
        }

        if (atEnd())
            return false;
        ++position;
        return true;
    }

    // A start tag; returns its name, or empty when it is malformed. `selfClosed` tells "/>".
    std::string_view startTag(bool& selfClosed) noexcept
    {
        ++position; // '<'
        const auto tag = name();
        if (tag.empty())
            return {};

        for (;;)
        {
            const bool spaced = isSpace(peek());
            skipSpace();
            if (startsWith("/>"))
            {
                position += 2;
                selfClosed = true;
                return tag;
            }
            if (peek() == '>')
            {
                ++position;
                selfClosed = false;
                return tag;
            }
            if (!spaced || name().empty())
                return {};
            skipSpace();
            if (peek() != '=')
                return {};
            ++position;
            skipSpace();
            if (!attributeValue())
                return {};
        }
    }

    bool endTag(std::string_view expected) noexcept
    {
        position += 2; // "</"
        if (name() != expected)
            return false;
        skipSpace();
        if (peek() != '>')
            return false;
        ++position;
        return true;
    }

    bool element()
    {
        if (peek() != '<')
            return false;

        std::vector<std::string_view> open;
        bool selfClosed = false;
        const auto root = startTag(selfClosed);
        if (root.empty())
            return false;
        if (selfClosed)
            return true;
        open.push_back(root);

        while (!open.empty())
        {
            if (atEnd())
                return false;

            if (peek() == '&')
            {
                if (!reference())
                    return false;
            }
            else if (peek() != '<')
            {
                ++position;
            }
            else if (startsWith("</"))
            {
                if (!endTag(open.back()))
                    return false;
                open.pop_back();
            }
            else if (startsWith("<!") || startsWith("<?"))
            {
                if (!skipMarkup())
                    return false;
            }
            else
            {
                const auto tag = startTag(selfClosed);
                if (tag.empty() || open.size() >= maximumDepth)
                    return false;
                if (!selfClosed)
                    open.push_back(tag);
            }
        }
        return true;
    }

    std::string_view text;
    std::size_t position = 0;
};

// A strict well-formedness check of XML text, run before the framework's reader sees a saved
// state: that reader hangs or misreads on some malformed text, while well-formed text it reads
// as intended. An optional XML declaration, elements, attributes (quoted values without '<'),
// character and entity references, comments and CDATA sections are accepted; one root element,
// every tag closed in order, and elements nested at most 16 deep.
bool isWellFormedXml(const char* text, std::size_t numBytes) noexcept
{
    // The framework's strings end at the first 0 byte, so the check does too.
    const auto* terminator = static_cast<const char*>(std::memchr(text, 0, numBytes));
    const auto length = terminator != nullptr ? static_cast<std::size_t>(terminator - text) : numBytes;

    try
    {
        return Scanner{std::string_view{text, length}}.document();
    }
    catch (...)
    {
        return false; // out of memory for the tag stack: not a state anyone saved
    }
}

// How a UTF-8 lead byte starts a character: how many continuation bytes follow, the smallest
// code point that needs that many (anything below is an overlong form), and the lead's own bits.
struct Utf8Lead
{
    int continuationBytes;
    juce::uint32 smallestCodePoint;
    juce::uint32 bits;
};

std::optional<Utf8Lead> readLead(juce::uint8 lead) noexcept
{
    if ((lead & 0xe0) == 0xc0)
        return Utf8Lead{1, 0x80, lead & 0x1fu};
    if ((lead & 0xf0) == 0xe0)
        return Utf8Lead{2, 0x800, lead & 0x0fu};
    if ((lead & 0xf8) == 0xf0)
        return Utf8Lead{3, 0x10000, lead & 0x07u};
    return std::nullopt;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) up to the first 0 byte,
// where the framework's strings end.
bool isStrictUtf8(const juce::uint8* text, int numBytes) noexcept
{
    for (int i = 0; i < numBytes && text[i] != 0;)
    {
        if (text[i] < 0x80)
        {
            ++i;
            continue;
        }

        const auto lead = readLead(text[i]);
        if (!lead || i + lead->continuationBytes >= numBytes)
            return false;

        juce::uint32 codePoint = lead->bits;
        for (int k = 1; k <= lead->continuationBytes; ++k)
        {
            if ((text[i + k] & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (text[i + k] & 0x3fu);
        }

        const bool isSurrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
        if (codePoint < lead->smallestCodePoint || codePoint > 0x10ffff || isSurrogate)
            return false;

        i += lead->continuationBytes + 1;
    }
    return true;
}

// JUCE's XML reader expects valid UTF-8 and well-formed XML: on some malformed text it reads
// past the end, hangs, or reads one text and writes back another. A saved block whose text is
// not valid UTF-8 or not well-formed cannot be used, so it is ignored like any other unusable
// block. Blocks the framework rejects for their header pass on to be rejected there.
bool hasUsableXmlText(const void* data, int sizeInBytes)
{
    constexpr int headerSize = 8;
    if (sizeInBytes <= headerSize)
        return true;

    const auto storedLength = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (storedLength <= 0)
        return true;

    const auto* text = static_cast<const char*>(data) + headerSize;
    const int length = juce::jmin(sizeInBytes - headerSize, storedLength);
    return isStrictUtf8(reinterpret_cast<const juce::uint8*>(text), length) &&
           isWellFormedXml(text, static_cast<size_t>(length));
}

// An element may not name an attribute twice; the framework's reader keeps both, a parameter
// then takes the first value while the next save writes the last. Such text is not XML a
// project can have saved, so the block is ignored like any text that does not parse.
bool hasRepeatedAttributes(const juce::XmlElement& element)
{
    const int count = element.getNumAttributes();
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (element.getAttributeName(i) == element.getAttributeName(j))
                return true;

    for (const auto* child : element.getChildIterator())
        if (hasRepeatedAttributes(*child))
            return true;

    return false;
}

// A parameter's value is read here, once, and stored as the number it reads as, so that the
// framework never reads the saved text itself: its reader overflows on an exponent with a long
// run of digits, and turns the text "nan" into a not-a-number, which would pass the parameters'
// range limits unchanged. Such a value does not read as a number: it becomes 0, like any other
// unreadable value, before the range applies. The framework binds a parameter to every child
// carrying its id, whatever the child's tag, so every such child is looked at.
void storeValuesAsNumbers(juce::ValueTree& tree)
{
    static const juce::Identifier idProperty{"id"};
    static const juce::Identifier valueProperty{"value"};

    for (auto child : tree)
    {
        const auto id = child.getProperty(idProperty).toString();
        const bool bindsAParameter = id == thresholdID || id == gainID || id == airID;

        if (!bindsAParameter || !child.hasProperty(valueProperty))
            continue;

        const double value = number_text::read(child.getProperty(valueProperty).toString());
        child.setProperty(valueProperty, std::isnan(value) ? 0.0 : value, nullptr);
    }
}
} // namespace

void write(const juce::ValueTree& state, juce::MemoryBlock& destData)
{
    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary(*xml, destData);
}

juce::ValueTree read(const void* data, int sizeInBytes, const juce::Identifier& stateType)
{
    if (data == nullptr || sizeInBytes <= 0)
        return {};

    if (!hasUsableXmlText(data, sizeInBytes))
        return {};

    const auto xml = juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);

    if (xml == nullptr || !xml->hasTagName(stateType.toString()) || hasRepeatedAttributes(*xml))
        return {};

    auto tree = juce::ValueTree::fromXml(*xml);
    storeValuesAsNumbers(tree);
    return tree;
}
} // namespace saved_state
