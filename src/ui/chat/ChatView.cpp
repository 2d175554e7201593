#include "ui/chat/ChatView.h"

#include "features/chat/AnswerPace.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatToolbarView.h"
#include "ui/common/Theme.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tw::ui {

namespace {

// The pace of drawing, in milliseconds.
constexpr int kFrame = static_cast<int>(chat::pace::kFrame.count());
constexpr int kFastFrame = static_cast<int>(chat::pace::kFastFrame.count());
constexpr int kSlowestFrame = static_cast<int>(chat::pace::kSlowestFrame.count());

} // namespace

ChatView::ChatView(ChatStore store, ChatViewDeps deps, QWidget *parent)
    : QWidget(parent), m_store(std::move(store)), m_gap(kFrame), m_pace(kFrame) {
    setMinimumSize(480, 400);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_conversation = new ChatConversationView(m_store, deps, this);
    layout->addWidget(m_conversation, 1);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    QPalette line = divider->palette();
    line.setColor(QPalette::WindowText, Theme::quaternary());
    divider->setPalette(line);
    layout->addWidget(divider);
    m_toolbar = new ChatToolbarView(
        m_store.scope<chattoolbar::State, chattoolbar::Action>(&chat::State::toolbar), this);
    layout->addWidget(m_toolbar);
    m_input = new ChatInputView(m_store, this);
    layout->addWidget(m_input);
    // The question to edit is in the input: typing goes there, after it.
    connect(m_conversation, &ChatConversationView::editPressed, m_input, &ChatInputView::focusAtEnd);
    m_frame = new QTimer(this);
    m_frame->setSingleShot(true);
    connect(m_frame, &QTimer::timeout, this, [this] { renderConversation(); });
    m_observation = m_store.observe([this] { stateChanged(); });
    render(m_store.state());
    renderConversation();
}

bool ChatView::renderPending() const {
    return m_frame->isActive() || !m_conversation->caughtUp();
}

void ChatView::stateChanged() {
    // An answer streams in thousands of pieces: the picker and the input are drawn only when what
    // they show changed.
    const chat::State &state = m_store.state();
    if (!m_drawn || state.toolbar != m_drawn->toolbar || state.editRevision.value != m_drawn->editRevision) {
        m_drawn = Drawn{state.toolbar, state.editRevision.value};
        render(state);
    }
    if (m_frame->isActive())
        return;
    const qint64 since = m_sinceRender.isValid() ? m_sinceRender.elapsed() : m_gap;
    if (since >= m_gap)
        renderConversation();
    else
        m_frame->start(static_cast<int>(m_gap - since));
}

void ChatView::renderConversation() {
    m_frame->stop();
    // How far the list's end moved since the last drawing, as much as it would move in a frame.
    QScrollBar *bar = m_conversation->verticalScrollBar();
    const int end = bar->maximum();
    const bool following = m_conversation->atEnd();
    const qint64 since = m_sinceRender.isValid() ? std::max<qint64>(1, m_sinceRender.elapsed()) : 0;
    if (m_endBefore >= 0 && since > 0 && following) {
        const double perFrame = double(end - m_endBefore) * kFrame / double(since);
        const double halfView = m_conversation->viewport()->height() / 2.0;
        // (Back to every frame only once it slows well below that: near the limit it would change at
        // every drawing.)
        if (perFrame > halfView)
            m_pace = kFastFrame;
        else if (perFrame < halfView / 2)
            m_pace = kFrame;
    } else {
        m_pace = kFrame;
    }
    QElapsedTimer took;
    took.start();
    m_conversation->render(m_store.state().messages);
    // The rows' layouts place what they hold now, a level at each round (text, bubble, row, list),
    // rather than after the window painted: the frame is painted once, as it ends up.
    for (int level = 0; level < 6; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ++m_renders;
    // However long drawing takes, the rest of the time is left to everything else.
    m_gap = std::clamp(static_cast<int>(chat::pace::kDrawingShare * took.elapsed()), m_pace, kSlowestFrame);
    m_sinceRender.start();
    m_endBefore = end;
}

void ChatView::render(const chat::State &state) {
    m_toolbar->setVisible(state.toolbar.show != chattoolbar::Show::none);
    m_toolbar->render(state.toolbar);
    m_input->render(state);
}

} // namespace tw::ui
