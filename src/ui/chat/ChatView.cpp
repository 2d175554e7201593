#include "ui/chat/ChatView.h"

#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatToolbarView.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tw::ui {

namespace {

using Role = chat::Message::Role;
using Status = chat::Message::Status;

constexpr int kAvatarSize = 20;
constexpr int kKeepClear = 80;

// The faintest fill of the theme, for bubbles and key caps.
QColor quinary() {
    QColor c = Theme::primary();
    c.setAlphaF(0.06);
    return c;
}

QLabel *image(const char *name, int size, const QColor &color, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setPixmap(tintedSymbol(name, size, color));
    label->setProperty("symbol", name);
    return label;
}

} // namespace

ChatBubble::ChatBubble(bool user, QWidget *parent) : QFrame(parent), m_user(user) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 5, 8, 5);
    m_text = new ChatMarkdownView(this);
    layout->addWidget(m_text);
    // Why an answer failed, under whatever of it came. A long reason wraps within the bubble.
    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont small = m_error->font();
    small.setPixelSize(11);
    m_error->setFont(small);
    QPalette warning = m_error->palette();
    warning.setColor(QPalette::WindowText, QColor(0xd1, 0x24, 0x2f));
    m_error->setPalette(warning);
    m_error->hide();
    layout->addWidget(m_error);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ChatBubble::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_user ? Theme::accent() : quinary();
    if (m_user)
        fill.setAlphaF(0.5);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 5, 5);
    painter.fillPath(path, fill);
}

ChatItemView::ChatItemView(chat::Message message, ChatStore store, const ChatLinks &links, QWidget *parent)
    : QWidget(parent), m_message(std::move(message)), m_store(std::move(store)), m_links(links) {
    build();
    refresh();
}

QString ChatItemView::dateText(long long seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss") + " +0000";
}

void ChatItemView::build() {
    const bool user = m_message.role == Role::user;
    // No alignment on the layouts themselves: an aligned layout keeps to its unwrapped height, and
    // the bubble must grow with its wrapped lines.
    auto *row = new QHBoxLayout(this);
    m_row = row;
    row->setContentsMargins(0, 0, 0, 0);
    if (user)
        row->addStretch(1);
    else
        row->addWidget(m_avatar = image("chatgpt", kAvatarSize, Theme::secondary(), this), 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    const Qt::Alignment side = user ? Qt::AlignRight : Qt::AlignLeft;
    auto *line = new QHBoxLayout;
    if (user) {
        line->addSpacing(kKeepClear);
        m_edit = new QToolButton(this);
        m_edit->setAutoRaise(true);
        m_edit->setFixedSize(kAvatarSize, kAvatarSize);
        m_edit->setIcon(QIcon(tintedSymbol("square.and.pencil", 16, Theme::primary())));
        m_edit->setToolTip("Edit");
        connect(m_edit, &QToolButton::clicked, this, [this] { m_store.send(chat::act::Edit{m_message}); });
        line->addWidget(m_edit, 0, Qt::AlignTop);
    }
    m_bubble = new ChatBubble(user, this);
    m_bubble->text()->setLinkOpener(m_links.openLink);
    line->addWidget(m_bubble, 1);
    if (m_message.role == Role::assistant) {
        m_indicator = new IndicatorView(3, 1, 2, this);
        m_indicator->setFixedSize(kAvatarSize, kAvatarSize);
        line->addWidget(m_indicator, 0, Qt::AlignTop);
        line->addSpacing(kKeepClear);
    }
    column->addLayout(line);

    m_error = m_bubble->error();

    m_date = new QLabel(this);
    QFont dateFont = m_date->font();
    dateFont.setPixelSize(10);
    m_date->setFont(dateFont);
    QPalette secondary = m_date->palette();
    secondary.setColor(QPalette::WindowText, Theme::secondary());
    m_date->setPalette(secondary);
    column->addWidget(m_date, 0, side);
    row->addLayout(column, 0);

    if (user)
        row->addWidget(m_avatar = image("person.crop.circle", kAvatarSize, Theme::secondary(), this), 0,
                       Qt::AlignTop);
    else
        row->addStretch(1);
}

bool ChatItemView::setMessage(const chat::Message &message) {
    if (message == m_message)
        return false;
    const bool rebuild = message.role != m_message.role;
    m_message = message;
    if (rebuild) {
        qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
        delete layout();
        m_edit = nullptr;
        m_indicator = nullptr;
        build();
    }
    refresh();
    return true;
}

void ChatItemView::refresh() {
    const bool failed = m_message.status == Status::failure && !m_message.error.empty();
    m_bubble->setVisible(!m_message.content.empty() || failed);
    m_bubble->text()->setVisible(!m_message.content.empty());
    // An answer in progress grows at its end: only its new end is rendered.
    m_bubble->text()->setMarkdown(m_message.content, m_message.status != Status::processing);
    if (m_indicator)
        m_indicator->setVisible(m_message.status == Status::processing);
    m_error->setText(QString::fromStdString(m_message.error));
    m_error->setVisible(failed);
    // A failed message takes the row's whole width, so that its reason does not wrap in a narrow
    // column beside empty space.
    const bool user = m_message.role == Role::user;
    m_row->setStretch(1, failed ? 1 : 0);
    m_row->setStretch(user ? 0 : 2, failed ? 0 : 1);
    m_date->setText(dateText(m_message.created));
}

ChatConversationView::ChatConversationView(ChatStore store, ChatLinks links, QWidget *parent)
    : QScrollArea(parent), m_store(std::move(store)), m_links(std::move(links)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget;
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    layout->addStretch(1);
    setWidget(m_content);
    // The watermark behind the messages shows through.
    m_content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Once at the end, the list stays there while rows grow or the view shrinks.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { m_stickToEnd = value == verticalScrollBar()->maximum(); });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (m_stickToEnd)
            verticalScrollBar()->setValue(maximum);
    });
}

