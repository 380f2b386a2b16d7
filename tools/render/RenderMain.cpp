// quenlar-render: renders audio files through Quenlar's VST3 or LV2 bundle, loaded through JUCE's
// hosting of that format the way a DAW loads it, and reports what it did to them.
#include "AudioFiles.h"
#include "HostedPlugin.h"
#include "Plot.h"
#include "Renderer.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <unistd.h>

using namespace quenlar::render;

namespace
{
// run returns these: usage errors stop before anything is rendered, a plug-in that fails to load
// stops the whole run, and a file failure only marks the result while the remaining inputs are
// still rendered.
constexpr int exitRendered = 0;
constexpr int exitFileFailed = 1;
constexpr int exitUsage = 2;
constexpr int exitPluginFailed = 3;

// --block is checked inclusively against these bounds; the last block of a file may still be
// shorter than the chosen size.
constexpr int defaultBlockSize = 512;
constexpr int minimumBlockSize = 1;
constexpr int maximumBlockSize = 65536;
// The automatic progress bar needs a duration strictly above this: 1,440,000 samples at 48 kHz is
// exactly 30 s, so it gets no bar.
constexpr double progressBarMinimumSeconds = 30.0;

// run prints this, then gainReductionMethod, then helpTail, so this text ends with a blank line to
// separate the method's paragraph.
const char* const helpText = R"(usage: quenlar-render [options] [--] INPUT...

Renders audio files through Quenlar, the lead vocal compressor. The plug-in is loaded from its
VST3 bundle (or its LV2 bundle) through JUCE's hosting of that format, the way a DAW loads it,
and driven offline in host-sized blocks. The plug-in's latency is compensated: the output lines
up sample for sample with the input and is exactly as long (the lookahead's tail is flushed,
nothing is cut).

Inputs: WAV, AIFF or FLAC files, mono or stereo, 8 to 384 kHz, with 8, 16, 24 or 32-bit
integer or 32 or 64-bit float samples. A file whose data ends before its header says, or that
does not decode to its end, is refused. Several inputs give several outputs. Options may come
before or after the inputs; "--" ends them, for inputs whose names start with "-".

Controls (plain values; a value outside its range is an error, not clamped; the plug-in keeps
them to 0.01):
  -t, --threshold DB   compressor threshold, -36 to 0 dB (default 0). The make-up gain
                       mirrors it: -18 dB of threshold adds 18 dB of make-up.
  -g, --gain DB        output gain, -36 to 0 dB (default 0)
  -a, --air PERCENT    8 kHz air shelf, 0 to 100 % for 0 to +2 dB (default 0)

Output:
  -o, --output FILE    the output file (one input only). Its extension chooses the format:
                       .wav, .aif/.aiff/.aifc or .flac.
  -d, --out-dir DIR    the folder for the outputs, created when missing (default: next to
                       each input)
                       Without --output, TAKE.wav becomes TAKE.quenlar.wav, in the input's
                       format. An existing output is replaced; an input is never overwritten.
                       Outputs are written to a hidden file first and moved into place when
                       complete, so a failed render leaves nothing behind.
  -b, --bits DEPTH     the output's samples: 16, 24 or 32 (integer) or float (32-bit float).
                       Default: the input's (8-bit and 64-bit float included). FLAC holds
                       16 or 24 bits. Integer outputs are
                       rounded without dither; samples beyond full scale are clipped and
                       counted in the summary.
  -p, --plot FILE.png  draw input and output level over time, the gain reduction and the
                       static curve for the chosen settings into a PNG (one input only)
      --plots          draw a plot next to each output (TAKE.quenlar.png)

Host:
      --block N        block size the plug-in is driven with, 1 to 65536 (default 512); the
                       last block of a file is shorter
      --format FORMAT  vst3 (default) or lv2: the plug-in format to load. An LV2 bundle has
                       stereo ports; a mono file goes through both and the first output is kept
      --bundle PATH    the bundle to load; a name ending in .lv2 is an LV2 bundle (default:
                       the one installed with this program, else ~/.vst3, /usr/local/lib/vst3,
                       /usr/lib/vst3, or for LV2 ~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2;
                       run from its build, the bundle that build made)

Display:
      --progress       always show a progress bar on stderr
      --no-progress    never show one (default: shown on a terminal for files over 30 s)
  -h, --help           this text

Summary, printed for every file on stdout: format; settings as the plug-in applied them;
input and output peak and RMS in dBFS (RMS over all channels; a full-scale sine reads
-3 dBFS); the largest gain reduction and when; the latency; the real-time factor (time spent
in the plug-in's processing divided by the audio's duration); the files written.

)";

