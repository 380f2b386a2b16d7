// The editor's picture as it is compiled into the module: its PNG format, that the framework
// decodes it, and that its lettering sits where the knobs and value labels leave room for it.
#include "BinaryData.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// The dimensions expected both from the header and from every decode of the picture.
constexpr int pictureWidth = 1000;
constexpr int pictureHeight = 1400;

// ---------------------------------------------------------------------------------------------
// The file itself, read chunk by chunk.

struct Chunk
{
    // The payload excludes the length, type and CRC fields. crcMatches records whether the stored
    // CRC equals one computed over type and payload.
    std::string type;
    std::vector<juce::uint8> data;
    bool crcMatches = false;
};

// Four bytes, most significant first, as PNG stores its integers. The caller must provide at least
// four bytes.
juce::uint32 readBigEndian(const juce::uint8* p)
{
    return (static_cast<juce::uint32>(p[0]) << 24) | (static_cast<juce::uint32>(p[1]) << 16) |
           (static_cast<juce::uint32>(p[2]) << 8) | static_cast<juce::uint32>(p[3]);
}

// The reflected CRC-32 that PNG uses, computed bit by bit without a table: start from all ones,
// shift with the polynomial per bit, and invert at the end. The standard check value for
// "123456789" is 0xCBF43926.
juce::uint32 crc32(const juce::uint8* data, size_t size)
{
    juce::uint32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1u) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

const juce::uint8* resourceBytes()
{
    // A pointer into the compiled-in resource itself, not a copy.
    return reinterpret_cast<const juce::uint8*>(BinaryData::background_png);
}

size_t resourceSize()
{
    return static_cast<size_t>(BinaryData::background_pngSize);
}

/** The chunks after the signature, in file order; stops at IEND or where the data runs out. */
std::vector<Chunk> readChunks()
{
    std::vector<Chunk> chunks;
    const auto* bytes = resourceBytes();
    const auto size = resourceSize();
    // Skips the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, the payload, then
    // a 4-byte CRC: 12 + length bytes in all.
    size_t offset = 8;

    while (offset + 12 <= size)
    {
        const auto length = static_cast<size_t>(readBigEndian(bytes + offset));
        // A chunk that claims more bytes than remain ends the read without an error.
        // ChunksAreWholeAndCheckedAndEndWithIend notices it through the byte total.
        if (offset + 12 + length > size)
            break;

        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(bytes + offset + 4), 4);
        chunk.data.assign(bytes + offset + 8, bytes + offset + 8 + length);
        // The CRC covers the type and payload (length + 4 bytes starting at the type) but not the
        // length field.
        chunk.crcMatches = crc32(bytes + offset + 4, length + 4) == readBigEndian(bytes + offset + 8 + length);
        chunks.push_back(std::move(chunk));
        offset += 12 + length;

        // Reading stops at IEND, so trailing bytes are never parsed; the byte-total check catches
        // them instead.
        if (chunks.back().type == "IEND")
            break;
    }
    return chunks;
}

// The first chunk of that type, or nullptr. The pointer points into the given vector and is valid
// only while that vector lives.
const Chunk* findChunk(const std::vector<Chunk>& chunks, const std::string& type)
{
    const auto it = std::find_if(chunks.begin(), chunks.end(), [&type](const Chunk& c) { return c.type == type; });
    return it != chunks.end() ? &*it : nullptr;
}

TEST(SkinFile, StartsWithThePngSignature)
{
    static constexpr juce::uint8 signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The resource must hold more than the signature alone.
    ASSERT_GT(resourceSize(), sizeof(signature));
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), resourceBytes()));
}

TEST(SkinFile, ChunksAreWholeAndCheckedAndEndWithIend)
{
    const auto chunks = readChunks();
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");

    // The count starts at 8 for the signature and adds 12 + payload per chunk. Equality with the
    // resource size rules out truncation and bytes after IEND.
    size_t total = 8;
    for (const auto& chunk : chunks)
    {
        EXPECT_TRUE(chunk.crcMatches) << chunk.type;
        total += 12 + chunk.data.size();
    }
    EXPECT_EQ(total, resourceSize()) << "bytes after IEND, or a chunk cut short";
}

