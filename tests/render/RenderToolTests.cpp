// quenlar-render as a user runs it: every format and depth comes back as it went in, the
// latency is compensated, several inputs give several outputs, the summary and the plot tell
// the truth, and every error ends with one clear line, a non-zero exit and no file left behind.
#include "AudioFiles.h"
#include "render/RendererProcess.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace
{
using quenlar::render::Container;
using quenlar::render::SampleFormat;
using render_test::listFolder;
using render_test::RunResult;
using render_test::ScratchFolder;

RunResult render(const std::vector<std::string>& arguments)
{
    // With --no-progress placed first, a successful run leaves stderr empty unless a test asks
    // otherwise.
    std::vector<std::string> all{"--bundle", QUENLAR_BUILT_VST3, "--no-progress"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return render_test::runProgram(QUENLAR_RENDER_EXE, all);
}

// A rising sine sweep with a different start on each channel, quiet enough that Quenlar at its
// defaults (Threshold 0 dB, Gain 0 dB, Air 0 %) leaves it as it is.
juce::AudioBuffer<float> sweep(int channels, double rate, double seconds, float amplitude = 0.1f)
{
    // The length is truncated to whole samples: 0.25 s at 22050 Hz gives 5512.
    const int length = static_cast<int>(rate * seconds);
    juce::AudioBuffer<float> buffer(channels, length);
    for (int ch = 0; ch < channels; ++ch)
    {
        // Channel ch starts 0.3 rad further on than the one before, so the channels differ.
        double phase = 0.3 * ch;
        for (int i = 0; i < length; ++i)
        {
            // The frequency rises linearly from 100 Hz to just under 4100 Hz, and the phase is
            // accumulated so the sweep stays continuous.
            const double frequency = 100.0 + 4000.0 * i / length;
            phase += 2.0 * juce::MathConstants<double>::pi * frequency / rate;
            // The default amplitude of 0.1 is -20 dBFS.
            buffer.setSample(ch, i, amplitude * static_cast<float>(std::sin(phase)));
        }
    }
    return buffer;
}

// Inputs in the formats the renderer itself writes.
void writeInput(const std::string& path, Container container, SampleFormat format,
                const juce::AudioBuffer<float>& audio, double rate)
{
    juce::String error;
    // The writer is told the channel count, rate and total length before any sample goes in; on
    // failure, `error` says why.
    auto writer = quenlar::render::createWriter(juce::File{path}, container, format, audio.getNumChannels(), rate,
                                                audio.getNumSamples(), error);
    ASSERT_NE(writer, nullptr) << error;
    ASSERT_TRUE(writer->write(audio.getArrayOfReadPointers(), audio.getNumSamples()));
    ASSERT_TRUE(writer->finish());
}

// Inputs the renderer refuses, written by JUCE's own writers.
void writeWithJuce(const std::string& path, juce::AudioFormat& format, int bits, const juce::AudioBuffer<float>& audio,
                   double rate)
{
    // The stream's ownership passes to the writer only once the writer exists, as in the release
    // below.
    auto stream = std::make_unique<juce::FileOutputStream>(juce::File{path});
    ASSERT_TRUE(stream->openedOk());
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), rate, static_cast<unsigned int>(audio.getNumChannels()), bits, {}, 0));
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    ASSERT_NE(writer, nullptr);
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
}

struct ReadBack
{
    juce::String formatName;
    int bits = 0;
    bool isFloat = false;
    double rate = 0.0;
    juce::AudioBuffer<float> audio;
};

// Read with JUCE's readers, which share nothing with the renderer's writers.
std::optional<ReadBack> readBack(const std::string& path)
{
    // With the basic formats registered, a reader is picked from the file itself. The result is
    // nullopt when no registered format can read it.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File{path}));
    if (reader == nullptr)
        return std::nullopt;

    ReadBack result;
    result.formatName = reader->getFormatName();
    // The depth is taken as the file states it, so the tests can see a change of depth or a switch
    // to float.
    result.bits = static_cast<int>(reader->bitsPerSample);
    result.isFloat = reader->usesFloatingPointData;
    result.rate = reader->sampleRate;
    result.audio.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&result.audio, 0, result.audio.getNumSamples(), 0, true, true);
    return result;
}

// The names that JUCE's readers report through getFormatName, for comparison with
// ReadBack::formatName.
juce::String jucesName(Container container)
{
    switch (container)
    {
    case Container::wav:
        return "WAV file";
    case Container::aiff:
        return "AIFF file";
    case Container::flac:
        return "FLAC file";
    }
    // Reached only for a value outside the three containers.
    return {};
}

std::string extension(Container container)
{
    return quenlar::render::canonicalExtension(container).toStdString();
}

// The largest difference a format may show on the way through: one step of an integer format
// up to 24 bits; for 32-bit samples the plug-in's own 32-bit float arithmetic.
float tolerance(const SampleFormat& format)
{
    if (format.isFloat || format.bits == 32)
        return 1.0e-6f;
    // One step of the integer format: 8 bits gives 1/128, 16 bits 1/32768, 24 bits 1/8388608.
    return 1.0f / static_cast<float>(1 << (format.bits - 1));
}

// Compares over a's channels and samples, so b must have at least as many; callers assert the
// sizes first.
float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = juce::jmax(largest, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
    return largest;
}

std::string soxInfo(const std::string& flag, const std::string& path)
{
    // `sox --i` with one flag prints one header field. Trailing newlines and spaces are stripped
    // so the result compares with a plain string.
    auto result = render_test::runProgram("/usr/bin/sox", {"--i", flag, path});
    while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == ' '))
        result.out.pop_back();
    return result.out;
}

// What sox calls the samples of a WAV or AIFF file; 8-bit WAV samples are unsigned.
std::string soxEncodingName(Container container, const SampleFormat& format)
{
    if (format.isFloat)
        return "Floating Point PCM";
    // Only the 8-bit WAV case differs among the integer formats; FLAC is never asked for here.
    return format.bits == 8 && container == Container::wav ? "Unsigned Integer PCM" : "Signed Integer PCM";
}

