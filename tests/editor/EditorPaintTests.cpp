// The editor's picture: how the skin is mapped onto the window, partial repaints, the image
// cache, and a skin that does not decode.
#include "EditorHarness.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using namespace editor_testing;

// The block picture is twice the 500 by 700 window used below, so an exact halving maps each 2 by
// 2 block onto exactly one window pixel.
constexpr int pictureWidth = 1000;
constexpr int pictureHeight = 1400;

// A picture made of 2 by 2 blocks whose neighbours all differ strongly, so any offset or any
// scale other than one half blends neighbouring blocks in the window.
juce::Colour blockColour(int blockX, int blockY)
{
    // Red follows the block column, green the block row, and blue alternates between 0 and 255
    // like a checkerboard. Every neighbour therefore differs in blue; horizontal neighbours also
    // differ in red and vertical ones in green.
    return juce::Colour(static_cast<juce::uint8>((blockX * 37) % 256), static_cast<juce::uint8>((blockY * 53) % 256),
                        static_cast<juce::uint8>(((blockX + blockY) % 2) * 255));
}

// Every picture pixel takes its block's colour, so each block is uniform and window pixel (x, y)
// of an exact halving must equal blockColour(x, y). The picture is encoded as PNG because
// paintSkin takes encoded bytes.
juce::MemoryBlock blockPicturePng()
{
    juce::Image picture(juce::Image::RGB, pictureWidth, pictureHeight, false);
    for (int y = 0; y < pictureHeight; ++y)
        for (int x = 0; x < pictureWidth; ++x)
            picture.setPixelAt(x, y, blockColour(x / 2, y / 2));

    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(picture, out);
    return out.getMemoryBlock();
}

// Compares every channel, alpha included; a tolerance of 2 absorbs the rounding of resampling and
// blending.
bool isClose(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance && std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

// Counts the pixels within 2 of the colour on every channel; the tests use it to find background
// left showing.
int countColour(const juce::Image& image, juce::Colour colour)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isClose(image.getPixelAt(x, y), colour, 2))
                ++count;
    return count;
}

// Fills the image with a background first, so any pixel that paintSkin leaves untouched still
// shows that colour and can be counted.
juce::Image paintSkinInto(int width, int height, const void* data, int size, juce::Colour background)
{
    // The cache files pictures by address: forget those of test blocks that may since have been
    // freed, and whose address this block may now have.
    juce::ImageCache::releaseUnusedImages();

    // Cleared ARGB image whose size stands for the editor's bounds, since the skin is drawn over
    // all of it.
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(background);
    // Decoding, caching and scaling all happen inside paintSkin; this test helper only supplies
    // the bytes and the target rectangle.
    QuenlarAudioProcessorEditor::paintSkin(g, image.getBounds().toFloat(), data, size);
    return image;
}

// The skin as the editor finds it in the module.
juce::Image decodedSkin()
{
    // Decodes the same bytes the editor paints, so tests can work out the pixels they expect.
    return juce::ImageFileFormat::loadFrom(BinaryData::background_png,
                                           static_cast<std::size_t>(BinaryData::background_pngSize));
}

// Uses the block picture instead of the real skin so that any blending of neighbours is visible.
TEST(EditorPaint, AtFiveHundredBySevenHundredThePictureIsExactlyHalved)
{
    const auto png = blockPicturePng();
    const auto window = paintSkinInto(500, 700, png.getData(), static_cast<int>(png.getSize()), juce::Colours::red);

    // Checks every window pixel, not a sample: a half-pixel offset or a slightly wrong scale would
    // blend a neighbouring block into some pixels only.
    int wrong = 0;
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 500; ++x)
            if (!isClose(window.getPixelAt(x, y), blockColour(x, y), 2))
                ++wrong;

    EXPECT_EQ(wrong, 0) << "window pixels that are not exactly one 2 by 2 block of the picture";
    // If the scale is right, the last window pixel must come from the last block of the picture.
    EXPECT_TRUE(isClose(window.getPixelAt(499, 699), blockColour(499, 699), 2))
        << "the picture's corner (1000, 1400) lands on the window's corner (500, 700)";
}

