#include "XmlCheck.h"

#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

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
} // namespace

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
