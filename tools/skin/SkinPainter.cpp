// Paints the editor's skin, Resources/background.png: a dark violet-blue backdrop, light trails
// on both sides, a stage-lit vocal microphone in the middle, the title at the top and the
// captions of the three knobs. The editor lays its knobs and value labels over fixed places
// of this picture, so those places stay free of text and the captions sit centred under the
// knobs.
//
//   quenlar-skin --output Resources/background.png [--preview preview.png]
//
// The preview shows the picture with the knobs drawn where the editor puts them and the value
// labels' places outlined, to check the captions against them.
#include "Canvas.h"
#include "PngWriter.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>

namespace quenlar::skin
{
namespace
{
constexpr int pictureWidth = 1000;
constexpr int pictureHeight = 1400;
constexpr float pi = juce::MathConstants<float>::pi;

// Where the editor puts its children, in picture pixels (twice the window's units).
const juce::Rectangle<int> thresholdKnob{362, 816, 276, 276};
const juce::Rectangle<int> gainKnob{140, 966, 126, 126};
const juce::Rectangle<int> airKnob{734, 966, 126, 126};
const juce::Rectangle<int> thresholdLabel{362, 756, 276, 40};
const juce::Rectangle<int> gainLabel{140, 906, 126, 40};
const juce::Rectangle<int> airLabel{734, 906, 126, 40};

struct Rgb
{
    float r, g, b;

    Rgb operator*(float k) const { return {r * k, g * k, b * k}; }
    Rgb operator+(Rgb o) const { return {r + o.r, g + o.g, b + o.b}; }
    Rgb operator*(Rgb o) const { return {r * o.r, g * o.g, b * o.b}; }
};

constexpr Rgb violet{0.60f, 0.22f, 1.0f};
constexpr Rgb teal{0.0f, 0.86f, 0.80f};
constexpr Rgb lavender{0.82f, 0.76f, 1.0f};
constexpr Rgb white{1.0f, 1.0f, 1.0f};

juce::Colour toColour(Rgb c, float alpha = 1.0f)
{
    return juce::Colour::fromFloatRGBA(std::min(1.0f, c.r), std::min(1.0f, c.g), std::min(1.0f, c.b), alpha);
}

Rgb mix(Rgb a, Rgb b, float t)
{
    return a * (1.0f - t) + b * t;
}

float smoothstep(float edge0, float edge1, float x)
{
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float gaussian(float x, float mean, float sigma)
{
    const float d = (x - mean) / sigma;
    return std::exp(-0.5f * d * d);
}

// --------------------------------------------------------------------------------------------
// Typography: glyph outlines placed by their ink, so a caption lands on exactly the rows and
// the centre line it is meant for whatever the font's metrics.

struct Typefaces
{
    juce::Typeface::Ptr light, regular, medium, semiBold, bold;
};

juce::Typeface::Ptr loadTypeface(std::initializer_list<const char*> candidates)
{
    for (const auto* path : candidates)
    {
        juce::MemoryBlock data;
        if (juce::File(path).loadFileAsData(data))
            if (auto face = juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize()))
            {
                std::cout << "font: " << path << "\n";
                return face;
            }
    }
    return nullptr;
}

Typefaces loadTypefaces()
{
    // Inter (Debian's fonts-inter) is the product's face; DejaVu Sans, which every Debian
    // desktop has, stands in when it is missing.
    const auto inter = [](const char* style)
    {
        return juce::String("/usr/share/fonts/opentype/inter/Inter-") + style + ".otf";
    };
    const auto light = inter("Light"), regular = inter("Regular"), medium = inter("Medium"),
               semiBold = inter("SemiBold"), bold = inter("Bold");
    const char* dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const char* dejaVuLight = "/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf";
    const char* dejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

    return {loadTypeface({light.toRawUTF8(), dejaVuLight, dejaVu}), loadTypeface({regular.toRawUTF8(), dejaVu}),
            loadTypeface({medium.toRawUTF8(), dejaVu}), loadTypeface({semiBold.toRawUTF8(), dejaVuBold, dejaVu}),
            loadTypeface({bold.toRawUTF8(), dejaVuBold, dejaVu})};
}

juce::Font makeFont(const juce::Typeface::Ptr& face, float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font(juce::FontOptions{}.withTypeface(face).withHeight(height));
#else
    return juce::Font(face).withHeight(height);
#endif
}

constexpr float nominalTextHeight = 100.0f;

/** The outline of a line of text at the nominal height on the baseline y = 0, with `tracking`
    extra space after every glyph (in units of the nominal height). */
juce::Path textOutline(const juce::Typeface::Ptr& face, const juce::String& text, float tracking)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(makeFont(face, nominalTextHeight), text, 0.0f, 0.0f);
    for (int i = 1; i < glyphs.getNumGlyphs(); ++i)
        glyphs.moveRangeOfGlyphs(i, 1, tracking * nominalTextHeight * static_cast<float>(i), 0.0f);

