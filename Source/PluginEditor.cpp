#include "PluginEditor.h"

#include "BinaryData.h"
#include "NumberText.h"
#include "Parameters.h"

#include <array>
#include <cmath>
#include <cstring>

namespace
{
const juce::String decibelUnit{" dB"};
const juce::String percentUnit{" %"};

// How far inside the knob radius the dot's circle lies and how big the dot is, both in line
// widths; the two knob styles differ only in these.
struct KnobProportions
{
    float arcInset;
    float dotSize;
};

constexpr KnobProportions largeKnobProportions{0.5f, 2.2f};
constexpr KnobProportions smallKnobProportions{0.3f, 1.4f};

void strokeArc(juce::Graphics& g, juce::Point<float> centre, float radius, float fromAngle, float toAngle,
               float lineWidth, juce::Colour colour)
{
    juce::Path arc;
    arc.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, fromAngle, toAngle, true);
    g.setColour(colour);
    g.strokePath(arc, juce::PathStrokeType(lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawKnob(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
              float rotaryEndAngle, juce::Slider& slider, KnobProportions proportions)
{
    // The disc and rim follow the slider's own area; the arcs and the dot sit on a circle.
    const auto discArea = juce::Rectangle<int>(1, 1, width - 2, height - 2).toFloat();
    g.setColour(juce::Colour::fromString("FF000000"));
    g.fillEllipse(discArea);

    const auto outline = slider.findColour(juce::Slider::rotarySliderOutlineColourId);
    const auto fill = slider.findColour(juce::Slider::rotarySliderFillColourId);

    const auto bounds = juce::Rectangle<int>(x, y, width, height).toFloat().reduced(10.0f);
    const auto centre = bounds.getCentre();
    const auto radius = juce::jmin(bounds.getWidth(), bounds.getHeight()) / 2.2f;
    const auto lineWidth = juce::jmin(8.0f, radius * 0.5f);
    const auto arcRadius = radius - lineWidth * proportions.arcInset;

    strokeArc(g, centre, arcRadius, rotaryStartAngle, rotaryEndAngle, lineWidth, outline);

    const auto toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    if (slider.isEnabled())
        strokeArc(g, centre, arcRadius, rotaryStartAngle, toAngle, lineWidth, fill);

    const auto dotDiameter = lineWidth * proportions.dotSize;
    const auto dotAngle = toAngle - juce::MathConstants<float>::halfPi;
    const juce::Point<float> dotCentre(centre.x + arcRadius * std::cos(dotAngle),
                                       centre.y + arcRadius * std::sin(dotAngle));
    g.setColour(slider.findColour(juce::Slider::thumbColourId));
    g.fillEllipse(juce::Rectangle<float>(dotDiameter, dotDiameter).withCentre(dotCentre));

    g.setColour(juce::Colours::white);
    g.drawEllipse(discArea, 1.0f);
}

// Both knob styles draw on a white thumb; the arcs are drawn in transparent white, so they leave
// no mark unless a slider asks for other colours.
void configureKnobColours(juce::LookAndFeel& lookAndFeel)
{
    lookAndFeel.setColour(juce::Slider::thumbColourId, juce::Colours::white);
    lookAndFeel.setColour(juce::Slider::rotarySliderOutlineColourId, juce::Colours::transparentWhite);
    lookAndFeel.setColour(juce::Slider::rotarySliderFillColourId, juce::Colours::transparentWhite);
}

// PNG chunk checksums: the CRC-32 of the chunk's type and data.
constexpr std::array<juce::uint32, 256> makeCrcTable() noexcept
{
    std::array<juce::uint32, 256> table{};

    for (juce::uint32 n = 0; n < 256; ++n)
    {
        auto c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }

    return table;
}

juce::uint32 chunkCrc(const juce::uint8* bytes, std::size_t length) noexcept
{
    static constexpr auto table = makeCrcTable();
    juce::uint32 crc = 0xFFFFFFFFu;

    for (std::size_t i = 0; i < length; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);

    return crc ^ 0xFFFFFFFFu;
}

bool isChunk(const juce::uint8* type, const char* name) noexcept
{
    return std::memcmp(type, name, 4) == 0;
}

// The framework as Debian builds it hands libpng's errors to a handler that cannot recover, so a
// damaged PNG would crash the host instead of leaving the window unpainted. Before the decoder
// sees the data, the PNG must be whole: its signature, a sound header chunk first, every chunk
// complete with a matching checksum, image data, and the end chunk.
bool isIntactPng(const void* data, int size) noexcept
{
    static constexpr juce::uint8 signature[]{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    constexpr std::size_t chunkFrame = 12; // length, type and checksum around the chunk's data

    if (data == nullptr || size < static_cast<int>(sizeof(signature)))
        return false;

    const auto* bytes = static_cast<const juce::uint8*>(data);
    const auto total = static_cast<std::size_t>(size);

    if (std::memcmp(bytes, signature, sizeof(signature)) != 0)
        return false;

    auto position = sizeof(signature);
    auto hasImageData = false;

    while (total - position >= chunkFrame)
    {
        const auto length = static_cast<std::size_t>(juce::ByteOrder::bigEndianInt(bytes + position));
        if (length > total - position - chunkFrame)
            return false;

        const auto* type = bytes + position + 4;
        if (chunkCrc(type, length + 4) != juce::ByteOrder::bigEndianInt(type + 4 + length))
            return false;

        if (position == sizeof(signature))
        {
            const auto* header = type + 4;
            const auto width = juce::ByteOrder::bigEndianInt(header);
            const auto height = juce::ByteOrder::bigEndianInt(header + 4);
            if (!isChunk(type, "IHDR") || length != 13 || width == 0 || height == 0 || width > 0x7FFFFFFFu ||
                height > 0x7FFFFFFFu)
                return false;
        }

        if (isChunk(type, "IEND"))
            return hasImageData;

        hasImageData = hasImageData || isChunk(type, "IDAT");
        position += chunkFrame + length;
    }

    return false;
}

// A picture already decoded is served by the image cache, which files it under the data's
// address; only data that is not there yet is checked and decoded.
juce::Image findSkin(const void* data, int size)
{
    const auto address = static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_int>(data));

    if (auto cached = juce::ImageCache::getFromHashCode(address); cached.isValid())
        return cached;

    if (!isIntactPng(data, size))
        return {};

    return juce::ImageCache::getFromMemory(data, size);
}

// The leading number of a typed text, once the units the labels show are taken off.
double readTypedValue(const juce::String& text)
{
    return number_text::read(text.replace(decibelUnit, {}).replace(percentUnit, {}).trim());
}

// The label is refreshed first, so that a label revealed from its knob shows the knob's value.
void showLabel(QuenlarAudioProcessorEditor& editor, juce::Label& label)
{
    editor.updateLabelText();
    label.setVisible(true);
    label.toFront(false);
}

// While the label's text editor is open it covers the whole label, and the framework's own test
// (isMouseOver) then finds the editor rather than the label under the pointer. The pointer is on
// the label when the label, or its editor, is what the pointer is over and it lies within the label.
bool isPointerOnLabel(const juce::Label& label)
{
    return label.isMouseOverOrDragging(true) && label.getLocalBounds().contains(label.getMouseXYRelative());
}

bool isRefreshed(const juce::Slider& knob, const juce::Label& label)
{
    return label.isVisible() || knob.isMouseOver(false) || knob.isMouseButtonDown(false);
}

void refreshLabel(const juce::Slider& knob, juce::Label& label, const juce::String& unit)
{
    if (isRefreshed(knob, label))
        label.setText(QuenlarAudioProcessorEditor::formatValueText(knob.getValue(), unit), juce::dontSendNotification);
}
} // namespace

//==============================================================================
void LargeKnobLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                            float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    drawKnob(g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider, largeKnobProportions);
}

juce::Slider::SliderLayout LargeKnobLookAndFeel::getSliderLayout(juce::Slider& slider)
{
    return juce::LookAndFeel_V2::getSliderLayout(slider);
}

void SmallKnobLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                            float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    drawKnob(g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider, smallKnobProportions);
}

