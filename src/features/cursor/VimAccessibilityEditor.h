// The command line's editor through the accessibility layer: the source editor that reported a
// selection change last, its text (AXValue), selection (AXSelectedTextRange) and the vertical scroll
// bar of its parent.
#pragma once

#include "accessibility/AXUIElement.h"
#include "features/cursor/VimEditor.h"

#include <functional>
#include <optional>

namespace tw::vim {

class VimAccessibilityEditor : public VimEditor {
public:
    // `element` names the editor at each call; none while there is no editor.
    explicit VimAccessibilityEditor(std::function<std::optional<ax::AXUIElement>()> element)
        : m_element(std::move(element)) {}

    // The process's editor: the accessibility hub's editor element. Lives as long as the process.
    static VimAccessibilityEditor &live();

    std::optional<std::u16string> text() override;
    std::optional<TextRange> selection() override;
    void select(TextRange range) override;
    void setText(const std::u16string &text) override;
    // Only when the editor's parent and that parent's scroll bar both exist.
    std::optional<double> scrollPosition() override;
    void setScrollPosition(double value) override;

private:
    std::optional<ax::AXUIElement> scrollBar();
    std::function<std::optional<ax::AXUIElement>()> m_element;
};

} // namespace tw::vim
