/*
 * Reads the headers of WAV and AIFF/AIFF-C files chunk by chunk without decoding samples, offers a
 * reader for 64-bit float samples, and checks whether a FLAC file decodes to its end. probePcmFile
 * picks the container from the 12-byte outer header, then probeWav or probeAiff walks the chunks
 * from offset 12 until the sample data chunk, filling a PcmLayout from the format chunk that must
 * come before it. Float64Reader serves samples from the layout's dataStart and announcedBytes.
 * checkFlacDecodes drives libFLAC through callbacks that all share one FlacProgress, which counts
 * announced and decoded samples and notes where damage first appeared.
 */
#include "AudioFileProbe.h"

#include <FLAC/stream_decoder.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quenlar::render
{
namespace
{
// ---------------------------------------------------------------------------------------------
// Reading header fields

juce::String fourCharacters(const char* bytes)
{
    // Takes exactly four bytes as UTF-8, the width of a chunk or form identifier.
    return juce::String::fromUTF8(bytes, 4);
}

// A chunk as its header declares it. The size is never checked against the stream's length.
struct Chunk
{
    juce::String id;
    juce::int64 start = 0; // of its contents
    juce::int64 size = 0;
};

// The chunk that starts at `position`, or nothing past the end of the stream.
std::optional<Chunk> readChunkHeader(juce::InputStream& stream, juce::int64 position, bool bigEndian)
{
    // A chunk header is a four-character id followed by a 32-bit size. A failed seek or a short
    // read gives nothing, which ends a chunk walk with no layout.
    char header[8];
    if (!stream.setPosition(position) || stream.read(header, 8) != 8)
        return std::nullopt;

    // The size is unsigned, and widening it to 64 bits keeps sizes above 2 GiB positive.
    const auto size =
        bigEndian ? juce::ByteOrder::bigEndianInt(header + 4) : juce::ByteOrder::littleEndianInt(header + 4);
    return Chunk{fourCharacters(header), position + 8, static_cast<juce::int64>(size)};
}

juce::int64 nextChunk(const Chunk& chunk)
{
    // Contents starting at 20 with a size of 5 give 20 + 5 + 1 = 26 for the next header.
    return chunk.start + chunk.size + (chunk.size & 1); // chunks are padded to an even size
}

// The 80-bit extended float in which AIFF stores its sample rate.
double readExtended(const std::uint8_t* bytes)
{
    // The first two bytes hold a sign bit and a 15-bit exponent biased by 16383. The next eight
    // hold a 64-bit mantissa whose integer bit is explicit, so the value is mantissa × 2^(exponent
    // − 63). Exponent bytes 0x400E give 15; a mantissa of 0xBB80 shifted left by 48 gives 0xBB80 ×
    // 2^48 × 2^−48 = 48000.
    const int exponent = ((bytes[0] & 0x7f) << 8 | bytes[1]) - 16383;
    std::uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i)
        mantissa = mantissa << 8 | bytes[i];
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 63);
    return (bytes[0] & 0x80) != 0 ? -value : value;
}

// ---------------------------------------------------------------------------------------------
// WAV

// The names of the encodings a WAV file may declare besides integer and float samples.
juce::String wavEncodingName(unsigned int tag)
{
    // Tags listed here get a name. Any other tag falls through to the range test and then to its
    // hex number.
    switch (tag)
    {
    case 0x0002:
        return "Microsoft ADPCM";
    case 0x0006:
        return "A-law";
    case 0x0007:
        return juce::CharPointer_UTF8("\xc2\xb5-law");
    case 0x0011:
        return "IMA ADPCM";
    case 0x0031:
        return "GSM 6.10";
    case 0x0050:
        return "MPEG audio";
    case 0x0055:
        return "MPEG layer 3";
    default:
        break;
    }
    // Every tag in this range is reported under a single name.
    if (tag >= 0x674f && tag <= 0x6771)
        return "Ogg Vorbis";
    // A tag of 0x92, for example, becomes "encoding 0x0092".
    return "encoding 0x" + juce::String::toHexString(static_cast<int>(tag)).paddedLeft('0', 4);
}