juce::Slider::SliderLayout SmallKnobLookAndFeel::getSliderLayout(juce::Slider& slider)
{
    return juce::LookAndFeel_V2::getSliderLayout(slider);
}

//==============================================================================
QuenlarAudioProcessorEditor::HoverableSlider::HoverableSlider(QuenlarAudioProcessorEditor* ownerEditor,
                                                              juce::Label* valueLabel) :
    owner(ownerEditor),
    label(valueLabel)
{
}

// The slider's own enter and exit only serve its hover popup, which these knobs do not use.
void QuenlarAudioProcessorEditor::HoverableSlider::mouseEnter(const juce::MouseEvent& /*event*/)
{
    if (isWired() && !label->isVisible())
        showLabel(*owner, *label);
}

// A drag that leaves the knob keeps the label up; the release decides.
void QuenlarAudioProcessorEditor::HoverableSlider::mouseExit(const juce::MouseEvent& /*event*/)
{
    if (isWired() && !isMouseButtonDown(false) && label->isVisible())
        label->setVisible(false);
}

void QuenlarAudioProcessorEditor::HoverableSlider::mouseDown(const juce::MouseEvent& event)
{
    juce::Slider::mouseDown(event);

    if (isWired() && !label->isVisible())
        showLabel(*owner, *label);
}

