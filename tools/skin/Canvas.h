// A floating-point picture for the skin painter: premultiplied RGBA per pixel, values free to
// go above 1 while light is being added up, then brought into range and dithered once at the
// end. JUCE draws shapes, gradients and glyphs into 8-bit images; the painter lifts those into
// canvases, blurs them into glows and adds or lays them over one another here.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

namespace quenlar::skin
{
struct Rgba
{
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

class Canvas
{
public:
    Canvas(int width, int height);

    /** Draws with JUCE into a transparent 8-bit image of the canvas's size and lifts it. */
    static Canvas draw(int width, int height, const std::function<void(juce::Graphics&)>& painter);

    int getWidth() const noexcept { return width; }
    int getHeight() const noexcept { return height; }

    Rgba get(int x, int y) const noexcept;
    void set(int x, int y, Rgba value) noexcept;

    /** Calls fn(x, y, pixel) for every pixel, letting it change the pixel in place. */
    void forEach(const std::function<void(int, int, Rgba&)>& fn);

    /** Approximates a gaussian blur of the given standard deviation (three box passes each
        way); outside the canvas counts as transparent. */
    void blur(float sigma);

    /** Scales every channel, alpha included. */
    void scale(float factor);

    /** Lays `top` over this canvas ("over" with premultiplied alpha). */
    void over(const Canvas& top, float opacity = 1.0f);

    /** Adds `light`'s colour to this canvas, as light adds up. */
    void add(const Canvas& light, float gain = 1.0f);

    /** Brings the colour into 0..1 with a soft shoulder, dithers it and returns it as an
        8-bit RGB image. The dither is seeded, so the same canvas gives the same image. */
    juce::Image toRgbImage(juce::int64 ditherSeed) const;

private:
    size_t index(int x, int y) const noexcept
    {
        return (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    }

    int width, height;
    std::vector<float> data;
};
} // namespace quenlar::skin
