/*
 * Shows one global shortcut's combination on a button and records a new one when it is clicked.
 * Starting to record suspends the registry and grabs the keyboard. The event filter then takes
 * each key on the field and hands it to record(). stopRecording() undoes both steps, and it runs
 * on each way out: Escape, Backspace or Delete, an accepted key, focus loss, the clear button, a
 * second click, destruction. A recorded key becomes a KeyboardShortcut for offer(). offer() either
 * passes it to the change callback or asks, in a window-modal box, whether to take it from the
 * shortcut that has it. The text shown follows the registry through refresh().
 */
#include "ui/preference/ShortcutRecorder.h"

#include "features/shared/ShortcutName.h"
#include "platform_qt/GlobalShortcuts.h"
#include "platform_qt/KeyCodes.h"
#include "platform_qt/KeyDisplay.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace tw::ui {

ShortcutRecorder::ShortcutRecorder(std::string name, GlobalShortcuts &registry, Change change,
                                   QWidget *parent)
    : QWidget(parent), m_name(std::move(name)), m_registry(registry), m_change(std::move(change)) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_field = new QPushButton(this);
    // The filter sits on the button, not on this widget, because the button has focus and the
    // keyboard grab while recording; see eventFilter.
    m_field->installEventFilter(this);
    // One width whatever it shows (the shortcut, the prompt while recording, nothing recorded), so
    // the controls beside it stay where they are when recording starts and ends.
    const QFontMetrics metrics(m_field->font());
    // 130 is the floor. Each sample adds two average characters and 16 more, and the widest wins:
    // a 150-wide sample with 7-wide characters gives 150 + 14 + 16 = 180.
    int widest = 130;
    for (const QString &sample :
         {tr("Press a shortcut"), tr("Record Shortcut"), QString("Ctrl+Alt+Shift+Backspace")})
        widest = std::max(widest, metrics.horizontalAdvance(sample) + 2 * metrics.averageCharWidth() + 16);
    m_field->setFixedWidth(widest);
    m_clear = new QToolButton(this);
    m_clear->setText(QString::fromUtf8("\u2715"));
    m_clear->setToolTip(tr("Clear"));
    m_clear->setAccessibleName(tr("Clear"));
    m_clear->setAutoRaise(true);
    // Hidden while nothing is recorded or while recording, its place stays.
    QSizePolicy keep = m_clear->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_clear->setSizePolicy(keep);
    layout->addWidget(m_field);
    layout->addWidget(m_clear);
    // While recording, key presses are filtered away, so only a mouse click reaches this toggle.
    connect(m_field, &QPushButton::clicked, this, [this] {
        if (m_recording)
            stopRecording();
        else
            startRecording();
    });
    // Any recording is cancelled first, then no combination is reported. The text changes only
    // once the registry signals.
    connect(m_clear, &QToolButton::clicked, this, [this] {
        stopRecording();
        m_change(std::nullopt);
    });
    // The text follows the registry rather than what was recorded: it is refreshed on each change
    // the registry signals, and once now.
    connect(&m_registry, &GlobalShortcuts::shortcutsChanged, this, &ShortcutRecorder::refresh);
    refresh();
}

ShortcutRecorder::~ShortcutRecorder() {
    // If the recorder is destroyed mid-recording, this releases the keyboard grab and ends the
    // suspension; otherwise it does nothing.
    stopRecording();
}

QString ShortcutRecorder::text() const {
    return m_field->text();
}

void ShortcutRecorder::refresh() {
    if (m_recording) {
        m_field->setText(tr("Press a shortcut"));
        m_clear->setVisible(false);
        return;
    }
    // No sequence means nothing is recorded: the button shows the prompt to record, and the clear
    // button is hidden.
    auto sequence = m_registry.keySequence(m_name);
    m_field->setText(sequence ? sequence->toString(QKeySequence::NativeText) : tr("Record Shortcut"));
    m_clear->setVisible(sequence.has_value());
}

void ShortcutRecorder::startRecording() {
    if (m_recording)
        return;
    m_recording = true;
    // The returned subscription keeps the registry suspended until stopRecording cancels it.
    m_suspension = m_registry.suspend();
    m_field->setFocus();
    // The grab sends all keyboard input to the field, wherever the pointer is.
    m_field->grabKeyboard();
    refresh();
}