// ---------------------------------------------------------------------------------------------
// Formats

struct FormatCase
{
    Container container;
    SampleFormat format;
    int channels;
    double rate;
};

class FormatRoundTrip : public testing::TestWithParam<FormatCase>
{
};

TEST_P(FormatRoundTrip, ComesBackInTheSameFormatWithTheSameSamples)
{
    const auto& c = GetParam();
    const ScratchFolder folder;
    // The renderer's default naming puts ".quenlar" before the input's own extension.
    const auto input = folder / ("take" + extension(c.container));
    const auto output = folder / ("take.quenlar" + extension(c.container));

    writeInput(input, c.container, c.format, sweep(c.channels, c.rate, 0.25), c.rate);
    // The original is read back through JUCE, so the comparison is against what the input file
    // holds, with its own quantisation, not against the float sweep.
    const auto original = readBack(input);
    ASSERT_TRUE(original.has_value());

    const auto run = render({input});
    ASSERT_EQ(run.exitCode, 0) << run.describe();

    const auto rendered = readBack(output);
    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(rendered->formatName, jucesName(c.container));
    EXPECT_EQ(rendered->bits, c.format.bits);
    EXPECT_EQ(rendered->isFloat, c.format.isFloat);
    EXPECT_EQ(rendered->rate, c.rate);
    ASSERT_EQ(rendered->audio.getNumChannels(), c.channels);
    ASSERT_EQ(rendered->audio.getNumSamples(), original->audio.getNumSamples());
    // At the defaults the quiet sweep passes unchanged, so the output must match within one step
    // of its format.
    EXPECT_LE(largestDifference(rendered->audio, original->audio), tolerance(c.format));

    // Other programs read the files too.
    if (render_test::fileExists("/usr/bin/sox"))
    {
        EXPECT_EQ(soxInfo("-c", output), std::to_string(c.channels));
        EXPECT_EQ(soxInfo("-r", output), std::to_string(static_cast<int>(c.rate)));
        EXPECT_EQ(soxInfo("-s", output), std::to_string(original->audio.getNumSamples()));
        // The encoding check leaves FLAC out.
        if (c.container != Container::flac)
        {
            EXPECT_EQ(soxInfo("-e", output), soxEncodingName(c.container, c.format));
        }
    }
}

// Each container with each depth it takes: WAV and AIFF from 8 bits up to 32-bit float, FLAC at 16
// and 24 bits, at rates from 22050 to 96000 Hz.
INSTANTIATE_TEST_SUITE_P(
    Render, FormatRoundTrip,
    testing::Values(
        FormatCase{Container::wav, {8, false}, 1, 22050.0}, FormatCase{Container::wav, {16, false}, 1, 44100.0},
        FormatCase{Container::wav, {24, false}, 2, 48000.0}, FormatCase{Container::wav, {32, false}, 1, 96000.0},
        FormatCase{Container::wav, {32, true}, 2, 44100.0}, FormatCase{Container::aiff, {8, false}, 2, 44100.0},
        FormatCase{Container::aiff, {16, false}, 2, 48000.0}, FormatCase{Container::aiff, {24, false}, 1, 44100.0},
        FormatCase{Container::aiff, {32, false}, 2, 88200.0}, FormatCase{Container::aiff, {32, true}, 1, 48000.0},
        FormatCase{Container::flac, {16, false}, 1, 48000.0}, FormatCase{Container::flac, {24, false}, 2, 44100.0}),
    [](const testing::TestParamInfo<FormatCase>& testInfo)
    {
        const auto& p = testInfo.param;
        // The rate is cast to int so the name holds no decimal point.
        return quenlar::render::containerName(p.container).toStdString() + std::to_string(p.format.bits) +
               (p.format.isFloat ? "Float" : "Int") + (p.channels == 1 ? "Mono" : "Stereo") +
               std::to_string(static_cast<int>(p.rate));
    });

// JUCE's readers refuse 64-bit float; the renderer reads it itself and writes it back.
TEST(Render, SixtyFourBitFloatComesBackAsItWentIn)
{
    for (const auto container : {Container::wav, Container::aiff})
    {
        const ScratchFolder folder;
        const auto input = folder / ("take" + extension(container));
        const auto output = folder / ("take.quenlar" + extension(container));
        const auto audio = sweep(2, 48000.0, 0.25);
        // Written through the renderer's own writer, as 64-bit float.
        writeInput(input, container, {64, true}, audio, 48000.0);

        const auto run = render({input});
        ASSERT_EQ(run.exitCode, 0) << run.describe();
        EXPECT_NE(run.out.find("64-bit float"), std::string::npos) << run.out;

        juce::String error;
        // The output is read back with the renderer's own openInput, the only reader here that
        // takes 64-bit float.
        auto rendered = quenlar::render::openInput(juce::File{output}, error);
        ASSERT_TRUE(rendered.has_value()) << error;
        EXPECT_EQ(rendered->container, container);
        EXPECT_EQ(rendered->format, (SampleFormat{64, true}));
        // The buffer is sized from the length the file reports, and that length is then checked
        // against the sweep's.
        juce::AudioBuffer<float> back(2, static_cast<int>(rendered->lengthInSamples));
        ASSERT_EQ(back.getNumSamples(), audio.getNumSamples());
        rendered->reader->read(&back, 0, back.getNumSamples(), 0, true, true);
        EXPECT_LE(largestDifference(back, audio), 1.0e-6f);

        if (render_test::fileExists("/usr/bin/sox"))
        {
            EXPECT_EQ(soxInfo("-b", output), "64");
            EXPECT_EQ(soxInfo("-e", output), "Floating Point PCM");
            EXPECT_EQ(soxInfo("-s", output), std::to_string(audio.getNumSamples()));
        }
    }
}

