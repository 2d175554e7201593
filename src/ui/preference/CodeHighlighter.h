// The syntax highlighter as the Copilot pane's Theme section uses it, and the highlight.js one behind
// it in the application.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

namespace tw {
class Highlighter;
}

namespace tw::ui {

// The syntax highlighter as the Theme section uses it. Main thread.
class CodeHighlighter {
public:
    virtual ~CodeHighlighter() = default;
    // The names of its themes, in its order.
    virtual QStringList themes() = 0;
    // `code` highlighted as `language` in `theme` with a code font of `fontSize`, as HTML; empty
    // when it cannot.
    virtual QString html(const QString &code, const QString &language, const QString &theme,
                         int fontSize) = 0;
    // The colours behind and of the theme's plain text; invalid colours when it has none.
    virtual QColor background(const QString &theme) = 0;
    virtual QColor foreground(const QString &theme) = 0;
};

// A highlight.js highlighter behind CodeHighlighter; while its library cannot be loaded it
// names no themes and highlights nothing.
class LibraryCodeHighlighter : public CodeHighlighter {
public:
    explicit LibraryCodeHighlighter(Highlighter &highlighter) : m_highlighter(highlighter) {}
    QStringList themes() override;
    QString html(const QString &code, const QString &language, const QString &theme, int fontSize) override;
    QColor background(const QString &theme) override;
    QColor foreground(const QString &theme) override;

private:
    Highlighter &m_highlighter;
};

} // namespace tw::ui
