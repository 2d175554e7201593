// Syntax highlighting of code text in named themes, by the highlight.js library (run in a
// JavaScript engine) and its style sheets. Main thread only.
#pragma once

#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

class QJSEngine;

namespace tw {

class Highlighter {
public:
    // Where highlight.min.js and styles/ are: $TARNWICK_HIGHLIGHT_JS_DIR, else Debian's
    // /usr/share/javascript/highlight.js.
    static QString defaultLibraryFolder();

    // The process's highlighter on the default folder, made on first use.
    static Highlighter& shared();

    explicit Highlighter(QString libraryFolder);
    ~Highlighter();
    Highlighter(const Highlighter&) = delete;
    Highlighter& operator=(const Highlighter&) = delete;

    // Whether the library loaded; without it every text is shown plain.
    bool available();

    // `code` as an HTML fragment (a <pre> block) in `theme`'s colours at `fontSize` pixels. A
    // language the library does not know, or no library, gives the text escaped and uncoloured in
    // the theme's foreground. The language is a file-type name such as "swift", "objective-c" or
    // "plaintext".
    QString html(const QString& code, const QString& language, const QString& theme, int fontSize);

    // The names of the themes there are style sheets for, sorted.
    QStringList themes() const;
    QColor background(const QString& theme);
    QColor foreground(const QString& theme);

    // The library's name for a language, or nothing when it has none.
    std::optional<QString> libraryLanguage(const QString& language);

private:
    struct Style {
        QString css; // inline declarations for a span
    };
    struct Theme {
        QColor background{Qt::white};
        QColor foreground{Qt::black};
        QHash<QString, QString> classes; // "hljs-keyword" -> "color:#aa0d91;font-weight:bold"
    };
    const Theme& theme(const QString& name);
    bool load();

    QString m_folder;
    std::unique_ptr<QJSEngine> m_engine;
    bool m_tried = false;
    bool m_loaded = false;
    std::map<QString, Theme> m_themes;
};

} // namespace tw
