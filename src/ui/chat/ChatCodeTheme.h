// The code blocks of the chat's answers in the highlighter's code theme for a light or a dark
// window: their colours, their plain form (before the colours come) and their coloured form.
#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace tw {
class Highlighter;
}

namespace tw::ui {

class ChatCodeTheme {
public:
    ChatCodeTheme(Highlighter &highlighter, bool dark);

    bool dark() const { return m_dark; }
    // The highlighter's theme: GitHub's colours on a light window.
    const QString &name() const;
    QColor background() const;
    QColor foreground() const;

    // A code block (a one-cell table) as it shows before its colours come: plain, on the theme's
    // background.
    std::string plainBlock(const std::string &code) const;
    // A code block in the theme's colours. Waits for the highlighter.
    std::string highlightedBlock(const std::string &code, const std::string &language) const;
    // The colours of `code` as HTML (a <pre> block), handed to `done` later on the main thread,
    // unless `wanted` expired meanwhile. A language the highlighter does not know shows plain.
    void colourLater(const std::string &code, const std::string &language, std::weak_ptr<void> wanted,
                     std::function<void(const QString &html)> done) const;

    // The code's font size, in pixels.
    static constexpr int kFontSize = 12;
    // Code blocks of more lines stay plain: colouring them would keep the highlighter busy for
    // seconds.
    static constexpr int kMostHighlightedLines = 2000;
    // Whether `code` has too many lines to take colours.
    static bool tooLongToColour(const std::string &code);

private:
    Highlighter &m_highlighter;
    bool m_dark;
};

} // namespace tw::ui
