#include "ui/chat/ChatItemView.h"

#include "ui/common/Icons.h"
#include "ui/common/IndicatorView.h"
#include "ui/common/Theme.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tw::ui {

namespace {

using Role = chat::Message::Role;
using Status = chat::Message::Status;

QLabel *image(const char *name, int size, const QColor &color, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setPixmap(tintedSymbol(name, size, color));
    label->setProperty("symbol", name);
    return label;
}

} // namespace

void takeGrowth(chat::Message &into, const chat::Message &grown, std::size_t grownFrom) {
    chat::appendAnswerText(into.content, std::string_view(grown.content).substr(grownFrom));
    into.created = grown.created;
    into.id = grown.id;
    into.status = grown.status;
    into.error = grown.error;
    into.questionId = grown.questionId;
    into.growth = grown.growth;
}

ChatItemView::ChatItemView(chat::Message message, ChatStore store, const ChatViewDeps &deps, QWidget *parent)
    : ChatItemView(std::make_shared<const chat::Message>(std::move(message)), std::move(store), deps,
                   parent) {}

ChatItemView::ChatItemView(std::shared_ptr<const chat::Message> message, ChatStore store,
                           const ChatViewDeps &deps, QWidget *parent)
    : QWidget(parent), m_message(std::move(message)), m_role(m_message->role), m_store(std::move(store)),
      m_deps(deps) {
    // It only grows at its end while its answer streams in: what it showed stays in place.
    setAttribute(Qt::WA_StaticContents);
    build();
    refresh();
}

QString ChatItemView::dateText(long long seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss") + " +0000";
}

void ChatItemView::build() {
    const bool user = m_message->role == Role::user;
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
        connect(m_edit, &QToolButton::clicked, this, [this] {
            m_store.send(chat::act::Edit{*m_message});
            emit editPressed();
        });
        line->addWidget(m_edit, 0, Qt::AlignTop);
    }
    m_bubble = new ChatBubble(user, m_deps, this);
    // A link's address, as written in the answer, goes to the store, which decides whether it opens.
    connect(m_bubble->text(), &ChatMarkdownView::anchorClicked, this, [this](const QUrl &url) {
        m_store.send(chat::act::OpenLink{url.toString(QUrl::FullyEncoded).toStdString()});
    });
    connect(m_bubble->text(), &ChatMarkdownView::selectionStarted, this, &ChatItemView::selectionStarted);
    line->addWidget(m_bubble, 1);
    if (m_message->role == Role::assistant) {
        m_indicator = new IndicatorView(3, 1, 2, this);
        m_indicator->setFixedSize(kAvatarSize, kAvatarSize);
        // Its place stays when it goes at the answer's end: a bubble that widened then would lay
        // out all of a long answer again.
        QSizePolicy keep = m_indicator->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        m_indicator->setSizePolicy(keep);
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

bool ChatItemView::setMessage(std::shared_ptr<const chat::Message> message, std::size_t grownFrom) {
    if (message != m_message) {
        if (*message == *m_message)
            return false;
        m_message = std::move(message);
        grownFrom = std::string::npos;
    }
    if (m_message->role != m_role) {
        m_role = m_message->role;
        qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
        delete layout();
        m_edit = nullptr;
        m_indicator = nullptr;
        build();
        grownFrom = std::string::npos;
    }
    refresh(grownFrom);
    return true;
}

void ChatItemView::refresh(std::size_t grownFrom) {
    const bool failed = m_message->status == Status::failure && !m_message->error.empty();
    m_bubble->setVisible(!m_message->content.empty() || failed);
    m_bubble->text()->setVisible(!m_message->content.empty());
    // An answer in progress grows at its end: only its new end is rendered.
    m_bubble->text()->setMarkdown(std::shared_ptr<const std::string>(m_message, &m_message->content),
                                  m_message->status != Status::processing, grownFrom);
    showIndicator();
    m_error->setText(QString::fromStdString(m_message->error));
    m_error->setVisible(failed);
    // A failed message takes the row's whole width, so that its reason does not wrap in a narrow
    // column beside empty space.
    const bool user = m_message->role == Role::user;
    m_row->setStretch(1, failed ? 1 : 0);
    m_row->setStretch(user ? 0 : 2, failed ? 0 : 1);
    if (m_dateShown != m_message->created) {
        m_dateShown = m_message->created;
        m_date->setText(dateText(m_message->created));
    }
}

bool ChatItemView::holdsSelection() const {
    return m_bubble->text()->hasSelection() || m_bubble->text()->pressed();
}

void ChatItemView::setShown(const QRect &shown) {
    m_shown = shown;
    showIndicator();
}

void ChatItemView::showIndicator() {
    if (!m_indicator)
        return;
    // (Its place stays while it is hidden.)
    m_indicator->setVisible(m_message->status == Status::processing &&
                            m_indicator->geometry().intersects(m_shown));
}

} // namespace tw::ui