// Every reader renders what the header claims when the file holds more.
TEST(Render, AFileHoldingMoreThanItsHeaderClaimsRendersWhatTheHeaderClaims)
{
    const ScratchFolder folder;
    const auto input = folder / "take.wav";
    writeInput(input, Container::wav, {16, false}, sweep(1, 44100.0, 0.2), 44100.0);
    juce::MemoryBlock bytes;
    juce::File{input}.loadFileAsData(bytes);
    // This assumes the writer puts a plain 44-byte header first, with the data chunk's size at
    // byte 40. For 0.2 s of 16-bit mono at 44100 Hz: 8820 samples, 17640 bytes, so the header now
    // claims 8820 bytes.
    const juce::uint32 halfTheData = (static_cast<juce::uint32>(bytes.getSize()) - 44) / 2;
    bytes.copyFrom(&halfTheData, 40, 4); // the data chunk's size, little-endian
    juce::File{input}.replaceWithData(bytes.getData(), bytes.getSize());

    const auto run = render({input});
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    // 16-bit mono samples take two bytes each, so 8820 bytes are 4410 samples.
    EXPECT_EQ(readBack(folder / "take.quenlar.wav")->audio.getNumSamples(), static_cast<int>(halfTheData / 2));
}

TEST(Render, OutputFormatAndDepthCanBeChosen)
{
    // Each case names its input, the options, and the file, container and depth that must come
    // out.
    const struct
    {
        Container inputContainer;
        SampleFormat inputFormat;
        std::vector<std::string> options; // "OUT" stands for the output path
        std::string outputName;
        Container outputContainer;
        SampleFormat outputFormat;
    } cases[]{
        {Container::wav, {16, false}, {"--bits", "24"}, "take.quenlar.wav", Container::wav, {24, false}},
        {Container::wav, {24, false}, {"--bits", "float"}, "take.quenlar.wav", Container::wav, {32, true}},
        {Container::flac, {24, false}, {"--bits", "16"}, "take.quenlar.flac", Container::flac, {16, false}},
        {Container::wav, {32, true}, {"--output", "OUT"}, "converted.aiff", Container::aiff, {32, true}},
        {Container::aiff, {16, false}, {"-o", "OUT"}, "converted.flac", Container::flac, {16, false}},
        {Container::wav, {32, false}, {"--output=OUT", "-b", "16"}, "converted.wav", Container::wav, {16, false}},
    };

    for (const auto& c : cases)
    {
        const ScratchFolder folder;
        const auto input = folder / ("take" + extension(c.inputContainer));
        writeInput(input, c.inputContainer, c.inputFormat, sweep(2, 48000.0, 0.2), 48000.0);

        std::vector<std::string> arguments;
        for (auto option : c.options)
        {
            // The placeholder is replaced inside the option, so "--output=OUT" keeps its
            // "--output=" and gets the path after it.
            const auto at = option.find("OUT");
            if (at != std::string::npos)
                option.replace(at, 3, folder / c.outputName);
            arguments.push_back(option);
        }
        arguments.push_back(input);

        const auto run = render(arguments);
        ASSERT_EQ(run.exitCode, 0) << c.outputName << "\n" << run.describe();

        // The original is read back after the run, which also shows that the run left the input
        // readable.
        const auto original = readBack(input);
        const auto rendered = readBack(folder / c.outputName);
        ASSERT_TRUE(rendered.has_value()) << c.outputName;
        EXPECT_EQ(rendered->formatName, jucesName(c.outputContainer)) << c.outputName;
        EXPECT_EQ(rendered->bits, c.outputFormat.bits) << c.outputName;
        EXPECT_EQ(rendered->isFloat, c.outputFormat.isFloat) << c.outputName;
        ASSERT_EQ(rendered->audio.getNumSamples(), original->audio.getNumSamples());
        // The tolerance is that of the coarser depth. For 24-bit into float, the output's 32 bits
        // are not fewer than 24, so the 24-bit step applies; for 32-bit integer into 16, the
        // 16-bit step.
        const auto coarser = c.outputFormat.bits < c.inputFormat.bits ? c.outputFormat : c.inputFormat;
        EXPECT_LE(largestDifference(rendered->audio, original->audio), tolerance(coarser)) << c.outputName;
    }
}

// ---------------------------------------------------------------------------------------------
// Latency compensation

struct ImpulseCase
{
    double rate;
    int blockSize;
    int length;
    int position; // of the impulse on the first channel; the second has one at half the position
    int channels;
};

class LatencyCompensation : public testing::TestWithParam<ImpulseCase>
{
};

TEST_P(LatencyCompensation, AnImpulseComesOutWhereItWentIn)
{
    const auto& c = GetParam();
    const ScratchFolder folder;
    constexpr float height = 0.25f;

    // Silence with one impulse per channel. The second channel's impulse sits at half the
    // position, so the channels differ and a shift by the wrong amount shows.
    juce::AudioBuffer<float> audio(c.channels, c.length);
    audio.clear();
    for (int ch = 0; ch < c.channels; ++ch)
        audio.setSample(ch, ch == 0 ? c.position : c.position / 2, height);
    // 32-bit float holds the height of 0.25 exactly.
    writeInput(folder / "click.wav", Container::wav, {32, true}, audio, c.rate);

    const auto run = render({"--block", std::to_string(c.blockSize), folder / "click.wav"});
    ASSERT_EQ(run.exitCode, 0) << run.describe();

    // Half a millisecond rounded: 44100 Hz gives 22.05, so 22; 22050 Hz gives 11; 192000 Hz gives
    // 96.
    const int expectedLatency = juce::roundToInt(c.rate * 0.0005);
    EXPECT_EQ(render_test::numberAfter(run.out, "latency"), expectedLatency) << run.out;

    const auto rendered = readBack(folder / "click.quenlar.wav");
    ASSERT_TRUE(rendered.has_value());
    ASSERT_EQ(rendered->audio.getNumSamples(), c.length);
    ASSERT_EQ(rendered->audio.getNumChannels(), c.channels);

    for (int ch = 0; ch < c.channels; ++ch)
    {
        const int expectedPosition = ch == 0 ? c.position : c.position / 2;
        const auto* samples = rendered->audio.getReadPointer(ch);
        // The index of the loudest sample by absolute value; max_element returns the first of
        // equal values.
        const auto loudest =
            std::max_element(samples, samples + c.length, [](float a, float b) { return std::abs(a) < std::abs(b); }) -
            samples;
        EXPECT_EQ(loudest, expectedPosition) << "channel " << ch;
        EXPECT_NEAR(samples[expectedPosition], height, 1.0e-6f) << "channel " << ch;

        // Everything but the impulse must sum to under 1e-4, so any smearing or ringing from a
        // wrong alignment fails.
        float elsewhere = 0.0f;
        for (int i = 0; i < c.length; ++i)
            if (i != expectedPosition)
                elsewhere += std::abs(samples[i]);
        EXPECT_LT(elsewhere, 1.0e-4f) << "channel " << ch;
    }
}

