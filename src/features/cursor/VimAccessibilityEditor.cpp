#include "features/cursor/VimAccessibilityEditor.h"

#include "accessibility/ActiveApplication.h"
#include "accessibility/SourceEditor.h"

namespace tw::vim {

VimAccessibilityEditor &VimAccessibilityEditor::live() {
    static VimAccessibilityEditor editor([] { return ax::ActiveApplication::shared().editorElement(); });
    return editor;
}

std::optional<std::u16string> VimAccessibilityEditor::text() {
    const auto element = m_element();
    if (!element) {
        return std::nullopt;
    }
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
        element->setValue(toUtf8(text));
    }
}

std::optional<ax::AXUIElement> VimAccessibilityEditor::scrollBar() {
    const auto element = m_element();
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
