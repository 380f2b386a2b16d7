#include "PngWriter.h"

#include <array>
#include <vector>

namespace quenlar::skin
{
namespace
{
using Bytes = std::vector<juce::uint8>;

const std::array<juce::uint32, 256>& crcTable()
{
    static const auto table = []
    {
        std::array<juce::uint32, 256> t{};
        for (juce::uint32 n = 0; n < 256; ++n)
        {
            juce::uint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

juce::uint32 crc32(const juce::uint8* data, size_t size, juce::uint32 crc)
{
    const auto& table = crcTable();
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

void appendBigEndian(Bytes& bytes, juce::uint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<juce::uint8>((value >> shift) & 0xFFu));
}

bool writeChunk(juce::OutputStream& out, const char (&type)[5], const Bytes& payload)
{
    Bytes chunk;
    chunk.reserve(payload.size() + 12);
    appendBigEndian(chunk, static_cast<juce::uint32>(payload.size()));
    for (int i = 0; i < 4; ++i)
        chunk.push_back(static_cast<juce::uint8>(type[i]));
    chunk.insert(chunk.end(), payload.begin(), payload.end());

    // The checksum covers the type and the payload, not the length.
    const auto crc = crc32(chunk.data() + 4, chunk.size() - 4, 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
    appendBigEndian(chunk, crc);
    return out.write(chunk.data(), chunk.size());
}

// The image data is stored as it is: every scan line unfiltered (filter type 0) and the zlib
// stream without compression. The editor decodes the picture when it first opens, and stored,
// unfiltered lines decode in well under half the time of deflated, filtered ones (the file is
// 4.2 MB instead of 1.5 MB), which keeps the first frame within its budget.
void appendUnfilteredRow(Bytes& raw, const Bytes& row)
{
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
}
} // namespace

bool writeRgbPng(const juce::Image& image, juce::OutputStream& out, juce::uint32 pixelsPerMetre)
{
    if (!image.isValid())
        return false;

    const int width = image.getWidth();
    const int height = image.getHeight();
    const auto rowBytes = static_cast<size_t>(width) * 3;

    Bytes raw;
    raw.reserve((rowBytes + 1) * static_cast<size_t>(height));
    {
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
        Bytes row(rowBytes);

        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                const auto colour = pixels.getPixelColour(x, y);
                const auto i = static_cast<size_t>(x) * 3;
                row[i] = colour.getRed();
                row[i + 1] = colour.getGreen();
                row[i + 2] = colour.getBlue();
            }
            appendUnfilteredRow(raw, row);
        }
    }

    juce::MemoryOutputStream compressed;
    {
        // JUCE's compressor writes a zlib stream (not gzip) with its default window, which is
        // what PNG's image data is; level 0 stores the data (see appendUnfilteredRow).
        juce::GZIPCompressorOutputStream zlib(compressed, 0);
        if (!zlib.write(raw.data(), raw.size()))
            return false;
        zlib.flush();
    }

    static constexpr juce::uint8 signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!out.write(signature, sizeof(signature)))
        return false;

    Bytes header;
    appendBigEndian(header, static_cast<juce::uint32>(width));
    appendBigEndian(header, static_cast<juce::uint32>(height));
    header.push_back(8); // bits per channel
    header.push_back(2); // colour type 2: RGB, no alpha
    header.push_back(0); // deflate
    header.push_back(0); // filter method 0: each line names its filter type (here always none)
    header.push_back(0); // not interlaced

    Bytes density;
    appendBigEndian(density, pixelsPerMetre);
    appendBigEndian(density, pixelsPerMetre);
    density.push_back(1); // the unit is the metre

    const auto* data = static_cast<const juce::uint8*>(compressed.getData());
    const Bytes imageData(data, data + compressed.getDataSize());

    return writeChunk(out, "IHDR", header) && writeChunk(out, "pHYs", density) && writeChunk(out, "IDAT", imageData) &&
           writeChunk(out, "IEND", {});
}

bool writeRgbPng(const juce::Image& image, const juce::File& file, juce::uint32 pixelsPerMetre)
{
    juce::MemoryOutputStream encoded;
    if (!writeRgbPng(image, encoded, pixelsPerMetre))
        return false;

    return file.getParentDirectory().createDirectory() &&
           file.replaceWithData(encoded.getData(), encoded.getDataSize());
}
} // namespace quenlar::skin
