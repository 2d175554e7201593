// The upper part of the suggestion panel: the selected suggestion with its common indentation
// removed, coloured for the document's language in the theme chosen for the current appearance.
// A suggestion of any size costs what the panel shows of it: only the lines that fit the panel's
// height are laid out (a long line only as far as it fits), and what does not fit is cut with a
// mark that says how much more there is.
#pragma once

#include "features/cursor/CursorFeature.h"
#include "store/Store.h"

#include <QString>
#include <QWidget>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw {
class Highlighter;
}

namespace tw::ui {

class CodeText;

using OverlayStore = tw::Store<cursor::State, cursor::Action>;

// Colours `code` as `language` in `theme` at `fontSize`, as HTML; none when it cannot. Main thread.
using Highlight = std::function<std::optional<QString>(const QString &code, const QString &language,
                                                       const QString &theme, int fontSize)>;

// `highlighter`'s HTML, without the theme's own background (the panel has its own), and wrapping
// long lines. None when the library is missing or the result reads "undefined". The highlighter
// outlives what this returns.
Highlight highlightWith(Highlighter &highlighter);

// A suggestion's lines as the code block shows them, read in place from its text (which must
// outlive it): divided at "\n", each line without the indentation the indented lines share (spaces
// only; a line of spaces only, or an empty one, has none and does not count). Reading it costs one
// pass over the text; nothing of it is copied.
class SuggestionLines {
public:
    explicit SuggestionLines(std::string_view text);
    // The same text read before: its count and indentation are taken as they were found.
    SuggestionLines(std::string_view text, std::size_t count, std::size_t commonIndentation)
        : m_text(text), m_count(count), m_indent(commonIndentation) {}
    std::size_t count() const { return m_count; }
    // Spaces removed from the front of every line that has at least that many bytes.
    std::size_t commonIndentation() const { return m_indent; }
    // Line `index` (< count()) as shown, in UTF-8. Lines are found by walking on from the last one
    // asked for, so reading them in order costs one pass.
    std::string_view line(std::size_t index) const;

private:
    std::string_view m_text;
    std::size_t m_count = 1;
    std::size_t m_indent = 0;
    mutable std::size_t m_cursorLine = 0, m_cursorStart = 0;
};

// The selected suggestion's text with the indentation its indented lines share (spaces only)
// removed; "" when nothing is selected. Makes the whole text: for short suggestions.
std::string suggestionDisplayText(const cursorcompletion::State &state);
// The highlighter's name for a language: "objc" for every name beginning with "objective" in any
// letter case, any other name unchanged.
std::string highlightLanguage(const std::string &language);
// The theme for the appearance.
const std::string &suggestionTheme(const cursorcompletion::State &state, bool dark);

class CursorCompletionCodeBlockView : public QWidget {
    Q_OBJECT
public:
    // Room around the text, on every side.
    static constexpr int kPadding = 5;
    // The most of a suggestion that is laid out and coloured at once (UTF-16 code units), however
    // large the screen: what lies beyond is cut with the mark.
    static constexpr int kMaxShownLength = 32 * 1024;

    // `highlight` may be empty: the text is then shown plain. It sends nothing; the panel renders it.
    explicit CursorCompletionCodeBlockView(Highlight highlight, QWidget *parent = nullptr);
    // `dark`: the appearance to colour for. `maxWidth` and `maxHeight` (pixels, padding included)
    // bound what the block may take: only what fits them is laid out and coloured, and the rest is
    // cut with the mark.
    void render(const cursor::State &state, bool dark, int maxWidth = INT_MAX, int maxHeight = INT_MAX);

    // What it shows now (the lines joined by "\n", without the mark), and whether that is coloured.
    QString shownText() const;
    bool highlighted() const { return m_highlighted; }
    // The mark under a cut suggestion ("… 12 more lines", "… 300 more characters"); empty when the
    // whole suggestion shows.
    QString markText() const;
    // Dark when the window colour is.
    static bool isDark(const QPalette &palette);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Highlight m_highlight;
    CodeText *m_text;
    bool m_highlighted = false;
    // What was drawn last: the same suggestion in the same bounds and look is not drawn again. It
    // is known by its list's revision and where its text lies (it may be megabytes: it is never
    // compared).
    struct Drawn {
        std::uint64_t revision = 0;
        int selected = 0;
        const char *text = nullptr;
        std::size_t textSize = 0;
        std::string language, theme;
        int fontSize = 0, maxWidth = 0, maxHeight = 0;
        bool operator==(const Drawn &) const = default;
    };
    std::optional<Drawn> m_drawn;
    // The lines of the suggestion drawn last, once read (the same suggestion in another look or
    // size is not read again).
    struct Read {
        std::uint64_t revision = 0;
        int selected = 0;
        const char *text = nullptr;
        std::size_t textSize = 0, count = 0, indent = 0;
    };
    std::optional<Read> m_read;
};

} // namespace tw::ui
