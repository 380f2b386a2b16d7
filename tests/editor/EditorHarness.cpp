/*
 * Drives a real X display to test the editor. XServer is one process-wide connection that creates
 * the window manager atoms JUCE needs and injects pointer, button and key events through XTest,
 * syncing after each. EditorParts picks the nine child components out of an editor by position and
 * kind. EditorOnProcessor owns a processor plus an editor and its parts, opened in the constructor
 * and reopened on demand. EditorWindow extends it by putting each editor on the desktop, logging
 * its mouse events in a MouseLog, and pumping JUCE's message loop after each injected event until
 * the editor shows it was handled; closing releases the button and moves the pointer off the
 * window first.
 */
#include "EditorHarness.h"

#include "Parameters.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Xlib's macros (None, Bool, Status, ...) stay out of the JUCE headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace editor_testing
{
namespace
{
// The display is held as void* so the header needs no Xlib; every Xlib call converts it back here.
Display* asDisplay(void* display) noexcept
{
    return static_cast<Display*>(display);
}

// Left and top of the test windows, with the pointer parked away from them.
const juce::Point<int> windowOrigin{40, 40};

// JUCE reads the window manager's atoms once, when it first talks to the X server, which the
// test program's main does before any test runs; the atom has to exist by then.
[[maybe_unused]] const bool atomsReadyBeforeMain = XServer::get().isOpen();
} // namespace

//==============================================================================
XServer& XServer::get()
{
    // Function-local static: one connection for the whole program, opened on the first call and
    // closed at exit.
    static XServer server;
    return server;
}

XServer::XServer() : display(XOpenDisplay(nullptr))
{
    // With no display the connection stays closed, and EditorWindow checks isOpen and throws.
    if (display == nullptr)
        return;

    // The window manager's atoms that JUCE only looks up, never creates: on a bare X server
    // (Xvfb without a window manager) they would be missing and JUCE's first window fails.
    for (const auto* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                             "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
        XInternAtom(asDisplay(display), name, False);

    // Waits until the server has handled every atom request before JUCE can query them.
    sync();
}

XServer::~XServer()
{
    if (display != nullptr)
        XCloseDisplay(asDisplay(display));
}

void XServer::sync() const
{
    XSync(asDisplay(display), False);
}

juce::Rectangle<int> XServer::screenBounds() const
{
    const auto screen = DefaultScreen(asDisplay(display));
    return {DisplayWidth(asDisplay(display), screen), DisplayHeight(asDisplay(display), screen)};
}

bool XServer::isViewable(void* nativeWindow) const
{
    XWindowAttributes attributes{};
    const auto window = static_cast<Window>(reinterpret_cast<juce::pointer_sized_uint>(nativeWindow));
    // A failed attribute query counts as not viewable; IsViewable also needs every ancestor window
    // mapped.
    return XGetWindowAttributes(asDisplay(display), window, &attributes) != 0 && attributes.map_state == IsViewable;
}

void XServer::movePointer(juce::Point<int> physicalPosition) const
{
    // Screen -1 means the pointer's current screen; coordinates are physical pixels, and the sync
    // sends the event to the server before JUCE is pumped.
    XTestFakeMotionEvent(asDisplay(display), -1, physicalPosition.x, physicalPosition.y, CurrentTime);
    sync();
}

void XServer::pressButton() const
{
    // Button 1 pressed; releaseButton sends the same event with False.
    XTestFakeButtonEvent(asDisplay(display), 1, True, CurrentTime);
    sync();
}

void XServer::releaseButton() const
{
    XTestFakeButtonEvent(asDisplay(display), 1, False, CurrentTime);
    sync();
}

void XServer::pressKey(const char* keySymName) const
{
    // Press then release of the same keycode makes one full keystroke.
    const auto keyCode = XKeysymToKeycode(asDisplay(display), XStringToKeysym(keySymName));
    XTestFakeKeyEvent(asDisplay(display), keyCode, True, CurrentTime);
    XTestFakeKeyEvent(asDisplay(display), keyCode, False, CurrentTime);
    sync();
}

//==============================================================================
void MouseLog::add(const char* kind, const juce::MouseEvent& e)
{
    // Entries are kept in arrival order; tests take the size before acting and search only from
    // there.
    entries.push_back({kind, e.getScreenPosition(), e.eventComponent});
}

bool MouseLog::hasSince(std::size_t first, const std::string& kind) const
{
    // The scan starts at first, so entries logged before an action are ignored.
    for (auto i = first; i < entries.size(); ++i)
        if (entries[i].kind == kind)
            return true;
    return false;
}

bool MouseLog::hasSinceAt(std::size_t first, juce::Point<int> screenPosition) const
{
    for (auto i = first; i < entries.size(); ++i)
        if (entries[i].screenPosition == screenPosition)
            return true;
    return false;
}

//==============================================================================
EditorParts::EditorParts(Editor& editor)
{
    const auto& children = editor.getChildren();
    // Parts are taken three at a time from child indices 0, 3 and 6, as knob, label, area; a child
    // of another kind casts to null.
    const auto trioAt = [&children](int first)
    {
        return Trio{dynamic_cast<Editor::HoverableSlider*>(children[first]),
                    dynamic_cast<Editor::HoverableLabel*>(children[first + 1]),
                    dynamic_cast<Editor::LabelHoverArea*>(children[first + 2])};
    };

    threshold = trioAt(0);
    gain = trioAt(3);
    air = trioAt(6);

    // Any null part throws, so no test works with a failed cast.
    for (const auto* trio : {&threshold, &gain, &air})
        if (trio->knob == nullptr || trio->label == nullptr || trio->area == nullptr)
            throw std::runtime_error("the editor's children are not knob, label and area for each parameter");
}

//==============================================================================
EditorOnProcessor::EditorOnProcessor()
{
    openEditor();
}

EditorOnProcessor::~EditorOnProcessor()
{
    // When the fixture is an EditorWindow, its destructor has already closed the editor, and this
    // call then finds both pointers empty.
    EditorOnProcessor::closeEditor();
}

void EditorOnProcessor::openEditor()
{
    auto* created = processor.createEditorIfNeeded();
    // The caller owns what createEditorIfNeeded returns; the cast keeps it only if it is the
    // Quenlar editor, otherwise it is deleted below.
    editorInstance.reset(dynamic_cast<Editor*>(created));

    if (editorInstance == nullptr)
    {
        delete created;
        throw std::runtime_error("createEditor did not make a QuenlarAudioProcessorEditor");
    }

    // The parts point into the editor, so they are read only after it exists.
    editorParts = std::make_unique<EditorParts>(*editorInstance);
}

void EditorOnProcessor::closeEditor()
{
    // Parts go first because they point into the editor about to be deleted.
    editorParts.reset();
    editorInstance.reset();
}

void EditorOnProcessor::reopen()
{
    closeEditor();
    openEditor();
}

juce::RangedAudioParameter& EditorOnProcessor::parameter(const juce::String& id) const
{
    auto* found = processor.valueTreeState.getParameter(id);

    if (found == nullptr)
        throw std::runtime_error("no parameter " + id.toStdString());

    return *found;
}

float EditorOnProcessor::parameterValue(const juce::String& id) const
{
    return processor.valueTreeState.getRawParameterValue(id)->load();
}

void EditorOnProcessor::setParameterFromHost(const juce::String& id, float value) const
{
    auto& p = parameter(id);
    // The plain value is converted into the parameter's normalised range and set the way a host
    // would, notifying listeners.
    p.setValueNotifyingHost(p.convertTo0to1(value));
}

//==============================================================================
EditorWindow::EditorWindow()
{
    if (!XServer::get().isOpen())
        throw std::runtime_error("the editor tests need an X display (scripts/test.sh starts Xvfb)");

    // The window, a margin around it for the pointer to leave to, and a corner to park it in.
    const auto screen = XServer::get().screenBounds();
    // The minimum leaves room for the window at (40, 40) plus a margin: a 500 by 700 editor ends
    // at (540, 740), and the point outside it is (600, 760).
    if (screen.getWidth() < 640 || screen.getHeight() < 800)
        throw std::runtime_error("the editor tests need an X screen of at least 640 by 800 pixels");

    // Parks the pointer 8 pixels in from the screen's bottom-right, e.g. (632, 792) on a 640 by
    // 800 screen, away from the window.
    XServer::get().movePointer(screen.getBottomRight() - juce::Point<int>(8, 8));
    showOnDesktop();
}

EditorWindow::~EditorWindow()
{
    EditorWindow::closeEditor();
}

void EditorWindow::openEditor()
{
    EditorOnProcessor::openEditor();
    showOnDesktop();
}

void EditorWindow::closeEditor()
{
    // Pointer clean-up is needed only for a window that is actually on the desktop.
    if (hasEditor() && editor().getPeer() != nullptr)
    {
        // JUCE keeps the last pointer state it saw and replays it to the next window, so the
        // window is only closed once it has seen the button up and the pointer leave.
        if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
            release();

        moveOutsideWindow();
        // The log listener comes off before the window leaves the desktop, so teardown events are
        // not logged.
        editor().removeMouseListener(&log);
        editor().removeFromDesktop();
    }

    EditorOnProcessor::closeEditor();
    // A few turns of the message loop let JUCE handle the removal before another window opens.
    testing_support::pumpMessages(5);
}

void EditorWindow::showOnDesktop()
{
    auto& e = editor();
    e.setTopLeftPosition(windowOrigin);
    // Flag 0 asks for no title bar or other native decorations.
    e.addToDesktop(0);
    e.setVisible(true);
    // True also registers for every nested child, so the log sees knob, label and area events.
    e.addMouseListener(&log, true);

    // Waits until X reports the peer's window mapped, not merely created.
    const auto shown = testing_support::pumpUntil(
        [&e]
        {
            auto* peer = e.getPeer();
            return peer != nullptr && XServer::get().isViewable(peer->getNativeHandle());
        });

    if (!shown)
        throw std::runtime_error("the editor's window did not appear");

    // Extra message-loop turns after mapping, before any event is injected.
    testing_support::pumpMessages(20);
}

juce::Point<int> EditorWindow::screenPositionOf(juce::Component& component, juce::Point<int> localPosition) const
{
    return component.localPointToGlobal(localPosition);
}

juce::Point<int> EditorWindow::physicalScreenPositionOf(juce::Component& component,
                                                        juce::Point<int> localPosition) const
{
    // XTest works in physical pixels and JUCE components in logical ones; the conversion matters
    // on a scaled display.
    return juce::Desktop::getInstance().getDisplays().logicalToPhysical(screenPositionOf(component, localPosition));
}

juce::Component* EditorWindow::componentUnderMouse() const
{
    return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
}

juce::Point<int> EditorWindow::pointerPosition() const
{
    return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
}

void EditorWindow::moveToScreen(juce::Point<int> screenPosition)
{
    // The same place again sends no event at all.
    if (screenPosition == pointerPosition())
        return;

    // The log size and the component under the pointer are taken before the move, so only what
    // this move causes counts.
    const auto first = log.size();
    auto* const previous = componentUnderMouse();
    // The component JUCE should report under the new point, or null when the point is off the
    // editor.
    auto* const expected = editor().getComponentAt(editor().getLocalPoint(nullptr, screenPosition));

    XServer::get().movePointer(juce::Desktop::getInstance().getDisplays().logicalToPhysical(screenPosition));

    // Moves into components blocked by an open label editor, and off the window, reach no
    // listener; for those the change of the component under the pointer shows JUCE had it.
    const auto handled = testing_support::pumpUntil(
        [&]
        {
            if (log.hasSinceAt(first, screenPosition))
                return true;

            auto* under = componentUnderMouse();
            // Without a logged event, success means JUCE reports the expected component and it
            // changed from before, except off the window, where null before and after still
            // counts.
            return under == expected && (under != previous || expected == nullptr);
        });

    // EXPECT rather than throw, so a lost move fails the test while the run goes on.
    EXPECT_TRUE(handled) << "the move to " << screenPosition.toString() << " never reached the editor";
}

void EditorWindow::moveTo(juce::Component& component, juce::Point<int> localPosition)
{
    moveToScreen(screenPositionOf(component, localPosition));
}

void EditorWindow::moveToCentre(juce::Component& component)
{
    moveTo(component, component.getLocalBounds().getCentre());
}

void EditorWindow::moveOutsideWindow()
{
    // 60 pixels right of and 20 below the window's bottom-right corner.
    moveToScreen(editor().getScreenBounds().getBottomRight() + juce::Point<int>(60, 20));
}

void EditorWindow::press()
{
    // Only a "down" logged after this point counts.
    const auto first = log.size();
    XServer::get().pressButton();
    EXPECT_TRUE(testing_support::pumpUntil([&] { return log.hasSince(first, "down"); }))
        << "the button press never reached the editor";
}

void EditorWindow::release()
{
    const auto first = log.size();
    XServer::get().releaseButton();
    EXPECT_TRUE(testing_support::pumpUntil([&] { return log.hasSince(first, "up"); }))
        << "the button release never reached the editor";
}

void EditorWindow::click(juce::Component& component)
{
    moveToCentre(component);
    press();
    release();
}

void EditorWindow::dragBy(juce::Point<int> offset)
{
    // Relative to where JUCE last saw the pointer, so consecutive drags add up.
    moveToScreen(pointerPosition() + offset);
}

void EditorWindow::pressKey(const char* keySymName, const std::function<bool()>& done)
{
    XServer::get().pressKey(keySymName);
    // The caller's predicate decides when the key took effect, since a key press logs no mouse
    // event.
    EXPECT_TRUE(testing_support::pumpUntil(done)) << "the key " << keySymName << " had no effect";
}

//==============================================================================
void typeIntoLabel(Editor::HoverableLabel& label, const juce::String& text)
{
    // An ASSERT in a void helper only returns from the helper; the failure is still recorded for
    // the test.
    ASSERT_TRUE(label.isBeingEdited()) << "the label's editor is not open";

    // Typed characters replace the editor's selection, which is all of the label's text.
    label.getCurrentTextEditor()->insertTextAtCaret(text);
    // Lets the label react to the new text before checking that its editor is still open.
    testing_support::pumpMessages(5);
    ASSERT_TRUE(label.isBeingEdited()) << "typing closed the label's editor";
}

juce::Image renderComponent(juce::Component& component, bool withChildren)
{
    // True clears the image to transparent, so unpainted pixels keep alpha 0.
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g(image);

    // With children the whole tree is painted with alpha level ignored; otherwise only the
    // component's own paint runs.
    if (withChildren)
        component.paintEntireComponent(g, true);
    else
        component.paint(g);

    return image;
}
} // namespace editor_testing
