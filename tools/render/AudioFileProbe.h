#pragma once

// What an audio file's own header says, read without a decoder: the sample encoding, where the
// samples start and how many the header announces. The renderer uses it to name encodings it
// does not read, to read 64-bit float samples (which JUCE's readers refuse), and to tell a file that
// ends before its header says it does from one that is whole.
#include "AudioFiles.h"

#include <optional>

namespace quenlar::render
{
struct PcmLayout
{
    Container container = Container::wav;
    juce::String unreadableEncoding; // empty for integer or float samples; else what the samples are
    int channels = 0;
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
    juce::int64 dataStart = 0;      // byte offset of the first sample
    juce::int64 announcedBytes = 0; // the size of the sample data the header announces
};

// The layout of a WAV (RIFF) or AIFF/AIFF-C file; nothing when the stream is neither, or its
// header is too damaged to tell.
std::optional<PcmLayout> probePcmFile(juce::InputStream& stream);

// Reads the 64-bit float samples of a WAV or AIFF-C file (which JUCE's readers refuse) as 32-bit
// floats.
std::unique_ptr<juce::AudioFormatReader> createFloat64Reader(std::unique_ptr<juce::InputStream> stream,
                                                             const PcmLayout& layout);

// Decodes a whole FLAC file once. Empty when it decodes whole; else what is wrong with it, in
// words meant for the user.
juce::String checkFlacDecodes(const juce::File& file);
} // namespace quenlar::render
