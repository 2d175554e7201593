// The upper part of the suggestion panel: the selected suggestion with its common indentation
// removed, coloured for the document's language in the theme chosen for the current appearance.
#pragma once

#include "features/cursor/CursorFeature.h"
#include "store/Store.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace tw::ui {

class CodeText;

using OverlayStore = tw::Store<cursor::State, cursor::Action>;

// Colours `code` as `language` in `theme` at `fontSize`, as HTML; none when it cannot. Main thread.
using Highlight = std::function<std::optional<QString>(const QString &code, const QString &language,
                                                       const QString &theme, int fontSize)>;

// The shared highlighter's HTML, without the theme's own background (the panel has its own), and
// wrapping long lines. None when the library is missing or the result reads "undefined".
Highlight sharedHighlight();

// The selected suggestion's text with the indentation its indented lines share (spaces only)
// removed; "" when nothing is selected.
std::string suggestionDisplayText(const cursorcompletion::State &state);
// The highlighter's name for a language: "objc" for every name beginning with "objective" in any
// letter case, any other name unchanged.
std::string highlightLanguage(const std::string &language);
// The theme for the appearance.
const std::string &suggestionTheme(const cursorcompletion::State &state, bool dark);

class CursorCompletionCodeBlockView : public QWidget {
    Q_OBJECT
public:
    // `highlight` may be empty: the text is then shown plain. It sends nothing; the panel renders it.
    explicit CursorCompletionCodeBlockView(Highlight highlight, QWidget *parent = nullptr);
    // `dark`: the appearance to colour for.
    void render(const cursor::State &state, bool dark);

    // What it shows now, and whether that is coloured.
    QString shownText() const;
    bool highlighted() const { return m_highlighted; }
    // Dark when the window colour is.
    static bool isDark(const QPalette &palette);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Highlight m_highlight;
    CodeText *m_text;
    bool m_highlighted = false;
};

} // namespace tw::ui