// Block sizes from 1 to 4096, including one longer than the whole file (4096 against 3000
// samples), and impulses at the first and at the last sample.
INSTANTIATE_TEST_SUITE_P(Render, LatencyCompensation,
                         testing::Values(ImpulseCase{44100.0, 512, 20000, 1000, 1},
                                         ImpulseCase{48000.0, 64, 4800, 0, 2}, ImpulseCase{96000.0, 1, 9600, 777, 1},
                                         ImpulseCase{44100.0, 4096, 3000, 2999, 2}, // the very last sample
                                         ImpulseCase{22050.0, 100, 5000, 4990, 1},
                                         ImpulseCase{192000.0, 480, 19200, 12345, 2}),
                         [](const testing::TestParamInfo<ImpulseCase>& testInfo)
                         {
                             return std::to_string(static_cast<int>(testInfo.param.rate)) + "Block" +
                                    std::to_string(testInfo.param.blockSize) + "At" +
                                    std::to_string(testInfo.param.position);
                         });

// ---------------------------------------------------------------------------------------------
// Errors: one line on stderr, a non-zero exit, nothing written.

// A mono WAV file whose format chunk declares `tag` (1 integer, 7 mu-law, 0x11 IMA ADPCM, ...)
// and `bits`, with a little data.
void writeEncodedWav(const std::string& path, int tag, int bits, int rate)
{
    juce::MemoryOutputStream out;
    const int dataBytes = 400;
    out.write("RIFF", 4);
    // The RIFF size counts everything after its own field: "WAVE", the 8 + 16 bytes of the format
    // chunk, the data chunk's 8-byte header and the data.
    out.writeInt(4 + 8 + 16 + 8 + dataBytes);
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(static_cast<short>(tag));
    // One channel.
    out.writeShort(1);
    out.writeInt(rate);
    // Bytes per sample round the bits up to whole bytes: 12 bits take 2 and 4 bits take 1. The
    // byte rate and block align follow from that.
    out.writeInt(rate * ((bits + 7) / 8));
    out.writeShort(static_cast<short>((bits + 7) / 8));
    out.writeShort(static_cast<short>(bits));
    out.write("data", 4);
    out.writeInt(dataBytes);
    // The data is filler; only the format fields matter to the cases that use this.
    out.writeRepeatedByte(0x55, dataBytes);
    juce::File{path}.replaceWithData(out.getData(), out.getDataSize());
}

void keepFirstBytes(const std::string& path, juce::int64 size)
{
    juce::MemoryBlock bytes;
    juce::File{path}.loadFileAsData(bytes);
    // Cuts the file down to its first `size` bytes.
    bytes.setSize(static_cast<size_t>(size));
    juce::File{path}.replaceWithData(bytes.getData(), bytes.getSize());
}

// Overwrites a run of bytes in the middle of a file, as a bad sector or a broken copy would.
void damageMiddle(const std::string& path)
{
    juce::MemoryBlock bytes;
    juce::File{path}.loadFileAsData(bytes);
    // 64 bytes from the middle of the file get a pattern that changes from byte to byte.
    for (size_t i = bytes.getSize() / 2; i < bytes.getSize() / 2 + 64; ++i)
        bytes[i] = static_cast<char>(i * 37);
    juce::File{path}.replaceWithData(bytes.getData(), bytes.getSize());
}

