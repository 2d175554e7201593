#include "features/chat/EditorSelection.h"

#include "accessibility/Utf16.h"

#include <cstdint>
#include <string_view>

namespace tw::chat {

std::optional<std::string> selectedText(const EditorSelection &selection) {
    if (!selection.range)
        return std::nullopt;
    const auto range = *selection.range;
    if (range.lower < 0 || range.upper <= range.lower)
        return std::nullopt;
    if (selection.selected)
        return selection.selected;
    // Only the text up to the selection's end is converted: an editor's text runs to megabytes and a
    // selection is mostly near the caret. No character takes more than three bytes a unit, and a cut
    // before a byte that starts a character reads as the same units as the whole text does.
    std::string_view value = selection.value;
    if (range.upper < static_cast<std::int64_t>(value.size() / 3)) {
        std::size_t cut = static_cast<std::size_t>(range.upper) * 3 + 4;
        while (cut < value.size() && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
            ++cut;
        value = value.substr(0, cut);
    }
    const std::u16string units = ax::toUtf16(value);
    if (range.upper > static_cast<std::int64_t>(units.size()))
        return std::nullopt;
    return ax::toUtf8(std::u16string_view(units).substr(range.lower, range.upper - range.lower));
}

} // namespace tw::chat