TEST(SkinFile, HeaderIs1000By1400EightBitRgbNotInterlaced)
{
    const auto chunks = readChunks();
    const auto* header = findChunk(chunks, "IHDR");
    ASSERT_NE(header, nullptr);
    // An IHDR payload is 13 bytes: 4-byte width, 4-byte height, then one byte each for bit depth,
    // colour type, compression, filter and interlace.
    ASSERT_EQ(header->data.size(), 13u);

    const auto* d = header->data.data();
    EXPECT_EQ(readBigEndian(d), 1000u);
    EXPECT_EQ(readBigEndian(d + 4), 1400u);
    EXPECT_EQ(d[8], 8) << "bits per channel";
    EXPECT_EQ(d[9], 2) << "colour type 2: RGB without alpha";
    EXPECT_EQ(d[10], 0) << "compression";
    EXPECT_EQ(d[11], 0) << "filter method";
    EXPECT_EQ(d[12], 0) << "interlace";
}

TEST(SkinFile, Declares3780PixelsPerMetreOnBothAxesBeforeTheImageData)
{
    const auto chunks = readChunks();
    const auto density = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "pHYs"; });
    const auto firstData = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "IDAT"; });
    ASSERT_NE(density, chunks.end());
    ASSERT_NE(firstData, chunks.end());
    // Chunks are compared by position in file order, so the density chunk must come before the
    // first image-data chunk.
    EXPECT_LT(density - chunks.begin(), firstData - chunks.begin());

    // A pHYs payload is 9 bytes: 4-byte x and 4-byte y pixels per unit, then a one-byte unit
    // specifier.
    ASSERT_EQ(density->data.size(), 9u);
    EXPECT_EQ(readBigEndian(density->data.data()), 3780u);
    EXPECT_EQ(readBigEndian(density->data.data() + 4), 3780u);
    EXPECT_EQ(density->data[8], 1) << "unit: the metre";
}

TEST(SkinFile, CarriesNoTransparencyOrPalette)
{
    const auto chunks = readChunks();
    EXPECT_EQ(findChunk(chunks, "tRNS"), nullptr);
    EXPECT_EQ(findChunk(chunks, "PLTE"), nullptr);
}

TEST(SkinFile, DecodesThroughTheImageCacheAt1000By1400WithoutAlpha)
{
    const auto image = juce::ImageCache::getFromMemory(BinaryData::background_png, BinaryData::background_pngSize);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), pictureWidth);
    EXPECT_EQ(image.getHeight(), pictureHeight);
    // Having no alpha agrees with the colour type 2 checked in the header test.
    EXPECT_FALSE(image.hasAlphaChannel());
}

TEST(SkinFile, DecodesThroughThePngFormat)
{
    // Passing false means the stream reads the static resource in place; it does not copy it.
    juce::MemoryInputStream stream(BinaryData::background_png, static_cast<size_t>(BinaryData::background_pngSize),
                                   false);
    juce::PNGImageFormat png;
    ASSERT_TRUE(png.canUnderstand(stream));
    // canUnderstand consumes bytes from the stream, so it is rewound before decoding.
    stream.setPosition(0);

    const auto image = png.decodeImage(stream);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), pictureWidth);
    EXPECT_EQ(image.getHeight(), pictureHeight);
}

// ---------------------------------------------------------------------------------------------
// What the picture shows where.

const juce::Image& picture()
{
    // A function-local static decodes the picture once, on first use, and every SkinPicture test
    // shares it. Converting to RGB gives one pixel format for all reads. A failed decode would be
    // cached as an invalid image, which SkinPicture::SetUp rejects.
    static const juce::Image image = []
    {
        juce::MemoryInputStream stream(BinaryData::background_png, static_cast<size_t>(BinaryData::background_pngSize),
                                       false);
        return juce::PNGImageFormat().decodeImage(stream).convertedToFormat(juce::Image::RGB);
    }();
    return image;
}

