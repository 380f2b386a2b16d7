// Writes the skin as the editor expects it: an 8-bit RGB PNG without alpha, not interlaced,
// with a pixel density chunk. JUCE's own PNG writer decides the colour type itself and writes
// no density, so the painter carries this small encoder of its own.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quenlar::skin
{
/** 3780 pixels per metre, about 96 dots per inch. */
constexpr juce::uint32 defaultPixelsPerMetre = 3780;

/** Encodes the image's colour (any alpha is dropped) as PNG colour type 2 with a pHYs chunk
    giving the density on both axes. Returns false when the stream refuses the data. */
bool writeRgbPng(const juce::Image& image, juce::OutputStream& out,
                 juce::uint32 pixelsPerMetre = defaultPixelsPerMetre);

/** The same, into a file that is replaced as a whole. */
bool writeRgbPng(const juce::Image& image, const juce::File& file, juce::uint32 pixelsPerMetre = defaultPixelsPerMetre);
} // namespace quenlar::skin