void QuenlarAudioProcessorEditor::HoverableSlider::mouseUp(const juce::MouseEvent& event)
{
    juce::Slider::mouseUp(event);

    if (isWired() && !isMouseOver(false) && label->isVisible())
        label->setVisible(false);
}

//==============================================================================
QuenlarAudioProcessorEditor::HoverableLabel::HoverableLabel(QuenlarAudioProcessorEditor* ownerEditor,
                                                            juce::Slider* valueSlider) :
    juce::Label({}, {}),
    owner(ownerEditor), slider(valueSlider)
{
}

void QuenlarAudioProcessorEditor::HoverableLabel::mouseEnter(const juce::MouseEvent& /*event*/)
{
    if (owner != nullptr && !isVisible())
        showLabel(*owner, *this);
}

// An open editor keeps the label up wherever the pointer goes.
void QuenlarAudioProcessorEditor::HoverableLabel::mouseExit(const juce::MouseEvent& /*event*/)
{
    if (owner != nullptr && !isBeingEdited() && isVisible())
        setVisible(false);
}

void QuenlarAudioProcessorEditor::HoverableLabel::textWasEdited()
{
    if (slider == nullptr)
        return;

    const auto value = readTypedValue(getText());

    // The number reader accepts "nan", which the knob's range would let through to the
    // parameter. Such an entry is dropped and the label goes back to the knob's value.
    if (std::isnan(value))
    {
        setText(formatValueText(slider->getValue(), slider->getTextValueSuffix()), juce::dontSendNotification);
        return;
    }

    slider->setValue(value, juce::sendNotificationSync);
}

// Opening the editor of a hidden label (from the keyboard or accessibility) brings it up first.
void QuenlarAudioProcessorEditor::HoverableLabel::editorShown(juce::TextEditor* textEditor)
{
    juce::Label::editorShown(textEditor);

    if (owner != nullptr && !isVisible())
        showLabel(*owner, *this);
}

void QuenlarAudioProcessorEditor::HoverableLabel::editorAboutToBeHidden(juce::TextEditor* textEditor)
{
    juce::Label::editorAboutToBeHidden(textEditor);

    if (owner != nullptr && !isPointerOnLabel(*this) && isVisible())
        setVisible(false);
}

//==============================================================================
QuenlarAudioProcessorEditor::LabelHoverArea::LabelHoverArea(QuenlarAudioProcessorEditor* ownerEditor,
                                                            juce::Label* valueLabel) noexcept :
    owner(ownerEditor),
    label(valueLabel)
{
}

// Revealed from its place, the label shows the text it last had: the refresh only covers
// visible labels and hovered or held knobs.
void QuenlarAudioProcessorEditor::LabelHoverArea::mouseEnter(const juce::MouseEvent& /*event*/)
{
    if (isWired() && !label->isVisible())
        showLabel(*owner, *label);
}

// Leaving the area for the label that has just come to the front keeps it up.
void QuenlarAudioProcessorEditor::LabelHoverArea::mouseExit(const juce::MouseEvent& /*event*/)
{
    if (isWired() && !label->isBeingEdited() && !label->isMouseOver(false) && label->isVisible())
        label->setVisible(false);
}

