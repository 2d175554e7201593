// The recorder of one global shortcut: shows its combination as the keyboard labels it, takes a
// new one when clicked (the registry lets go of its grabs meanwhile, so every key reaches us), and
// clears it with its clear button. What it records goes to its `change` (the pane sends it to the
// store, whose effect stores it in the registry); it shows whatever the registry then holds. A
// combination another shortcut already has is not taken without a word: the recorder says whose it
// is and lets the user replace that one or cancel.
#pragma once

#include "base/Subscription.h"
#include "features/shared/KeyboardShortcut.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QPushButton;
class QToolButton;

namespace tw {
class GlobalShortcuts;
}

namespace tw::ui {

class ShortcutRecorder : public QWidget {
    Q_OBJECT
public:
    // A new combination for the name, or none when the user cleared it.
    using Change = std::function<void(std::optional<KeyboardShortcut>)>;
    // `registry` is read (the combination shown, the keyboard's key codes) and outlives the recorder.
    ShortcutRecorder(std::string name, GlobalShortcuts &registry, Change change, QWidget *parent = nullptr);
    ~ShortcutRecorder() override;

    bool recording() const { return m_recording; }
    QString text() const;
    QPushButton *field() const { return m_field; }
    QToolButton *clearButton() const { return m_clear; }
    // The question open while a recorded combination belongs to another shortcut ("Replace" hands the
    // combination to `change`, "Cancel" keeps both as they were); null otherwise.
    QMessageBox *conflict() const { return m_conflict; }
    void startRecording();
    void stopRecording();

    // The stored key code of a key event: its native X key code through the keyboard's layout,
    // else its Qt key read as a US keyboard key. Nothing for keys we do not know.
    static std::optional<int> keyCodeOf(const GlobalShortcuts &registry, std::uint32_t nativeScanCode,
                                        int qtKey);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void record(QKeyEvent *event);
    void offer(KeyboardShortcut shortcut);

    std::string m_name;
    GlobalShortcuts &m_registry;
    Change m_change;
    QPushButton *m_field;
    QToolButton *m_clear;
    bool m_recording = false;
    QPointer<QMessageBox> m_conflict;
    Subscription m_suspension;
};

} // namespace tw::ui