    juce::Path path;
    glyphs.createPath(path);
    return path;
}

/** The bounds of what a path really covers (its flattened outline, not its control points). */
juce::Rectangle<float> inkBounds(const juce::Path& path)
{
    juce::PathFlatteningIterator it(path, {}, 0.05f);
    float left = 1.0e9f, top = 1.0e9f, right = -1.0e9f, bottom = -1.0e9f;
    while (it.next())
    {
        left = std::min({left, it.x1, it.x2});
        right = std::max({right, it.x1, it.x2});
        top = std::min({top, it.y1, it.y2});
        bottom = std::max({bottom, it.y1, it.y2});
    }
    return {left, top, right - left, bottom - top};
}

struct TextLine
{
    juce::Path outline;
    juce::Rectangle<float> ink;
};

/** A line of text scaled so that its ink spans rows top to bottom (pixel edges) and centred on
    the column centreX. A positive inkWidth spreads the glyphs so that the ink is that wide. */
TextLine placeText(const juce::Typeface::Ptr& face, const juce::String& text, float tracking, float centreX, float top,
                   float bottom, float inkWidth = 0.0f)
{
    auto outline = textOutline(face, text, tracking);
    auto ink = inkBounds(outline);
    const float scale = (bottom - top) / ink.getHeight();

    if (inkWidth > 0.0f && text.length() > 1)
    {
        const float gaps = static_cast<float>(text.length() - 1);
        const float extra = (inkWidth / scale - ink.getWidth()) / gaps / nominalTextHeight;
        outline = textOutline(face, text, tracking + extra);
        ink = inkBounds(outline);
    }

    outline.applyTransform(
        juce::AffineTransform::translation(-ink.getCentreX(), -ink.getY()).scaled(scale).translated(centreX, top));
    return {outline, inkBounds(outline)};
}

/** A line of text whose capitals span capTop to baseline, centred on centreX. */
TextLine placeCaps(const juce::Typeface::Ptr& face, const juce::String& text, float tracking, float centreX,
                   float capTop, float baseline)
{
    auto outline = textOutline(face, text, tracking);
    const auto capHeight = -inkBounds(textOutline(face, "H", 0.0f)).getY();
    const auto ink = inkBounds(outline);
    const float scale = (baseline - capTop) / capHeight;

    outline.applyTransform(
        juce::AffineTransform::translation(-ink.getCentreX(), 0.0f).scaled(scale).translated(centreX, baseline));
    return {outline, inkBounds(outline)};
}

struct Lettering
{
    std::vector<TextLine> title;
    std::vector<TextLine> captions;
    std::vector<juce::Line<float>> titleRules;
};

Lettering layOutLettering(const Typefaces& faces)
{
    Lettering lettering;

    // Title: three lines centred on the middle of the picture, ink from row 60 to row 232.
    auto upper = placeText(faces.medium, "LEAD VOCAL", 0.42f, 500.0f, 60.0f, 76.0f);
    auto name = placeCaps(faces.light, "QUENLAR", 0.16f, 500.0f, 101.0f, 187.0f);
    auto lower =
        placeText(faces.regular, juce::String(juce::CharPointer_UTF8("COMPRESSOR  \xc2\xb7  AIR  \xc2\xb7  LIMITER")),
                  0.30f, 500.0f, 218.0f, 233.0f);

    // Hairlines either side of the top line.
    const float ruleY = 68.0f;
    lettering.titleRules.push_back({upper.ink.getX() - 110.0f, ruleY, upper.ink.getX() - 26.0f, ruleY});
    lettering.titleRules.push_back({upper.ink.getRight() + 26.0f, ruleY, upper.ink.getRight() + 110.0f, ruleY});

    lettering.title = {upper, name, lower};

    // Captions centred on the knobs' centre lines: Gain at 203, Threshold at 500, Air at 797.
    lettering.captions = {
        placeText(faces.medium, "Gain", 0.0f, 203.0f, 1135.0f, 1159.0f, 80.0f),
        placeText(faces.bold, "THRESHOLD", 0.0f, 500.0f, 1132.0f, 1161.0f, 273.0f),
        placeText(faces.medium, "Air", 0.0f, 797.0f, 1135.0f, 1159.0f, 49.0f),
    };
    return lettering;
}

// --------------------------------------------------------------------------------------------
// Backdrop

// The bare backdrop: near-black, violet at the left edge and blue at the right.
Rgb backdropBase(int x)
{
    const Rgb left{6.0f / 255.0f, 0.0f, 13.0f / 255.0f};
    const Rgb right{0.0f, 0.0f, 7.0f / 255.0f};
    return mix(left, right, static_cast<float>(x) / static_cast<float>(pictureWidth - 1));
}

void paintBackdrop(Canvas& canvas)
{
    canvas.forEach(
        [&](int x, int y, Rgba& p)
        {
            const float px = static_cast<float>(x);
            const float py = static_cast<float>(y);
            auto c = backdropBase(x);

            // A violet haze behind the microphone, a bluer one to the right and a faint lift of
            // the top band behind the title; all of them gone long before the corners.
            const auto haze = [&](float cx, float cy, float sx, float sy)
            {
                const float dx = (px - cx) / sx;
                const float dy = (py - cy) / sy;
                return std::exp(-0.5f * (dx * dx + dy * dy));
            };
            c = c + Rgb{0.085f, 0.020f, 0.165f} * haze(470.0f, 520.0f, 260.0f, 300.0f);
            c = c + Rgb{0.050f, 0.000f, 0.090f} * haze(200.0f, 640.0f, 200.0f, 260.0f);
            c = c + Rgb{0.000f, 0.030f, 0.110f} * haze(790.0f, 640.0f, 200.0f, 260.0f);
            c = c + Rgb{0.030f, 0.012f, 0.060f} * haze(500.0f, 150.0f, 330.0f, 90.0f);
            c = c + Rgb{0.020f, 0.006f, 0.045f} * haze(500.0f, 1010.0f, 300.0f, 110.0f);

            p = {c.r, c.g, c.b, 1.0f};
        });
}

// Everything painted over the bare backdrop dims towards the corners.
void paintVignette(Canvas& canvas)
{
    canvas.forEach(
        [](int x, int y, Rgba& p)
        {
            const float dx = (static_cast<float>(x) - 500.0f) / 560.0f;
            const float dy = (static_cast<float>(y) - 640.0f) / 820.0f;
            const float keep = 1.0f - 0.8f * smoothstep(0.75f, 1.25f, std::sqrt(dx * dx + dy * dy));
            const auto base = backdropBase(x);
            p.r = base.r + (p.r - base.r) * keep;
            p.g = base.g + (p.g - base.g) * keep;
            p.b = base.b + (p.b - base.b) * keep;
        });
}

void paintBokeh(Canvas& canvas)
{
    juce::Random random(0x5EED0001);
    auto bokeh = Canvas::draw(
        pictureWidth, pictureHeight,
        [&random](juce::Graphics& g)
        {
            for (int i = 0; i < 70; ++i)
            {
                const float x = random.nextFloat() * pictureWidth;
                const float y = 265.0f + random.nextFloat() * 760.0f;
                const float radius = 3.0f + std::pow(random.nextFloat(), 2.2f) * 30.0f;
                const float alpha = 0.05f + random.nextFloat() * 0.16f;
                const auto colour = toColour(x < 500.0f ? mix(violet, lavender, random.nextFloat() * 0.3f)
                                                        : mix(Rgb{0.2f, 0.4f, 1.0f}, teal, random.nextFloat() * 0.4f));
                const juce::Rectangle<float> disc(x - radius, y - radius, radius * 2.0f, radius * 2.0f);
                g.setColour(colour.withAlpha(alpha));
                g.fillEllipse(disc);
                g.setColour(colour.withAlpha(std::min(1.0f, alpha * 1.6f)));
                g.drawEllipse(disc.reduced(0.5f), 1.0f);
            }

            // Fine dust catching the light.
            for (int i = 0; i < 260; ++i)
            {
                const float x = random.nextFloat() * pictureWidth;
                const float y = 250.0f + random.nextFloat() * 820.0f;
                const float size = 0.8f + random.nextFloat() * 1.6f;
                g.setColour(toColour(x < 500.0f ? lavender : Rgb{0.6f, 0.75f, 1.0f}, 0.1f + random.nextFloat() * 0.4f));
                g.fillEllipse(x, y, size, size);
            }
        });

    bokeh.forEach(
        [](int, int y, Rgba& p)
        {
            const float fade = smoothstep(1080.0f, 900.0f, static_cast<float>(y));
            p = {p.r * fade, p.g * fade, p.b * fade, p.a * fade};
        });
    bokeh.blur(1.2f);
    canvas.add(bokeh, 0.9f);
}

// --------------------------------------------------------------------------------------------
// Light trails: twisting ribbons of thin lines, violet on the left and blue on the right,
// coming out from behind the microphone and fanning out towards the edges.

struct Ribbon
{
    float startY, endY, bend;   // centre line from the microphone to the edge, and its sway
    float startWidth, endWidth; // half-width of the ribbon
    float twists, twistPhase;   // how often the lines cross over
    float swayPhase;
    int lines;
    float brightness;
    std::array<Rgb, 3> colours;
};

juce::Path ribbonLine(const Ribbon& ribbon, float side, float k, float wobblePhase, float wobble)
{
    juce::Path path;
    constexpr float reach = 560.0f;
    bool first = true;
    for (float d = 60.0f; d <= reach; d += 3.0f)
    {
        const float s = d / reach;
        const float centre = ribbon.startY + (ribbon.endY - ribbon.startY) * std::pow(s, 1.25f) +
                             ribbon.bend * std::sin(2.0f * pi * 0.85f * s + ribbon.swayPhase) * s;
        const float halfWidth = ribbon.startWidth + (ribbon.endWidth - ribbon.startWidth) * std::pow(s, 1.1f);
        const float twist = std::cos(2.0f * pi * ribbon.twists * s + ribbon.twistPhase);
        const float y = centre + halfWidth * k * twist + wobble * std::sin(2.0f * pi * 1.6f * s + wobblePhase) * s;
        const float x = 500.0f + side * d;

        if (first)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
        first = false;
    }
    return path;
}

Canvas drawTrails(float side, const std::vector<Ribbon>& ribbons, juce::int64 seed)
{
    juce::Random random(seed);
    return Canvas::draw(
        pictureWidth, pictureHeight,
        [&](juce::Graphics& g)
        {
            for (const auto& ribbon : ribbons)
                for (int i = 0; i < ribbon.lines; ++i)
                {
                    const float k = ribbon.lines > 1
                                        ? -1.0f + 2.0f * static_cast<float>(i) / static_cast<float>(ribbon.lines - 1)
                                        : 0.0f;
                    const auto path = ribbonLine(ribbon, side, k + (random.nextFloat() - 0.5f) * 0.06f,
                                                 random.nextFloat() * 2.0f * pi, 4.0f + random.nextFloat() * 10.0f);
                    const bool hero = random.nextInt(7) == 0;
                    const auto colour = toColour(
                        mix(ribbon.colours[static_cast<size_t>(random.nextInt(3))], white, hero ? 0.25f : 0.0f));

                    // Brightness that pulses along the line, dim where it comes out from behind
                    // the microphone and where it leaves the picture.
                    juce::ColourGradient gradient(colour.withAlpha(0.0f), 500.0f + side * 140.0f, 0.0f,
                                                  colour.withAlpha(0.0f), 500.0f + side * 560.0f, 0.0f, false);
                    const float base = ribbon.brightness * (hero ? 0.9f : 0.28f + random.nextFloat() * 0.4f);
                    const float pulse = 1.5f + random.nextFloat() * 2.5f;
                    const float phase = random.nextFloat() * 2.0f * pi;
                    for (int stop = 1; stop < 12; ++stop)
                    {
                        const float t = static_cast<float>(stop) / 12.0f;
                        const float envelope = smoothstep(0.0f, 0.3f, t) * (1.0f - 0.6f * smoothstep(0.6f, 1.0f, t));
                        const float alpha = base * envelope * (0.55f + 0.45f * std::sin(2.0f * pi * pulse * t + phase));
                        gradient.addColour(t, colour.withAlpha(std::clamp(alpha, 0.0f, 1.0f)));
                    }

                    g.setGradientFill(gradient);
                    g.strokePath(path,
                                 juce::PathStrokeType(hero ? 1.8f : 1.1f + random.nextFloat() * 0.5f,
                                                      juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
                }
        });
}

void paintTrails(Canvas& canvas)
{
    const Rgb magenta{0.80f, 0.26f, 1.0f}, purple{0.45f, 0.16f, 1.0f}, orchid{0.72f, 0.30f, 1.0f};
    const Rgb blue{0.16f, 0.36f, 1.0f}, azure{0.10f, 0.56f, 1.0f}, indigo{0.32f, 0.30f, 1.0f};
    const Rgb sky{0.55f, 0.70f, 1.0f};

    // start y, end y, sway, start and end half-width, twists, twist phase, sway phase, lines,
    // brightness, colours
    const std::vector<Ribbon> leftRibbons{
        {600.0f, 790.0f, 60.0f, 26.0f, 250.0f, 0.95f, 0.5f, 0.3f, 30, 1.0f, {violet, magenta, purple}},
        {500.0f, 360.0f, 40.0f, 14.0f, 120.0f, 1.25f, 2.1f, 1.7f, 18, 1.0f, {violet, orchid, lavender}},
        {550.0f, 560.0f, 70.0f, 20.0f, 150.0f, 0.70f, 1.3f, 2.9f, 14, 0.45f, {purple, violet, magenta}},
    };
    const std::vector<Ribbon> rightRibbons{
        {590.0f, 770.0f, -50.0f, 24.0f, 240.0f, 0.90f, 2.6f, 0.9f, 30, 1.0f, {blue, azure, indigo}},
        {510.0f, 380.0f, 45.0f, 14.0f, 125.0f, 1.15f, 0.6f, 2.4f, 18, 1.0f, {blue, azure, sky}},
        {545.0f, 580.0f, -60.0f, 20.0f, 140.0f, 0.75f, 3.4f, 0.4f, 14, 0.45f, {indigo, blue, azure}},
    };

    auto trails = drawTrails(-1.0f, leftRibbons, 0x5EED0002);
    trails.add(drawTrails(1.0f, rightRibbons, 0x5EED0003));

    // The trails fade out towards the knob row and never reach the title.
    trails.forEach(
        [](int x, int y, Rgba& p)
        {
            const float py = static_cast<float>(y);
            const float edge = static_cast<float>(std::min(x, pictureWidth - 1 - x));
            const float fade = smoothstep(1085.0f, 850.0f, py) * smoothstep(235.0f, 340.0f, py) *
                               (0.45f + 0.55f * smoothstep(0.0f, 200.0f, edge));
            p = {p.r * fade, p.g * fade, p.b * fade, p.a * fade};
        });

    canvas.add(trails, 1.0f);
    auto glow = trails;
    glow.blur(2.5f);
    canvas.add(glow, 1.1f);
    glow.blur(10.0f);
    canvas.add(glow, 1.2f);
    glow.blur(32.0f);
    canvas.add(glow, 1.4f);
}

// --------------------------------------------------------------------------------------------
// The microphone: a ball grille of woven mesh, a machined collar and a tapered satin handle,
// shaded per pixel with a violet light from the left, a teal one from the right and a small
// soft box above.

constexpr float micX = 500.0f;
constexpr float ballY = 500.0f, ballRx = 244.0f, ballRy = 232.0f;
constexpr float collarTop = 682.0f, collarBottom = 731.0f, collarArc = 9.0f;
constexpr float collarTopHalf = 153.0f, collarBottomHalf = 142.0f;
constexpr float handleTop = 725.0f;

float handleHalfWidth(float y)
{
    const float t = std::clamp((y - handleTop) / (static_cast<float>(pictureHeight) - handleTop), 0.0f, 1.0f);
    return 110.0f + 28.0f * std::pow(1.0f - t, 1.2f);
}

struct Vec3
{
    float x, y, z;
};

Vec3 normalised(Vec3 v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

float dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 halfway(Vec3 light)
{
    return normalised({light.x, light.y, light.z + 1.0f});
}

const Vec3 violetLight = normalised({-0.85f, -0.30f, 0.42f});
const Vec3 tealLight = normalised({0.88f, -0.18f, 0.40f});
const Vec3 topLight = normalised({-0.25f, -0.85f, 0.55f});

Rgb lightBall(Vec3 n, float gloss)
{
    const float diffuseV = std::max(0.0f, dot(n, violetLight));
    const float diffuseT = std::max(0.0f, dot(n, tealLight));
    const float shineV = std::pow(std::max(0.0f, dot(n, halfway(violetLight))), gloss);
    const float shineT = std::pow(std::max(0.0f, dot(n, halfway(tealLight))), gloss);
    const float shineTop = std::pow(std::max(0.0f, dot(n, halfway(topLight))), gloss * 3.5f);
    const float rim = std::pow(1.0f - std::max(0.0f, n.z), 2.4f);
    const float rimV = rim * std::clamp(0.45f - 0.95f * n.x, 0.0f, 1.0f);
    const float rimT = rim * std::clamp(0.45f + 0.95f * n.x, 0.0f, 1.0f);

    return violet * (0.45f * diffuseV + 1.0f * shineV + 1.5f * rimV) +
           teal * (0.40f * diffuseT + 0.9f * shineT + 1.4f * rimT) + lavender * (0.6f * shineTop) +
           Rgb{0.016f, 0.014f, 0.024f};
}

float fract(float x)
{
    return x - std::floor(x);
}

Rgb shadeGrille(float x, float y, bool& inside)
{
    const float u = (x - micX) / ballRx;
    const float v = (y - ballY) / ballRy;
    const float r2 = u * u + v * v;
    inside = r2 < 1.0f;
    if (!inside)
        return {};

    const float nz = std::sqrt(1.0f - r2);
    const Vec3 n{u, v, nz};
    const Rgb light = lightBall(n, 22.0f);

    // Woven mesh in two diagonal families on the ball, crossing over and under in turn.
    constexpr float cellsPerRadian = 36.0f;
    const float longitude = std::atan2(u, nz);
    const float latitude = std::asin(std::clamp(v, -1.0f, 1.0f));
    const float a = (longitude + latitude) * cellsPerRadian;
    const float b = (longitude - latitude) * cellsPerRadian;
    const float da = std::min(fract(a), 1.0f - fract(a));
    const float db = std::min(fract(b), 1.0f - fract(b));
    constexpr float halfWire = 0.19f;

    const float heightA = (static_cast<int>(std::floor(a + 0.5f)) % 2 == 0 ? 1.0f : -1.0f) * std::cos(pi * b);
    const float heightB = -(static_cast<int>(std::floor(b + 0.5f)) % 2 == 0 ? 1.0f : -1.0f) * std::cos(pi * a);
    const bool onA = da < halfWire;
    const bool onB = db < halfWire;

    Rgb sample;
    if (onA || onB)
    {
        const bool aOnTop = onA && (!onB || heightA >= heightB);
        const float across = (aOnTop ? da : db) / halfWire;
        const float bump = std::sqrt(std::max(0.0f, 1.0f - across * across));
        const float lift = 0.62f + 0.38f * (aOnTop ? heightA : heightB);
        sample = light * (0.35f + 0.85f * bump * lift);
    }
    else
    {
        // Through the holes: the dark foam inside, catching a little of the light.
        sample = light * 0.10f + Rgb{0.008f, 0.006f, 0.014f};
    }

    // Seen at a slant the mesh closes up into a lit surface: blend towards its average where
    // the cells become smaller than a couple of pixels, which also keeps moire away.
    const float cellPixels = ballRx * nz / cellsPerRadian;
    const float detail = smoothstep(0.9f, 2.6f, cellPixels);
    const Rgb average = light * 0.62f;

    // The collar shades the bottom of the ball where the two meet.
    const float contact = 1.0f - 0.7f * smoothstep(collarTop - 45.0f, collarTop + 4.0f, y);
    return mix(average, sample, detail) * contact;
}

// Chrome-like reflection of the studio around a vertical cylinder, by the horizontal angle of
// the reflected view ray.
Rgb studioReflection(float angle, float brightness)
{
    return Rgb{0.018f, 0.014f, 0.028f} + violet * (1.25f * gaussian(angle, -1.75f, 0.42f) * brightness) +
           teal * (1.10f * gaussian(angle, 1.80f, 0.40f) * brightness) +
           lavender * (0.55f * gaussian(angle, -0.55f, 0.10f) * brightness) +
           lavender * (0.12f * gaussian(angle, 0.45f, 0.30f) * brightness);
}

Rgb shadeCollar(float x, float y, bool& inside)
{
    const float t = std::clamp((y - collarTop) / (collarBottom - collarTop), 0.0f, 1.0f);
    const float half = collarTopHalf + (collarBottomHalf - collarTopHalf) * t;
    const float dx = x - micX;
    inside = false;
    if (std::abs(dx) >= half)
        return {};

    const float nx = dx / half;
    const float bulge = collarArc * std::sqrt(1.0f - nx * nx);
    const float top = collarTop + bulge;
    const float bottom = collarBottom + bulge;
    if (y < top || y > bottom)
        return {};
    inside = true;

    const float s = (y - top) / (bottom - top);
    const float angle = 2.0f * std::asin(nx);
    auto colour = studioReflection(angle, 1.0f);

    // Bevels at the top and bottom edge, two machined grooves between them.
    colour = colour + lavender * (0.30f * (1.0f - smoothstep(0.0f, 0.09f, s)) * (0.3f + 0.7f * (1.0f - std::abs(nx))));
    colour = colour * (1.0f - 0.55f * smoothstep(0.88f, 1.0f, s));
    for (const float groove : {0.36f, 0.64f})
    {
        colour = colour * (1.0f - 0.75f * gaussian(s, groove, 0.018f));
        colour = colour + studioReflection(angle, 0.35f) * gaussian(s, groove + 0.045f, 0.014f);
    }
    return colour * (1.0f - 0.45f * std::pow(std::abs(nx), 6.0f));
}

Rgb shadeHandle(float x, float y, bool& inside)
{
    const float half = handleHalfWidth(y);
    const float dx = x - micX;
    inside = y >= handleTop && std::abs(dx) < half;
    if (!inside)
        return {};

    const float nx = dx / half;
    const float angle = 2.0f * std::asin(nx);
    const float reach = std::exp(-(y - handleTop) / 430.0f);

    // Satin black: broad soft reflections, grazing rim lights along both edges.
    const Rgb lights =
        violet * (0.95f * gaussian(angle, -2.45f, 0.30f)) + teal * (0.85f * gaussian(angle, 2.45f, 0.30f)) +
        lavender * (0.09f * gaussian(angle, -0.80f, 0.35f)) + lavender * (0.05f * gaussian(angle, -0.95f, 0.10f)) +
        teal * (0.03f * gaussian(angle, 0.7f, 0.3f));

    // Shadow under the collar, and the lower handle sinking into the dark.
    const float underCollar = 0.35f + 0.65f * smoothstep(collarBottom, collarBottom + 45.0f, y);
    const float sink = 1.0f - 0.55f * smoothstep(1150.0f, static_cast<float>(pictureHeight), y);
    return (Rgb{0.020f, 0.017f, 0.030f} + lights * reach) * (underCollar * sink);
}

Canvas drawMicrophone()
{
    Canvas mic(pictureWidth, pictureHeight);
    constexpr int samples = 4;
    const int x0 = static_cast<int>(micX - ballRx) - 2;
    const int x1 = static_cast<int>(micX + ballRx) + 2;
    const int y0 = static_cast<int>(ballY - ballRy) - 2;

    for (int y = y0; y < pictureHeight; ++y)
        for (int x = x0; x <= x1; ++x)
        {
            Rgb sum{0.0f, 0.0f, 0.0f};
            float coverage = 0.0f;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx)
                {
                    const float px = static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / samples;
                    const float py = static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / samples;
                    bool inside = false;
                    auto colour = shadeCollar(px, py, inside);
                    if (!inside)
                        colour = shadeGrille(px, py, inside);
                    if (!inside)
                        colour = shadeHandle(px, py, inside);
                    if (inside)
                    {
                        sum = sum + colour;
                        coverage += 1.0f;
                    }
                }

            constexpr float perSample = 1.0f / (samples * samples);
            mic.set(x, y, {sum.r * perSample, sum.g * perSample, sum.b * perSample, coverage * perSample});
        }
    return mic;
}

void paintMicrophone(Canvas& canvas)
{
    const auto mic = drawMicrophone();

    // Light spilling round the microphone's outline onto the haze behind it: violet on the
    // left, teal on the right, strongest round the head.
    Canvas halo(pictureWidth, pictureHeight);
    for (int y = 0; y < pictureHeight; ++y)
        for (int x = 0; x < pictureWidth; ++x)
        {
            const float a = mic.get(x, y).a;
            if (a <= 0.0f)
                continue;
            const float side = smoothstep(380.0f, 620.0f, static_cast<float>(x));
            const float lift = 1.0f - 0.75f * smoothstep(640.0f, 1000.0f, static_cast<float>(y));
            const auto c = mix(violet, teal, side) * (a * lift);
            halo.set(x, y, {c.r, c.g, c.b, a});
        }
    auto wideHalo = halo;
    halo.blur(7.0f);
    canvas.add(halo, 0.55f);
    wideHalo.blur(34.0f);
    canvas.add(wideHalo, 0.5f);

    canvas.over(mic);

    // A thin lit ring where the collar meets the handle.
    auto ring = Canvas::draw(pictureWidth, pictureHeight,
                             [](juce::Graphics& g)
                             {
                                 juce::Path arc;
                                 const float y = collarBottom + 1.0f;
                                 arc.addCentredArc(micX, y, collarBottomHalf - 4.0f, collarArc, 0.0f, 1.5f * pi,
                                                   0.5f * pi, true);
                                 juce::ColourGradient gradient(toColour(violet), micX - collarBottomHalf, y,
                                                               toColour(teal), micX + collarBottomHalf, y, false);
                                 gradient.addColour(0.5, toColour(lavender, 0.6f));
                                 g.setGradientFill(gradient);
                                 g.strokePath(arc, juce::PathStrokeType(2.0f));
                             });
    canvas.add(ring, 0.8f);
    ring.blur(5.0f);
    canvas.add(ring, 1.6f);
    ring.blur(16.0f);
    canvas.add(ring, 1.4f);
}

// --------------------------------------------------------------------------------------------
// A soft aura where each knob will sit, so the black discs read as lit from behind.

void paintKnobAuras(Canvas& canvas)
{
    auto auras =
        Canvas::draw(pictureWidth, pictureHeight,
                     [](juce::Graphics& g)
                     {
                         const auto ring = [&g](juce::Rectangle<int> knob, Rgb colour, float width, float alpha)
                         {
                             g.setColour(toColour(colour, alpha));
                             g.drawEllipse(knob.toFloat().reduced(width * 0.3f), width);
                         };
                         ring(thresholdKnob, mix(violet, Rgb{0.25f, 0.4f, 1.0f}, 0.5f), 6.0f, 0.9f);
                         ring(gainKnob, violet, 4.0f, 0.8f);
                         ring(airKnob, Rgb{0.2f, 0.45f, 1.0f}, 4.0f, 0.8f);
                     });
    auras.blur(9.0f);
    canvas.add(auras, 0.55f);
}

// --------------------------------------------------------------------------------------------

void paintTitleGlow(Canvas& canvas, const Lettering& lettering)
{
    auto glow = Canvas::draw(pictureWidth, pictureHeight,
                             [&lettering](juce::Graphics& g)
                             {
                                 g.setColour(juce::Colours::white);
                                 for (const auto& line : lettering.title)
                                     g.fillPath(line.outline);
                             });
    glow.blur(10.0f);
    auto tinted = glow;
    tinted.forEach(
        [](int x, int, Rgba& p)
        {
            const auto c = mix(violet, Rgb{0.3f, 0.45f, 1.0f}, smoothstep(250.0f, 750.0f, static_cast<float>(x))) * p.a;
            p = {c.r, c.g, c.b, p.a};
        });
    canvas.add(tinted, 0.55f);
    tinted.blur(36.0f);
    canvas.add(tinted, 0.8f);
}

void drawLettering(juce::Graphics& g, const Lettering& lettering)
{
    // A soft shadow under the captions keeps them crisp over the handle and the haze.
    juce::Path captions;
    for (const auto& caption : lettering.captions)
        captions.addPath(caption.outline);
    juce::DropShadow(juce::Colours::black.withAlpha(0.7f), 6, {0, 2}).drawForPath(g, captions);

    g.setColour(juce::Colours::white);
    for (const auto& line : lettering.title)
        g.fillPath(line.outline);
    g.fillPath(captions);

    for (const auto& rule : lettering.titleRules)
    {
        const bool leftRule = rule.getStartX() < 500.0f;
        juce::ColourGradient gradient(juce::Colours::white.withAlpha(leftRule ? 0.0f : 0.7f), rule.getStartX(), 0.0f,
                                      juce::Colours::white.withAlpha(leftRule ? 0.7f : 0.0f), rule.getEndX(), 0.0f,
                                      false);
        g.setGradientFill(gradient);
        g.fillRect(juce::Rectangle<float>(rule.getStartX(), rule.getStartY() - 0.5f, rule.getLength(), 1.0f));
    }
}

juce::Image paintSkin()
{
    const auto faces = loadTypefaces();
    if (faces.light == nullptr || faces.regular == nullptr || faces.medium == nullptr || faces.bold == nullptr)
        return {};

    const auto lettering = layOutLettering(faces);

    Canvas canvas(pictureWidth, pictureHeight);
    paintBackdrop(canvas);
    paintBokeh(canvas);
    paintTrails(canvas);
    paintKnobAuras(canvas);
    paintMicrophone(canvas);
    paintTitleGlow(canvas, lettering);
    paintVignette(canvas);

    auto image = canvas.toRgbImage(0x5EED0004);
    {
        juce::Graphics g(image);
        drawLettering(g, lettering);
    }

    for (const auto& line : lettering.title)
        std::cout << "title ink: " << line.ink.toString() << "\n";
    for (const auto& caption : lettering.captions)
        std::cout << "caption ink: " << caption.ink.toString() << " centre " << caption.ink.getCentreX() << "\n";
    return image;
}

/** The picture with the knobs as the editor draws them at their default values (black disc,
    thin white rim, white dot; window units doubled) and the value labels' places outlined. */
juce::Image makePreview(const juce::Image& skin)
{
    struct Knob
    {
        juce::Rectangle<int> area;
        float arcInset, dotSize, position; // in line widths; position along the range, 0..1
    };

    auto preview = skin.createCopy();
    juce::Graphics g(preview);

    for (const auto& knob :
         {Knob{thresholdKnob, 0.5f, 2.2f, 1.0f}, Knob{gainKnob, 0.3f, 1.4f, 1.0f}, Knob{airKnob, 0.3f, 1.4f, 0.0f}})
    {
        const auto area = knob.area.toFloat();
        const auto disc = area.reduced(2.0f);
        g.setColour(juce::Colours::black);
        g.fillEllipse(disc);

        const float radius = area.reduced(20.0f).getWidth() / 2.2f;
        const float line = std::min(16.0f, radius * 0.5f);
        const float arcRadius = radius - line * knob.arcInset;
        const float angle = 1.2f * pi + knob.position * 1.6f * pi;
        const auto centre = area.getCentre();
        const float dot = line * knob.dotSize;
        g.setColour(juce::Colours::white);
        g.fillEllipse(juce::Rectangle<float>(dot, dot).withCentre(
            {centre.x + arcRadius * std::cos(angle - 0.5f * pi), centre.y + arcRadius * std::sin(angle - 0.5f * pi)}));
        g.drawEllipse(disc, 2.0f);
    }

    g.setColour(juce::Colours::red.withAlpha(0.8f));
    for (const auto& label : {thresholdLabel, gainLabel, airLabel})
        g.drawRect(label, 1);
    return preview;
}

/** Near-white pixels inside the places the editor covers: there should be none. */
int countTextLikePixels(const juce::Image& image)
{
    int count = 0;
    for (const auto& area : {thresholdKnob, gainKnob, airKnob, thresholdLabel, gainLabel, airLabel})
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt(x, y);
                if (std::min({c.getRed(), c.getGreen(), c.getBlue()}) >= 160)
                    ++count;
            }
    return count;
}
} // namespace
} // namespace quenlar::skin

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::File output, preview;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg{argv[i]};
        if ((arg == "--output" || arg == "--preview") && i + 1 < argc)
            (arg == "--output" ? output : preview) = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else
        {
            std::cout << "usage: quenlar-skin --output FILE [--preview FILE]\n"
                         "Paints the editor's picture (1000 x 1400 RGB PNG, 3780 pixels per metre).\n"
                         "  --output FILE   where the picture goes, normally Resources/background.png\n"
                         "  --preview FILE  also write the picture with the knobs and label places drawn in\n";
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    if (output == juce::File())
    {
        std::cerr << "quenlar-skin: no --output given (see --help)\n";
        return 2;
    }

    const auto skin = quenlar::skin::paintSkin();
    if (!skin.isValid())
    {
        std::cerr << "quenlar-skin: no usable font found (install fonts-inter or fonts-dejavu-core)\n";
        return 1;
    }

    // Text-white under a knob or a value label would show round the knobs or behind a label:
    // such a picture is not written (the preview still is, to see what went wrong).
    const int textLike = quenlar::skin::countTextLikePixels(skin);
    std::cout << "near-white pixels under knobs and labels: " << textLike << "\n";

    if (preview != juce::File())
    {
        if (!quenlar::skin::writeRgbPng(quenlar::skin::makePreview(skin), preview))
        {
            std::cerr << "quenlar-skin: cannot write " << preview.getFullPathName() << "\n";
            return 1;
        }
        std::cout << "wrote " << preview.getFullPathName() << "\n";
    }

    if (textLike != 0)
    {
        std::cerr << "quenlar-skin: the places of the knobs and labels are not free of text; nothing written\n";
        return 1;
    }

    if (!quenlar::skin::writeRgbPng(skin, output))
    {
        std::cerr << "quenlar-skin: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "wrote " << output.getFullPathName() << "\n";
    return 0;
}