// Noise compresses badly, so a FLAC file of it has many frames to cut or damage.
juce::AudioBuffer<float> noiseLike(int channels, int length)
{
    // A fixed seed; samples lie between -0.1 and 0.1.
    juce::Random random{11};
    juce::AudioBuffer<float> buffer(channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample(ch, i, random.nextFloat() * 0.2f - 0.1f);
    return buffer;
}

struct ErrorCase
{
    const char* name;
    // Built per case from that case's own folder, and may write files there before returning the
    // arguments.
    std::function<std::vector<std::string>(const ScratchFolder&)> arguments;
    // Going by the table: 1 for a problem with a file, 2 for the command line, 3 for the plug-in.
    int exitCode;
    // A fragment that must appear in the single error line, not the whole line.
    std::string message;
};

std::vector<std::string> withTake(const ScratchFolder& folder, std::vector<std::string> options)
{
    // The input goes last, after the options.
    options.push_back(folder / "take.wav");
    return options;
}

const ErrorCase errorCases[]{
    // The files
    {"missing input", [](const ScratchFolder& f) { return std::vector<std::string>{f / "absent.wav"}; }, 1,
     "absent.wav: no such file"},
    {"folder as input", [](const ScratchFolder& f) { return std::vector<std::string>{f.path()}; }, 1,
     "is a folder, not an audio file"},
    {"text named .wav",
     [](const ScratchFolder& f)
     {
         juce::File{f / "notes.wav"}.replaceWithText("these are not samples");
         return std::vector<std::string>{f / "notes.wav"};
     },
     1, "notes.wav: not a WAV, AIFF or FLAC audio file"},
    {"mu-law samples",
     [](const ScratchFolder& f)
     {
         writeEncodedWav(f / "phone.wav", 7, 8, 8000);
         return std::vector<std::string>{f / "phone.wav"};
     },
     1, "phone.wav: is a WAV file of \xc2\xb5-law samples; quenlar-render reads 8, 16, 24 or 32-bit integer"},
    {"ADPCM samples",
     [](const ScratchFolder& f)
     {
         writeEncodedWav(f / "adpcm.wav", 0x11, 4, 22050);
         return std::vector<std::string>{f / "adpcm.wav"};
     },
     1, "adpcm.wav: is a WAV file of IMA ADPCM samples"},
    {"12-bit samples",
     [](const ScratchFolder& f)
     {
         writeEncodedWav(f / "odd.wav", 1, 12, 44100);
         return std::vector<std::string>{f / "odd.wav"};
     },
     1, "odd.wav: has 12-bit integer samples; quenlar-render reads"},
    {"WAV cut short",
     [](const ScratchFolder& f)
     {
         // 1000 bytes minus the 44-byte header leave 956 bytes, which are 478 of the 8820 16-bit
         // samples that 0.2 s at 44100 Hz announces.
         writeInput(f / "cut.wav", Container::wav, {16, false}, sweep(1, 44100.0, 0.2), 44100.0);
         keepFirstBytes(f / "cut.wav", 1000);
         return std::vector<std::string>{f / "cut.wav"};
     },
     1, "cut.wav: is cut short: its data ends after 478 of the 8820 samples its header announces"},
    {"AIFF cut short",
     [](const ScratchFolder& f)
     {
         writeInput(f / "cut.aiff", Container::aiff, {24, false}, sweep(2, 48000.0, 0.2), 48000.0);
         // A 24-bit stereo frame is 6 bytes, so 6054 bytes keep 54 bytes of header plus exactly
         // 1000 of the 9600 frames.
         keepFirstBytes(f / "cut.aiff", 6054);
         return std::vector<std::string>{f / "cut.aiff"};
     },
     1, "cut.aiff: is cut short: its data ends after 1000 of the 9600 samples its header announces"},
    {"FLAC cut short",
     [](const ScratchFolder& f)
     {
         writeInput(f / "cut.flac", Container::flac, {16, false}, noiseLike(1, 44100), 44100.0);
         // Half the file goes. The message is checked only up to "after", since where a FLAC file
         // can be cut depends on its frames.
         keepFirstBytes(f / "cut.flac", juce::File{f / "cut.flac"}.getSize() / 2);
         return std::vector<std::string>{f / "cut.flac"};
     },
     1, "cut.flac: is cut short: its data ends after "},
    {"FLAC with a damaged frame",
     [](const ScratchFolder& f)
     {
         writeInput(f / "damaged.flac", Container::flac, {16, false}, noiseLike(1, 44100), 44100.0);
         // The damage lands in the middle, inside a frame of the noise.
         damageMiddle(f / "damaged.flac");
         return std::vector<std::string>{f / "damaged.flac"};
     },
     1, "damaged.flac: is damaged: a FLAC frame after sample "},
    {"three channels",
     [](const ScratchFolder& f)
     {
         juce::WavAudioFormat wav;
         // Three channels, which the renderer refuses, so the file is made with JUCE's own writer.
         writeWithJuce(f / "lcr.wav", wav, 16, sweep(3, 44100.0, 0.1), 44100.0);
         return std::vector<std::string>{f / "lcr.wav"};
     },
     1, "has 3 channels; Quenlar takes mono or stereo"},
    {"sample rate too low",
     [](const ScratchFolder& f)
     {
         // A valid 16-bit file that the renderer refuses only for its rate.
         writeInput(f / "phone.wav", Container::wav, {16, false}, sweep(1, 4000.0, 0.1), 4000.0);
         return std::vector<std::string>{f / "phone.wav"};
     },
     1, "has a sample rate of 4000 Hz"},
    {"float into FLAC",
     [](const ScratchFolder& f) {
         // An explicit .flac output with float samples, which FLAC does not hold.
         return withTake(f, {"--output", f / "out.flac", "--bits", "float"});
     },
     1, "FLAC holds 16 or 24-bit integer samples"},
    {"output folder missing",
     [](const ScratchFolder& f) {
         return withTake(f, {"--output", f / "nowhere/out.wav"});
     },
     1, "does not exist"},
    {"output is a folder",
     [](const ScratchFolder& f)
     {
         // A folder where the output file would go.
         juce::File{f / "out.wav"}.createDirectory();
         return withTake(f, {"--output", f / "out.wav"});
     },
     1, "out.wav: is a folder"},
    {"output over the input",
     [](const ScratchFolder& f) {
         // The output named is the input itself.
         return withTake(f, {"--output", f / "take.wav"});
     },
     1, "would overwrite an input"},
    {"output folder under a file",
     [](const ScratchFolder& f) {
         // take.wav is a file, so no folder can be made beneath it.
         return withTake(f, {"--out-dir", f / "take.wav/renders"});
     },
     1, "cannot create the folder"},
    {"plot folder missing",
     [](const ScratchFolder& f) {
         return withTake(f, {"--plot", f / "nowhere/plot.png"});
     },
     1, "does not exist"},
    // The plug-in
    {"bundle missing",
     [](const ScratchFolder& f) {
         // A bundle path where nothing exists.
         return withTake(f, {"--bundle", f / "Nothing.vst3"});
     },
     3, "cannot load the plug-in: no plug-in bundle at"},
    {"bundle broken",
     [](const ScratchFolder& f)
     {
         // A bundle laid out with its binary where a Linux x86-64 build would look, but the binary
         // is text.
         const juce::File binary{f / "Broken.vst3/Contents/x86_64-linux/Broken.so"};
         binary.getParentDirectory().createDirectory();
         binary.replaceWithText("not a shared library");
         return withTake(f, {"--bundle", f / "Broken.vst3"});
     },
     3, "cannot load the plug-in: the bundle"},
    // The command line
    {"threshold below range",
     [](const ScratchFolder& f) {
         // Threshold goes from -36 to 0 dB, so -40 is below it.
         return withTake(f, {"--threshold", "-40"});
     },
     2, "--threshold -40 is out of range: Threshold goes from -36 to 0 dB"},
    {"threshold above range",
     [](const ScratchFolder& f) {
         // Uses the short form -t, just above the top of the range.
         return withTake(f, {"-t", "1"});
     },
     2, "--threshold 1 is out of range"},
    {"gain above range",
     [](const ScratchFolder& f) {
         // Gain tops out at 0 dB, so 0.5 is over it.
         return withTake(f, {"--gain", "0.5"});
     },
     2, "--gain 0.5 is out of range: Gain goes from -36 to 0 dB"},
    {"gain below range", [](const ScratchFolder& f) { return withTake(f, {"--gain=-36.01"}); }, 2,
     "--gain -36.01 is out of range"},
    {"air above range",
     [](const ScratchFolder& f) {
         // Air goes from 0 to 100 %.
         return withTake(f, {"--air", "101"});
     },
     2, "--air 101 is out of range: Air goes from 0 to 100 %"},
    {"air below range",
     [](const ScratchFolder& f) {
         // Uses the short form -a, just below the bottom of the range.
         return withTake(f, {"-a", "-1"});
     },
     2, "--air -1 is out of range"},
    {"threshold not a number",
     [](const ScratchFolder& f) {
         // A word where a number of dB must go.
         return withTake(f, {"--threshold", "loud"});
     },
     2, "--threshold takes a number of dB, not 'loud'"},
    {"air not a number",
     [](const ScratchFolder& f) {
         // "nan" counts as not a number.
         return withTake(f, {"--air", "nan"});
     },
     2, "--air takes a number of %"},
    {"value missing",
     [](const ScratchFolder& f) {
         // The option comes last, with nothing after it to take as its value.
         return std::vector<std::string>{f / "take.wav", "--gain"};
     },
     2, "--gain needs a value"},
    {"block size zero",
     [](const ScratchFolder& f) {
         // Block sizes run from 1 to 65536, so 0 is refused.
         return withTake(f, {"--block", "0"});
     },
     2, "--block takes a whole number of samples from 1 to 65536"},
    {"block size fractional",
     [](const ScratchFolder& f) {
         return withTake(f, {"--block", "1.5"});
     },
     2, "--block takes a whole number"},
    {"bit depth unknown",
     [](const ScratchFolder& f) {
         // --bits takes only 16, 24, 32 or float, so 12 is refused.
         return withTake(f, {"--bits", "12"});
     },
     2, "--bits takes 16, 24, 32 or float"},
    {"output format unknown",
     [](const ScratchFolder& f) {
         // The output format is told from the extension, and .mp3 is none of those the renderer
         // writes.
         return withTake(f, {"--output", f / "take.mp3"});
     },
     2, "cannot tell the output format from 'take.mp3'"},
    {"plot not a PNG",
     [](const ScratchFolder& f) {
         return withTake(f, {"--plot", f / "plot.jpg"});
     },
     2, "--plot writes a PNG picture"},
    {"one output for two inputs",
     [](const ScratchFolder& f) {
         // take.wav is given again, so there are two inputs for one named output.
         return withTake(f, {"--output", f / "out.wav", f / "take.wav"});
     },
     2, "--output names one file, but 2 inputs were given"},
    {"format and bundle disagree",
     [](const ScratchFolder& f) {
         // --format lv2 disagrees with the VST3 bundle that render() always passes.
         return withTake(f, {"--format", "lv2"});
     },
     2, "--format lv2 does not go with the VST3 bundle"},
    {"format unknown",
     [](const ScratchFolder& f) {
         return withTake(f, {"--format", "vst2"});
     },
     2, "--format takes vst3 or lv2, not 'vst2'"},
    {"unknown option",
     [](const ScratchFolder& f) {
         return withTake(f, {"--ratio", "4"});
     },
     2, "unknown option '--ratio'"},
    {"no input",
     [](const ScratchFolder&) {
         // Options with no input file at all.
         return std::vector<std::string>{"--threshold", "-18"};
     },
     2, "no input file given"},
};

TEST(RenderErrors, OneClearLineANonZeroExitAndNoFileLeftBehind)
{
    for (const auto& c : errorCases)
    {
        const ScratchFolder folder;
        // Each case gets a fresh folder with take.wav in it, and its arguments are built before
        // the listing, so files a case writes itself count as already there and only files left by
        // the renderer show.
        writeInput(folder / "take.wav", Container::wav, {16, false}, sweep(1, 44100.0, 0.2), 44100.0);
        const auto arguments = c.arguments(folder);
        const auto before = listFolder(folder.path());

        const auto run = render(arguments);

        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.describe();
        // Exactly one line of error, starting with the program's name.
        EXPECT_EQ(render_test::countLines(run.err), 1u) << c.name << "\n" << run.err;
        // rfind from position 0 checks only whether the text starts with the prefix.
        EXPECT_EQ(run.err.rfind("quenlar-render: ", 0), 0u) << c.name << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << "\n" << run.err;
        // On failure, nothing at all goes to stdout.
        EXPECT_TRUE(run.out.empty()) << c.name << "\n" << run.out;
        EXPECT_EQ(listFolder(folder.path()), before) << c.name;
    }
}

TEST(RenderErrors, PermissionsAreReported)
{
    // File permissions do not stop root, so a root test run renders as an unprivileged user.
    uid_t uid = 0;
    gid_t gid = 0;
    // Root ignores file modes, so a root run needs an unprivileged user to render as, and is
    // skipped without one.
    if (::geteuid() == 0 && !render_test::findUnprivilegedUser(uid, gid))
        GTEST_SKIP() << "running as root with no unprivileged user to render as";

    const ScratchFolder folder;
    writeInput(folder / "take.wav", Container::wav, {16, false}, sweep(1, 44100.0, 0.2), 44100.0);
    writeInput(folder / "locked.wav", Container::wav, {16, false}, sweep(1, 44100.0, 0.2), 44100.0);
    // locked.wav gets mode 0, so it cannot be read; the locked folder gets 0555, so nothing can be
    // written into it.
    juce::File{folder / "locked"}.createDirectory();
    ::chmod(folder.path().c_str(), 0755);
    ::chmod((folder / "take.wav").c_str(), 0644);
    ::chmod((folder / "locked.wav").c_str(), 0);
    ::chmod((folder / "locked").c_str(), 0555);

    const auto renderUnprivileged = [](std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"--bundle", QUENLAR_BUILT_VST3, "--no-progress"});
        return render_test::runProgram(QUENLAR_RENDER_EXE, arguments, true);
    };
    const auto before = listFolder(folder.path());

    // locked.wav is given as the only input.
    const auto unreadable = renderUnprivileged({folder / "locked.wav"});
    EXPECT_EQ(unreadable.exitCode, 1) << unreadable.describe();
    EXPECT_EQ(render_test::countLines(unreadable.err), 1u) << unreadable.err;
    EXPECT_NE(unreadable.err.find("locked.wav: cannot be read"), std::string::npos) << unreadable.err;

    // A writable input with the output sent into the locked folder.
    const auto unwritable = renderUnprivileged({"--out-dir", folder / "locked", folder / "take.wav"});
    EXPECT_EQ(unwritable.exitCode, 1) << unwritable.describe();
    EXPECT_EQ(render_test::countLines(unwritable.err), 1u) << unwritable.err;
    EXPECT_NE(unwritable.err.find("is not writable"), std::string::npos) << unwritable.err;

    // The failed run left nothing in the locked folder, and nothing was added beside the inputs.
    EXPECT_TRUE(listFolder(folder / "locked").empty());
    EXPECT_EQ(listFolder(folder.path()), before);
}

