/*
 * Opens the renderer's input audio files and creates writers for its output. openInput checks the
 * path, probes the header, rejects encodings the header names, then tries JUCE's WAV, AIFF and
 * FLAC readers with the extension's format first, falls back to the 64-bit float reader, and
 * validates format, channels, rate, length and completeness. createWriter checks that the
 * container can hold the format and size, then opens and truncates the file. It returns either a
 * PcmFileWriter, which writes WAV or AIFF headers itself and patches their sizes in finish, or a
 * FlacFileWriter around JUCE's encoder, whose stream reports failures through a shared flag. A
 * writer takes write calls followed by one finish.
 */
#include "AudioFiles.h"

#include "AudioFileProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quenlar::render
{
namespace
{
// ---------------------------------------------------------------------------------------------
// Names and formats

struct ContainerInfo
{
    Container container;
    const char* name;
    const char* extension;
};

// Looked up by infoFor, which returns the first entry (WAV) for any container not listed here.
constexpr ContainerInfo containers[]{
    {Container::wav, "WAV", ".wav"},
    {Container::aiff, "AIFF", ".aiff"},
    {Container::flac, "FLAC", ".flac"},
};

// The sample formats the renderer reads and writes (FLAC holds fewer, see whyContainerCannotHold).
bool isKnownFormat(const SampleFormat& format)
{
    // Float is read and written at 32 or 64 bits, integer at 8, 16, 24 or 32.
    return format.isFloat ? (format.bits == 32 || format.bits == 64)
                          : (format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32);
}

const ContainerInfo& infoFor(Container container)
{
    for (const auto& info : containers)
        if (info.container == container)
            return info;
    return containers[0];
}

// ---------------------------------------------------------------------------------------------
// Sample conversion

// Nearest integer step of a `bits`-bit format, clipped to its range; `clipped` is set when the
// value lay beyond full scale.
std::int64_t toInteger(float sample, int bits, bool& clipped) noexcept
{
    // The scale is 2^(bits−1), e.g. 32768 at 16 bits. There, 1.0 rounds to 32768, which exceeds
    // 32767, so it is clipped; −1.0 gives −32768 unclipped. A NaN becomes 0.
    const double scale = static_cast<double>(std::int64_t{1} << (bits - 1));
    const double value = std::isnan(sample) ? 0.0 : std::round(static_cast<double>(sample) * scale);

    clipped = false;
    if (value > scale - 1.0)
    {
        clipped = true;
        return static_cast<std::int64_t>(scale) - 1;
    }
    if (value < -scale)
    {
        clipped = true;
        return -static_cast<std::int64_t>(scale);
    }
    return static_cast<std::int64_t>(value);
}

class ByteBuilder
{
public:
    // Collects bytes in one byte order, chosen at construction.
    explicit ByteBuilder(bool bigEndianIn) : bigEndian(bigEndianIn) {}

    void tag(const char* fourCharacters)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(fourCharacters[i]));
    }

    void raw(const std::uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); }

    void integer(std::uint64_t value, int numBytes)
    {
        for (int i = 0; i < numBytes; ++i)
        {
            // Big-endian writes the most significant byte first. For 0x1234 in two bytes,
            // little-endian gives 34 12 and big-endian 12 34.
            const int shift = 8 * (bigEndian ? numBytes - 1 - i : i);
            bytes.push_back(static_cast<std::uint8_t>((value >> shift) & 0xffu));
        }
    }

    void u16(std::uint32_t value) { integer(value, 2); }
    // Only the low four bytes of the value are written.
    void u32(std::uint64_t value) { integer(value, 4); }

    // The 80-bit extended number AIFF stores its sample rate in.
    void extended(double value)
    {
        // Zero, negative and NaN rates are all written as ten zero bytes.
        if (!(value > 0.0))
        {
            for (int i = 0; i < 10; ++i)
                bytes.push_back(0);
            return;
        }

        int exponent = 0;
        // frexp gives a mantissa in [0.5, 1), so the leading bit's exponent is one less. Scaling
        // by 2^64 puts that bit at bit 63. For 48000: mantissa 0.732421875, exponent 16, biased
        // 16398 (0x400E), and 0xBB80 shifted left by 48.
        const double mantissa = std::frexp(value, &exponent); // value = mantissa * 2^exponent
        const auto biased = static_cast<std::uint32_t>(exponent - 1 + 16383);
        const auto bits = static_cast<std::uint64_t>(std::ldexp(mantissa, 64));

        // The sign bit stays clear, since only positive values reach this line.
        bytes.push_back(static_cast<std::uint8_t>((biased >> 8) & 0x7fu));
        bytes.push_back(static_cast<std::uint8_t>(biased & 0xffu));
        for (int i = 7; i >= 0; --i)
            bytes.push_back(static_cast<std::uint8_t>((bits >> (8 * i)) & 0xffu));
    }

    size_t size() const noexcept { return bytes.size(); }
    const std::vector<std::uint8_t>& data() const noexcept { return bytes; }
    void clear() { bytes.clear(); }