void ChatConversationView::render(const std::vector<chat::Message> &messages) {
    auto *layout = static_cast<QVBoxLayout *>(m_content->layout());
    bool lastChanged = false;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i < m_rows.size()) {
            const bool changed = m_rows[i]->setMessage(messages[i]);
            lastChanged = lastChanged || (changed && i + 1 == messages.size());
        } else {
            auto *row = new ChatItemView(messages[i], m_store, m_links, m_content);
            layout->insertWidget(static_cast<int>(i), row);
            m_rows.push_back(row);
            lastChanged = true;
        }
    }
    while (m_rows.size() > messages.size()) {
        delete m_rows.back();
        m_rows.pop_back();
        lastChanged = !messages.empty();
    }
    if (lastChanged)
        scrollToEnd();
}

bool ChatConversationView::caughtUp() const {
    return std::all_of(m_rows.begin(), m_rows.end(),
                       [](const ChatItemView *row) { return row->bubble()->text()->caughtUp(); });
}

bool ChatConversationView::atEnd() const {
    return verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

void ChatConversationView::scrollToEnd() {
    // After the new rows are laid out.
    m_stickToEnd = true;
    QTimer::singleShot(0, this, [this] {
        m_content->layout()->activate();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    });
}

void ChatConversationView::showEvent(QShowEvent *event) {
    QScrollArea::showEvent(event);
    if (!m_rows.empty())
        scrollToEnd();
}

void ChatConversationView::paintEvent(QPaintEvent *event) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Window));
    // The watermark: the assistant's image with the application's in its bottom trailing corner.
    QColor faint = Theme::primary();
    faint.setAlphaF(0.05);
    // Made once per colour: the conversation is painted at every frame of a streaming answer.
    if (faint != m_watermarkColor || m_watermark.isNull()) {
        m_watermarkColor = faint;
        m_watermark = tintedSymbol("chatgpt", 100, faint);
        m_watermarkBadge = tintedSymbol("menu_icon", 30, faint);
    }
    const QRect mark(viewport()->width() / 2 - 50, viewport()->height() / 2 - 50, 100, 100);
    painter.drawPixmap(mark, m_watermark);
    painter.drawPixmap(QRect(mark.right() - 29, mark.bottom() - 29, 30, 30), m_watermarkBadge);
    QScrollArea::paintEvent(event);
}

ChatView::ChatView(ChatStore store, ChatLinks links, QWidget *parent)
    : QWidget(parent), m_store(std::move(store)) {
    setMinimumSize(560, 556);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_conversation = new ChatConversationView(m_store, std::move(links), this);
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
    render(m_store.state());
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
    QElapsedTimer took;
    took.start();
    m_conversation->render(m_store.state().messages);
    ++m_renders;
    // However long drawing takes, at least twice as long is left to everything else.
    m_gap = std::clamp(static_cast<int>(2 * took.elapsed()), kFrameMilliseconds, 250);
    m_sinceRender.start();
}

void ChatView::render(const chat::State &state) {
    // The picker sends its selection while it is drawn; the state that results is drawn after.
    if (m_rendering) {
        m_renderAgain = true;
        return;
    }
    m_rendering = true;
    do {
        m_renderAgain = false;
        m_toolbar->setVisible(state.toolbar.show != chattoolbar::Show::none);
        m_toolbar->render(state.toolbar);
        m_input->render(state);
    } while (m_renderAgain);
    m_rendering = false;
}

} // namespace tw::ui