TEST(EditorPaint, AnotherSizeStretchesThePictureOverTheWholeArea)
{
    // A plain picture with marked edges shows whether anything is cropped or letterboxed.
    juce::Image picture(juce::Image::RGB, pictureWidth, pictureHeight, true);
    {
        juce::Graphics g(picture);
        g.fillAll(juce::Colours::green);
        g.setColour(juce::Colours::blue);
        g.fillRect(0, 0, pictureWidth, 100);                   // top band
        g.fillRect(0, pictureHeight - 100, pictureWidth, 100); // bottom band
    }
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(picture, out);
    const auto png = out.getMemoryBlock();

    // A 300 by 300 area has a different aspect from 1000 by 1400, so fitting with kept proportions
    // would leave red bars; stretching leaves none.
    const auto square = paintSkinInto(300, 300, png.getData(), static_cast<int>(png.getSize()), juce::Colours::red);
    EXPECT_EQ(countColour(square, juce::Colours::red), 0) << "nothing of the background is left";
    // 100 of 1400 rows: the top 300 / 14 rows are the band.
    EXPECT_TRUE(isClose(square.getPixelAt(150, 10), juce::Colours::blue, 2));
    // Row 30 lies past the roughly 21.4 rows (300 × 100 / 1400) of the top band, so it is green.
    EXPECT_TRUE(isClose(square.getPixelAt(150, 30), juce::Colours::green, 2));
    // Both edge columns are green at mid-height, so the picture reaches the left and right sides
    // with no bars.
    EXPECT_TRUE(isClose(square.getPixelAt(0, 150), juce::Colours::green, 2));
    EXPECT_TRUE(isClose(square.getPixelAt(299, 150), juce::Colours::green, 2));
    // The bottom band starts near row 300 − 21.4 = 278.6, so row 289 is blue.
    EXPECT_TRUE(isClose(square.getPixelAt(150, 289), juce::Colours::blue, 2));
}

TEST(EditorPaint, TheEditorPaintsItsSkinHalvedOverTheWindow)
{
    const auto skin = decodedSkin();
    // The 2× mapping below holds only for a 1000 by 1400 skin, so any other size stops the test
    // here.
    ASSERT_TRUE(skin.isValid());
    ASSERT_EQ(skin.getWidth(), pictureWidth);
    ASSERT_EQ(skin.getHeight(), pictureHeight);

    // Renders the editor's own paint without children, so knobs and labels do not cover the
    // picture.
    EditorOnProcessor fixture;
    const auto window = renderComponent(fixture.editor(), false);

    int wrong = 0;
    // Samples every third pixel in each direction to keep the work small over the 500 by 700
    // window.
    for (int y = 0; y < 700; y += 3)
        for (int x = 0; x < 500; x += 3)
        {
            int sum[3] = {};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                {
                    // Window pixel (x, y) covers picture pixels 2x to 2x+1 and 2y to 2y+1; for
                    // example (10, 5) averages (20..21, 10..11).
                    const auto c = skin.getPixelAt(2 * x + dx, 2 * y + dy);
                    sum[0] += c.getRed();
                    sum[1] += c.getGreen();
                    sum[2] += c.getBlue();
                }
            // Integer division truncates the average, and the tolerance of 3 in the next check
            // allows for that and for the renderer's own rounding.
            const auto average =
                juce::Colour(static_cast<juce::uint8>(sum[0] / 4), static_cast<juce::uint8>(sum[1] / 4),
                             static_cast<juce::uint8>(sum[2] / 4));
            if (!isClose(window.getPixelAt(x, y), average, 3))
                ++wrong;
        }

    EXPECT_EQ(wrong, 0) << "window pixels that are not the average of their 2 by 2 picture block";
}

// The framework's renderer leaves the last column of a clipped image draw a hair short of opaque
// (alpha 253), hence the small tolerance.
TEST(EditorPaint, APartialRepaintMatchesTheFullPaintInItsArea)
{
    EditorOnProcessor fixture;
    auto& editor = fixture.editor();
    // A full snapshot serves as the reference that each partial snapshot must match pixel for
    // pixel.
    const auto full = editor.createComponentSnapshot(editor.getLocalBounds(), false);

    // Two label areas, an odd-sized rectangle at an odd position, and one reaching the
    // bottom-right corner (420 + 80 = 500, 650 + 50 = 700).
    for (const auto& area : {fixture.parts().threshold.label->getBounds(), fixture.parts().air.label->getBounds(),
                             juce::Rectangle<int>(13, 7, 101, 57), juce::Rectangle<int>(420, 650, 80, 50)})
    {
        const auto part = editor.createComponentSnapshot(area, false);
        // A partial snapshot is the size of its area with its origin at zero, which the comparison
        // below relies on.
        ASSERT_EQ(part.getBounds(), area.withZeroOrigin());

        int wrong = 0;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                if (!isClose(part.getPixelAt(x, y), full.getPixelAt(area.getX() + x, area.getY() + y), 2))
                    ++wrong;
        EXPECT_EQ(wrong, 0) << area.toString();
    }
}