private:
    bool bigEndian;
    std::vector<std::uint8_t> bytes;
};

// ---------------------------------------------------------------------------------------------
// WAV and AIFF, written directly: every depth the renderer offers, including 32-bit integer
// and AIFF-C float, streamed with the sizes patched in at the end.

class PcmFileWriter final : public AudioFileWriter
{
public:
    // The block builder uses big-endian order for AIFF and little-endian for WAV, matching the
    // header.
    PcmFileWriter(std::unique_ptr<juce::FileOutputStream> streamIn, Container containerIn, SampleFormat formatIn,
                  int channelsIn, double sampleRateIn) :
        stream(std::move(streamIn)),
        container(containerIn), format(formatIn), channels(channelsIn), sampleRate(sampleRateIn),
        bytesPerSample(formatIn.bits / 8), block(containerIn == Container::aiff)
    {
    }

    // Must run before any write. It writes the header with zero placeholders whose positions are
    // kept for finish.
    bool begin()
    {
        ByteBuilder header(container == Container::aiff);
        if (container == Container::wav)
            buildWavHeader(header);
        else
            buildAiffHeader(header);
        return stream->write(header.data().data(), header.size()) && stream->getStatus().wasOk();
    }

    // Interleaves frame by frame. data must hold `channels` arrays of at least numSamples each.
    // The counters grow before the write's result is known.
    bool write(const float* const* data, int numSamples) override
    {
        block.clear();
        for (int i = 0; i < numSamples; ++i)
            for (int ch = 0; ch < channels; ++ch)
                appendSample(data[ch][i]);

        dataBytes += block.size();
        frames += static_cast<std::uint64_t>(numSamples);
        return stream->write(block.data().data(), block.size());
    }

