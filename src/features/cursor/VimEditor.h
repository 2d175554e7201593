// The focused source editor as the command line reads and writes it.
#pragma once

#include "base/ChunkedText.h"
#include "features/cursor/VimText.h"

#include <optional>
#include <string>

namespace tw::vim {

// Offsets count UTF-16 code units. Callable from any thread; every call looks the editor up anew,
// and while there is none, reads give nothing and writes do nothing. Failed writes are logged by the
// implementation and not reported.
class VimEditor {
public:
    virtual ~VimEditor() = default;
    // The whole text; none when there is no editor.
    virtual std::optional<std::u16string> text() = 0;
    // The selection; none when there is no editor or it cannot be read.
    virtual std::optional<TextRange> selection() = 0;
    virtual void select(TextRange range) = 0;
    // Replaces the whole text.
    virtual void setText(const std::u16string &text) = 0;
    // The same text as the editor holds it, for a whole-text command over megabytes: an editor that
    // holds its text in blocks shares them, so nothing is converted or copied whole.
    virtual std::optional<ChunkedText> content() {
        auto whole = text();
        return whole ? std::optional(ChunkedText::fromUtf16(*whole)) : std::nullopt;
    }
    // Replaces the whole text by one held the same way.
    virtual void setContent(const ChunkedText &text) { setText(text.utf16()); }
    // The value of the editor's vertical scroll bar; none when it has none.
    virtual std::optional<double> scrollPosition() = 0;
    virtual void setScrollPosition(double value) = 0;
};

} // namespace tw::vim