/** The white of the lettering: every channel high. The violet, teal and blue light of the
    artwork always leaves at least one channel well down. */
bool isTextWhite(juce::Colour c)
{
    // The dimmest channel must reach 200. For example, (230, 180, 250) is not text-white, because
    // green is only 180.
    return std::min({c.getRed(), c.getGreen(), c.getBlue()}) >= 200;
}

struct Found
{
    int count = 0;
    juce::Rectangle<int> bounds; // of the text-white pixels
};

Found findTextWhite(juce::Rectangle<int> area)
{
    Found found;
    // The four extremes start past the opposite edges, so the first white pixel sets all of them.
    // When no pixel is found, bounds stays an empty rectangle.
    int left = area.getRight(), top = area.getBottom(), right = area.getX() - 1, bottom = area.getY() - 1;
    // Coordinates are not clipped, so every area passed in must lie inside the 1000 × 1400
    // picture.
    const juce::Image::BitmapData pixels(picture(), juce::Image::BitmapData::readOnly);

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (isTextWhite(pixels.getPixelColour(x, y)))
            {
                ++found.count;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }

    if (found.count > 0)
        found.bounds = juce::Rectangle<int>::leftTopRightBottom(left, top, right + 1, bottom + 1);
    return found;
}

class SkinPicture : public testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT failure in SetUp ends the test before its body reads any pixel.
        ASSERT_TRUE(picture().isValid());
        ASSERT_EQ(picture().getWidth(), pictureWidth);
        ASSERT_EQ(picture().getHeight(), pictureHeight);
    }
};

struct CaptionCase
{
    std::string name;
    int centreX;                 // the knob's centre line
    juce::Rectangle<int> search; // the caption's column span with room to spare, rows 1125 to 1167
    int firstRow, lastRow;       // rows the text occupies
    int minWidth, maxWidth;
};

// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const CaptionCase& param, std::ostream* os)
{
    *os << param.name;
}

class Captions : public SkinPicture, public testing::WithParamInterface<CaptionCase>
{
};

TEST_P(Captions, SitCentredUnderTheirKnobOnTheirRows)
{
    const auto& param = GetParam();
    const auto found = findTextWhite(param.search);
    // Requiring more than 150 pixels keeps a few bright specks from passing as a caption.
    ASSERT_GT(found.count, 150) << "no caption text found";

    // The centre is taken from the left edge and the exclusive right edge, so it sits half a pixel
    // right of the true middle. The 3-pixel tolerance covers this.
    const float centre = static_cast<float>(found.bounds.getX() + found.bounds.getRight()) / 2.0f;
    EXPECT_NEAR(centre, static_cast<float>(param.centreX), 3.0f) << found.bounds.toString();

    // The top row may lie from one above to two below firstRow, and the last row from two above to
    // one below lastRow.
    EXPECT_GE(found.bounds.getY(), param.firstRow - 1) << found.bounds.toString();
    EXPECT_LE(found.bounds.getY(), param.firstRow + 2) << found.bounds.toString();
    EXPECT_LE(found.bounds.getBottom() - 1, param.lastRow + 1) << found.bounds.toString();
    EXPECT_GE(found.bounds.getBottom() - 1, param.lastRow - 2) << found.bounds.toString();

    EXPECT_GE(found.bounds.getWidth(), param.minWidth) << found.bounds.toString();
    EXPECT_LE(found.bounds.getWidth(), param.maxWidth) << found.bounds.toString();
}