    bool finish() override
    {
        // Pads the data chunk to an even length. The pad byte is not counted in dataBytes.
        if ((dataBytes & 1u) != 0)
            stream->writeByte(0);

        if (container == Container::wav)
        {
            // The outer size is computed from the current position before any patch moves it. It
            // excludes the 8-byte outer header, so a 1000-byte file records 992.
            patch(riffSizePosition, stream->getPosition() - 8);
            patch(dataSizePosition, static_cast<juce::int64>(dataBytes));
            // factPosition is set only for float WAV, so integer WAV files get no fact count.
            if (factPosition > 0)
                patch(factPosition, static_cast<juce::int64>(frames));
        }
        else
        {
            patch(riffSizePosition, stream->getPosition() - 8);
            patch(framesPosition, static_cast<juce::int64>(frames));
            // The SSND size includes its 8 bytes of offset and block size.
            patch(dataSizePosition, static_cast<juce::int64>(dataBytes + 8));
        }

        stream->flush();
        const bool ok = stream->getStatus().wasOk();
        // Closing the file here leaves no stream, so no write or finish may follow.
        stream.reset();
        return ok;
    }

private:
    void appendSample(float sample)
    {
        // The 64-bit bit pattern of the widened sample is written in the container's byte order.
        if (format.isFloat && format.bits == 64)
        {
            const double wide = sample;
            std::uint64_t bits = 0;
            std::memcpy(&bits, &wide, sizeof(bits));
            block.integer(bits, 8);
            return;
        }
        if (format.isFloat)
        {
            std::uint32_t bits = 0;
            static_assert(sizeof(bits) == sizeof(sample));
            std::memcpy(&bits, &sample, sizeof(bits));
            block.u32(bits);
            return;
        }

        bool clipped = false;
        auto value = toInteger(sample, format.bits, clipped);
        if (clipped)
            ++clippedSamples;
        // 8-bit WAV samples are unsigned, with silence at 128; AIFF's are signed like the others.
        if (format.bits == 8 && container == Container::wav)
            value += 128;
        // A negative value keeps its two's-complement bytes. At 24 bits, −1 is written as ff ff
        // ff.
        block.integer(static_cast<std::uint64_t>(value), bytesPerSample);
    }

    void buildWavHeader(ByteBuilder& header)
    {
        // Stereo 24-bit gives a block align of 6, so at 48000 Hz the byte rate is 288,000.
        const auto blockAlign = static_cast<std::uint32_t>(channels * bytesPerSample);
        const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate));

        header.tag("RIFF");
        riffSizePosition = static_cast<juce::int64>(header.size());
        header.u32(0);
        header.tag("WAVE");

        header.tag("fmt ");
        // Integer depths above 16 bits use the 40-byte extensible form. Float uses 18 bytes with
        // an empty extension. 8 and 16-bit integer use the plain 16 bytes.
        const bool extensible = !format.isFloat && format.bits > 16;
        header.u32(format.isFloat ? 18u : (extensible ? 40u : 16u));
        header.u16(extensible ? 0xfffeu : (format.isFloat ? 3u : 1u));
        header.u16(static_cast<std::uint32_t>(channels));
        header.u32(rate);
        header.u32(static_cast<std::uint64_t>(rate) * blockAlign);
        header.u16(blockAlign);
        header.u16(static_cast<std::uint32_t>(format.bits));

        if (format.isFloat)
        {
            header.u16(0); // no extension
            header.tag("fact");
            header.u32(4);
            // The frame count is patched in by finish.
            factPosition = static_cast<juce::int64>(header.size());
            header.u32(0);
        }
        else if (extensible)
        {
            static constexpr std::uint8_t pcmSubFormat[16]{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                           0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
            // The extension holds 22 bytes: valid bits, a channel mask and the 16-byte sub-format.
            header.u16(22);
            header.u16(static_cast<std::uint32_t>(format.bits));
            header.u32(channels == 1 ? 0x4u : 0x3u); // front centre, or front left and right
            header.raw(pcmSubFormat, sizeof(pcmSubFormat));
        }

        header.tag("data");
        dataSizePosition = static_cast<juce::int64>(header.size());
        header.u32(0);
    }

    void buildAiffHeader(ByteBuilder& header)
    {
        header.tag("FORM");
        riffSizePosition = static_cast<juce::int64>(header.size());
        header.u32(0);
        // Float output needs AIFF-C for its compression type; integer output stays plain AIFF.
        header.tag(format.isFloat ? "AIFC" : "AIFF");

        if (format.isFloat)
        {
            header.tag("FVER");
            header.u32(4);
            header.u32(0xa2805140u); // AIFF-C version 1
        }

        const bool wide = format.bits == 64;
        const char* floatName = wide ? "64-bit floating point" : "32-bit floating point";
        constexpr std::uint32_t floatNameLength = 21; // with its length byte, even

        header.tag("COMM");
        // For float, the COMM chunk is 18 base bytes, a 4-byte type, one length byte and 21 name
        // characters, making 44.
        header.u32(format.isFloat ? 18u + 4u + 1u + floatNameLength : 18u);
        header.u16(static_cast<std::uint32_t>(channels));
        // The frame count is patched in by finish.
        framesPosition = static_cast<juce::int64>(header.size());
        header.u32(0);
        header.u16(static_cast<std::uint32_t>(format.bits));
        header.extended(sampleRate);

        if (format.isFloat)
        {
            header.tag(wide ? "fl64" : "fl32");
            header.integer(floatNameLength, 1);
            header.raw(reinterpret_cast<const std::uint8_t*>(floatName), floatNameLength);
        }

        header.tag("SSND");
        // Patched in by finish with dataBytes + 8.
        dataSizePosition = static_cast<juce::int64>(header.size());
        header.u32(0);
        header.u32(0); // offset
        header.u32(0); // block size
    }

    // Writes one 4-byte field in the container's byte order. This leaves the stream just past that
    // field.
    void patch(juce::int64 position, juce::int64 value)
    {
        ByteBuilder field(container == Container::aiff);
        field.u32(static_cast<std::uint64_t>(value));
        stream->setPosition(position);
        stream->write(field.data().data(), field.size());
    }

    std::unique_ptr<juce::FileOutputStream> stream;
    Container container;
    SampleFormat format;
    int channels;
    double sampleRate;
    int bytesPerSample;
    ByteBuilder block;

    // Zero means unset. Only factPosition is ever tested for that.
    juce::int64 riffSizePosition = 0;
    juce::int64 dataSizePosition = 0;
    juce::int64 framesPosition = 0;
    juce::int64 factPosition = 0;
    // Counts sample bytes only, without the header or the pad byte.
    std::uint64_t dataBytes = 0;
    std::uint64_t frames = 0;
};