// ---------------------------------------------------------------------------------------------
// Several inputs, naming, the summary and the plot

TEST(Render, SeveralInputsGiveSeveralOutputs)
{
    const ScratchFolder folder;
    writeInput(folder / "verse.wav", Container::wav, {16, false}, sweep(1, 44100.0, 0.2), 44100.0);
    writeInput(folder / "chorus.flac", Container::flac, {24, false}, sweep(2, 48000.0, 0.2), 48000.0);
    writeInput(folder / "bridge.aif", Container::aiff, {24, false}, sweep(2, 96000.0, 0.2), 96000.0);

    // --plots writes one PNG per input beside its output. The three inputs differ in container,
    // depth, width and rate.
    const auto run = render({"--out-dir", folder / "renders", "--plots", folder / "verse.wav", folder / "chorus.flac",
                             folder / "bridge.aif"});
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_TRUE(run.err.empty()) << run.err;

    // Each output keeps its input's extension, .aif included, and lands in the --out-dir folder.
    EXPECT_EQ(listFolder(folder / "renders"),
              (std::set<std::string>{"verse.quenlar.wav", "verse.quenlar.png", "chorus.quenlar.flac",
                                     "chorus.quenlar.png", "bridge.quenlar.aif", "bridge.quenlar.png"}));
    // The latencies are half a millisecond at each input's rate: 22 at 44100 Hz, 24 at 48000 Hz,
    // 48 at 96000 Hz.
    for (const auto* name :
         {"verse.wav -> verse.quenlar.wav", "chorus.flac -> chorus.quenlar.flac", "bridge.aif -> bridge.quenlar.aif",
          "latency          22 samples", "latency          24 samples", "latency          48 samples"})
        EXPECT_NE(run.out.find(name), std::string::npos) << name << "\n" << run.out;
}