// Starts with newlines because gainReductionMethod, printed just before it, ends without one.
const char* const helpTail = R"(

Exit status: 0 every file rendered; 1 a file could not be rendered (the others still are);
2 the command line is wrong (nothing rendered); 3 the plug-in could not be loaded.

Examples:
  quenlar-render -t -18 -a 50 --plot take.png take.wav
  quenlar-render -t -24 -g -3 --out-dir renders --plots takes/*.flac
  quenlar-render -t -18 -o take.aiff --bits 24 take.wav
)";

// ---------------------------------------------------------------------------------------------
// Temporary files are removed when the run is interrupted.

constexpr int maximumTemporaryFiles = 2;
// Fixed static buffers let the signal handler read paths without touching the heap; a path must
// fit with its terminator in 4096 bytes. Two slots cover one render's audio temporary and plot
// temporary.
char temporaryPaths[maximumTemporaryFiles][4096];
// Volatile sig_atomic_t so the handler, which may run between any two statements, reads the
// current count.
volatile std::sig_atomic_t temporaryCount = 0;

// Removes every registered temporary, then restores the default action and raises the same signal
// again, so the process still ends as that signal would have ended it.
void removeTemporaryFilesAndExit(int signal)
{
    for (int i = 0; i < temporaryCount; ++i)
        ::unlink(temporaryPaths[i]);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Registers a temporary file's path with the signal handler for as long as the object lives.
class TemporaryRegistration
{
public:
    explicit TemporaryRegistration(const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();
        // A path that does not fit, or arrives when both slots are taken, is simply not
        // registered, and an interruption would leave that file behind.
        if (temporaryCount < maximumTemporaryFiles && path.size() < sizeof(temporaryPaths[0]))
        {
            // The copy includes the terminating NUL, and the count is raised after the copy so the
            // slot is filled before it is counted.
            std::memcpy(temporaryPaths[temporaryCount], path.c_str(), path.size() + 1);
            ++temporaryCount;
        }
    }
    // Drops the most recent slot, not this object's own, so registrations must end in reverse
    // order of creation, as locals in render do.
    ~TemporaryRegistration()
    {
        if (temporaryCount > 0)
            temporaryCount = temporaryCount - 1;
    }

    TemporaryRegistration(const TemporaryRegistration&) = delete;
    TemporaryRegistration& operator=(const TemporaryRegistration&) = delete;
};

// ---------------------------------------------------------------------------------------------
// The command line

enum class ProgressMode
{
    // Decided per file: shown only when stderr is a terminal and the audio is longer than
    // progressBarMinimumSeconds.
    automatic,
    always,
    never
};

// Filled by parseCommandLine. An empty optional means its default is worked out per file or at
// load time: output next to the input, sample format from the input, bundle from
// findQuenlarBundle.
struct Options
{
    Settings settings;
    // Stays 512 unless --block gives a whole number within the bounds.
    int blockSize = defaultBlockSize;
    std::optional<juce::File> bundle;
    std::optional<quenlar::PluginFormat> format;
    std::vector<juce::File> inputs;
    std::optional<juce::File> output;
    std::optional<juce::File> outDir;
    std::optional<SampleFormat> bits;
    std::optional<juce::File> plot;
    bool plots = false;
    ProgressMode progress = ProgressMode::automatic;
    bool help = false;
};

// Thrown only while parsing; run catches it and exits with exitUsage, so nothing has been rendered
// yet.
struct UsageError
{
    juce::String message;
};

// "~/" is expanded to the home folder here; other paths are resolved against the working
// directory.
juce::File fileFromArgument(const juce::String& path)
{
    if (path.startsWith("~/"))
        return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(path.substring(2));
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// A whole number or decimal, optionally followed by the unit: "-18", "-18.5", "-18 dB", "50%".
std::optional<double> parseNumber(const juce::String& text, const juce::String& unit)
{
    // The unit is dropped case-insensitively with trailing spaces: "-18 dB" and "-18db" become
    // "-18", "50 %" becomes "50".
    auto trimmed = text.trim();
    if (unit.isNotEmpty() && trimmed.endsWithIgnoreCase(unit))
        trimmed = trimmed.dropLastCharacters(unit.length()).trimEnd();

    // An empty text, or one that was only the unit, is not a number.
    const auto utf8 = trimmed.toStdString();
    if (utf8.empty())
        return std::nullopt;

    // errno is cleared first so an overflow reported by this call, such as "1e999", is not
    // confused with an earlier error.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(utf8.c_str(), &end);
    // strtod must consume every character: "18 dBs" stops at the space and is refused. Infinities
    // and NaN spelled out in letters are refused as non-finite.
    if (end != utf8.c_str() + utf8.size() || errno != 0 || !std::isfinite(value))
        return std::nullopt;

    // Hexadecimal and exponent forms are numbers to strtod, not to a user typing a level.
    if (trimmed.containsAnyOf("xXpP"))
        return std::nullopt;
    return value;
}

// Range ends are inclusive and checked on the double before narrowing to float; the message prints
// the ends without decimals, like "-36 to 0 dB".
float parseControl(const juce::String& option, const juce::String& text, const ParameterRange& range)
{
    const auto value = parseNumber(text, range.unit);
    if (!value)
        throw UsageError{option + " takes a number of " + range.unit + ", not '" + text + "'"};

    if (*value < static_cast<double>(range.minimum) || *value > static_cast<double>(range.maximum))
        throw UsageError{option + " " + text.trim() + " is out of range: " + range.name + " goes from " +
                         juce::String(range.minimum, 0) + " to " + juce::String(range.maximum, 0) + " " + range.unit};
    return static_cast<float>(*value);
}

// One pass over argv in which options and inputs may alternate; a repeated option overwrites its
// earlier value. Checks that need the whole command line run after the loop.
Options parseCommandLine(int argc, char** argv)
{
    Options options;
    bool optionsEnded = false;

    for (int i = 1; i < argc; ++i)
    {
        juce::String arg = juce::String::fromUTF8(argv[i]);

        // Anything not starting with "-", a lone "-", and everything after "--" is an input.
        // Negative values still work because the option before them consumes them through value().
        if (optionsEnded || !arg.startsWith("-") || arg == "-")
        {
            options.inputs.push_back(fileFromArgument(arg));
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // "--option=value" as well as "--option value".
        std::optional<juce::String> attached;
        // Only long options split at "=": "--threshold=-18" gives "--threshold" and "-18", while
        // "-t=-18" stays whole and fails as an unknown option.
        if (arg.startsWith("--") && arg.containsChar('='))
        {
            attached = arg.fromFirstOccurrenceOf("=", false, false);
            arg = arg.upToFirstOccurrenceOf("=", false, false);
        }

        // Takes the attached value or consumes the next argument by advancing i, so in "-t -18"
        // the "-18" is never looked at as an option.
        const auto value = [&]() -> juce::String
        {
            if (attached)
                return *attached;
            if (i + 1 >= argc)
                throw UsageError{arg + " needs a value"};
            return juce::String::fromUTF8(argv[++i]);
        };
        // Flags refuse an attached value: "--plots=yes" is an error rather than being ignored.
        const auto noValue = [&]
        {
            if (attached)
                throw UsageError{arg + " takes no value"};
        };

        if (arg == "-h" || arg == "--help")
        {
            noValue();
            options.help = true;
        }
        else if (arg == "-t" || arg == "--threshold")
            options.settings.threshold = parseControl("--threshold", value(), thresholdRange);
        else if (arg == "-g" || arg == "--gain")
            options.settings.gain = parseControl("--gain", value(), gainRange);
        else if (arg == "-a" || arg == "--air")
            options.settings.air = parseControl("--air", value(), airRange);
        else if (arg == "-o" || arg == "--output")
            options.output = fileFromArgument(value());
        else if (arg == "-d" || arg == "--out-dir")
            options.outDir = fileFromArgument(value());
        else if (arg == "-b" || arg == "--bits")
        {
            const auto text = value();
            options.bits = parseSampleFormat(text);
            if (!options.bits)
                throw UsageError{"--bits takes 16, 24, 32 or float, not '" + text + "'"};
        }
        else if (arg == "-p" || arg == "--plot")
        {
            const auto text = value();
            options.plot = fileFromArgument(text);
            if (!options.plot->hasFileExtension("png"))
                throw UsageError{"--plot writes a PNG picture; give it a name ending in .png, not '" + text + "'"};
        }
        else if (arg == "--plots")
        {
            noValue();
            options.plots = true;
        }
        else if (arg == "--block")
        {
            const auto text = value();
            const auto number = parseNumber(text, {});
            // A number equal to its floor passes, so "512.0" gives 512 while "512.5" and "0" are
            // refused.
            if (!number || *number != std::floor(*number) || *number < minimumBlockSize || *number > maximumBlockSize)
                throw UsageError{"--block takes a whole number of samples from " + juce::String(minimumBlockSize) +
                                 " to " + juce::String(maximumBlockSize) + ", not '" + text + "'"};
            options.blockSize = static_cast<int>(*number);
        }
        else if (arg == "--bundle")
            options.bundle = fileFromArgument(value());
        else if (arg == "--format")
        {
            const auto text = value();
            options.format = quenlar::formatNamed(text);
            if (!options.format)
                throw UsageError{"--format takes vst3 or lv2, not '" + text + "'"};
        }
        else if (arg == "--progress")
        {
            noValue();
            options.progress = ProgressMode::always;
        }
        else if (arg == "--no-progress")
        {
            noValue();
            options.progress = ProgressMode::never;
        }
        else
            throw UsageError{"unknown option '" + arg + "'"};
    }

    // With --help, the cross-checks below are skipped so help works without inputs; a malformed
    // option earlier on the line has already thrown.
    if (options.help)
        return options;

    if (options.inputs.empty())
        throw UsageError{"no input file given"};
    if (options.output && options.inputs.size() > 1)
        throw UsageError{"--output names one file, but " + juce::String(options.inputs.size()) +
                         " inputs were given (use --out-dir)"};
    if (options.output && options.outDir)
        throw UsageError{"--output and --out-dir do not go together"};
    // The output's extension alone decides its container, so one that maps to none is refused
    // here, before any plug-in is loaded.
    if (options.output && !containerForExtension(options.output->getFileExtension()))
        throw UsageError{"cannot tell the output format from '" + options.output->getFileName() +
                         "'; name it .wav, .aif, .aiff, .aifc or .flac"};
    if (options.plot && options.inputs.size() > 1)
        throw UsageError{"--plot names one picture, but " + juce::String(options.inputs.size()) +
                         " inputs were given (use --plots)"};
    if (options.plot && options.plots)
        throw UsageError{"--plot and --plots do not go together"};
    // Only an explicit --format that disagrees with the format implied by an explicit bundle is
    // refused; either one alone is accepted.
    if (options.format && options.bundle && quenlar::formatOfBundle(*options.bundle) != *options.format)
        throw UsageError{"--format " + quenlar::formatName(*options.format).toLowerCase() + " does not go with the " +
                         quenlar::formatName(quenlar::formatOfBundle(*options.bundle)) + " bundle " +
                         options.bundle->getFullPathName()};
    // A missing out-dir is fine, because render creates it, but an existing plain file of that
    // name is not.
    if (options.outDir && options.outDir->existsAsFile())
        throw UsageError{"--out-dir " + options.outDir->getFullPathName() + " is a file, not a folder"};

    return options;
}

// ---------------------------------------------------------------------------------------------
// Output

class ProgressBar
{
public:
    ProgressBar(bool enabledIn, juce::String nameIn) : enabled(enabledIn), name(std::move(nameIn)) {}

    // Blanks the bar's line with 80 spaces and returns the cursor, so the summary that follows
    // does not share a line with leftover bar text.
    ~ProgressBar()
    {
        if (enabled && shown)
            std::cerr << "\r" << std::string(80, ' ') << "\r" << std::flush;
    }

    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(double fraction)
    {
        if (!enabled)
            return;
        // The fraction is truncated to a whole percent and clamped, and the bar is redrawn only
        // when that percent changes, so at most 101 redraws per file.
        const int percent = juce::jlimit(0, 100, static_cast<int>(fraction * 100.0));
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        shown = true;

        constexpr int width = 30;
        // For example, 47 % fills 47 * 30 / 100 = 14 cells with '#' and 16 with '.'.
        const int filled = percent * width / 100;
        std::cerr << "\r  [" << std::string(static_cast<size_t>(filled), '#')
                  << std::string(static_cast<size_t>(width - filled), '.') << "] "
                  << juce::String(percent).paddedLeft(' ', 3) << "%  " << name.substring(0, 36) << std::flush;
    }

private:
    bool enabled;
    juce::String name;
    int lastPercent = -1;
    bool shown = false;
};

juce::String decibels(double value)
{
    // Levels from the renderer bottom out at -100 dB for silence, so anything that would print as
    // -100.0 is shown as "-inf".
    return value <= -99.95 ? juce::String{"-inf"} : juce::String(value, 1);
}

juce::String channelName(int channels)
{
    // Any count other than 1 is called stereo; inputs are mono or stereo.
    return channels == 1 ? "mono" : "stereo";
}

void printSummary(const juce::File& inputFile, const InputFile& input, const juce::File& outputFile,
                  juce::String outputFormat, const AppliedSettings& settings, int blockSize, const Measurements& m,
                  const std::optional<juce::File>& plotFile)
{
    // Zero-length audio gives a factor of 0, and the "x faster" part is then left out so no
    // division by zero happens.
    const auto rtf = m.audioSeconds > 0.0 ? m.processingSeconds / m.audioSeconds : 0.0;
    juce::String speed = "real-time factor " + juce::String(rtf, 4);
    // For example, a factor of 0.0125 prints "80x faster than real time".
    if (rtf > 0.0)
        speed << " (" << juce::roundToInt(1.0 / rtf) << "x faster than real time)";

    juce::String text;
    text << inputFile.getFileName() << " -> " << outputFile.getFileName() << "\n"
         << "  format           " << containerName(input.container) << ", " << describeSampleFormat(input.format)
         << ", " << channelName(input.channels) << ", " << juce::String(input.sampleRate, 0) << " Hz, "
         << juce::String(m.audioSeconds, 2) << " s (" << m.lengthInSamples << " samples)\n"
         << "  settings         " << settings.text << "\n"
         << "  input level      peak " << decibels(m.inputPeakDb) << " dBFS, RMS " << decibels(m.inputRmsDb)
         << " dBFS\n"
         << "  output level     peak " << decibels(m.outputPeakDb) << " dBFS, RMS " << decibels(m.outputRmsDb)
         << " dBFS\n"
         << "  gain reduction   largest " << juce::String(m.maxGainReductionDb, 1) << " dB";
    // The time is printed only when the reduction would not round to 0.0 at one decimal.
    if (m.maxGainReductionDb > 0.05)
        text << " at " << juce::String(m.maxGainReductionSeconds, 2) << " s";
    text << " (measured from 10 ms levels, see --help)\n"
         << "  latency          " << m.latencySamples << " samples ("
         << juce::String(1000.0 * m.latencySamples / input.sampleRate, 2) << " ms), compensated\n"
         << "  processing       " << speed << ", blocks of " << blockSize << " samples\n";
    if (m.clippedSamples > 0)
        text << "  clipped          " << m.clippedSamples << " samples beyond full scale\n";
    text << "  output           " << outputFile.getFullPathName() << " (" << outputFormat << ")\n";
    if (plotFile)
        text << "  plot             " << plotFile->getFullPathName() << "\n";

    std::cout << text << std::flush;
}

// Equal paths match outright; otherwise both files must exist and resolve to the same link target,
// so an output that does not exist yet is compared by path alone.
bool sameFile(const juce::File& a, const juce::File& b)
{
    return a == b || (a.exists() && b.exists() && a.getLinkedTarget() == b.getLinkedTarget());
}

// Thrown inside RenderJob::render for one input only; RenderJob::run turns it into a message and
// the loop in run goes on to the next input.
struct FileFailure
{
    juce::String message;
};

// Renders the inputs one by one with the same options and loaded plug-in, and remembers the
// outputs it has written so that two inputs cannot produce the same file.
class RenderJob
{
public:
    RenderJob(const Options& optionsIn, const HostedQuenlar& hostedIn) : options(optionsIn), hosted(hostedIn) {}

    // Renders one input; returns false after printing why it could not be done.
    bool run(const juce::File& inputFile)
    {
        try
        {
            render(inputFile);
            return true;
        }
        catch (const FileFailure& failure)
        {
            std::cerr << "quenlar-render: " << failure.message << std::endl;
            return false;
        }
    }

private:
    // Keeps the input's extension when it maps to the same container, so take.aif stays
    // take.quenlar.aif. Otherwise it uses the container's canonical extension.
    juce::File outputFor(const juce::File& inputFile, Container container) const
    {
        if (options.output)
            return *options.output;

        auto extension = inputFile.getFileExtension();
        if (containerForExtension(extension) != container)
            extension = canonicalExtension(container);
        const auto folder = options.outDir ? *options.outDir : inputFile.getParentDirectory();
        return folder.getChildFile(inputFile.getFileNameWithoutExtension() + ".quenlar" + extension);
    }

    void render(const juce::File& inputFile)
    {
        const auto where = inputFile.getFullPathName();
        juce::String error;

        auto input = openInput(inputFile, error);
        if (!input)
            throw FileFailure{where + ": " + error};

        // The container comes from the output's extension, falling back to the input's, and the
        // sample format from --bits, falling back to the input's.
        const auto outputFile = outputFor(inputFile, input->container);
        const auto container = containerForExtension(outputFile.getFileExtension()).value_or(input->container);
        const auto format = options.bits.value_or(input->format);
        const auto outputFormat = containerName(container) + ", " + describeSampleFormat(format);

        // All the refusals below run before any file is created, so a refused input leaves nothing
        // on disk.
        if (const auto why = whyContainerCannotHold(container, format); why.isNotEmpty())
            throw FileFailure{outputFile.getFullPathName() + ": " + why};
        // Compared against every input of the run, not just this one, so one input's output cannot
        // replace another input.
        for (const auto& other : options.inputs)
            if (sameFile(outputFile, other))
                throw FileFailure{outputFile.getFullPathName() + ": would overwrite an input; choose another output"};
        // For example, a/take.wav and b/take.wav with --out-dir renders both map to
        // renders/take.quenlar.wav; the second is refused.
        if (written.count(outputFile.getFullPathName()) > 0)
            throw FileFailure{outputFile.getFullPathName() + ": already written by an earlier input of this run"};
        if (outputFile.isDirectory())
            throw FileFailure{outputFile.getFullPathName() + ": is a folder"};

        // --plots puts the picture beside its output, as take.quenlar.png.
        std::optional<juce::File> plotFile = options.plot;
        if (options.plots)
            plotFile = outputFile.withFileExtension(".png");
        if (plotFile && plotFile->isDirectory())
            throw FileFailure{plotFile->getFullPathName() + ": is a folder"};

        // Created only after every check has passed; later inputs find it already there.
        if (options.outDir && !options.outDir->isDirectory())
        {
            const auto created = options.outDir->createDirectory();
            if (created.failed())
                throw FileFailure{"cannot create the folder " + options.outDir->getFullPathName() + ": " +
                                  created.getErrorMessage()};
        }

        // Everything is written next to its destination first and moved there only when complete.
        juce::TemporaryFile temporaryAudio(outputFile, juce::TemporaryFile::useHiddenFile);
        // Registered right after creation, so an interruption from here on removes the partial
        // audio.
        const TemporaryRegistration audioRegistration(temporaryAudio.getFile());
        // The expected length is passed to the writer along with the channels and rate.
        auto writer = createWriter(temporaryAudio.getFile(), container, format, input->channels, input->sampleRate,
                                   input->lengthInSamples, error);
        if (writer == nullptr)
            throw FileFailure{"cannot write " + outputFile.getFullPathName() + ": " + error};

        // Declared after the audio temporary, so these are destroyed first, matching the last-in,
        // first-out order TemporaryRegistration needs.
        std::optional<juce::TemporaryFile> temporaryPlot;
        std::optional<TemporaryRegistration> plotRegistration;
        std::unique_ptr<juce::FileOutputStream> plotStream;
        if (plotFile)
        {
            temporaryPlot.emplace(*plotFile, juce::TemporaryFile::useHiddenFile);
            plotRegistration.emplace(temporaryPlot->getFile());
            plotStream = std::make_unique<juce::FileOutputStream>(temporaryPlot->getFile());
            // When the plot's folder is missing, that is reported instead of the stream's own
            // error message.
            if (!plotStream->openedOk())
            {
                const auto folder = plotFile->getParentDirectory();
                throw FileFailure{"cannot write " + plotFile->getFullPathName() + ": " +
                                  (folder.isDirectory()
                                       ? plotStream->getStatus().getErrorMessage()
                                       : "the folder " + folder.getFullPathName() + " does not exist")};
            }
        }

        // Each file gets its own instance prepared for its rate and channel count; a failure here
        // fails this file only, not the run.
        auto instance = hosted.prepare(input->sampleRate, input->channels, options.blockSize, options.settings, error);
        if (instance == nullptr)
            throw FileFailure{where + ": " + error};

        const bool showProgress =
            options.progress == ProgressMode::always ||
            (options.progress == ProgressMode::automatic && ::isatty(STDERR_FILENO) != 0 &&
             static_cast<double>(input->lengthInSamples) / input->sampleRate > progressBarMinimumSeconds);

        Measurements measurements;
        {
            // The bar lives only in this scope, so its line is erased before anything else is
            // printed.
            ProgressBar bar(showProgress, inputFile.getFileName());
            if (!renderThrough(
                    *instance, *input, *writer, options.blockSize, [&bar](double fraction) { bar.update(fraction); },
                    measurements, error))
                throw FileFailure{where + ": " + error};
        }

        // finish() is checked before the file is moved into place, so an incomplete file never
        // replaces the output.
        if (!writer->finish())
            throw FileFailure{"cannot write " + outputFile.getFullPathName() + ": writing failed (disk full?)"};
        // The writer is released here so the temporary is closed before it is moved over the
        // target.
        writer.reset();

        // The plot comes after the render because it needs the measurements, and it shows the
        // settings as the plug-in read them back.
        if (plotStream != nullptr)
        {
            PlotInfo info;
            info.title = inputFile.getFileName();
            info.subtitle = containerName(input->container) + " " + describeSampleFormat(input->format) + ", " +
                            channelName(input->channels) + ", " + juce::String(input->sampleRate, 0) + " Hz, " +
                            juce::String(measurements.audioSeconds, 2) + " s    " + instance->settings.text;
            info.settings = instance->settings;
            info.measurements = measurements;

            juce::PNGImageFormat png;
            if (!png.writeImageToStream(drawPlot(info), *plotStream))
                throw FileFailure{"cannot write " + plotFile->getFullPathName() + ": the picture could not be encoded"};
            // Buffered write errors only show once the stream is flushed, so the status is read
            // after the flush and before the stream is closed.
            plotStream->flush();
            const bool plotOk = plotStream->getStatus().wasOk();
            plotStream.reset();
            if (!plotOk)
                throw FileFailure{"cannot write " + plotFile->getFullPathName() + ": writing failed (disk full?)"};
        }

        // Neither temporary is moved until both are complete.
        if (!temporaryAudio.overwriteTargetFileWithTemporary())
            throw FileFailure{"cannot write " + outputFile.getFullPathName() + ": it cannot be replaced"};
        if (temporaryPlot && !temporaryPlot->overwriteTargetFileWithTemporary())
            throw FileFailure{"cannot write " + plotFile->getFullPathName() + ": it cannot be replaced"};

        // Recorded only after a successful move, so a failed render does not block a later input
        // from that name.
        written.insert(outputFile.getFullPathName());
        printSummary(inputFile, *input, outputFile, outputFormat, instance->settings, options.blockSize, measurements,
                     plotFile);
    }

    const Options& options;
    const HostedQuenlar& hosted;
    std::set<juce::String> written;
};

// Parses the command line, loads the plug-in once, then renders each input in turn; the result
// stays 0 only if every input rendered.
int run(int argc, char** argv)
{
    Options options;
    try
    {
        options = parseCommandLine(argc, argv);
    }
    catch (const UsageError& error)
    {
        std::cerr << "quenlar-render: " << error.message << " (see --help)" << std::endl;
        return exitUsage;
    }

    if (options.help)
    {
        // The gain reduction method is shared with the renderer, so it is printed between the two
        // halves of the help.
        std::cout << helpText << gainReductionMethod << helpTail;
        return exitRendered;
    }

    // JUCE's GUI-level initialisation is held for the rest of the run, and only after parsing, so
    // help and usage errors do not need it.
    const juce::ScopedJuceInitialiser_GUI juce;

    // Without --bundle, the installed bundle for the chosen format is looked up, and VST3 is used
    // when no format was given.
    const auto bundle = options.bundle
                            ? *options.bundle
                            : quenlar::findQuenlarBundle(options.format.value_or(quenlar::PluginFormat::vst3));
    juce::String error;
    const auto hosted = HostedQuenlar::load(bundle, error);
    if (hosted == nullptr)
    {
        std::cerr << "quenlar-render: cannot load the plug-in: " << error << std::endl;
        return exitPluginFailed;
    }

    RenderJob job(options, *hosted);
    int result = exitRendered;
    // A blank line separates one file's summary from the next; failure messages go to stderr.
    for (size_t i = 0; i < options.inputs.size(); ++i)
    {
        if (i > 0)
            std::cout << "\n";
        if (!job.run(options.inputs[i]))
            result = exitFileFailed;
    }
    return result;
}
} // namespace

// The handlers are installed before anything can create a temporary file.
int main(int argc, char** argv)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, removeTemporaryFilesAndExit);

    return run(argc, argv);
}