// ---------------------------------------------------------------------------------------------
// FLAC, through JUCE's encoder. The encoder owns its stream; this one remembers whether any
// write failed, so that a full disk is noticed after the encoder has finished.

class CheckedStream final : public juce::OutputStream
{
public:
    // Shares `failed` with the FlacFileWriter that reads it.
    CheckedStream(std::unique_ptr<juce::FileOutputStream> innerIn, std::shared_ptr<bool> failedIn) :
        inner(std::move(innerIn)), failed(std::move(failedIn))
    {
    }

    // Runs when the encoder deletes its stream. A flush that fails here is recorded in the flag
    // too.
    ~CheckedStream() override
    {
        inner->flush();
        if (!inner->getStatus().wasOk())
            *failed = true;
    }

    void flush() override { inner->flush(); }
    bool setPosition(juce::int64 position) override { return inner->setPosition(position); }
    juce::int64 getPosition() override { return inner->getPosition(); }

    // Any failed write sets the shared flag, so a full disk is noticed even if the encoder ignores
    // the result.
    bool write(const void* data, size_t size) override
    {
        const bool ok = inner->write(data, size);
        if (!ok)
            *failed = true;
        return ok;
    }

private:
    std::unique_ptr<juce::FileOutputStream> inner;
    std::shared_ptr<bool> failed;
};

class FlacFileWriter final : public AudioFileWriter
{
public:
    FlacFileWriter(std::unique_ptr<juce::AudioFormatWriter> writerIn, std::shared_ptr<bool> failedIn, int bitsIn,
                   int channelsIn) :
        writer(std::move(writerIn)),
        failed(std::move(failedIn)), bits(bitsIn), channels(channelsIn)
    {
    }

