// The two knob styles, judged on the images they render on the editor's own knobs: where the dot
// sits, how big it is, the disc and its rim, degenerate and non-square sizes, the arcs.
#include "EditorHarness.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using namespace editor_testing;

// A pixel counts as light only when it is more than half opaque and more than half bright, so the
// faint antialiased edges of an arc or the dot do not count.
bool isBright(juce::Colour c)
{
    return c.getAlpha() > 128 && c.getBrightness() > 0.5f;
}

// Light pixels within `radius` of `centre`: the dot, once the rim is out of reach.
struct Spot
{
    // The centroid of the light pixels, each weighted by its coverage; it stays at the origin when
    // nothing light is found.
    juce::Point<float> centre;
    // The diameter of a disc whose area equals the summed coverage, so a soft edge adds only its
    // share.
    float diameter = 0.0f;
    // How many pixels passed the coverage threshold, however faint they were.
    int pixels = 0;
};

// Scans every pixel whose centre lies strictly inside `radius`, weights it by alpha times
// brightness and skips near-empty ones, so the black disc adds nothing. For example, a solid white
// dot of diameter 10 covers about 78.5 pixels at full coverage, and 2·sqrt(78.5/π) gives back 10.
Spot findSpot(const juce::Image& image, juce::Point<float> centre, float radius)
{
    double weight = 0.0;
    double sumX = 0.0;
    double sumY = 0.0;
    Spot spot;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            // Pixel centres sit at half-integer positions, which is the same frame as the float
            // centre of the component's bounds.
            const juce::Point<float> pixelCentre(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
            if (pixelCentre.getDistanceFrom(centre) >= radius)
                continue;

            const auto c = image.getPixelAt(x, y);
            const auto coverage = static_cast<double>(c.getFloatAlpha()) * static_cast<double>(c.getBrightness());
            // Pixels at or below 0.02 coverage are dropped so that dark or almost transparent
            // pixels do not drag the centroid.
            if (coverage <= 0.02)
                continue;

            weight += coverage;
            sumX += coverage * static_cast<double>(pixelCentre.x);
            sumY += coverage * static_cast<double>(pixelCentre.y);
            ++spot.pixels;
        }

    // With no light pixel, the spot keeps a zero centre and diameter, and there is no division by
    // a zero weight.
    if (weight > 0.0)
    {
        spot.centre = {static_cast<float>(sumX / weight), static_cast<float>(sumY / weight)};
        // Inverts area = π(d/2)²: d = 2·sqrt(area/π).
        spot.diameter = 2.0f * static_cast<float>(std::sqrt(weight / juce::MathConstants<double>::pi));
    }

    return spot;
}

// Counts the pixels of the whole image that pass `test`; an empty image gives 0.
int countPixels(const juce::Image& image, const std::function<bool(juce::Colour)>& test)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (test(image.getPixelAt(x, y)))
                ++count;
    return count;
}

juce::Point<float> centreOf(const juce::Component& knob)
{
    // The float centre of the local bounds; for an even side such as 80, it is 40.0, on the line
    // between two pixels.
    return knob.getLocalBounds().toFloat().getCentre();
}

// One knob style with the measurements its rendering must show; `trio` picks the editor's knob
// that is drawn in that style.
struct StyleCase
{
    const char* name;
    Trio EditorParts::*trio;
    const juce::String* parameterID;
    float circleRadius; // where the dot travels
    // Compared with the measured spot diameter within 0.6 pixel.
    float dotDiameter;
    float innerRadius; // inside the rim, with room for the dot

    // Lets gtest print a case by its name rather than as raw bytes.
    friend void PrintTo(const StyleCase& testCase, std::ostream* stream) { *stream << testCase.name; }
};

// The threshold knob stands for the large style and the gain knob for the small one.
const std::vector<StyleCase> styleCases{
    {"large", &EditorParts::threshold, &thresholdID, 49.636364f, 17.6f, 63.0f},
    {"small", &EditorParts::gain, &gainID, 17.145454f, 11.2f, 27.0f},
};

class KnobStyle : public testing::TestWithParam<StyleCase>
{
protected:
    // Applies the case's member pointer to the fixture's parts and dereferences the knob pointer,
    // so every test works on the live knob inside the editor.
    juce::Slider& knob() const { return *(fixture.parts().*(GetParam().trio)).knob; }

    // Sets the knob to a proportion of its range and renders it alone.
    juce::Image renderAt(double proportion)
    {
        // proportionOfLengthToValue maps 0..1 through the slider's own range, so the same
        // proportions suit knobs with different ranges. The synchronous notification sets the
        // value before the render.
        knob().setValue(knob().proportionOfLengthToValue(proportion), juce::sendNotificationSync);
        return renderComponent(knob(), true);
    }