//==============================================================================
QuenlarAudioProcessorEditor::QuenlarAudioProcessorEditor(QuenlarAudioProcessor& owner,
                                                         juce::AudioProcessorValueTreeState& state) :
    juce::AudioProcessorEditor(owner),
    thresholdSlider(this, &thresholdLabel), gainSlider(this, &gainLabel), airSlider(this, &airLabel),
    thresholdLabel(this, &thresholdSlider), gainLabel(this, &gainSlider), airLabel(this, &airSlider),
    thresholdLabelArea(this, &thresholdLabel), gainLabelArea(this, &gainLabel), airLabelArea(this, &airLabel),
    valueTreeState(state)
{
    configureKnobColours(largeKnobLookAndFeel);
    configureKnobColours(smallKnobLookAndFeel);

    setUpTrio(thresholdSlider, thresholdAttachment, thresholdID, largeKnobLookAndFeel, decibelUnit, thresholdLabel,
              thresholdName, thresholdLabelArea);
    setUpTrio(gainSlider, gainAttachment, gainID, smallKnobLookAndFeel, decibelUnit, gainLabel, gainName,
              gainLabelArea);
    setUpTrio(airSlider, airAttachment, airID, smallKnobLookAndFeel, percentUnit, airLabel, airName, airLabelArea);

    thresholdSlider.addListener(this);
    gainSlider.addListener(this);
    airSlider.addListener(this);

    updateLabelText();
    setSize(500, 700);
}

// The look-and-feels go before the knobs that use them, so the knobs let go of them first.
QuenlarAudioProcessorEditor::~QuenlarAudioProcessorEditor()
{
    thresholdSlider.removeListener(this);
    gainSlider.removeListener(this);
    airSlider.removeListener(this);

    thresholdSlider.setLookAndFeel(nullptr);
    gainSlider.setLookAndFeel(nullptr);
    airSlider.setLookAndFeel(nullptr);
}

void QuenlarAudioProcessorEditor::setUpTrio(HoverableSlider& knob, std::unique_ptr<Attachment>& attachment,
                                            const juce::String& parameterID, juce::LookAndFeel& knobLookAndFeel,
                                            const juce::String& unit, HoverableLabel& label,
                                            const juce::String& displayName, LabelHoverArea& labelArea)
{
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, knob.getTextBoxWidth(), knob.getTextBoxHeight());
    knob.setTextValueSuffix(unit);
    knob.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentWhite);
    knob.setLookAndFeel(&knobLookAndFeel);
    // Screen readers announce the knob by the parameter's name; the value text carries the unit.
    knob.setTitle(displayName);
    addAndMakeVisible(knob);

    attachment = std::make_unique<Attachment>(valueTreeState, parameterID, knob);

    label.setText(displayName, juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centred);
    label.setEditable(true, true, false);
    label.setColour(juce::Label::backgroundColourId, juce::Colour(0xB2000000u));
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    addChildComponent(label);

    addAndMakeVisible(labelArea);
}

void QuenlarAudioProcessorEditor::paint(juce::Graphics& g)
{
    paintSkin(g, getLocalBounds().toFloat(), BinaryData::background_png, BinaryData::background_pngSize);
}

// Stretched over the whole area: at 500 by 700 an exact halving of the 1000 by 1400 picture.
void QuenlarAudioProcessorEditor::paintSkin(juce::Graphics& g, juce::Rectangle<float> area, const void* data, int size)
{
    const auto skin = findSkin(data, size);

    if (skin.isValid())
        g.drawImage(skin, area);
}

// Fixed places over the picture; the window never changes size.
void QuenlarAudioProcessorEditor::resized()
{
    thresholdSlider.setBounds(181, 408, 138, 138);
    thresholdLabel.setBounds(181, 378, 138, 20);
    thresholdLabelArea.setBounds(thresholdLabel.getBounds());

    gainSlider.setBounds(70, 483, 63, 63);
    gainLabel.setBounds(70, 453, 63, 20);
    gainLabelArea.setBounds(gainLabel.getBounds());

    airSlider.setBounds(367, 483, 63, 63);
    airLabel.setBounds(367, 453, 63, 20);
    airLabelArea.setBounds(airLabel.getBounds());
}

void QuenlarAudioProcessorEditor::sliderValueChanged(juce::Slider* /*slider*/)
{
    updateLabelText();
}

void QuenlarAudioProcessorEditor::updateLabelText()
{
    refreshLabel(thresholdSlider, thresholdLabel, decibelUnit);
    refreshLabel(gainSlider, gainLabel, decibelUnit);
    refreshLabel(airSlider, airLabel, percentUnit);
}

juce::String QuenlarAudioProcessorEditor::formatValueText(double value, const juce::String& unit)
{
    const auto v = static_cast<float>(value);
    const auto hundredfold = 100.0f * v;

    if (hundredfold > -0.5f && hundredfold < 0.5f)
        return "0.00" + unit;

    // The float nearest -0.005 fails the test above yet still prints as zero: show it unsigned.
    const juce::String number(static_cast<double>(v), 2);
    return (number == "-0.00" ? juce::String("0.00") : number) + unit;
}