    // Converts each channel to integers and builds a null-terminated array of channel pointers for
    // the encoder.
    bool write(const float* const* data, int numSamples) override
    {
        const auto count = static_cast<size_t>(numSamples);
        std::vector<std::vector<int>> converted(static_cast<size_t>(channels), std::vector<int>(count));
        std::vector<const int*> pointers;

        for (size_t ch = 0; ch < converted.size(); ++ch)
        {
            for (size_t i = 0; i < count; ++i)
            {
                bool clipped = false;
                const auto value = toInteger(data[ch][i], bits, clipped);
                if (clipped)
                    ++clippedSamples;
                // The encoder takes left-justified 32-bit values and shifts them down itself.
                converted[ch][i] = static_cast<int>(static_cast<std::uint32_t>(value) << (32 - bits));
            }
            pointers.push_back(converted[ch].data());
        }
        pointers.push_back(nullptr);

        // Fails when the encoder's write fails or when any earlier stream write failed.
        return writer->write(pointers.data(), numSamples) && !*failed;
    }

    bool finish() override
    {
        // Destroying the writer finishes the encoder and deletes the CheckedStream, whose
        // destructor may set the flag read next.
        writer.reset();
        return !*failed;
    }

private:
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::shared_ptr<bool> failed;
    int bits;
    int channels;
};

// Blames a missing folder first, then an unwritable one, then the stream's own message.
juce::String describeOpenFailure(const juce::File& file, const juce::Result& status)
{
    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory())
        return "the folder " + folder.getFullPathName() + " does not exist";
    if (!folder.hasWriteAccess())
        return "the folder " + folder.getFullPathName() + " is not writable";
    return status.getErrorMessage().isNotEmpty() ? status.getErrorMessage() : juce::String{"it cannot be created"};
}
} // namespace

juce::String containerName(Container container)
{
    return infoFor(container).name;
}

juce::String canonicalExtension(Container container)
{
    return infoFor(container).extension;
}

juce::String describeSampleFormat(const SampleFormat& format)
{
    // For example, "24-bit integer" or "32-bit float".
    return juce::String(format.bits) + (format.isFloat ? "-bit float" : "-bit integer");
}

std::optional<Container> containerForExtension(juce::String extension)
{
    // The extension includes its dot and is matched regardless of case.
    extension = extension.toLowerCase();
    if (extension == ".wav" || extension == ".wave")
        return Container::wav;
    if (extension == ".aif" || extension == ".aiff" || extension == ".aifc")
        return Container::aiff;
    if (extension == ".flac")
        return Container::flac;
    return std::nullopt;
}

// Only 16, 24 and 32-bit integer and 32-bit float can be chosen, even though 8-bit integer and
// 64-bit float are read and written too.
std::optional<SampleFormat> parseSampleFormat(const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t == "16")
        return SampleFormat{16, false};
    if (t == "24")
        return SampleFormat{24, false};
    if (t == "32")
        return SampleFormat{32, false};
    if (t == "float" || t == "32f" || t == "f32")
        return SampleFormat{32, true};
    return std::nullopt;
}

juce::String whyContainerCannotHold(Container container, const SampleFormat& format)
{
    if (!isKnownFormat(format))
        return describeSampleFormat(format) + " samples cannot be written";
    // This check rejects float and integers over 24 bits for FLAC.
    if (container == Container::flac && (format.isFloat || format.bits > 24))
        return "FLAC holds 16 or 24-bit integer samples, not " + describeSampleFormat(format) +
               " (choose --bits 16 or 24, or a WAV or AIFF output)";
    return {};
}