void readWavFormat(juce::InputStream& stream, const Chunk& chunk, PcmLayout& layout)
{
    // The buffer is zeroed and at most 40 bytes are read, so fields that a short chunk or a short
    // read leave out stay zero.
    std::uint8_t fmt[40] = {};
    stream.setPosition(chunk.start);
    stream.read(fmt, static_cast<int>(juce::jmin(chunk.size, static_cast<juce::int64>(sizeof(fmt)))));

    // The tag sits at offset 0, channels at 2, the rate at 4 and the bit depth at 14. Bytes 8 to
    // 13 are skipped.
    auto tag = static_cast<unsigned int>(juce::ByteOrder::littleEndianShort(fmt));
    layout.channels = juce::ByteOrder::littleEndianShort(fmt + 2);
    layout.sampleRate = static_cast<double>(juce::ByteOrder::littleEndianInt(fmt + 4));
    layout.bits = juce::ByteOrder::littleEndianShort(fmt + 14);

    // WAVE_FORMAT_EXTENSIBLE names the encoding in the first two bytes of its sub-format.
    if (tag == 0xfffe && chunk.size >= 40)
        tag = juce::ByteOrder::littleEndianShort(fmt + 24);

    // Tag 3 marks float samples and tag 1 integer samples. Every other tag records a named
    // encoding. The bit depth is not checked here.
    if (tag == 0x0003)
        layout.isFloat = true;
    else if (tag != 0x0001)
        layout.unreadableEncoding = wavEncodingName(tag);
}

std::optional<PcmLayout> probeWav(juce::InputStream& stream)
{
    PcmLayout layout;
    layout.container = Container::wav;
    bool formatFound = false;

    // Chunks start after the 12-byte RIFF header. The loop ends only at the data chunk or at a
    // header that cannot be read, and each step advances at least 8 bytes.
    for (juce::int64 position = 12;;)
    {
        const auto chunk = readChunkHeader(stream, position, false);
        if (!chunk)
            return std::nullopt;

        if (chunk->id == "fmt ")
        {
            readWavFormat(stream, *chunk, layout);
            formatFound = true;
        }
        else if (chunk->id == "data")
        {
            // A data chunk met before any fmt chunk leaves the encoding unknown, so there is no
            // layout.
            if (!formatFound)
                return std::nullopt;
            layout.dataStart = chunk->start;
            // Taken from the header as it stands. It may exceed the bytes actually present, which
            // the opener checks separately.
            layout.announcedBytes = chunk->size;
            return layout;
        }
        position = nextChunk(*chunk);
    }
}

// ---------------------------------------------------------------------------------------------
// AIFF and AIFF-C

void readAiffCompression(const juce::String& type, PcmLayout& layout)
{
    // These three types leave the layout as integer samples.
    if (type == "NONE" || type == "twos" || type == "sowt")
        return;
    // Both letter cases count as float.
    if (type == "fl32" || type == "FL32" || type == "fl64" || type == "FL64")
    {
        layout.isFloat = true;
        return;
    }
    if (type == "ulaw" || type == "ULAW")
        layout.unreadableEncoding = juce::CharPointer_UTF8("\xc2\xb5-law");
    else if (type == "alaw" || type == "ALAW")
        layout.unreadableEncoding = "A-law";
    else if (type == "ima4")
        layout.unreadableEncoding = "IMA ADPCM";
    else
        layout.unreadableEncoding = "compression '" + type + "'";
}

// `compressed` is true for an AIFC form, the only kind whose COMM chunk carries a compression
// type.
std::optional<PcmLayout> probeAiff(juce::InputStream& stream, bool compressed)
{
    PcmLayout layout;
    layout.container = Container::aiff;
    bool commonFound = false;

    for (juce::int64 position = 12;;)
    {
        const auto chunk = readChunkHeader(stream, position, true);
        if (!chunk)
            return std::nullopt;

        if (chunk->id == "COMM")
        {
            // Twenty-two bytes cover channels (offset 0), frame count (2), bit depth (6), the
            // 10-byte rate (8) and the compression type (18).
            std::uint8_t comm[22] = {};
            stream.setPosition(chunk->start);
            stream.read(comm, static_cast<int>(juce::jmin(chunk->size, static_cast<juce::int64>(sizeof(comm)))));
            layout.channels = juce::ByteOrder::bigEndianShort(comm);
            layout.bits = juce::ByteOrder::bigEndianShort(comm + 6);
            layout.sampleRate = readExtended(comm + 8);
            // A plain AIFF or a COMM chunk too short for the type leaves the samples as integers.
            if (compressed && chunk->size >= 22)
                readAiffCompression(fourCharacters(reinterpret_cast<const char*>(comm + 18)), layout);
            commonFound = true;
        }
        else if (chunk->id == "SSND")
        {
            // SSND starts with a 4-byte offset and a 4-byte block size, so anything shorter than 8
            // bytes holds no samples.
            if (!commonFound || chunk->size < 8)
                return std::nullopt;
            char offset[4];
            stream.setPosition(chunk->start);
            stream.read(offset, 4);
            const auto skip = static_cast<juce::int64>(juce::ByteOrder::bigEndianInt(offset));
            // Contents at 100 with an offset of 0 put the first sample at 108. The announced size
            // is then the chunk size minus 8.
            layout.dataStart = chunk->start + 8 + skip;
            // Clamped so that an offset larger than the chunk announces zero bytes rather than a
            // negative count.
            layout.announcedBytes = juce::jmax<juce::int64>(0, chunk->size - 8 - skip);
            return layout;
        }
        position = nextChunk(*chunk);
    }
}

