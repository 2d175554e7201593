// What the developer tools' views share: being shown and taken down (each showing starts a tool's
// work and logs its screen view), and the look of their multi-line text editors.
#pragma once

#include <QString>
#include <QWidget>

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

// The tools' text editors: the system font at 13, 3 points between lines, 5 points around the
// text, the window's background, corners rounded at 6.
void styleToolEditor(QTextEdit *editor);

// Shows `text` in the editor with the tools' line spacing. Leaves an editor that already shows it
// alone, so the user's cursor stays where it is. Emits no change signal.
void setEditorText(QTextEdit *editor, const QString &text);

} // namespace tw::ui
