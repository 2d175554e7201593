#include "accessibility/SourceEditor.h"

#include "accessibility/Utf16.h"
#include "base/StringHelpers.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace tw::ax {

namespace {

// The position of a UTF-16 offset: lines before it, and code units since the last "\n".
SourceEditor::Position positionOf(const std::u16string &text, std::int64_t bound) {
    const auto end = static_cast<std::size_t>(std::clamp<std::int64_t>(bound, 0, std::int64_t(text.size())));
    const std::u16string_view prefix(text.data(), end);
    const auto lines = std::count(prefix.begin(), prefix.end(), u'\n');
    const auto lastBreak = prefix.rfind(u'\n');
    const auto character = lastBreak == std::u16string_view::npos ? end : end - lastBreak - 1;
    return {static_cast<int>(lines), static_cast<int>(character)};
}

} // namespace

std::string SourceEditor::content() const {
    return m_element.value();
}

const SourceEditor::Context &SourceEditor::context() {
    if (!m_context) {
        const TextRange range = m_element.selectedTextRange().value_or(TextRange{});
        Context context;
        context.content = m_element.value();
        const auto text = toUtf16(context.content);
        context.selects.push_back({positionOf(text, range.lower), positionOf(text, range.upper)});
        m_context = std::move(context);
    }
    return *m_context;
}

std::vector<std::string> SourceEditor::lines() {
    return splitLines(context().content);
}

std::string SourceEditor::currentLine() {
    const auto &selects = context().selects;
    const int index = selects.empty() ? 0 : selects.front().start.line;
    const auto all = lines();
    if (index < 0 || static_cast<std::size_t>(index) >= all.size())
        return "";
    return all[index];
}

bool isDirectory(const FileURL &url) {
    std::error_code ec;
    return std::filesystem::is_directory(url.path(), ec);
}

bool hasSkippedExtension(const FileURL &url) {
    static const std::set<std::string> skipped{"cer",  "p12",  "crt", "zip", "7z",    "png",         "jpg",
                                               "jpeg", "webp", "pdf", "gif", "plist", "entitlements"};
    return skipped.contains(url.pathExtension());
}

} // namespace tw::ax
