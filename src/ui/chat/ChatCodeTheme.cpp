/*
 * Chooses one of two highlighter themes by the window's darkness and builds the HTML of a chat
 * code block in that theme. The plain form is built here from the theme's foreground and
 * background colours. The coloured form comes from the highlighter, either at once or through a
 * later callback.
 */
#include "ui/chat/ChatCodeTheme.h"

#include "features/chat/ChatMarkdown.h"
#include "platform_qt/Highlighter.h"

#include <algorithm>

namespace tw::ui {

namespace {

const QString kLightCodeTheme = QStringLiteral("github");
const QString kDarkCodeTheme = QStringLiteral("atom-one-dark");

QString languageOrPlain(const std::string &language) {
    // The highlighter is always given a language name; an empty one becomes "plaintext".
    return QString::fromStdString(language.empty() ? "plaintext" : language);
}

} // namespace

ChatCodeTheme::ChatCodeTheme(Highlighter &highlighter, bool dark)
    : m_highlighter(highlighter), m_dark(dark) {}

const QString &ChatCodeTheme::name() const {
    return m_dark ? kDarkCodeTheme : kLightCodeTheme;
}

QColor ChatCodeTheme::background() const {
    return m_highlighter.background(name());
}

QColor ChatCodeTheme::foreground() const {
    return m_highlighter.foreground(name());
}

std::string ChatCodeTheme::plainBlock(const std::string &code) const {
    // `QColor::name()` gives the "#rrggbb" form without alpha, used in both the `<pre>` style and
    // the outer block's style.
    const std::string background = this->background().name().toStdString();
    // The `<pre>` carries its own margin, font, size and colours, and the code is HTML-escaped
    // inside it. The same background goes on the surrounding block, so the plain block looks like
    // the coloured one.
    return chat::codeBlockHTML(
        "<pre style=\"margin:0; font-family:monospace; font-size:" + std::to_string(kFontSize) +
            "px; color:" + foreground().name().toStdString() + "; background-color:" + background + ";\">" +
            chat::escapeHTML(code) + "</pre>",
        "background-color:" + background + ";");
}

std::string ChatCodeTheme::highlightedBlock(const std::string &code, const std::string &language) const {
    const QString pre =
        m_highlighter.html(QString::fromStdString(code), languageOrPlain(language), name(), kFontSize);
    return chat::codeBlockHTML(pre.toStdString(),
                               "background-color:" + background().name().toStdString() + ";");
}

void ChatCodeTheme::colourLater(const std::string &code, const std::string &language,
                                std::weak_ptr<void> wanted,
                                std::function<void(const QString &html)> done) const {
    // `wanted` is passed on unchanged; the highlighter decides whether a result still gets
    // delivered.
    m_highlighter.htmlLater(QString::fromStdString(code), languageOrPlain(language), name(), kFontSize,
                            std::move(wanted), std::move(done));
}

bool ChatCodeTheme::tooLongToColour(const std::string &code) {
    // Counts newline characters, not lines: code with 2000 '\n' is too long, while code with 1999
    // is still coloured.
    return std::count(code.begin(), code.end(), '\n') >= kMostHighlightedLines;
}

} // namespace tw::ui
