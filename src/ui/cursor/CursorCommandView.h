// The vim-style command line at the caret: a small rounded panel with the mode mark and the input
// field on top and the status row (mode label, match counts) below. The field's first character
// chooses the mode ("/", "?" search, ":" substitution); the matches show in the editor itself.
#pragma once

#include "ui/cursor/CursorView.h"

#include <QLineEdit>
#include <QWidget>

#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace tw::ui {

// The mode's symbols in a small chip; nothing without a mode.
class CursorCommandMarkView : public QWidget {
    Q_OBJECT
public:
    explicit CursorCommandMarkView(CursorStore store, QWidget *parent = nullptr);
    void render(const cursor::State &state);
    const std::vector<std::string> &symbols() const { return m_symbols; }

private:
    CursorStore m_store;
    Subscription m_observation;
    QWidget *m_chip;
    QHBoxLayout *m_images;
    std::vector<std::string> m_symbols;
    bool m_rendered = false;
};

// The field. Its text is its own, not the feature's: the next opening starts empty. While it is on
// screen it takes the keyboard, watches key releases in every window of this program (Backspace on
// an empty field leaves the mode, Return gives up the focus and, in ":" mode, applies the
// substitution and closes the command line) and listens to the next- and previous-match shortcuts.
class CursorCommandInputView : public QLineEdit {
    Q_OBJECT
public:
    CursorCommandInputView(CursorStore store, ShortcutRegistry *shortcuts, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    // The key-release watch and the two shortcuts are in place.
    bool monitoring() const { return m_monitoring; }

    static constexpr int kMaxWidth = 300;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onText(const QString &text);
    void stopMonitoring();

    CursorStore m_store;
    ShortcutRegistry *m_shortcuts;
    Subscription m_pre;
    Subscription m_next;
    bool m_monitoring = false;
};

// The row under the field: the mode label, then the search's position among its matches, the
// substitution's preview with its replacement and count, and the error that stopped the current
// mode's matching, each only while there is one.
class CursorCommandStatusView : public QWidget {
    Q_OBJECT
public:
    explicit CursorCommandStatusView(CursorStore store, QWidget *parent = nullptr);
    void render(const cursor::State &state);
    QLabel *modeLabel() const { return m_mode; }
    QLabel *searchCount() const { return m_search; }
    QWidget *substitution() const { return m_substitution; }
    QLabel *preview() const { return m_preview; }
    QLabel *replacement() const { return m_replacement; }
    QLabel *substitutionCount() const { return m_count; }
    QLabel *error() const { return m_error; }

private:
    CursorStore m_store;
    Subscription m_observation;
    QLabel *m_mode;
    QLabel *m_search;
    QWidget *m_substitution;
    QLabel *m_preview;
    QLabel *m_replacement;
    QLabel *m_count;
    QLabel *m_error;
};

// The container: mark and field in an accent outline, the status row below, on the window
// background in a rounded panel.
class CursorCommandView : public QWidget {
    Q_OBJECT
public:
    CursorCommandView(CursorStore store, ShortcutRegistry *shortcuts, QWidget *parent = nullptr);
    CursorCommandMarkView *mark() const { return m_mark; }
    CursorCommandInputView *input() const { return m_input; }
    CursorCommandStatusView *status() const { return m_status; }

private:
    CursorCommandMarkView *m_mark;
    CursorCommandInputView *m_input;
    CursorCommandStatusView *m_status;
};

// The mode label of a command: "Search up", "Search down", "Cmdline" or "Input".
std::string modeLabel(const cursorcommand::Command &command);

} // namespace tw::ui