// ---------------------------------------------------------------------------------------------
// 64-bit float WAV (little-endian) and AIFF-C (big-endian)

class Float64Reader final : public juce::AudioFormatReader
{
public:
    // The released stream passes to the base reader, which owns it from here. Each frame is 8
    // bytes per channel, and the byte order follows the container.
    Float64Reader(std::unique_ptr<juce::InputStream> stream, const PcmLayout& layoutIn) :
        juce::AudioFormatReader(stream.release(), layoutIn.container == Container::wav ? "WAV file" : "AIFF file"),
        dataStart(layoutIn.dataStart), frameBytes(8 * layoutIn.channels),
        bigEndian(layoutIn.container == Container::aiff)
    {
        sampleRate = layoutIn.sampleRate;
        bitsPerSample = 64;
        usesFloatingPointData = true;
        numChannels = static_cast<unsigned int>(layoutIn.channels);
        // A stereo file announcing 1,536,000 bytes has 16-byte frames, giving 96,000 samples. A
        // partial trailing frame is dropped.
        lengthInSamples = layoutIn.announcedBytes / frameBytes;
    }

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        // Clears any destination beyond the file's length and shortens numSamples to match, so the
        // read below stays inside the data.
        clearSamplesBeyondAvailableLength(destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                          numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        // One contiguous buffer of interleaved frames, read with a single call.
        std::vector<char> frames(static_cast<size_t>(numSamples) * static_cast<size_t>(frameBytes));
        input->setPosition(dataStart + startSampleInFile * frameBytes);
        const auto got = input->read(frames.data(), static_cast<int>(frames.size()));
        // Bytes past a short read become zero, which decodes as silence. The jmax guards against a
        // negative return.
        std::fill(frames.begin() + juce::jmax(got, 0), frames.end(), 0);

        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            // Channels the caller passed as null, and channels the file does not have, are left
            // untouched.
            if (destSamples[ch] == nullptr || ch >= static_cast<int>(numChannels))
                continue;
            // Because usesFloatingPointData is set, the int buffers actually hold floats.
            auto* out = reinterpret_cast<float*>(destSamples[ch]) + startOffsetInDestBuffer;
            for (int i = 0; i < numSamples; ++i)
            {
                const auto* bytes = frames.data() + i * frameBytes + ch * 8;
                const auto bits =
                    bigEndian ? juce::ByteOrder::bigEndianInt64(bytes) : juce::ByteOrder::littleEndianInt64(bytes);
                double value;
                // Copying the 64-bit pattern into a double reinterprets it without breaking
                // aliasing rules.
                std::memcpy(&value, &bits, sizeof(value));
                out[i] = static_cast<float>(value);
            }
        }
        return true;
    }

private:
    juce::int64 dataStart;
    int frameBytes;
    bool bigEndian;
};

// ---------------------------------------------------------------------------------------------
// FLAC, through libFLAC's decoder: JUCE's reader passes over frames that do not decode and
// fills what is missing with silence.

struct FlacProgress
{
    // The stream is opened as soon as the progress is built; the caller checks openedOk.
    explicit FlacProgress(const juce::File& file) : stream(file) {}

    juce::FileInputStream stream;
    // Taken from STREAMINFO's total sample count. It is 0 when there is no such block, or when the
    // header leaves the count unknown.
    FLAC__uint64 announced = 0;
    // The sum of the block sizes of every frame delivered so far.
    FLAC__uint64 decoded = 0;
    // The value of `decoded` when the first error was reported. Meaningful only while `damaged` is
    // set.
    FLAC__uint64 firstDamage = 0;
    bool damaged = false;
};

