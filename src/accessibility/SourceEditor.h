// A snapshot of one source editor: its text and its selection as zero-based line and character
// positions (characters in UTF-16 code units, lines divided at "\n"), the form the language server
// takes; and two tests on file URLs the completion cycle uses.
#pragma once

#include "accessibility/AXUIElement.h"
#include "accessibility/FileURL.h"

#include <optional>
#include <string>
#include <vector>

namespace tw::ax {

// Made for one use by one task at a time; not shared between threads.
class SourceEditor {
public:
    struct Position {
        int line = 0;
        int character = 0; // UTF-16 code units from the start of the line
        bool operator==(const Position &) const = default;
    };
    struct Range {
        Position start;
        Position end;
        bool operator==(const Range &) const = default;
    };
    struct Context {
        std::string content;
        std::vector<Range> selects; // exactly one: the selection, or the caret as an empty range
        bool usesTabsForIndent = false;
        std::string uti;
        int tabWidth = 4;
        int indentWidth = 4;
        bool operator==(const Context &) const = default;
    };

    // Reads nothing yet.
    explicit SourceEditor(AXUIElement element) : m_element(std::move(element)) {}

    const AXUIElement &element() const { return m_element; }
    bool operator==(const SourceEditor &other) const { return m_element == other.m_element; }

    // The editor's text now ("" when unreadable); read anew at each call.
    std::string content() const;
    // Taken at the first call (the text and the selection, two separate reads) and kept: later
    // calls return the same snapshot even when the editor has changed. An unreadable selection
    // gives (0, 0)-(0, 0); a bound past the end gives the end of the text.
    const Context &context();
    // The snapshot's text split at every "\n" ("" gives one empty line).
    std::vector<std::string> lines();
    // The line holding the start of the selection; "" when it is past the last line.
    std::string currentLine();

    // The line holding the start of the selection (without its line feed), and the selection.
    struct CaretLine {
        std::string text;
        Range selection;
        bool operator==(const CaretLine &) const = default;
    };
    // Read anew at each call, and without the rest of the text where the editor tells its lines (the
    // line of an index, a line's range, the text of a range); else from the snapshot (context(),
    // currentLine()). Whatever the way, the same as those give for the same editor.
    CaretLine caretLine();
    // The same cut to at most `around` UTF-16 units before the selection's start and after its end
    // (a surrogate pair is not cut), its positions counted in what is kept: a caret on a line of
    // megabytes costs what is around it. `selection.start.character` is then the place in `text`.
    CaretLine caretLine(std::int64_t around);

private:
    AXUIElement m_element;
    std::optional<Context> m_context;
};

// The file system's directory flag for the URL; false when it cannot be read.
bool isDirectory(const FileURL &url);
// The extension is exactly one of "cer", "p12", "crt", "zip", "7z", "png", "jpg", "jpeg", "webp",
// "pdf", "gif", "plist", "entitlements" (case matters).
bool hasSkippedExtension(const FileURL &url);

} // namespace tw::ax