namespace
{
// Any container other than WAV or AIFF gets FLAC.
std::unique_ptr<juce::AudioFormat> formatFor(Container container)
{
    if (container == Container::wav)
        return std::make_unique<juce::WavAudioFormat>();
    if (container == Container::aiff)
        return std::make_unique<juce::AiffAudioFormat>();
    return std::make_unique<juce::FlacAudioFormat>();
}

// JUCE's readers, the one the extension names first: a file's contents decide.
std::unique_ptr<juce::AudioFormatReader> openWithJuce(const juce::File& file, Container& container)
{
    // A ".flac" name is tried as FLAC, then WAV, then AIFF. A name without a known extension keeps
    // WAV, AIFF, FLAC.
    std::vector<Container> order{Container::wav, Container::aiff, Container::flac};
    if (const auto byExtension = containerForExtension(file.getFileExtension()))
    {
        // The container found is always one of the three, so std::find cannot return end.
        order.erase(std::find(order.begin(), order.end(), *byExtension));
        order.insert(order.begin(), *byExtension);
    }

    for (const auto candidate : order)
    {
        // A fresh stream for each attempt. A reader that fails leaves the stream with this
        // unique_ptr, which deletes it.
        auto stream = std::make_unique<juce::FileInputStream>(file);
        std::unique_ptr<juce::AudioFormatReader> reader(formatFor(candidate)->createReaderFor(stream.get(), false));
        if (reader != nullptr)
        {
            stream.release(); // the reader owns it now
            container = candidate;
            return reader;
        }
    }
    return nullptr;
}

const char* const readableFormats = "8, 16, 24 or 32-bit integer and 32 or 64-bit float samples";

juce::String cutShort(juce::int64 present, juce::int64 announced)
{
    return "is cut short: its data ends after " + juce::String(present) + " of the " + juce::String(announced) +
           " samples its header announces";
}

// Whether the samples the reader will deliver are all in the file.
juce::String checkComplete(const juce::File& file, const InputFile& input, const std::optional<PcmLayout>& layout)
{
    // FLAC is checked by decoding it all the way through; its header layout is not probed.
    if (input.container == Container::flac)
        return checkFlacDecodes(file);
    // Without a probed layout, there is nothing to measure the data against.
    if (!layout)
        return {};

    // Stereo 24-bit gives 6-byte frames. With 1,000,000 bytes after dataStart there are 166,666
    // frames, so a file announcing 200,000 is cut short.
    const juce::int64 frameBytes = input.channels * (input.format.bits / 8);
    const auto available = juce::jmax<juce::int64>(0, file.getSize() - layout->dataStart);
    if (available < input.lengthInSamples * frameBytes)
        return cutShort(available / frameBytes, input.lengthInSamples);
    return {};
}
} // namespace

std::optional<InputFile> openInput(const juce::File& file, juce::String& error)
{
    // Records the reason and returns an empty result, so each check ends openInput in one line.
    const auto fail = [&error](const juce::String& why)
    {
        error = why;
        return std::nullopt;
    };

    if (!file.exists())
        return fail("no such file");
    if (file.isDirectory())
        return fail("is a folder, not an audio file");

    // A stream used only for the header; each reader opens its own.
    juce::FileInputStream probeStream(file);
    if (!probeStream.openedOk())
        return fail("cannot be read (" + probeStream.getStatus().getErrorMessage() + ")");
    const auto layout = probePcmFile(probeStream);

    // What the header declares decides first: JUCE's WAV reader would take some encoded samples
    // (A-law, µ-law) for plain integers.
    if (layout && layout->unreadableEncoding.isNotEmpty())
        return fail("is a " + containerName(layout->container) + " file of " + layout->unreadableEncoding +
                    " samples; quenlar-render reads " + readableFormats);

    Container container = Container::wav;
    auto reader = openWithJuce(file, container);
    // Used only when JUCE refused the file and the header declares 64-bit float samples in at
    // least one channel.
    if (reader == nullptr && layout && layout->isFloat && layout->bits == 64 && layout->channels > 0)
    {
        reader = createFloat64Reader(std::make_unique<juce::FileInputStream>(file), *layout);
        container = layout->container;
    }
    // The header was readable but no reader took the samples, so the message can name what they
    // are.
    if (reader == nullptr && layout)
        return fail("is a " + containerName(layout->container) + " file of " +
                    describeSampleFormat({layout->bits, layout->isFloat}) + " samples; quenlar-render reads " +
                    readableFormats);
    if (reader == nullptr)
        return fail("not a WAV, AIFF or FLAC audio file that can be read");

    InputFile input;
    input.container = container;
    // Taken from the reader, not the header, so formats read by JUCE are judged as JUCE reports
    // them.
    input.format = {static_cast<int>(reader->bitsPerSample), reader->usesFloatingPointData};
    input.channels = static_cast<int>(reader->numChannels);
    input.sampleRate = reader->sampleRate;
    input.lengthInSamples = reader->lengthInSamples;

    if (!isKnownFormat(input.format))
        return fail("has " + describeSampleFormat(input.format) + " samples; quenlar-render reads " + readableFormats);
    if (input.channels != 1 && input.channels != 2)
        return fail("has " + juce::String(input.channels) + " channels; Quenlar takes mono or stereo");
    // Written as a negated range so that a NaN rate is rejected too.
    if (!(input.sampleRate >= minimumSampleRate && input.sampleRate <= maximumSampleRate))
        return fail("has a sample rate of " + juce::String(input.sampleRate, 0) + " Hz; quenlar-render takes " +
                    juce::String(minimumSampleRate, 0) + " to " + juce::String(maximumSampleRate, 0) + " Hz");
    if (input.lengthInSamples < 0)
        return fail("has no readable length");

    const auto problem = checkComplete(file, input, layout);
    if (problem.isNotEmpty())
        return fail(problem);

    // The reader moves into the result only after every check has passed.
    input.reader = std::move(reader);
    return input;
}

