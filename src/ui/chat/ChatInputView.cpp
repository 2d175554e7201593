#include "ui/chat/ChatInputView.h"

#include "ui/chat/ChatKeyMonitor.h"
#include "ui/chat/ChatKeyShortcutView.h"
#include "ui/common/TextView.h"
#include "ui/common/Theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QSignalBlocker>

namespace tw::ui {

namespace keys = chat::keys;

namespace {

constexpr int kRowHeight = 80;
constexpr int kOuterPadding = 10;

// Whether `shown` holds `text` (UTF-8), compared block by block: a question of megabytes is never
// joined for it.
bool holds(const ChunkedText &shown, std::string_view text) {
    if (shown.bytes() != text.size())
        return false;
    bool same = true;
    std::size_t at = 0;
    shown.forEachPiece(0, shown.size(), [&](std::string_view piece) {
        same = same && text.substr(at, piece.size()) == piece;
        at += piece.size();
    });
    return same;
}

} // namespace

ChatInputView::ChatInputView(ChatStore store, QWidget *parent) : QFrame(parent), m_store(std::move(store)) {
    setFixedHeight(kRowHeight + 10 + 2 * kOuterPadding);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kOuterPadding, kOuterPadding + 5, kOuterPadding + 8, kOuterPadding + 5);
    row->setAlignment(Qt::AlignBottom);

    auto *layers = new QGridLayout;
    layers->setContentsMargins(0, 0, 0, 0);
    // The question: lines wrapped at the width, 13 pixels, drawn on the row's own background.
    m_editor = new TextView(this);
    m_editor->setWrapsLines(true);
    m_editor->setFrameShape(QFrame::NoFrame);
    QPalette palette = m_editor->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_editor->setPalette(palette);
    m_editor->viewport()->setAttribute(Qt::WA_OpaquePaintEvent, false);
    QFont font = m_editor->font();
    font.setPixelSize(13);
    m_editor->setFont(font);
    m_editor->installEventFilter(this);
    layers->addWidget(m_editor, 0, 0);

    m_hints = new QWidget(this);
    m_hints->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *hintRow = new QHBoxLayout(m_hints);
    // The hints begin right of the caret of the empty editor (which blinks at its text's start),
    // with the usual 5 points after it, so that the caret is never drawn over the first key cap.
    const int caretRight = TextView::kMargin + 1;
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
    connect(m_editor, &TextView::textChanged, this,
            [this] { m_store.send(chat::upd::EditContent{m_editor->text().utf8()}); });
    new ChatKeyMonitor(this, [this](keys::KeyDown key) {
        // The actions reach the store before the key reaches the editor.
        auto outcome = keys::inputKey(m_store.state(), key, chat::newUUID);
        for (auto &action : outcome.actions)
            m_store.send(std::move(action));
        return outcome.swallow;
    });
}

void ChatInputView::render(const chat::State &state) {
    // A text the editor already shows is left alone, so that the user's caret stays where it is.
    if (!holds(m_editor->text(), state.editContent)) {
        QSignalBlocker block(m_editor);
        m_editor->setText(ChunkedText(state.editContent));
        m_editor->setSelection(m_editor->size(), m_editor->size());
    }
    m_hints->setVisible(state.editContent.empty());
}

void ChatInputView::focusAtEnd() {
    m_editor->setFocus(Qt::OtherFocusReason);
    m_editor->setSelection(m_editor->size(), m_editor->size());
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
    if (watched != m_editor)
        return false;
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        m_focused = event->type() == QEvent::FocusIn;
        update();
    } else if (event->type() == QEvent::KeyPress) {
        // Tab moves the focus on (Shift+Tab back) rather than going into the question.
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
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
