// Why the language server cannot be used, at the end of the suggestion panel's status row: one
// sentence and one button that asks the application to install the server, sign in or take
// feedback.
#pragma once

#include "ui/cursor/CursorCompletionCodeBlockView.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace tw::ui {

class CursorCompletionErrorView : public QWidget {
    Q_OBJECT
public:
    explicit CursorCompletionErrorView(OverlayStore store, QWidget *parent = nullptr);
    // Hidden while the server runs.
    void render(const cursor::State &state);

    QLabel *message() const { return m_message; }
    QPushButton *button() const { return m_button; }
    // The sentence is never squeezed narrower than this (or its own width when shorter).
    static constexpr int kMinimumMessageWidth = 150;

private:
    OverlayStore m_store;
    QLabel *m_message;
    QPushButton *m_button;
    cursorcompletion::ServerState m_shown = cursorcompletion::ServerState::running;
};

} // namespace tw::ui