INSTANTIATE_TEST_SUITE_P(Skin, Captions,
                         testing::Values(CaptionCase{"Gain", 203, {113, 1125, 180, 42}, 1135, 1158, 60, 100},
                                         CaptionCase{"Threshold", 500, {330, 1125, 340, 42}, 1132, 1160, 240, 300},
                                         CaptionCase{"Air", 797, {737, 1125, 120, 42}, 1135, 1158, 30, 70}),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST_F(SkinPicture, ThresholdCaptionIsLargerAndHeavierThanTheOthers)
{
    // These rectangles repeat the search areas of the Captions cases and must be kept in step with
    // them.
    const auto gain = findTextWhite({113, 1125, 180, 42});
    const auto threshold = findTextWhite({330, 1125, 340, 42});
    const auto air = findTextWhite({737, 1125, 120, 42});
    ASSERT_GT(gain.count, 0);
    ASSERT_GT(threshold.count, 0);
    ASSERT_GT(air.count, 0);

    EXPECT_GT(threshold.bounds.getHeight(), gain.bounds.getHeight());
    EXPECT_GT(threshold.bounds.getHeight(), air.bounds.getHeight());

    // Heavier strokes cover more of the text's box.
    const auto density = [](const Found& f)
    {
        // The share of the text box that is white. The ASSERTs above guarantee a non-empty box, so
        // nothing divides by zero.
        return static_cast<double>(f.count) / f.bounds.getWidth() / f.bounds.getHeight();
    };
    EXPECT_GT(density(threshold), density(gain));
    EXPECT_GT(density(threshold), density(air));
}

TEST_F(SkinPicture, TitleIsCentredInTheTopBand)
{
    // The band covers rows 0 to 249 across the full width, and the title must hold more than 2000
    // white pixels.
    const auto found = findTextWhite({0, 0, pictureWidth, 250});
    ASSERT_GT(found.count, 2000);

    EXPECT_GE(found.bounds.getY(), 59);
    EXPECT_LE(found.bounds.getY(), 62);
    EXPECT_LE(found.bounds.getBottom() - 1, 233);
    EXPECT_GE(found.bounds.getBottom() - 1, 229);

    const float centre = static_cast<float>(found.bounds.getX() + found.bounds.getRight()) / 2.0f;
    EXPECT_NEAR(centre, 500.0f, 4.0f);

    // Three lines: text rows separated by two gaps.
    int lines = 0;
    bool inLine = false;
    // Each row is scanned as a full-width, one-pixel-high strip. A line is counted where a row
    // with text follows a row without, so there are three lines when two gaps separate the text.
    for (int y = found.bounds.getY(); y < found.bounds.getBottom(); ++y)
    {
        const bool hasText = findTextWhite({0, y, pictureWidth, 1}).count > 0;
        if (hasText && !inLine)
            ++lines;
        inLine = hasText;
    }
    EXPECT_EQ(lines, 3);
}

struct ClearArea
{
    std::string name;
    juce::Rectangle<int> area;
};

void PrintTo(const ClearArea& param, std::ostream* os)
{
    *os << param.name << " " << param.area.toString();
}

class AreasWithoutText : public SkinPicture, public testing::WithParamInterface<ClearArea>
{
};

TEST_P(AreasWithoutText, HoldNoTextWhitePixels)
{
    const auto found = findTextWhite(GetParam().area);
    EXPECT_EQ(found.count, 0) << "text-white pixels within " << found.bounds.toString();
}

INSTANTIATE_TEST_SUITE_P(
    Skin, AreasWithoutText,
    testing::Values(ClearArea{"ThresholdKnob", {362, 816, 276, 276}}, ClearArea{"GainKnob", {140, 966, 126, 126}},
                    ClearArea{"AirKnob", {734, 966, 126, 126}}, ClearArea{"ThresholdLabel", {362, 756, 276, 40}},
                    ClearArea{"GainLabel", {140, 906, 126, 40}}, ClearArea{"AirLabel", {734, 906, 126, 40}},
                    ClearArea{"AboveTheTitle", {0, 0, pictureWidth, 58}},
                    ClearArea{"BetweenKnobsAndCaptions", {0, 1093, pictureWidth, 36}},
                    ClearArea{"BelowTheCaptions", {0, 1164, pictureWidth, pictureHeight - 1164}}),
    [](const auto& testInfo) { return testInfo.param.name; });

struct CornerCase
{
    std::string name;
    int x, y;
    juce::Colour expected;
};

void PrintTo(const CornerCase& param, std::ostream* os)
{
    *os << param.name;
}

class Corners : public SkinPicture, public testing::WithParamInterface<CornerCase>
{
};

TEST_P(Corners, AreNearBlackWithAVioletToBlueCast)
{
    const auto& param = GetParam();
    const auto c = picture().getPixelAt(param.x, param.y);
    // Each channel may differ from the expected colour by up to 6 levels.
    EXPECT_NEAR(c.getRed(), param.expected.getRed(), 6);
    EXPECT_NEAR(c.getGreen(), param.expected.getGreen(), 6);
    EXPECT_NEAR(c.getBlue(), param.expected.getBlue(), 6);
    // Blue must be strictly above green and at least equal to red, whatever the tolerance allows.
    EXPECT_GT(c.getBlue(), c.getGreen());
    EXPECT_GE(c.getBlue(), c.getRed());
}

INSTANTIATE_TEST_SUITE_P(Skin, Corners,
                         testing::Values(CornerCase{"TopLeft", 0, 0, juce::Colour(6, 0, 13)},
                                         CornerCase{"BottomLeft", 0, pictureHeight - 1, juce::Colour(6, 0, 13)},
                                         CornerCase{"TopRight", pictureWidth - 1, 0, juce::Colour(0, 0, 7)},
                                         CornerCase{"BottomRight", pictureWidth - 1, pictureHeight - 1,
                                                    juce::Colour(0, 0, 7)}),
                         [](const auto& testInfo) { return testInfo.param.name; });

/** Mean colour of an area, as 0..255 floats. */
std::array<float, 3> meanColour(juce::Rectangle<int> area)
{
    // The sums are kept in double so a large area cannot lose precision.
    double r = 0.0, g = 0.0, b = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            // Each pixel is read through getPixelAt, one call per pixel.
            const auto c = picture().getPixelAt(x, y);
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
        }
    const double n = static_cast<double>(area.getWidth()) * area.getHeight();
    return {static_cast<float>(r / n), static_cast<float>(g / n), static_cast<float>(b / n)};
}

