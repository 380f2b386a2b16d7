#pragma once

// The editor on a real processor in a real top-level window on the X server, driven with real
// pointer and key input (XTest): every event goes through the X server and JUCE's own event
// handling, so hover tests see exactly what a user's pointer would produce.
#include "PluginEditor.h"
#include "support/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace editor_testing
{
using Editor = QuenlarAudioProcessorEditor;

// The process's own connection to the X server, used to fake input and to look at windows.
class XServer
{
public:
    // Opens the connection on first use (before main) and keeps it open. It also creates the
    // window manager's atoms such as WM_PROTOCOLS, which JUCE 7 expects to exist when it opens a
    // window: a bare Xvfb has no window manager to make them.
    static XServer& get();

    bool isOpen() const noexcept { return display != nullptr; }
    juce::Rectangle<int> screenBounds() const;
    bool isViewable(void* nativeWindow) const;

    void movePointer(juce::Point<int> physicalPosition) const;
    void pressButton() const;
    void releaseButton() const;
    void pressKey(const char* keySymName) const;

    ~XServer();

private:
    XServer();
    void sync() const;

    void* display = nullptr;
};

// Every mouse event the editor and its children receive, in order.
class MouseLog final : public juce::MouseListener
{
public:
    struct Entry
    {
        std::string kind;
        juce::Point<int> screenPosition;
        juce::Component* component;
    };

    void mouseEnter(const juce::MouseEvent& e) override { add("enter", e); }
    void mouseExit(const juce::MouseEvent& e) override { add("exit", e); }
    void mouseMove(const juce::MouseEvent& e) override { add("move", e); }
    void mouseDown(const juce::MouseEvent& e) override { add("down", e); }
    void mouseDrag(const juce::MouseEvent& e) override { add("drag", e); }
    void mouseUp(const juce::MouseEvent& e) override { add("up", e); }

    std::size_t size() const noexcept { return entries.size(); }
    bool hasSince(std::size_t first, const std::string& kind) const;
    bool hasSinceAt(std::size_t first, juce::Point<int> screenPosition) const;

private:
    void add(const char* kind, const juce::MouseEvent& e);

    std::vector<Entry> entries;
};

// One knob with its value label and label area, as the editor wires them.
struct Trio
{
    Editor::HoverableSlider* knob = nullptr;
    Editor::HoverableLabel* label = nullptr;
    Editor::LabelHoverArea* area = nullptr;
};

// The editor's parts, read from its children in the order it adds them (knob, label, area for
// Threshold, Gain and Air); valid only for an editor whose labels have not been brought forward.
struct EditorParts
{
    explicit EditorParts(Editor& editor);

    Trio threshold;
    Trio gain;
    Trio air;
};

// A processor with its editor created the way a host creates it.
class EditorOnProcessor
{
public:
    EditorOnProcessor();
    virtual ~EditorOnProcessor();

    bool hasEditor() const noexcept { return editorInstance != nullptr; }
    Editor& editor() const noexcept { return *editorInstance; }
    const EditorParts& parts() const noexcept { return *editorParts; }
    juce::RangedAudioParameter& parameter(const juce::String& id) const;
    float parameterValue(const juce::String& id) const;
    void setParameterFromHost(const juce::String& id, float value) const;

    // Closes the editor and opens a new one on the same processor.
    void reopen();

    QuenlarAudioProcessor processor;

protected:
    virtual void closeEditor();
    virtual void openEditor();

private:
    std::unique_ptr<Editor> editorInstance;
    std::unique_ptr<EditorParts> editorParts;
};

// The editor shown in a top-level window, with the pointer parked outside it.
class EditorWindow : public EditorOnProcessor
{
public:
    EditorWindow();
    ~EditorWindow() override;

    // Pointer moves wait until JUCE has handled the move.
    void moveTo(juce::Component& component, juce::Point<int> localPosition);
    void moveToCentre(juce::Component& component);
    void moveOutsideWindow();
    void press();
    void release();
    void click(juce::Component& component);
    void dragBy(juce::Point<int> offset);

    // Real key presses through the X server; `done` tells when JUCE has handled them.
    void pressKey(const char* keySymName, const std::function<bool()>& done);

    juce::Point<int> screenPositionOf(juce::Component& component, juce::Point<int> localPosition) const;
    juce::Point<int> physicalScreenPositionOf(juce::Component& component, juce::Point<int> localPosition) const;
    juce::Component* componentUnderMouse() const;

    MouseLog log;

protected:
    void closeEditor() override;
    void openEditor() override;

private:
    void moveToScreen(juce::Point<int> screenPosition);
    void showOnDesktop();
    juce::Point<int> pointerPosition() const;
};

// A knob set to a value and the text its label then shows; the rows of the label tables.
struct LabelCase
{
    const char* name;
    Trio EditorParts::*trio;
    const juce::String* parameterID;
    float value;
    const char* text;

    friend void PrintTo(const LabelCase& testCase, std::ostream* stream) { *stream << testCase.name; }
};

// Types into the label's open text editor, over its selected text.
void typeIntoLabel(Editor::HoverableLabel& label, const juce::String& text);

// Renders a component's paint alone (no children) into an image of the given size.
juce::Image renderComponent(juce::Component& component, bool withChildren);
} // namespace editor_testing
