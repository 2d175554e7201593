// An editor application held in an in-memory desktop, shaped like the one the program watches:
// bundle identifier "com.apple.dt.Xcode", a window with "AXDocument", an editor area holding the
// source editor and the debug bar with the line-and-column indicator, the "Editor" menu with the
// "TarnwickEditor" submenu whose commands record their presses, and a code-completion list that
// comes and goes. Text positions are UTF-16 code units, as the real editor counts them; every
// edit posts the notifications the real editor posts. The text is held as a ChunkedText, so that an
// edit costs what it changes: the editor's whole value is made only when someone reads it.
#pragma once

#include "accessibility/InMemoryAccessibility.h"
#include "base/ChunkedText.h"
#include "support/AppInfo.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::ax {

class XcodeModel {
public:
    struct Options {
        std::string bundleIdentifier = AppInfo::xcodeIdentifier();
        std::string name = "Xcode";
        // The window's "AXDocument" (a file URL in text form); absent for none.
        std::optional<std::string> document;
        // The path the window announces in one child's description; absent for none.
        std::optional<std::string> workspacePath;
        std::string text;
        // The text as held elsewhere (its blocks shared): used in place of `text` when set.
        std::optional<ChunkedText> content;
        // Accessibility screen coordinates.
        Rect windowFrame{0, 25, 1280, 800};
        Rect editorFrame{200, 80, 900, 600};
        double lineHeight = 16;
        double characterWidth = 7;
        // The commands of the "TarnwickEditor" submenu.
        std::vector<std::string> commands{"Accept Suggestion"};
    };

    // Launches the application in `desktop`; the caret starts at 0, the window is focused, the
    // editor is not. Destroying the model ends the application.
    explicit XcodeModel(std::shared_ptr<InMemoryAccessibility> desktop, Options options);
    explicit XcodeModel(std::shared_ptr<InMemoryAccessibility> desktop)
        : XcodeModel(std::move(desktop), Options{}) {}
    ~XcodeModel();
    XcodeModel(const XcodeModel &) = delete;
    XcodeModel &operator=(const XcodeModel &) = delete;

    const RunningApplication &app() const;
    AXUIElement applicationElement() const;
    AXUIElement window() const;
    AXUIElement editorArea() const;
    AXUIElement editor() const;
    AXUIElement debugBar() const;
    AXUIElement locationMark() const;
    AXUIElement menuBar() const;
    AXUIElement verticalScrollBar() const;
    // The container of the code-completion list while it is shown.
    std::optional<AXUIElement> completionList() const;

    // What the user does. Any thread.
    void activate();
    void focusEditor();
    void focus(const AXUIElement &element);
    // Replaces the selection with `text` and puts the caret after it.
    void type(std::string_view text);
    void select(TextRange range);
    // Replaces the whole text (the selection is kept where it still fits).
    void setText(std::string text);
    void showCompletionList(const std::vector<std::string> &items);
    void hideCompletionList();
    void setDocument(std::optional<std::string> document);
    void setWorkspacePath(std::optional<std::string> path);

    std::string text() const;
    // The same text as it is held (a copy that shares its blocks).
    ChunkedText content() const;
    TextRange selection() const;
    // Titles of the submenu commands pressed, in order.
    std::vector<std::string> presses() const;

    // Where things are, in accessibility screen coordinates. Bounds-for-range lays the text out as
    // a monospaced editor whose line 0, column 0 sits at `textOrigin` (scrolling included).
    struct Geometry {
        Rect windowFrame;
        Rect editorFrame;
        Rect markFrame;
        Point textOrigin;
        double lineHeight = 16;
        double characterWidth = 7;
        bool operator==(const Geometry &) const = default;
    };
    Geometry geometry() const;
    // Moves the window, the editor and the line-and-column indicator, as the user moving or resizing
    // the window or scrolling does; posts nothing. Any thread.
    void setGeometry(const Geometry &geometry);

    // Replaces the whole text and the selection in one edit (each change posted once). The
    // selection is clamped to the new text.
    void edit(std::string text, TextRange selection);
    // Replaces `range` of the text by `inserted` and sets the selection, in one edit, as typing or
    // pasting over a selection does: what it costs is what changes. Ranges are clamped to the text.
    void replace(TextRange range, std::string_view inserted, TextRange selection);
    void replace(TextRange range, const ChunkedText &inserted, TextRange selection);

    // Called after another program wrote the text or the selection through the accessibility
    // interface: on the writer's thread, outside the model's lock, after the notifications.
    void onAccessibilityWrite(std::function<void()> handler);
    // Called with the title of every submenu command pressed (after it is recorded): on the pressing
    // thread, outside the model's lock.
    void onPress(std::function<void(const std::string &command)> handler);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tw::ax