std::unique_ptr<AudioFileWriter> createWriter(const juce::File& file, Container container, const SampleFormat& format,
                                              int channels, double sampleRate, juce::int64 expectedLength,
                                              juce::String& error)
{
    if (const auto why = whyContainerCannotHold(container, format); why.isNotEmpty())
    {
        error = why;
        return nullptr;
    }

    // A negative expected length counts as zero. Ten minutes of stereo 24-bit at 48 kHz is
    // 28,800,000 × 2 × 3 = 172,800,000 bytes. FLAC is exempt from the limit.
    const auto dataBytes = static_cast<std::uint64_t>(juce::jmax<juce::int64>(expectedLength, 0)) *
                           static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(format.bits / 8);
    if (container != Container::flac && dataBytes > 0xffff0000ull)
    {
        error = "the output would exceed the 4 GiB a " + containerName(container) + " file can hold";
        return nullptr;
    }

    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
    {
        error = describeOpenFailure(file, stream->getStatus());
        return nullptr;
    }
    // JUCE opens an existing file positioned at its end. Rewinding and truncating ensures no bytes
    // of an older, longer file remain.
    stream->setPosition(0);
    stream->truncate();

    if (container == Container::flac)
    {
        // Set by the CheckedStream and read by the FlacFileWriter.
        auto failed = std::make_shared<bool>(false);
        auto checked = std::make_unique<CheckedStream>(std::move(stream), failed);

        juce::FlacAudioFormat flac;
        // Passed to the encoder as its quality option index.
        constexpr int defaultCompression = 5;
        // Older and newer JUCE versions both offer this overload; newer ones mark it deprecated.
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
        std::unique_ptr<juce::AudioFormatWriter> writer(flac.createWriterFor(
            checked.get(), sampleRate, static_cast<unsigned int>(channels), format.bits, {}, defaultCompression));
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
        if (writer == nullptr)
        {
            error = "the FLAC encoder cannot be started for this format";
            return nullptr;
        }
        // Released only after the encoder exists. On the failure return above, `checked` deletes
        // the stream itself.
        checked.release(); // the encoder owns it now
        return std::make_unique<FlacFileWriter>(std::move(writer), failed, format.bits, channels);
    }

    auto writer = std::make_unique<PcmFileWriter>(std::move(stream), container, format, channels, sampleRate);
    // Writes the header with its placeholders; a failure here ends with no writer.
    if (!writer->begin())
    {
        error = "the file cannot be written";
        return nullptr;
    }
    return writer;
}
} // namespace quenlar::render
