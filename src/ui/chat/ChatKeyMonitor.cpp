#include "ui/chat/ChatKeyMonitor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace tw::ui {

namespace keys = chat::keys;

namespace {

// X key codes of the keys the chat looks at, by position on a PC keyboard.
int keyCodeOfScanCode(quint32 scanCode) {
    switch (scanCode) {
    case 36:
        return keys::kReturn;
    case 47:
        return keys::kSemicolon;
    case 61:
        return keys::kSlash;
    case 104:
        return keys::kKeypadEnter;
    case 111:
        return keys::kUpArrow;
    case 116:
        return keys::kDownArrow;
    default:
        return keys::kOther;
    }
}

// Events made by programs rather than keyboards carry no scan code: their key stands in.
int keyCodeOfKey(int key) {
    switch (key) {
    case Qt::Key_Return:
        return keys::kReturn;
    case Qt::Key_Enter:
        return keys::kKeypadEnter;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
        return keys::kSemicolon;
    case Qt::Key_Slash:
    case Qt::Key_Question:
        return keys::kSlash;
    case Qt::Key_Up:
        return keys::kUpArrow;
    case Qt::Key_Down:
        return keys::kDownArrow;
    default:
        return keys::kOther;
    }
}

} // namespace

keys::KeyDown chatKeyDown(const QKeyEvent &event) {
    const bool shift = event.modifiers().testFlag(Qt::ShiftModifier);
    if (event.nativeScanCode() != 0)
        return {keyCodeOfScanCode(event.nativeScanCode()), shift};
    return {keyCodeOfKey(event.key()), shift || event.key() == Qt::Key_Colon};
}

namespace {
// Whether a key press delivered to `watched` is one of the chat window's, at its first receiver (a
// press that its receiver ignores goes on to the parents: it is looked at once).
bool isChatKeyTarget(QObject *watched, QWidget *chatWindow) {
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != chatWindow)
        return false;
    if (QWidget *focus = QApplication::focusWidget(); focus && focus->window() == chatWindow)
        return widget == focus;
    return widget == chatWindow || widget->focusPolicy() != Qt::NoFocus;
}
} // namespace

ChatKeyMonitor::ChatKeyMonitor(QWidget *owner, Handler handler)
    : QObject(owner), m_owner(owner), m_handler(std::move(handler)) {
    owner->installEventFilter(this);
    setActive(owner->isVisible());
}

ChatKeyMonitor::~ChatKeyMonitor() {
    setActive(false);
}

void ChatKeyMonitor::setActive(bool on) {
    if (on == m_active)
        return;
    m_active = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool ChatKeyMonitor::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_owner && !event->spontaneous()) {
        if (event->type() == QEvent::Show)
            setActive(true);
        else if (event->type() == QEvent::Hide)
            setActive(false);
    }
    if (event->type() != QEvent::KeyPress || !m_active || !isChatKeyTarget(watched, m_owner->window()))
        return false;
    return m_handler(chatKeyDown(*static_cast<QKeyEvent *>(event)));
}

} // namespace tw::ui
