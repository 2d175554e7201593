#include "features/chat/EditorSelection.h"

#include "accessibility/Utf16.h"

#include <cstdint>
#include <string_view>

namespace tw::chat {

std::optional<std::string> selectedText(const EditorSelection &selection) {
    if (!selection.range)
        return std::nullopt;
    const auto range = *selection.range;
    const std::u16string units = ax::toUtf16(selection.value);
    if (range.lower < 0 || range.upper <= range.lower ||
        range.upper > static_cast<std::int64_t>(units.size()))
        return std::nullopt;
    return ax::toUtf8(std::u16string_view(units).substr(range.lower, range.upper - range.lower));
}

} // namespace tw::chat
