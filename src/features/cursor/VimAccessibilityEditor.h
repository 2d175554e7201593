// The command line's editor through the accessibility layer: the source editor that reported a
// selection change last, its text (AXValue), selection (AXSelectedTextRange) and the vertical scroll
// bar of its parent.
#pragma once

#include "accessibility/AXUIElement.h"
#include "accessibility/ActiveApplication.h"
#include "accessibility/Platform.h"
#include "features/cursor/VimEditor.h"

#include <functional>
#include <optional>

namespace tw::vim {

class VimAccessibilityEditor : public VimEditor {
public:
    // `element` names the editor at each call; none while there is no editor.
    explicit VimAccessibilityEditor(std::function<std::optional<ax::AXUIElement>()> element)
        : m_element(std::move(element)) {}

    // The editor the command line works on: the source editor whose selection `hub` saw change
    // last, else, before any has (a freshly started program, a caret never moved), the focused
    // source editor of the editor application (the one activated last, else the first running).
    // `hub` and the platform's objects outlive the result.
    static std::function<std::optional<ax::AXUIElement>()> following(const ax::ActiveApplication &hub,
                                                                     ax::Platform platform);

    std::optional<std::u16string> text() override;
    std::optional<TextRange> selection() override;
    void select(TextRange range) override;
    void setText(const std::u16string &text) override;
    // As the editor holds it where it tells so (the stand-in editor), else from AXValue.
    std::optional<ChunkedText> content() override;
    void setContent(const ChunkedText &text) override;
    // Only when the editor's parent and that parent's scroll bar both exist.
    std::optional<double> scrollPosition() override;
    void setScrollPosition(double value) override;

private:
    std::optional<ax::AXUIElement> scrollBar();
    std::function<std::optional<ax::AXUIElement>()> m_element;
};

} // namespace tw::vim
