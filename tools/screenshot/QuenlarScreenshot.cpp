// Writes a PNG of Quenlar's editor as a host shows it: the picture, the knobs at the parameters'
// values and, on request, one value label as the pointer would reveal it. Needs no host and no
// display; the editor is rendered in memory at 1x or at a higher scale (2x shows the picture pixel
// for pixel).
#include "Parameters.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <iostream>
#include <memory>
#include <optional>

namespace
{
// Defaults used when an option is not given: the PNG lands in the working directory, scale 1, no
// label shown and no parameters changed.
struct Options
{
    juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile("quenlar-screenshot.png");
    float scale = 1.0f;
    juce::String label;                   // parameter ID of the label to show, if any
    juce::StringPairArray parameterTexts; // parameter ID to value
};

void printUsage()
{
    std::cout << "usage: quenlar-screenshot [--output FILE] [--scale N] [--label ID] [--set ID=VALUE]...\n"
                 "Writes a PNG of the Quenlar editor (500 by 700 at scale 1).\n"
                 "  --output FILE   where to write the PNG (default quenlar-screenshot.png)\n"
                 "  --scale N       pixels per editor unit, 1 to 4 (default 1; 2 shows the picture 1:1)\n"
                 "  --label ID      show the value label of threshold, gain or air\n"
                 "  --set ID=VALUE  set a parameter first, e.g. --set threshold=-18 (repeatable)\n";
}

bool isParameterID(const juce::String& id)
{
    return id == thresholdID || id == gainID || id == airID;
}

// Options are read in order. An option missing its value, or any argument not listed, ends parsing
// with an error. `--help` never reaches here because main looks for it first. A repeated `--set`
// for the same ID replaces the earlier value, since the pair array keeps one value per key.
std::optional<Options> parse(int argc, char** argv)
{
    Options options;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg{argv[i]};
        // Guards each `++i` below, so a trailing option without a value falls through to the
        // unknown-argument error.
        const auto hasValue = i + 1 < argc;

        if (arg == "--output" && hasValue)
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else if (arg == "--scale" && hasValue)
            options.scale = juce::String{argv[++i]}.getFloatValue();
        else if (arg == "--label" && hasValue)
            options.label = juce::String{argv[++i]}.toLowerCase();
        else if (arg == "--set" && hasValue)
        {
            // Key and value are trimmed and the key is lowercased, so "--set Gain = -6" becomes
            // gain → "-6".
            const juce::String assignment{argv[++i]};
            options.parameterTexts.set(assignment.upToFirstOccurrenceOf("=", false, false).trim().toLowerCase(),
                                       assignment.fromFirstOccurrenceOf("=", false, false).trim());
        }
        else
        {
            std::cerr << "quenlar-screenshot: unknown argument '" << arg << "' (see --help)\n";
            return std::nullopt;
        }
    }

    // Written as a negated range so a NaN is rejected too. A non-numeric value such as "--scale x"
    // parses as 0 and fails here.
    if (!(options.scale >= 1.0f && options.scale <= 4.0f))
    {
        std::cerr << "quenlar-screenshot: the scale must lie between 1 and 4\n";
        return std::nullopt;
    }

    // Every key is checked before any parameter is touched, so main can look parameters up without
    // a null check.
    for (const auto& id : options.parameterTexts.getAllKeys())
        if (!isParameterID(id))
        {
            std::cerr << "quenlar-screenshot: no parameter '" << id << "' (threshold, gain, air)\n";
            return std::nullopt;
        }

    if (options.label.isNotEmpty() && !isParameterID(options.label))
    {
        std::cerr << "quenlar-screenshot: no label '" << options.label << "' (threshold, gain, air)\n";
        return std::nullopt;
    }

    return options;
}

// The editor adds its labels in the order Threshold, Gain, Air.
juce::Label* findLabel(juce::Component& editor, const juce::String& id)
{
    // Any ID other than threshold or gain maps to 2. parse has already rejected IDs that are not
    // parameters.
    const auto index = id == thresholdID ? 0 : (id == gainID ? 1 : 2);
    int seen = 0;

    // Only HoverableLabel children are counted, in child order. If fewer labels exist than the
    // index needs, the function returns nullptr.
    for (auto* child : editor.getChildren())
        if (auto* label = dynamic_cast<QuenlarAudioProcessorEditor::HoverableLabel*>(child))
            if (seen++ == index)
                return label;

    return nullptr;
}

// As when the pointer comes over the knob: the label in front, with the knob's value.
void showLabel(QuenlarAudioProcessorEditor& editor, juce::Label& label)
{
    label.setVisible(true);
    label.toFront(false);
    // Called after the label is made visible, so the text it shows is taken from the parameter
    // values already set in main.
    editor.updateLabelText();
}
} // namespace

int main(int argc, char** argv)
{
    // Scanned before parsing, so `--help` works anywhere on the line, even next to arguments that
    // would not parse.
    for (int i = 1; i < argc; ++i)
        if (juce::String{argv[i]} == "--help" || juce::String{argv[i]} == "-h")
        {
            printUsage();
            return 0;
        }

    const auto options = parse(argc, argv);
    // Exit code 2 means bad arguments; exit code 1 below means the editor or the file failed.
    if (!options)
        return 2;

    // Declared before the processor and the editor, so it is destroyed after both.
    const juce::ScopedJuceInitialiser_GUI juce;
    QuenlarAudioProcessor processor;

    // Parameters are set before the editor exists, so its knobs start at these values.
    // getValueForText turns the text into the parameter's normalised value.
    for (const auto& id : options->parameterTexts.getAllKeys())
    {
        auto* parameter = processor.valueTreeState.getParameter(id);
        parameter->setValueNotifyingHost(parameter->getValueForText(options->parameterTexts[id]));
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    auto* quenlarEditor = dynamic_cast<QuenlarAudioProcessorEditor*>(editor.get());
    if (quenlarEditor == nullptr)
    {
        std::cerr << "quenlar-screenshot: the processor made no Quenlar editor\n";
        return 1;
    }

    // If no matching label is found, the snapshot is taken without one.
    if (options->label.isNotEmpty())
        if (auto* label = findLabel(*quenlarEditor, options->label))
            showLabel(*quenlarEditor, *label);

    // The image is the editor's bounds times the scale: at scale 2 a 500 by 700 editor gives 1000
    // by 1400.
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, options->scale);

    options->output.getParentDirectory().createDirectory();
    // FileOutputStream appends to an existing file, so the old file is deleted first. A failure to
    // create the directory shows up when the stream opens.
    options->output.deleteFile();
    juce::FileOutputStream stream(options->output);
    if (!stream.openedOk() || !juce::PNGImageFormat().writeImageToStream(image, stream))
    {
        std::cerr << "quenlar-screenshot: cannot write " << options->output.getFullPathName() << "\n";
        return 1;
    }

    std::cout << "wrote " << options->output.getFullPathName() << " (" << image.getWidth() << " by "
              << image.getHeight() << ")\n";
    return 0;
}