// The LV2 build renders the same samples as the VST3 build, asked for by its bundle or by
// --format alone (the bundle this build made). A mono file goes through the LV2's stereo ports.
TEST(Render, TheLv2BuildRendersExactlyAsTheVst3)
{
    for (const int channels : {1, 2})
    {
        const ScratchFolder folder;
        const auto input = folder / "take.wav";
        // At 0.9 amplitude, the settings below have real work to do.
        writeInput(input, Container::wav, {32, true}, sweep(channels, 48000.0, 0.5, 0.9f), 48000.0);
        const std::vector<std::string> settings{"--threshold", "-18", "--gain", "-1.5", "--air", "50"};

        std::vector<std::string> outputs;
        // Each way of asking renders to the same out.wav. The file is read right after each run,
        // so each later run replaces it.
        for (const auto& host : {std::vector<std::string>{"--bundle", QUENLAR_BUILT_VST3},
                                 {"--bundle", QUENLAR_BUILT_LV2},
                                 {"--format", "lv2"}})
        {
            auto arguments = host;
            arguments.push_back("--no-progress");
            arguments.insert(arguments.end(), settings.begin(), settings.end());
            arguments.insert(arguments.end(), {"--output", folder / "out.wav", input});
            const auto run = render_test::runProgram(QUENLAR_RENDER_EXE, arguments);
            ASSERT_EQ(run.exitCode, 0) << run.describe();
            EXPECT_NE(run.out.find("latency          24 samples"), std::string::npos) << run.out;
            // The whole file is compared byte for byte, header included.
            outputs.push_back(render_test::readWholeFile(folder / "out.wav"));
        }

        // The file must hold real audio, or the equality checks below would prove nothing.
        EXPECT_GT(outputs[0].size(), 1000u);
        EXPECT_EQ(outputs[1], outputs[0]) << channels << " channels, LV2 by its bundle";
        EXPECT_EQ(outputs[2], outputs[0]) << channels << " channels, LV2 by --format";
    }
}

TEST(Render, OneBadInputDoesNotStopTheOthers)
{
    const ScratchFolder folder;
    writeInput(folder / "a.wav", Container::wav, {16, false}, sweep(1, 44100.0, 0.1), 44100.0);
    writeInput(folder / "b.wav", Container::wav, {16, false}, sweep(1, 44100.0, 0.1), 44100.0);

    // The missing file sits between two good ones: both still render, while the exit code and the
    // single error line report the one failure.
    const auto run = render({folder / "a.wav", folder / "missing.wav", folder / "b.wav"});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_EQ(render_test::countLines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("missing.wav: no such file"), std::string::npos) << run.err;
    EXPECT_TRUE(render_test::fileExists(folder / "a.quenlar.wav"));
    EXPECT_TRUE(render_test::fileExists(folder / "b.quenlar.wav"));
}

