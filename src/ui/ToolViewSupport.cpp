#include "ui/ToolViewSupport.h"

#include "ui/Theme.h"

#include <QShowEvent>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

namespace tw::ui {

namespace {
constexpr double kLineSpacing = 3;

void spaceLines(QTextEdit *editor) {
    QTextBlockFormat format;
    format.setLineHeight(kLineSpacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(editor->document());
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
}
} // namespace

void ToolView::takeDown() {
    if (!m_onScreen)
        return;
    m_onScreen = false;
    disappeared();
}

// Spontaneous show and hide events come from the window system (minimising, restoring, another
// desktop): the view was neither opened nor closed.
void ToolView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || m_onScreen)
        return;
    m_onScreen = true;
    appeared();
}

void ToolView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    takeDown();
}

void styleToolEditor(QTextEdit *editor) {
    QFont font = editor->font();
    font.setPixelSize(13);
    editor->setFont(font);
    editor->setAcceptRichText(false);
    editor->setFrameShape(QFrame::NoFrame);
    editor->document()->setDocumentMargin(5);
    editor->setBackgroundRole(QPalette::Base);
    spaceLines(editor);
    Theme::apply(editor, Theme::Style::corner(6));
}

void setEditorText(QTextEdit *editor, const QString &text) {
    if (editor->toPlainText() == text)
        return;
    QSignalBlocker block(editor);
    editor->setPlainText(text);
    spaceLines(editor);
}

} // namespace tw::ui
