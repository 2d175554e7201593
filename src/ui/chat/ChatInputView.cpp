#include "ui/chat/ChatInputView.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/common/EditorText.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QTextEdit>

namespace tw::ui {

namespace keys = chat::keys;

namespace {

constexpr int kRowHeight = 80;
constexpr int kOuterPadding = 10;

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

QColor keyCapFill() {
    QColor c = Theme::primary();
    c.setAlphaF(0.06);
    return c;
}

// A key cap: a symbol or a text in bold 10 on a faint rounded fill.
class KeyCap : public QLabel {
public:
    KeyCap(QWidget *parent) : QLabel(parent) {
        setContentsMargins(4, 2, 4, 2);
        setAlignment(Qt::AlignCenter);
        QFont bold = font();
        bold.setPixelSize(10);
        bold.setBold(true);
        setFont(bold);
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 3, 3);
        painter.fillPath(path, keyCapFill());
        painter.end();
        QLabel::paintEvent(event);
    }
};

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

ChatKeyShortcutView::ChatKeyShortcutView(const std::vector<std::string> &iconKeys,
                                         const std::vector<std::string> &keyTexts, const std::string &title,
                                         QWidget *parent)
    : QWidget(parent), m_title(title) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    const QColor ink = Theme::secondary();
    for (const auto &name : iconKeys) {
        auto *cap = new KeyCap(this);
        cap->setPixmap(tintedSymbol(name, 10, ink));
        cap->setProperty("symbol", QString::fromStdString(name));
        row->addWidget(cap);
    }
    for (const auto &text : keyTexts) {
        auto *cap = new KeyCap(this);
        cap->setText(QString::fromStdString(text));
        row->addWidget(cap);
    }
    auto *arrow = new QLabel(this);
    arrow->setPixmap(tintedSymbol("arrowshape.forward", 10, ink));
    row->addWidget(arrow);
    auto *label = new QLabel(QString::fromStdString(title + "."), this);
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    row->addWidget(label);
    QPalette secondary = palette();
    secondary.setColor(QPalette::WindowText, ink);
    setPalette(secondary);
}

ChatSendButton::ChatSendButton(QWidget *parent) : QAbstractButton(parent) {
    setText("Send");
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    QFont bold = font();
    bold.setPixelSize(13);
    bold.setBold(true);
    setFont(bold);
}

QSize ChatSendButton::sizeHint() const {
    const QFontMetrics fm(font());
    return {std::max(20, fm.horizontalAdvance(text())) + 32, 20 + 8 + fm.height() + 32};
}

void ChatSendButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    QColor fill = Theme::accent();
    if (isDown())
        fill = fill.darker(115);
    painter.fillPath(path, fill);
    const QFontMetrics fm(font());
    const int top = (height() - (20 + 8 + fm.height())) / 2;
    painter.drawPixmap(QRect(width() / 2 - 10, top, 20, 20), tintedSymbol("paperplane.fill", 20, Qt::white));
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(QRect(0, top + 28, width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop, text());
}

ChatInputView::ChatInputView(ChatStore store, QWidget *parent) : QFrame(parent), m_store(std::move(store)) {
    setFixedHeight(kRowHeight + 10 + 2 * kOuterPadding);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kOuterPadding, kOuterPadding + 5, kOuterPadding + 8, kOuterPadding + 5);
    row->setAlignment(Qt::AlignBottom);

    auto *layers = new QGridLayout;
    layers->setContentsMargins(0, 0, 0, 0);
    m_editor = new QTextEdit(this);
    m_editor->setAcceptRichText(false);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setTabChangesFocus(true);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setStyleSheet("QTextEdit { background: transparent; }");
    QFont font = m_editor->font();
    font.setPixelSize(13);
    m_editor->setFont(font);
    m_editor->document()->setDocumentMargin(4);
    m_editor->installEventFilter(this);
    layers->addWidget(m_editor, 0, 0);

    m_hints = new QWidget(this);
    m_hints->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *hintRow = new QHBoxLayout(m_hints);
    // The hints begin right of the caret of the empty editor (which blinks at its text's start),
    // with the usual 5 points after it, so that the caret is never drawn over the first key cap.
    const int caretRight = static_cast<int>(m_editor->document()->documentMargin()) + m_editor->cursorWidth();
    hintRow->setContentsMargins(caretRight + 5, 4, 5, 0);
    hintRow->addWidget(new ChatKeyShortcutView({"return"}, {}, "Send", m_hints));
    hintRow->addWidget(new ChatKeyShortcutView({"shift", "return"}, {}, "New line", m_hints));
    hintRow->addWidget(new ChatKeyShortcutView({}, {":"}, "Command", m_hints));
    hintRow->addWidget(new ChatKeyShortcutView({}, {"/"}, "Role", m_hints));
    layers->addWidget(m_hints, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    row->addLayout(layers, 1);

    m_send = new ChatSendButton(this);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    connect(m_send, &QAbstractButton::clicked, this, [this] { ask(); });
    connect(m_editor, &QTextEdit::textChanged, this,
            [this] { m_store.send(chat::upd::EditContent{m_editor->toPlainText().toStdString()}); });
    new ChatKeyMonitor(this, [this](keys::KeyDown key) {
        // The actions reach the store before the key reaches the editor.
        auto outcome = keys::inputKey(m_store.state(), key, chat::newUUID);
        for (auto &action : outcome.actions)
            m_store.send(std::move(action));
        return outcome.swallow;
    });
}

void ChatInputView::render(const chat::State &state) {
    const QString text = QString::fromStdString(state.editContent);
    if (m_editor->toPlainText() != text) {
        setEditorText(m_editor, text);
        m_editor->moveCursor(QTextCursor::End);
    }
    m_hints->setVisible(state.editContent.empty());
}

void ChatInputView::focusAtEnd() {
    m_editor->setFocus(Qt::OtherFocusReason);
    m_editor->moveCursor(QTextCursor::End);
}

void ChatInputView::ask() {
    chat::Question q;
    q.id = chat::newUUID();
    q.prompt = m_store.state().editContent;
    m_store.send(chat::act::Ask{q});
}

void ChatInputView::showEvent(QShowEvent *event) {
    QFrame::showEvent(event);
    if (!event->spontaneous())
        m_editor->setFocus();
}

bool ChatInputView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        m_focused = event->type() == QEvent::FocusIn;
        update();
    }
    return false;
}

void ChatInputView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(kOuterPadding + 0.5, kOuterPadding + 0.5, -kOuterPadding - 0.5,
                                               -kOuterPadding - 0.5);
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    painter.fillPath(path, palette().color(QPalette::Window));
    painter.setPen(QPen(m_focused ? Theme::accent() : Theme::secondary(), 1));
    painter.drawPath(path);
}

} // namespace tw::ui
