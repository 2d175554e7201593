/*
 * Forwards each CodeHighlighter call to the wrapped Highlighter only while available() reports
 * true. Otherwise it returns an empty list, an empty string or an invalid QColor, which callers
 * read as no themes, no highlighting or no theme colour.
 */
#include "ui/preference/CodeHighlighter.h"

#include "platform_qt/Highlighter.h"

namespace tw::ui {

QStringList LibraryCodeHighlighter::themes() {
    return m_highlighter.available() ? m_highlighter.themes() : QStringList{};
}

QString LibraryCodeHighlighter::html(const QString &code, const QString &language, const QString &theme,
                                     int fontSize) {
    return m_highlighter.available() ? m_highlighter.html(code, language, theme, fontSize) : QString();
}

QColor LibraryCodeHighlighter::background(const QString &theme) {
    return m_highlighter.available() ? m_highlighter.background(theme) : QColor();
}

QColor LibraryCodeHighlighter::foreground(const QString &theme) {
    return m_highlighter.available() ? m_highlighter.foreground(theme) : QColor();
}

} // namespace tw::ui