// The decoder reads through these rather than opening the file itself: a JUCE build with its
// own copy of the codec may leave file access out of it.
FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
{
    // A request for zero bytes aborts. Each read is capped at 1 MiB so the count fits in the int
    // that read takes. A read of nothing signals end of stream.
    auto& stream = static_cast<FlacProgress*>(data)->stream;
    if (*bytes == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    const auto got = stream.read(buffer, static_cast<int>(juce::jmin<size_t>(*bytes, 1u << 20)));
    *bytes = static_cast<size_t>(juce::jmax(got, 0));
    return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus seekTo(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
{
    auto& stream = static_cast<FlacProgress*>(data)->stream;
    return stream.setPosition(static_cast<juce::int64>(offset)) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

// Always reports success. The same holds for the length callback below.
FLAC__StreamDecoderTellStatus tellPosition(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
{
    *offset = static_cast<FLAC__uint64>(static_cast<FlacProgress*>(data)->stream.getPosition());
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus tellLength(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
{
    *length = static_cast<FLAC__uint64>(static_cast<FlacProgress*>(data)->stream.getTotalLength());
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool atEnd(const FLAC__StreamDecoder*, void* data)
{
    return static_cast<FlacProgress*>(data)->stream.isExhausted() ? 1 : 0;
}

// Only counts the frame. The decoded samples themselves are discarded.
FLAC__StreamDecoderWriteStatus countFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const[], void* data)
{
    static_cast<FlacProgress*>(data)->decoded += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Only the STREAMINFO block is used; every other metadata block is ignored.
void readStreamInfo(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
{
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        static_cast<FlacProgress*>(data)->announced = metadata->data.stream_info.total_samples;
}

// Only the first error sets firstDamage; later ones just keep `damaged` set.
void noteDamage(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
{
    auto& progress = *static_cast<FlacProgress*>(data);
    if (!progress.damaged)
        progress.firstDamage = progress.decoded;
    progress.damaged = true;
}
} // namespace

// The first 12 bytes hold the outer id, a size, and the form type. Only RIFF/WAVE and FORM/AIFF or
// FORM/AIFC are recognised.
std::optional<PcmLayout> probePcmFile(juce::InputStream& stream)
{
    char start[12];
    if (!stream.setPosition(0) || stream.read(start, 12) != 12)
        return std::nullopt;

    const auto outer = fourCharacters(start);
    const auto kind = fourCharacters(start + 8);
    if (outer == "RIFF" && kind == "WAVE")
        return probeWav(stream);
    if (outer == "FORM" && (kind == "AIFF" || kind == "AIFC"))
        return probeAiff(stream, kind == "AIFC");
    return std::nullopt;
}

std::unique_ptr<juce::AudioFormatReader> createFloat64Reader(std::unique_ptr<juce::InputStream> stream,
                                                             const PcmLayout& layout)
{
    return std::make_unique<Float64Reader>(std::move(stream), layout);
}

juce::String checkFlacDecodes(const juce::File& file)
{
    // The deleter frees the decoder on every return path below.
    std::unique_ptr<FLAC__StreamDecoder, void (*)(FLAC__StreamDecoder*)> decoder{FLAC__stream_decoder_new(),
                                                                                 FLAC__stream_decoder_delete};
    if (decoder == nullptr)
        return "cannot be checked (out of memory)";

    FlacProgress progress{file};
    if (!progress.stream.openedOk())
        return "cannot be read (" + progress.stream.getStatus().getErrorMessage() + ")";
    // Every callback gets the same progress as its client data.
    if (FLAC__stream_decoder_init_stream(decoder.get(), readBytes, seekTo, tellPosition, tellLength, atEnd, countFrame,
                                         readStreamInfo, noteDamage, &progress) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return "cannot be decoded";

    // Runs the whole file once. Finishing before the counts are read releases the decoder's stream
    // state.
    const bool finished = FLAC__stream_decoder_process_until_end_of_stream(decoder.get()) != 0;
    FLAC__stream_decoder_finish(decoder.get());

    // A file cut short may end inside a frame, which the decoder reports as damage; damage with
    // frames decoded after it is a frame that does not decode.
    const bool endsEarly = progress.announced > 0 && progress.decoded < progress.announced;
    // With 100,000 samples announced and 60,000 decoded, damage at 60,000 is only a cut-short
    // file, while damage at 40,000 counts as midway. When nothing is announced, endsEarly is
    // false, so any damage or an unfinished run is reported as damage.
    const bool damagedMidway = progress.damaged && progress.firstDamage < progress.decoded;
    if (damagedMidway || (!endsEarly && (progress.damaged || !finished)))
    {
        // Points at the first damage when there was any, or else at where decoding stopped.
        const auto where = progress.damaged ? progress.firstDamage : progress.decoded;
        return "is damaged: a FLAC frame after sample " + juce::String(static_cast<juce::int64>(where)) +
               " does not decode";
    }
    if (endsEarly)
        return "is cut short: its data ends after " + juce::String(static_cast<juce::int64>(progress.decoded)) +
               " of the " + juce::String(static_cast<juce::int64>(progress.announced)) +
               " samples its header announces";
    // An empty string means the file decoded whole.
    return {};
}
} // namespace quenlar::render