TEST(Render, NeverOverwritesAnInputButReplacesItsOwnOutput)
{
    const ScratchFolder folder;
    writeInput(folder / "x.wav", Container::wav, {16, false}, sweep(1, 44100.0, 0.1), 44100.0);
    // x.quenlar.wav is both the second input and the output that x.wav would get.
    writeInput(folder / "x.quenlar.wav", Container::wav, {16, false}, sweep(1, 44100.0, 0.2, 0.3f), 44100.0);
    const auto secondInput = render_test::readWholeFile(folder / "x.quenlar.wav");

    const auto run = render({folder / "x.wav", folder / "x.quenlar.wav"});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_NE(run.err.find("would overwrite an input"), std::string::npos) << run.err;
    // The second input is untouched, and its own output gets another ".quenlar".
    EXPECT_EQ(render_test::readWholeFile(folder / "x.quenlar.wav"), secondInput);
    EXPECT_TRUE(render_test::fileExists(folder / "x.quenlar.quenlar.wav"));

    // With x.quenlar.wav as the only input, nothing wants to write over it, so the run succeeds.
    const auto again = render({folder / "x.quenlar.wav"});
    EXPECT_EQ(again.exitCode, 0) << again.describe();
    EXPECT_EQ(render_test::readWholeFile(folder / "x.quenlar.wav"), secondInput);
}

TEST(Render, ValuesAtTheEndsOfTheRangesAreAccepted)
{
    const struct
    {
        std::vector<std::string> options;
        std::string applied;
    } cases[]{
        {{"--threshold", "-36", "--gain", "-36", "--air", "100"}, "Threshold -36.00 dB, Gain -36.00 dB, Air 100.00 %"},
        {{"--threshold", "0", "--gain", "0", "--air", "0"}, "Threshold 0 dB, Gain 0 dB, Air 0 %"},
        {{"-t", "-18 dB", "-g", "-1.5dB", "-a", "50%"}, "Threshold -18.00 dB, Gain -1.50 dB, Air 50.00 %"},
        {{"--threshold=-12.344", "--air=0.004"}, "Threshold -12.34 dB, Gain 0 dB, Air 0 %"},
    };

    const ScratchFolder folder;
    writeInput(folder / "take.wav", Container::wav, {16, false}, sweep(1, 44100.0, 0.1), 44100.0);
    // One folder and one input serve every case; each run replaces its own earlier output.
    for (const auto& c : cases)
    {
        const auto run = render(withTake(folder, c.options));
        EXPECT_EQ(run.exitCode, 0) << run.describe();
        EXPECT_NE(run.out.find("settings         " + c.applied + "\n"), std::string::npos) << run.out;
    }
}

TEST(Render, SummaryReportsLevelsAndTakesTheGainOutOfTheReduction)
{
    const ScratchFolder folder;
    const double rate = 48000.0;
    juce::AudioBuffer<float> tone(2, static_cast<int>(rate));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample(
                ch, i, 0.05f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 500.0 * i / rate)));
    // One second of a 500 Hz tone at 0.05, as 32-bit float.
    writeInput(folder / "tone.wav", Container::wav, {32, true}, tone, rate);

    // -26.0 dBFS peak, -29.0 dBFS RMS; the output gain lowers the output but is no reduction.
    const auto run = render({"--gain", "-6", folder / "tone.wav"});
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    // 20·log10(0.05) is -26.02 dB. A sine's RMS is its peak over √2, 3.01 dB lower, and the -6 dB
    // gain moves both figures down by 6.
    EXPECT_NE(run.out.find("input level      peak -26.0 dBFS, RMS -29.0 dBFS"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("output level     peak -32.0 dBFS, RMS -35.0 dBFS"), std::string::npos) << run.out;
    // Zero, though the output is 6 dB down: the output gain does not count as reduction.
    EXPECT_NE(run.out.find("gain reduction   largest 0.0 dB"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("format           WAV, 32-bit float, stereo, 48000 Hz, 1.00 s (48000 samples)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("real-time factor"), std::string::npos) << run.out;
    // The default output path, beside the input.
    EXPECT_NE(run.out.find("output           " + folder / "tone.quenlar.wav"), std::string::npos) << run.out;
}

TEST(Render, PlotIsAPictureOfTheRender)
{
    const ScratchFolder folder;
    writeInput(folder / "take.wav", Container::wav, {24, false}, sweep(2, 44100.0, 1.0, 0.5f), 44100.0);

    const auto run = render({"--threshold", "-20", "--plot", folder / "take.png", folder / "take.wav"});
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_NE(run.out.find("plot             " + folder / "take.png"), std::string::npos) << run.out;

    const auto image = juce::ImageFileFormat::loadFrom(juce::File{folder / "take.png"});
    ASSERT_TRUE(image.isValid());
    // The plot is a 1600 by 900 picture.
    EXPECT_EQ(image.getWidth(), 1600);
    EXPECT_EQ(image.getHeight(), 900);

    std::set<juce::uint32> colours;
    // Every 7th pixel in each direction is sampled. Over 50 distinct colours means something was
    // drawn beyond a plain background.
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            colours.insert(image.getPixelAt(x, y).getARGB());
    EXPECT_GT(colours.size(), 50u) << "the picture looks empty";
}

TEST(Render, ProgressBarOnlyWhenAskedOffATerminal)
{
    const ScratchFolder folder;
    writeInput(folder / "take.wav", Container::wav, {16, false}, sweep(1, 44100.0, 0.5), 44100.0);

    // render() passes --no-progress, so stderr stays empty.
    const auto quiet = render({folder / "take.wav"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;

    // --progress comes after the leading --no-progress, and the run must show the bar reaching 100
    // %.
    const auto shown = render({"--progress", folder / "take.wav"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.err.find("100%"), std::string::npos) << shown.err;
}

TEST(Render, HelpDocumentsEverything)
{
    // Run without render()'s leading arguments, so help needs no bundle.
    const auto run = render_test::runProgram(QUENLAR_RENDER_EXE, {"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.err.empty());
    for (const auto* word :
         {"--threshold", "--gain",  "--air",    "--output",         "--out-dir",      "--bits",        "--plot",
          "--plots",     "--block", "--format", "--bundle",         "--progress",     "--no-progress", "WAV",
          "AIFF",        "FLAC",    "latency",  "real-time factor", "gain reduction", "Exit status"})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
}
} // namespace