    // Searching only within innerRadius keeps the white rim out, so the only light left is the
    // dot.
    Spot dotAt(double proportion) { return findSpot(renderAt(proportion), centreOf(knob()), GetParam().innerRadius); }

    // gtest builds a new fixture for each test, so setColour, setSize or setEnabled calls never
    // carry over.
    EditorOnProcessor fixture;
};

TEST_P(KnobStyle, DotStartsLowerLeftPassesTheTopAndEndsLowerRight)
{
    const auto& param = GetParam();
    const auto centre = centreOf(knob());
    const auto r = param.circleRadius;
    // The sweep runs clockwise from 216 to 504 degrees after twelve o'clock.
    const auto below = r * std::cos(juce::degreesToRadians(36.0f));
    const auto aside = r * std::sin(juce::degreesToRadians(36.0f));

    struct Stop
    {
        double proportion;
        juce::Point<float> expected;
    };

    // Halfway is 360°, straight up; y grows downward, so the top is centre.y − r.
    for (const auto& stop : {Stop{0.0, {centre.x - aside, centre.y + below}}, Stop{0.5, {centre.x, centre.y - r}},
                             Stop{1.0, {centre.x + aside, centre.y + below}}})
    {
        const auto dot = dotAt(stop.proportion);
        SCOPED_TRACE("at " + std::to_string(stop.proportion));
        // The 0.6-pixel tolerance allows for the centroid shift that antialiasing causes.
        EXPECT_NEAR(dot.centre.x, stop.expected.x, 0.6f);
        EXPECT_NEAR(dot.centre.y, stop.expected.y, 0.6f);
        EXPECT_NEAR(dot.diameter, param.dotDiameter, 0.6f);
    }
}

TEST_P(KnobStyle, EndsMirrorEachOtherAboutTheVerticalThroughTheCentre)
{
    const auto centre = centreOf(knob());
    const auto start = dotAt(0.0);
    const auto end = dotAt(1.0);

    // Works without knowing the radius: the start's distance left of the centre must equal the
    // end's distance right of it, within 0.2 pixel.
    EXPECT_NEAR(start.centre.x - centre.x, centre.x - end.centre.x, 0.2f);
    EXPECT_NEAR(start.centre.y, end.centre.y, 0.2f);
}

TEST_P(KnobStyle, DrawsABlackDiscWithAWhiteRimAndLeavesTheCornersClear)
{
    const auto image = renderAt(0.5);
    // Only the width is used for both axes, so these sample points assume a square knob.
    const auto w = knob().getWidth();
    const auto middle = w / 2;

    // The centre must be exactly opaque black, not just dark.
    EXPECT_EQ(image.getPixelAt(middle, middle).getARGB(), 0xFF000000u);
    // w − 5 is four pixels above the bottom edge, still inside the rim, where the disc stays
    // black.
    EXPECT_EQ(image.getPixelAt(middle, w - 5).getARGB(), 0xFF000000u) << "inside the rim";
    // One pixel in from each edge, at the middle of each side, is where the rim must show.
    for (const auto& rim : {juce::Point<int>{middle, 1}, juce::Point<int>{1, middle}, juce::Point<int>{w - 2, middle},
                            juce::Point<int>{middle, w - 2}})
        EXPECT_TRUE(isBright(image.getPixelAt(rim.x, rim.y))) << rim.toString();

    // A round disc leaves the corners of its square bounds fully transparent.
    for (const auto& corner : {juce::Point<int>{0, 0}, juce::Point<int>{w - 1, 0}, juce::Point<int>{0, w - 1},
                               juce::Point<int>{w - 1, w - 1}})
        EXPECT_EQ(image.getPixelAt(corner.x, corner.y).getAlpha(), 0) << corner.toString();
}

TEST_P(KnobStyle, WithItsOwnColoursShowsOnlyGreys)
{
    const auto image = renderAt(0.3);
    // Any visible pixel whose red, green and blue differ fails the test, so the count must be
    // zero.
    EXPECT_EQ(countPixels(image, [](juce::Colour c)
                          { return c.getAlpha() > 0 && (c.getRed() != c.getGreen() || c.getGreen() != c.getBlue()); }),
              0)
        << "the arcs are drawn in transparent white";
}

