/*
 * Keeps a picture as width × height × 4 floats of premultiplied RGBA, row by row, with x varying
 * fastest. draw lets JUCE paint into a cleared 8-bit image and lifts the result into floats. blur,
 * scale, over and add then work on the floats, where values may exceed 1. toRgbImage alone brings
 * colour back to 8 bits, through a soft shoulder and a seeded dither.
 */
#include "Canvas.h"

#include <algorithm>
#include <cmath>

namespace quenlar::skin
{
namespace
{
// One box pass along a line of `count` values spaced `stride` floats apart, for each of the
// four channels, with transparent padding outside.
void boxPass(const float* source, float* destination, int count, size_t stride, int radius)
{
    // A running sum slides along the line. It starts with samples 0..radius, and after each output
    // it gains i+radius+1 and loses i−radius. Missing neighbours count as zero, but the divisor
    // stays 2r+1. With radius 1 and values a,b,c, the outputs are (a+b)/3, (a+b+c)/3 and (b+c)/3.
    const float norm = 1.0f / static_cast<float>(2 * radius + 1);
    const auto at = [stride](int i)
    {
        return static_cast<size_t>(i) * stride;
    };

    for (size_t channel = 0; channel < 4; ++channel)
    {
        float sum = 0.0f;
        for (int i = 0; i <= radius && i < count; ++i)
            sum += source[at(i) + channel];

        for (int i = 0; i < count; ++i)
        {
            destination[at(i) + channel] = sum * norm;
            if (i + radius + 1 < count)
                sum += source[at(i + radius + 1) + channel];
            if (i - radius >= 0)
                sum -= source[at(i - radius) + channel];
        }
    }
}

float shoulder(float value)
{
    // Linear up to the knee, then an exponential roll-off that approaches 1, so that piled-up
    // light saturates softly instead of clipping into flat patches.
    constexpr float knee = 0.78f;
    if (value <= knee)
        return std::max(0.0f, value);
    return knee + (1.0f - knee) * (1.0f - std::exp(-(value - knee) / (1.0f - knee)));
}
} // namespace

Canvas::Canvas(int w, int h) : width(w), height(h), data(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0.0f) {}

Canvas Canvas::draw(int w, int h, const std::function<void(juce::Graphics&)>& painter)
{
    // The image is cleared to transparent, and the Graphics scope closes before the pixels are
    // read.
    juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        painter(g);
    }

    Canvas canvas(w, h);
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // The image keeps premultiplied values, as the canvas does.
            const auto* p = reinterpret_cast<const juce::PixelARGB*>(pixels.getPixelPointer(x, y));
            canvas.set(x, y,
                       {static_cast<float>(p->getRed()) / 255.0f, static_cast<float>(p->getGreen()) / 255.0f,
                        static_cast<float>(p->getBlue()) / 255.0f, static_cast<float>(p->getAlpha()) / 255.0f});
        }
    return canvas;
}

// Has no bounds check; x and y must lie inside the canvas.
Rgba Canvas::get(int x, int y) const noexcept
{
    const auto i = index(x, y);
    return {data[i], data[i + 1], data[i + 2], data[i + 3]};
}

void Canvas::set(int x, int y, Rgba value) noexcept
{
    const auto i = index(x, y);
    data[i] = value.r;
    data[i + 1] = value.g;
    data[i + 2] = value.b;
    data[i + 3] = value.a;
}

void Canvas::forEach(const std::function<void(int, int, Rgba&)>& fn)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // The pixel is copied out, handed to fn by reference and written back, in row-major
            // order.
            auto pixel = get(x, y);
            fn(x, y, pixel);
            set(x, y, pixel);
        }
}

void Canvas::blur(float sigma)
{
    if (sigma <= 0.0f)
        return;

    // Three equal boxes of width w approximate a gaussian of variance 3 (w^2 - 1) / 12.
    const int radius =
        std::max(1, static_cast<int>(std::lround((std::sqrt(4.0f * sigma * sigma + 1.0f) - 1.0f) / 2.0f)));
    // Rows go from data into scratch, and columns go back into data. Separate buffers are needed
    // because boxPass subtracts source samples it has already passed. Each of the three rounds
    // ends with the result in data.
    std::vector<float> scratch(data.size());
    const auto rowStride = static_cast<size_t>(width) * 4;

    for (int pass = 0; pass < 3; ++pass)
    {
        for (int y = 0; y < height; ++y)
        {
            const auto offset = static_cast<size_t>(y) * rowStride;
            boxPass(data.data() + offset, scratch.data() + offset, width, 4, radius);
        }
        for (int x = 0; x < width; ++x)
        {
            const auto offset = static_cast<size_t>(x) * 4;
            boxPass(scratch.data() + offset, data.data() + offset, height, rowStride, radius);
        }
    }
}

void Canvas::scale(float factor)
{
    for (auto& value : data)
        value *= factor;
}

void Canvas::over(const Canvas& top, float opacity)
{
    jassert(top.width == width && top.height == height);
    for (size_t i = 0; i < data.size(); i += 4)
    {
        // Premultiplied "over" with the opacity applied to top: a top alpha of 0.5 at opacity 1
        // keeps half of what lies beneath.
        const float keep = 1.0f - top.data[i + 3] * opacity;
        for (size_t c = 0; c < 4; ++c)
            data[i + c] = top.data[i + c] * opacity + data[i + c] * keep;
    }
}

void Canvas::add(const Canvas& light, float gain)
{
    jassert(light.width == width && light.height == height);
    // Only colour is added and alpha stays as it is, so light can push colour above alpha and
    // above 1.
    for (size_t i = 0; i < data.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            data[i + c] += light.data[i + c] * gain;
}

juce::Image Canvas::toRgbImage(juce::int64 ditherSeed) const
{
    // Alpha is dropped. Because the colours are premultiplied, this is the same as laying the
    // canvas over black.
    juce::Image image(juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    juce::Random random(ditherSeed);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);

    const auto quantise = [&random](float value)
    {
        // Triangular dither of one step keeps the dark gradients free of bands.
        const float dither = random.nextFloat() - random.nextFloat();
        const float level = shoulder(value) * 255.0f + dither;
        return static_cast<juce::uint8>(std::clamp(static_cast<int>(std::lround(level)), 0, 255));
    };

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto pixel = get(x, y);
            const auto r = quantise(pixel.r);
            const auto g = quantise(pixel.g);
            const auto b = quantise(pixel.b);
            pixels.setPixelColour(x, y, juce::Colour(r, g, b));
        }
    return image;
}
} // namespace quenlar::skin
