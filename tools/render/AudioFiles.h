#pragma once

// The audio files quenlar-render reads and writes: WAV, AIFF and FLAC, mono or stereo, with
// 8, 16, 24 or 32-bit integer or 32 or 64-bit float samples (FLAC: 16 or 24-bit integer).
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

namespace quenlar::render
{
enum class Container
{
    wav,
    aiff,
    flac
};

struct SampleFormat
{
    int bits = 16; // 8, 16, 24 or 32; 32 or 64 when float
    bool isFloat = false;

    bool operator==(const SampleFormat& other) const noexcept { return bits == other.bits && isFloat == other.isFloat; }
    bool operator!=(const SampleFormat& other) const noexcept { return !(*this == other); }
};

// The lowest and highest sample rates rendered.
constexpr double minimumSampleRate = 8000.0;
constexpr double maximumSampleRate = 384000.0;

juce::String containerName(Container container);                        // "WAV", "AIFF", "FLAC"
juce::String describeSampleFormat(const SampleFormat& format);          // "24-bit integer", "32-bit float"
std::optional<Container> containerForExtension(juce::String extension); // ".wav" -> wav, ...
juce::String canonicalExtension(Container container);                   // ".wav", ".aiff", ".flac"

// Parses the text of --bits: "16", "24", "32" (integer) or "float" (32-bit float).
std::optional<SampleFormat> parseSampleFormat(const juce::String& text);

// Whether a container can hold a sample format, and if not, why.
juce::String whyContainerCannotHold(Container container, const SampleFormat& format);

struct InputFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    Container container = Container::wav;
    SampleFormat format;
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 lengthInSamples = 0;
};

// Opens an input and checks that it is one the renderer takes, and that its samples are all
// there: a file whose data ends before its header says, or that does not decode to its end, is
// refused. On failure `error` says why, in words meant for the user (without the file's name).
std::optional<InputFile> openInput(const juce::File& file, juce::String& error);

// Streams float audio into a file of the chosen container and sample format. Integer formats
// are rounded to the nearest step; values beyond full scale are clipped and counted.
class AudioFileWriter
{
public:
    virtual ~AudioFileWriter() = default;

    // Writes `numSamples` frames; `channels` holds one pointer per channel.
    virtual bool write(const float* const* channels, int numSamples) = 0;

    // Completes the file (headers, encoder flush). The writer must not be used afterwards.
    virtual bool finish() = 0;

    juce::int64 getClippedSamples() const noexcept { return clippedSamples; }

protected:
    juce::int64 clippedSamples = 0;
};

std::unique_ptr<AudioFileWriter> createWriter(const juce::File& file, Container container, const SampleFormat& format,
                                              int channels, double sampleRate, juce::int64 expectedLength,
                                              juce::String& error);
} // namespace quenlar::render
