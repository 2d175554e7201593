/*
 * Measures text in user-perceived characters, with a fast path for ASCII and ICU character breaks
 * otherwise, and converts a character count into UTF-16 units. It also joins and splits a
 * TextBuffer, and finds and runs a command by identifier, checking that the command calls its
 * completion handler exactly once before perform() returns.
 */
#include "editor/ExtensionHost.h"

#include "base/StringHelpers.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace tw::editor {

namespace {

// Whether every byte is ASCII: then every character is one code unit and one user-perceived
// character, but a carriage return with the line feed after it, which are one character together.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The boundaries of user-perceived characters of `text`, as UTF-16 offsets, in order: `f(offset)`
// is called for each until it returns false.
template <class F> void forEachCharacterEnd(std::string_view text, F &&f) {
    // ICU works in UTF-16, so every offset passed to `f` is in UTF-16 code units.
    const auto unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // If the break iterator cannot be created, each code point counts as one character.
    if (U_FAILURE(status) || !characters) {
        // Without the rules: one character a code point.
        for (int32_t at = 0; at < unicode.length();) {
            at = unicode.moveIndex32(at, 1);
            if (!f(std::int64_t(at)))
                return;
        }
        return;
    }
    characters->setText(unicode);
    for (auto b = characters->next(); b != icu::BreakIterator::DONE; b = characters->next())
        if (!f(std::int64_t(b)))
            return;
}

} // namespace

std::int64_t characterCount(std::string_view text) {
    // Suggestions and lines are mostly ASCII, and may be megabytes.
    if (isAscii(text)) {
        std::int64_t pairs = 0;
        // Each "\r\n" counts as a single character: "a\r\nb" has 4 bytes and one pair, so 3
        // characters.
        for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2))
            ++pairs;
        return std::int64_t(text.size()) - pairs;
    }
    std::int64_t count = 0;
    forEachCharacterEnd(text, [&](std::int64_t) {
        ++count;
        return true;
    });
    return count;
}

// Example: for "a\r\nb" and 2 characters, the units are 1 + 2 = 3. The result never exceeds the
// text's length.
std::int64_t unitsOfCharacters(std::string_view text, std::int64_t characters) {
    if (characters <= 0)
        return 0;
    if (isAscii(text)) {
        if (text.find("\r\n") == std::string_view::npos)
            return std::min<std::int64_t>(characters, std::int64_t(text.size()));
        std::int64_t units = 0;
        for (std::int64_t n = 0; n < characters && units < std::int64_t(text.size()); ++n)
            units += text.substr(std::size_t(units), 2) == "\r\n" ? 2 : 1;
        return units;
    }
    std::int64_t units = 0, n = 0;
    forEachCharacterEnd(text, [&](std::int64_t end) {
        units = end;
        // Stops after the n-th boundary; if the text has fewer characters, `units` ends at the
        // text's length.
        return ++n < characters;
    });
    return units;
}

TextBuffer TextBuffer::fromText(std::string_view text) {
    TextBuffer buffer;
    buffer.lines = splitLines(text);
    return buffer;
}

// Lines are joined with '\n' and no trailing newline; a buffer with no lines gives "".
std::string TextBuffer::text() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
    return out;
}

// The first definition whose identifier matches is used. A missing class-name key, or a null from
// makeCommand, is an error.
Result<void, CommandError> invokeCommand(const SourceEditorExtensionBase &extension,
                                         const std::string &identifier, TextBuffer &buffer) {
    for (const auto &definition : extension.commandDefinitions()) {
        auto id = definition.find(kCommandIdentifierKey);
        if (id == definition.end() || id->second != identifier)
            continue;
        auto className = definition.find(kCommandClassNameKey);
        auto command = className == definition.end() ? nullptr : extension.makeCommand(className->second);
        if (!command)
            return fail(CommandError{"no command class for " + identifier});
        int calls = 0;
        std::optional<CommandError> reported;
        CommandInvocation invocation{identifier, buffer};
        // The handler is counted rather than trusted: a command that calls it later, never, or
        // twice is caught by the check below, and only the first report is kept.
        command->perform(invocation, [&](std::optional<CommandError> error) {
            ++calls;
            if (calls == 1)
                reported = std::move(error);
        });
        if (calls != 1)
            return fail(CommandError{"the command " + identifier + " finished " + std::to_string(calls) +
                                     " times instead of once"});
        if (reported)
            return fail(*reported);
        return {};
    }
    // Reached only when no definition carries the identifier.
    return fail(CommandError{"no command " + identifier});
}

} // namespace tw::editor