TEST(EditorPaint, ASecondPaintUsesTheCachedPictureInsteadOfDecodingAgain)
{
    EditorOnProcessor fixture;
    auto& editor = fixture.editor();
    // The cache key is the address of the embedded skin bytes, the same address-based filing
    // described at paintSkinInto.
    const auto address =
        static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_int>(BinaryData::background_png));

    // Starts from an empty cache, so the first render has to decode and store the picture.
    juce::ImageCache::releaseUnusedImages();
    renderComponent(editor, false);
    auto cached = juce::ImageCache::getFromHashCode(address);
    ASSERT_TRUE(cached.isValid()) << "the first paint leaves the decoded picture in the cache";

    // Marking the cached picture shows whether the next paint draws it or a fresh decode.
    {
        // Copies of a juce::Image share pixel data, so drawing into this handle changes the
        // picture the cache holds.
        juce::Graphics g(cached);
        g.setColour(juce::Colours::magenta);
        g.fillRect(0, 0, 2, 2);
    }

    const auto second = renderComponent(editor, false);
    EXPECT_TRUE(isClose(second.getPixelAt(0, 0), juce::Colours::magenta, 2));

    // Dropping the test's handle leaves the cache as the only holder, which is what
    // releaseUnusedImages frees.
    cached = {};
    juce::ImageCache::releaseUnusedImages(); // drops the marked picture: nobody else holds it
    const auto afterRelease = renderComponent(editor, false);
    EXPECT_FALSE(isClose(afterRelease.getPixelAt(0, 0), juce::Colours::magenta, 2))
        << "a picture dropped from the cache is decoded again";
}

// The standard bitwise CRC-32 that PNG chunks carry, so that an altered header still passes its
// checksum and the decode fails on the change alone.
juce::uint32 crc32(const juce::uint8* bytes, std::size_t length)
{
    juce::uint32 crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i)
    {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// A 4 by 4 cleared RGB image, which is all black; the base for the two hand-built broken files.
juce::MemoryBlock smallPng()
{
    juce::Image picture(juce::Image::RGB, 4, 4, true);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(picture, out);
    return out.getMemoryBlock();
}

// A PNG whose header chunk says it is 0 pixels wide, with a matching checksum.
juce::MemoryBlock zeroWidthPng()
{
    auto png = smallPng();
    auto* bytes = static_cast<juce::uint8*>(png.getData());
    std::fill(bytes + 16, bytes + 20, juce::uint8{0}); // width, after signature, length and type
    // The checksum covers the chunk type and the 13 header data bytes: bytes 12 to 28, which is 17
    // bytes.
    const auto crc = crc32(bytes + 12, 17);
    // Stores the checksum big-endian right after the data, in bytes 29 to 32, highest byte first
    // through shifts of 24, 16, 8 and 0.
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = static_cast<juce::uint8>(crc >> (24 - 8 * i));
    return png;
}

// Signature, header chunk and end chunk, but no image data.
juce::MemoryBlock pngWithoutImageData()
{
    const auto png = smallPng();
    // Keeps the first 33 bytes: the 8-byte signature plus the header chunk (4 length + 4 type + 13
    // data + 4 checksum).
    juce::MemoryBlock result(png.getData(), 33);
    // Appends the final 12 bytes, the end chunk: zero length, type and checksum.
    result.append(static_cast<const char*>(png.getData()) + png.getSize() - 12, 12);
    return result;
}

// One broken skin; make builds its bytes fresh for each test, and name becomes the test name and
// its printed form.
struct BrokenCase
{
    const char* name;
    std::function<juce::MemoryBlock()> make;

    friend void PrintTo(const BrokenCase& testCase, std::ostream* stream) { *stream << testCase.name; }
};

// A copy of the embedded skin, so the damaging cases change the copy and never the module's bytes.
juce::MemoryBlock realSkin()
{
    return {BinaryData::background_png, static_cast<std::size_t>(BinaryData::background_pngSize)};
}

class SkinThatDoesNotDecode : public testing::TestWithParam<BrokenCase>
{
};

TEST_P(SkinThatDoesNotDecode, LeavesTheAreaUnpaintedEveryTime)
{
    // The data stays alive for the whole test, so its address is still meaningful for the cache
    // check at the end.
    const auto data = GetParam().make();

    for (int attempt = 0; attempt < 2; ++attempt) // every paint tries again
    {
        const auto image =
            paintSkinInto(500, 700, data.getData(), static_cast<int>(data.getSize()), juce::Colours::orange);
        // Each of the 500 × 700 pixels must still be orange: nothing at all is drawn for bytes
        // that do not decode.
        EXPECT_EQ(countColour(image, juce::Colours::orange), 500 * 700);
    }

    // Nothing is filed under the data's address, neither a picture nor an empty result that later
    // paints would reuse.
    const auto address = static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_int>(data.getData()));
    EXPECT_FALSE(juce::ImageCache::getFromHashCode(address).isValid());
}

