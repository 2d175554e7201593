// What the developer tools' views share: being shown and taken down (each showing starts a tool's
// work and logs its screen view) and the look of their multi-line text editors. Their read-only
// view of texts of any size is TextDisplay.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <algorithm>

class QTextEdit;

namespace tw::ui {

// A tool's view. `appeared` runs each time the view is shown (its window opens, or the Home window
// switches to it) and `disappeared` each time it is taken down (hidden, or destroyed while shown).
// Minimising and restoring the window are neither. Main thread.
class ToolView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Whether the view is shown now, in the sense above.
    bool isOnScreen() const { return m_onScreen; }

protected:
    virtual void appeared() {}
    virtual void disappeared() {}
    // For the destructor of a derived view, while its members still exist: a view destroyed while
    // shown is taken down first.
    void takeDown();

    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    bool m_onScreen = false;
};

// The tools' text editors: the system font at 13, 5 points around the text, the window's
// background, corners rounded at 6. Plain text editors lay out only the lines on screen, so a
// keystroke in a long text stays quick.
void styleToolEditor(QPlainTextEdit *editor);

// Shows `text` in the editor. Leaves an editor that already shows it alone, so the user's cursor
// stays where it is. Emits no change signal.
void setEditorText(QPlainTextEdit *editor, const QString &text);
// The same for a rich text editor, with the tools' 3 points between lines.
void setEditorText(QTextEdit *editor, const QString &text);

// A label that shows at most `maxLines` lines of its text, the last one cut with an ellipsis when
// the text needs more at the label's width.
class LineLimitedLabel : public QLabel {
    Q_OBJECT
public:
    LineLimitedLabel(const QString &text, int maxLines, QWidget *parent = nullptr);
    QString fullText() const { return m_full; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout(int width);
    QString m_full;
    int m_maxLines;
    int m_lines = 1; // shown now
};

} // namespace tw::ui
