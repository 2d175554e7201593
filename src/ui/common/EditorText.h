// Giving a rich text editor a text from the state without disturbing the user.
#pragma once

#include <QString>

class QTextEdit;

namespace tw::ui {

// Shows `text` in the editor with 3 points between lines. Leaves an editor that already shows it
// alone, so the user's cursor stays where it is. Emits no change signal. Main thread.
void setEditorText(QTextEdit *editor, const QString &text);

} // namespace tw::ui