INSTANTIATE_TEST_SUITE_P(Table, SkinThatDoesNotDecode,
                         testing::Values(BrokenCase{"NotAPicture",
                                                    []
                                                    {
                                                        return juce::MemoryBlock("not a picture at all", 20);
                                                    }},
                                         BrokenCase{"OneZeroByte",
                                                    []
                                                    {
                                                        // A single zero byte.
                                                        return juce::MemoryBlock(1, true);
                                                    }},
                                         BrokenCase{"CutAfterTheSignature",
                                                    []
                                                    {
                                                        // Only the first 8 bytes of the real skin, the
                                                        // length of a PNG signature.
                                                        return juce::MemoryBlock(BinaryData::background_png, 8);
                                                    }},
                                         BrokenCase{"CutShort",
                                                    []
                                                    {
                                                        // The real skin cut to 200 bytes.
                                                        return juce::MemoryBlock(BinaryData::background_png, 200);
                                                    }},
                                         BrokenCase{"CutBeforeTheEnd",
                                                    []
                                                    {
                                                        auto skin = realSkin();
                                                        // Drops the last 12 bytes, the size of a PNG end
                                                        // chunk.
                                                        skin.setSize(skin.getSize() - 12);
                                                        return skin;
                                                    }},
                                         BrokenCase{"OneByteDamaged",
                                                    []
                                                    {
                                                        auto skin = realSkin();
                                                        // Inverts every bit of the middle byte.
                                                        skin[skin.getSize() / 2] =
                                                            static_cast<char>(~skin[skin.getSize() / 2]);
                                                        return skin;
                                                    }},
                                         BrokenCase{"ZeroWidth", zeroWidthPng},
                                         BrokenCase{"NoImageData", pngWithoutImageData}),
                         [](const testing::TestParamInfo<BrokenCase>& testCase)
                         { return std::string(testCase.param.name); });

TEST(EditorPaint, TheSmallPicturesBehindTheBrokenOnesDecode)
{
    // So that the broken ones above fail for what was done to them.
    const auto png = smallPng();
    const auto image = paintSkinInto(8, 8, png.getData(), static_cast<int>(png.getSize()), juce::Colours::orange);
    // The black 4 by 4 picture is stretched to 8 by 8; opaque black at (4, 4) shows it decoded
    // instead of leaving the orange background.
    EXPECT_EQ(image.getPixelAt(4, 4).getARGB(), 0xFF000000u);

    const auto skin = realSkin();
    const auto whole = paintSkinInto(50, 70, skin.getData(), static_cast<int>(skin.getSize()), juce::Colours::orange);
    // The real skin, uncut, covers all of a 50 by 70 area, so its broken versions fail only
    // through what was done to them.
    EXPECT_EQ(countColour(whole, juce::Colours::orange), 0);

    juce::ImageCache::releaseUnusedImages(); // before the blocks' addresses are used again
}

TEST(EditorPaint, KnobsAreDrawnOverThePicture)
{
    EditorOnProcessor fixture;
    // Paint alone and paint with children, so the difference shows what the children draw.
    const auto picture = renderComponent(fixture.editor(), false);
    const auto whole = renderComponent(fixture.editor(), true);

    for (const auto* knob : {fixture.parts().threshold.knob, fixture.parts().gain.knob, fixture.parts().air.knob})
    {
        const auto centre = knob->getBounds().getCentre();
        // The knob draws opaque black at its centre over the picture.
        EXPECT_EQ(whole.getPixelAt(centre.x, centre.y).getARGB(), 0xFF000000u);
        // The knob leaves its corners unpainted, so the picture underneath is unchanged there.
        EXPECT_EQ(whole.getPixelAt(knob->getX(), knob->getY()), picture.getPixelAt(knob->getX(), knob->getY()))
            << "the picture shows in the knob's corners";
    }

    for (const auto* area : {fixture.parts().threshold.area, fixture.parts().gain.area, fixture.parts().air.area})
    {
        const auto centre = area->getBounds().getCentre();
        EXPECT_EQ(whole.getPixelAt(centre.x, centre.y), picture.getPixelAt(centre.x, centre.y))
            << "hidden labels and their areas leave the picture as it is";
    }
}
} // namespace