TEST_F(SkinPicture, MicrophoneHeadIsLitVioletOnTheLeftAndTealOnTheRight)
{
    // The two 60 × 120 patches mirror each other about column 500: 275 is 225 left of it, and 665
    // + 60 = 725 is 225 right of it.
    const auto left = meanColour({275, 420, 60, 120});
    const auto right = meanColour({665, 420, 60, 120});
    const auto corner = meanColour({0, 0, 40, 40});

    // Brighter than the backdrop, violet (red and blue over green) on one side, teal (green
    // and blue over red) on the other.
    EXPECT_GT(left[0] + left[1] + left[2], 3.0f * (corner[0] + corner[1] + corner[2]));
    EXPECT_GT(right[0] + right[1] + right[2], 3.0f * (corner[0] + corner[1] + corner[2]));
    EXPECT_GT(left[0], left[1]);
    EXPECT_GT(left[2], left[1]);
    EXPECT_GT(right[1], right[0]);
    EXPECT_GT(right[2], right[0]);
}

TEST_F(SkinPicture, HandleRunsDarkToTheBottomEdgeBetweenTheBackdropAndItsRims)
{
    // The handle at the bottom edge spans about columns 390 to 610: its lit rims stand out of
    // the backdrop either side, its body stays dark.
    const auto rowBrightness = [](int x0, int x1)
    {
        // Each strip covers rows 1330 to 1369. The summed means range from 0 to 765, so the body's
        // limit of 60 is dark.
        const auto c = meanColour({x0, 1330, x1 - x0, 40});
        return c[0] + c[1] + c[2];
    };
    const float outsideLeft = rowBrightness(300, 360);
    const float outsideRight = rowBrightness(640, 700);
    const float body = rowBrightness(440, 560);
    // The rim strips are 14 columns wide, centred on about 391 and 609, just inside the handle's
    // span.
    const float leftRim = rowBrightness(384, 398);
    const float rightRim = rowBrightness(602, 616);

    EXPECT_LT(body, 60.0f);
    EXPECT_GT(leftRim, outsideLeft);
    EXPECT_GT(rightRim, outsideRight);
}
} // namespace