TEST_P(KnobStyle, LooksTheSameDisabled)
{
    const auto enabled = renderAt(0.3);
    // Only the enabled state changes between the two renders; the value stays at 0.3.
    knob().setEnabled(false);
    const auto disabled = renderComponent(knob(), true);

    for (int y = 0; y < enabled.getHeight(); ++y)
        for (int x = 0; x < enabled.getWidth(); ++x)
            ASSERT_EQ(enabled.getPixelAt(x, y), disabled.getPixelAt(x, y)) << x << ", " << y;
}

TEST_P(KnobStyle, ArcsAppearInColoursSetOnTheSliderAndTheValueArcOnlyWhenEnabled)
{
    // The outline colour is expected on the track arc and the fill colour on the value arc.
    knob().setColour(juce::Slider::rotarySliderOutlineColourId, juce::Colours::blue);
    knob().setColour(juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    const auto isRed = [](juce::Colour c)
    {
        return c.getRed() > 200 && c.getGreen() < 60 && c.getBlue() < 60;
    };
    const auto isBlue = [](juce::Colour c)
    {
        return c.getBlue() > 200 && c.getRed() < 60 && c.getGreen() < 60;
    };

    const auto centre = centreOf(knob()).toInt();
    // Rounded so that the sampled pixel lands on the circle the dot travels.
    const auto r = juce::roundToInt(GetParam().circleRadius);

    // At half range, the value arc covers nine o'clock, and the unfilled track covers three
    // o'clock.
    const auto enabled = renderAt(0.5); // the value arc runs from lower left to the top
    EXPECT_TRUE(isRed(enabled.getPixelAt(centre.x - r, centre.y))) << "value arc at nine o'clock";
    EXPECT_TRUE(isBlue(enabled.getPixelAt(centre.x + r, centre.y))) << "track arc at three o'clock";

    knob().setEnabled(false);
    const auto disabled = renderComponent(knob(), true);
    // Disabled, no red pixel is left anywhere.
    EXPECT_EQ(countPixels(disabled, isRed), 0);
    // Nine o'clock, which was red, now shows the blue track.
    EXPECT_TRUE(isBlue(disabled.getPixelAt(centre.x - r, centre.y))) << "only the track arc is left";
}

TEST_P(KnobStyle, FollowsARotaryRangeSetOnTheSlider)
{
    // Angles run clockwise from twelve o'clock, so 0 puts the start at the top and π puts the end
    // at the bottom.
    knob().setRotaryParameters(0.0f, juce::MathConstants<float>::pi, true);
    const auto centre = centreOf(knob());
    const auto r = GetParam().circleRadius;

    const auto top = dotAt(0.0);
    EXPECT_NEAR(top.centre.x, centre.x, 0.6f);
    EXPECT_NEAR(top.centre.y, centre.y - r, 0.6f);

    const auto bottom = dotAt(1.0);
    EXPECT_NEAR(bottom.centre.x, centre.x, 0.6f);
    EXPECT_NEAR(bottom.centre.y, centre.y + r, 0.6f);
}

TEST_P(KnobStyle, NonSquareSliderGetsAnEllipticalDiscButKeepsTheDotOnTheSmallerCircle)
{
    const auto side = 80;
    // The search radius for an 80-pixel knob, chosen to stay inside its rim.
    const auto withinRim = 35.0f;
    knob().setSize(side, side);
    // Rendered square first, as the reference for the dot's offset and size.
    const auto squareDot = findSpot(renderAt(0.5), centreOf(knob()), withinRim);
    const auto squareOffset = squareDot.centre.y - centreOf(knob()).y;

    // At 138×80 the disc widens into an ellipse, yet the dot must keep the 80-pixel circle's
    // offset and diameter.
    knob().setSize(138, side);
    const auto image = renderAt(0.5);
    const auto wideDot = findSpot(image, centreOf(knob()), withinRim);

    EXPECT_NEAR(wideDot.centre.x, centreOf(knob()).x, 0.6f);
    EXPECT_NEAR(wideDot.centre.y - centreOf(knob()).y, squareOffset, 0.2f);
    EXPECT_NEAR(wideDot.diameter, squareDot.diameter, 0.2f);

    // Six pixels from the left edge at mid height is still solid disc, so the ellipse spans the
    // full width.
    EXPECT_EQ(image.getPixelAt(6, side / 2).getARGB(), 0xFF000000u) << "the disc reaches the left edge";
    // The rim shows one pixel in from the left (1) and right (136) edges, and at the top (69, 1).
    EXPECT_TRUE(isBright(image.getPixelAt(1, side / 2)));
    EXPECT_TRUE(isBright(image.getPixelAt(136, side / 2)));
    EXPECT_TRUE(isBright(image.getPixelAt(69, 1)));
    // (20, 3) lies near the top-left corner, outside the ellipse, and stays transparent.
    EXPECT_EQ(image.getPixelAt(20, 3).getAlpha(), 0) << "outside the ellipse";
}

// The name generator makes each instance read as its style name, "large" or "small".
INSTANTIATE_TEST_SUITE_P(BothStyles, KnobStyle, testing::ValuesIn(styleCases),
                         [](const testing::TestParamInfo<StyleCase>& testCase)
                         { return std::string(testCase.param.name); });

struct TinyCase
{
    const char* name;
    int width;
    int height;

    friend void PrintTo(const TinyCase& testCase, std::ostream* stream) { *stream << testCase.name; }
};

class TinyKnob : public testing::TestWithParam<TinyCase>
{
};

// At these sizes no dot or arc may appear; only the black disc and its light rim remain.
TEST_P(TinyKnob, ShowsOnlyTheDiscAndItsRim)
{
    const auto& param = GetParam();
    EditorOnProcessor fixture;

    // Both the threshold and air knobs are resized in turn on the same fixture.
    for (auto* knob : {fixture.parts().threshold.knob, fixture.parts().air.knob})
    {
        knob->setSize(param.width, param.height);
        knob->setValue(knob->proportionOfLengthToValue(0.5), juce::sendNotificationSync);
        const auto image = renderComponent(*knob, true);

        // Away from the rim there is nothing light: no dot, no arc.
        const auto inner = juce::Rectangle<float>(1.0f, 1.0f, static_cast<float>(param.width - 2),
                                                  static_cast<float>(param.height - 2))
                               .reduced(2.5f);
        // `inner` is the bounds less the one-pixel rim, reduced 2.5 more. Only pixels within 0.8
        // of that ellipse are counted, which keeps the rim's antialiasing out.
        int light = 0;
        int dark = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto p = juce::Point<float>(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
                // Dividing by the half axes turns the ellipse into the unit circle. At 20×60,
                // inner is 13×53, so the half axes are 6.5 and 26.5.
                const auto normalised =
                    (p - inner.getCentre()) / juce::Point<float>(inner.getWidth() / 2.0f, inner.getHeight() / 2.0f);
                if (normalised.getDistanceFromOrigin() > 0.8f)
                    continue;

                const auto c = image.getPixelAt(x, y);
                light += isBright(c) ? 1 : 0;
                // Only exactly opaque black counts as disc.
                dark += c.getARGB() == 0xFF000000u ? 1 : 0;
            }

        EXPECT_EQ(light, 0);
        // At least one black pixel proves the disc is drawn even at this size.
        EXPECT_GT(dark, 0);
        EXPECT_TRUE(isBright(image.getPixelAt(param.width / 2, 1))) << "the rim";
    }
}

// Two square sizes, one tall (20×60) and one wide (60×20).
INSTANTIATE_TEST_SUITE_P(Sizes, TinyKnob,
                         testing::Values(TinyCase{"Twenty", 20, 20}, TinyCase{"Twelve", 12, 12},
                                         TinyCase{"TwentyWideTall", 20, 60}, TinyCase{"TwentyHighWide", 60, 20}),
                         [](const testing::TestParamInfo<TinyCase>& testCase)
                         { return std::string(testCase.param.name); });

TEST(KnobLayout, IsTheFrameworkLayoutWithTheWholeKnobForTheDial)
{
    EditorOnProcessor fixture;
    // The framework's own look and feel, used as the reference layout.
    juce::LookAndFeel_V2 framework;

    for (auto* knob : {fixture.parts().threshold.knob, fixture.parts().gain.knob})
    {
        auto& style = knob->getLookAndFeel();
        // Without a text box, the whole knob is the dial and the text box bounds are empty.
        EXPECT_EQ(style.getSliderLayout(*knob).sliderBounds, knob->getLocalBounds());
        EXPECT_TRUE(style.getSliderLayout(*knob).textBoxBounds.isEmpty());

        // With a 60×18 text box below, the layout must match the framework's exactly.
        knob->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 18);
        const auto ours = style.getSliderLayout(*knob);
        const auto theirs = framework.getSliderLayout(*knob);
        EXPECT_EQ(ours.sliderBounds, theirs.sliderBounds);
        EXPECT_EQ(ours.textBoxBounds, theirs.textBoxBounds);
        // Puts the knob back to having no text box before the next knob is checked.
        knob->setTextBoxStyle(juce::Slider::NoTextBox, false, 80, 20);
    }
}
} // namespace
