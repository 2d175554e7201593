/*
 * Shows, at the end of the status row, either why an accept inserted nothing or, while the
 * language server is not running, a sentence with one button. render records the server state it
 * drew from, and fills the label and button through offerFor. The button's click reads that
 * recorded state, so it sends the action matching what is currently shown. The widget starts
 * hidden, and only render shows it.
 */
#include "ui/cursor/CursorCompletionErrorView.h"

#include "support/AppInfo.h"
#include "ui/common/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace tw::ui {

namespace {
using cursorcompletion::ServerState;

struct Offer {
    const char *message;
    const char *button;
    cursorcompletion::Action action;
};

// Maps a server state to its sentence, button label and the action the button sends; running and
// unknown both fall through to the feedback offer.
Offer offerFor(ServerState state) {
    switch (state) {
    case ServerState::notInstalled:
        return {"Copilot NOT installed!", "Install", cursorcompletion::dlg::Install{}};
    case ServerState::notSignedIn:
        return {"You are not signed into the Copilot service!", "SignIn", cursorcompletion::dlg::SignIn{}};
    case ServerState::running:
    case ServerState::unknown:
        break;
    }
    return {"Unknown error hanppend!", "Feedback", cursorcompletion::dlg::Feedback{}};
}
} // namespace

CursorCompletionErrorView::CursorCompletionErrorView(OverlayStore store, QWidget *parent)
    : QWidget(parent), m_store(std::move(store)), m_message(new QLabel(this)),
      m_button(new QPushButton(this)) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_message);
    layout->addWidget(m_button);
    m_message->setTextFormat(Qt::PlainText);
    // The sentence wraps within the room the row leaves it, never down to a word a line.
    m_message->setWordWrap(true);
    m_message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_button->setFlat(true);
    m_button->setCursor(Qt::PointingHandCursor);
    Theme::apply(m_button, Theme::Style::highlight());
    // A click while running sends nothing. In any other state it sends the offer's action for the
    // state last rendered, not one captured when connecting.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_shown != ServerState::running)
            m_store.send(cursor::Action(offerFor(m_shown).action));
    });
    setVisible(false);
}

void CursorCompletionErrorView::render(const cursor::State &state) {
    m_shown = state.completion.serverState;
    if (m_shown == ServerState::running) {
        // An accept that inserted nothing says why; the suggestion stays offered above it.
        const QString why = QString::fromStdString(state.completion.acceptError);
        m_message->setText(why);
        // A short sentence keeps its own width, for example 90 pixels stays 90, while a longer one
        // may wrap down to 150 pixels.
        m_message->setMinimumWidth(
            std::min(m_message->fontMetrics().horizontalAdvance(why), kMinimumMessageWidth));
        m_button->setVisible(false);
        // With no accept error the whole widget hides, so the row leaves it no room.
        setVisible(!why.isEmpty());
        return;
    }
    m_button->setVisible(true);
    const Offer offer = offerFor(m_shown);
    const QString message = QString::fromUtf8(offer.message);
    m_message->setText(message);
    m_message->setMinimumWidth(
        std::min(m_message->fontMetrics().horizontalAdvance(message), kMinimumMessageWidth));
    m_button->setText(QString::fromStdString(localized(offer.button)));
    setVisible(true);
}

} // namespace tw::ui