void ShortcutRecorder::stopRecording() {
    if (!m_recording)
        return;
    // The flag drops first, so a nested call returns early and refresh shows the registry's
    // combination.
    m_recording = false;
    m_field->releaseKeyboard();
    m_suspension.cancel();
    refresh();
}

std::optional<int> ShortcutRecorder::keyCodeOf(const GlobalShortcuts &registry, std::uint32_t nativeScanCode,
                                               int qtKey) {
    // The native code through the keyboard layout is tried first; the Qt key is only the fallback.
    if (auto code = registry.keyCodeFromNative(nativeScanCode))
        return code;
    if (const keys::KeyInfo *key = keys::byKeysym(keysymFromQtKey(qtKey)))
        return key->keyCode;
    return std::nullopt;
}

void ShortcutRecorder::record(QKeyEvent *event) {
    int key = event->key();
    // Only these four modifiers count. Keypad and group-switch flags are dropped, so they never
    // reach the stored combination.
    Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
    // A modifier alone is the beginning of a combination, not one.
    if (key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta ||
        key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_AltGr || key == Qt::Key_unknown)
        return;
    // With no modifier, Escape cancels and Backspace or Delete clears. F1 to F35 go on; any other
    // key is ignored and recording continues.
    if (mods == Qt::NoModifier) {
        if (key == Qt::Key_Escape)
            return stopRecording();
        if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
            stopRecording();
            m_change(std::nullopt);
            return;
        }
        // A bare key would take that key away from every program; only function keys may stand alone.
        if (key < Qt::Key_F1 || key > Qt::Key_F35)
            return;
    }
    // A key with no known code leaves recording running, so the user can try another key.
    auto code = keyCodeOf(m_registry, event->nativeScanCode(), key);
    if (!code)
        return;
    // The grab is released and the suspension ends before any question is shown, so the box can
    // take the keyboard.
    stopRecording();
    offer(KeyboardShortcut{*code, carbonFromQt(mods)});
}

void ShortcutRecorder::offer(KeyboardShortcut shortcut) {
    const auto holder = m_registry.holder(shortcut, m_name);
    // No holder means no other shortcut has this combination, and it goes straight to change.
    if (!holder)
        return m_change(shortcut);
    QString whose = QString::fromStdString(*holder);
    // A holder's raw name is kept unless it matches a known name, which becomes "section › title".
    for (const ShortcutName *n : ShortcutName::all)
        if (*holder == n->name)
            whose =
                QString::fromUtf8(n->section) + QString::fromUtf8(" \u203a ") + QString::fromUtf8(n->title);
    // The holder's combination is the recorded one, as the keyboard's layout shows it.
    const QString keys =
        m_registry.keySequence(*holder).value_or(QKeySequence()).toString(QKeySequence::NativeText);
    // Only one question is open at a time. The older box is closed, and WA_DeleteOnClose then
    // deletes it, so the QPointer turns null.
    if (m_conflict)
        m_conflict->close();
    auto *box = new QMessageBox(QMessageBox::Question, tr("Shortcut Taken"),
                                tr("%1 is already the shortcut of \u201c%2\u201d. Replace it? That shortcut "
                                   "is then cleared.")
                                    .arg(keys.isEmpty() ? tr("This combination") : keys, whose),
                                QMessageBox::NoButton, this);
    QPushButton *replace = box->addButton(tr("Replace"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(replace);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The shortcut is captured by value. Only a click on Replace sends it, so any other way of
    // closing the box changes nothing.
    connect(box, &QMessageBox::finished, this, [this, box, replace, shortcut] {
        if (box->clickedButton() == replace)
            m_change(shortcut);
    });
    m_conflict = box;
    box->open();
}

bool ShortcutRecorder::eventFilter(QObject *watched, QEvent *event) {
    // Events for anything else, or while not recording, pass on untouched.
    if (watched == m_field && m_recording) {
        // While recording every combination is ours, including the window's own shortcuts.
        if (event->type() == QEvent::ShortcutOverride) {
            // Accepting ShortcutOverride makes Qt deliver the combination as a KeyPress here
            // instead of triggering a shortcut.
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            record(static_cast<QKeyEvent *>(event));
            return true;
        }
        // Losing focus ends recording, but the event still goes on to the button.
        if (event->type() == QEvent::FocusOut)
            stopRecording();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tw::ui
