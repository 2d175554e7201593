/*
 * Reaches the command line's editor through the accessibility layer. Every read or write first
 * calls the stored element function, so each call finds the editor anew and may reach a different
 * one than the call before. Text goes through UTF-8 and UTF-16 conversion, and the scroll position
 * goes through the vertical scroll bar of the editor's parent. With no editor, reads return none
 * and writes do nothing.
 */
#include "features/cursor/VimAccessibilityEditor.h"

#include "accessibility/ActiveApplication.h"
#include "accessibility/SourceEditor.h"
#include "accessibility/XcodeQueries.h"

namespace tw::vim {

std::function<std::optional<ax::AXUIElement>()>
VimAccessibilityEditor::following(const ax::ActiveApplication &hub, ax::Platform platform) {
    // `hub` is held by reference and `platform` is moved in, but the objects its members point to
    // are not owned, which is why both must outlive the function.
    return [&hub, platform = std::move(platform)]() -> std::optional<ax::AXUIElement> {
        if (auto element = hub.editorElement())
            return element;
        if (!platform.accessibility || !platform.workspace)
            return std::nullopt;
        // Candidates come in order: the current application, then the last running one when either
        // is Xcode, then every Xcode the workspace lists. An application may appear more than
        // once, and the first whose focused element is a source editor wins.
        std::vector<ax::RunningApplication> candidates;
        for (const auto &app : {hub.runningApp(), hub.lastRunningApp()})
            if (app && ax::isXcode(*app))
                candidates.push_back(*app);
        for (const auto &app : platform.workspace->runningApplications())
            if (ax::isXcode(app))
                candidates.push_back(app);
        for (const auto &app : candidates) {
            const auto object = ax::AccessibilityApplication::make(*platform.accessibility, app);
            // An application whose accessibility object cannot be made is skipped rather than
            // ending the search.
            if (!object)
                continue;
            if (auto focused = object->element().focusedElement(); focused && focused->isSourceEditor())
                return focused;
        }
        return std::nullopt;
    };
}

std::optional<std::u16string> VimAccessibilityEditor::text() {
    const auto element = m_element();
    if (!element) {
        return std::nullopt;
    }
    // The source editor's content is converted to UTF-16, so offsets into the result count UTF-16
    // units as VimEditor requires.
    return toUtf16(ax::SourceEditor(*element).content());
}

std::optional<TextRange> VimAccessibilityEditor::selection() {
    const auto element = m_element();
    return element ? element->selectedTextRange() : std::nullopt;
}

void VimAccessibilityEditor::select(TextRange range) {
    if (const auto element = m_element()) {
        element->setSelectedTextRange(range);
    }
}

void VimAccessibilityEditor::setText(const std::u16string &text) {
    if (const auto element = m_element()) {
        // Written as UTF-8 through the element's value; no result of the write is passed back.
        element->setValue(toUtf8(text));
    }
}

std::optional<ChunkedText> VimAccessibilityEditor::content() {
    const auto element = m_element();
    return element ? element->valueText() : std::nullopt;
}

void VimAccessibilityEditor::setContent(const ChunkedText &text) {
    if (const auto element = m_element()) {
        element->setValueText(text);
    }
}

std::optional<ax::AXUIElement> VimAccessibilityEditor::scrollBar() {
    const auto element = m_element();
    // None when either the editor or its parent is missing; both scroll position methods go
    // through here.
    const auto parent = element ? element->parent() : std::nullopt;
    return parent ? parent->verticalScrollBar() : std::nullopt;
}

std::optional<double> VimAccessibilityEditor::scrollPosition() {
    const auto bar = scrollBar();
    return bar ? std::optional(bar->doubleValue()) : std::nullopt;
}

void VimAccessibilityEditor::setScrollPosition(double value) {
    if (const auto bar = scrollBar()) {
        bar->setDoubleValue(value);
    }
}

} // namespace tw::vim
