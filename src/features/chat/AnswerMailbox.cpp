#include "features/chat/AnswerMailbox.h"

#include "features/chat/AnswerPace.h"

namespace tw::chat {

std::shared_ptr<AnswerMailbox> AnswerMailbox::make(std::string questionId, long long created,
                                                   Scheduler *mainQueue,
                                                   std::function<void(upd::Append)> handOver) {
    std::shared_ptr<AnswerMailbox> mailbox(
        new AnswerMailbox(std::move(questionId), created, std::move(handOver)));
    if (mainQueue)
        // The first text after a quiet interval goes at once; what comes within the interval after
        // it goes at its end, all in one.
        mailbox->m_pace =
            std::make_unique<Limiter>(Limiter::Policy::throttleLatest, pace::kHandOverInterval, *mainQueue);
    return mailbox;
}

AnswerMailbox::AnswerMailbox(std::string questionId, long long created,
                             std::function<void(upd::Append)> handOver)
    : m_questionId(std::move(questionId)), m_created(created), m_handOver(std::move(handOver)) {}

AnswerMailbox::~AnswerMailbox() = default;

void AnswerMailbox::add(const Piece &piece) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        // Text that joins text already waiting goes with it: a hand-over is asked for once per
        // hand-over, not once per piece (a fast answer brings thousands a second).
        const bool joins = m_waiting.has_value();
        if (!m_waiting)
            m_waiting = upd::Append{m_questionId, "", "", m_created, Message::Role::assistant};
        if (!piece.choices.empty()) {
            const auto &delta = piece.choices.front().delta;
            if (delta.content)
                m_waiting->text += *delta.content;
            auto role = delta.role ? roleNamed(*delta.role) : std::nullopt;
            m_waiting->role = role ? *role : Message::Role::assistant;
        }
        m_waiting->id = piece.id;
        m_waiting->created = piece.created;
        if (!m_pace) {
            handLocked();
            return;
        }
        if (joins)
            return;
    }
    // (The hand-over runs on the main queue; one that finds nothing waiting does nothing.)
    m_pace->submit([weak = weak_from_this()](std::stop_token) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->m_mutex);
            self->handLocked();
        }
    });
}

void AnswerMailbox::close() {
    {
        std::lock_guard lock(m_mutex);
        handLocked();
        m_closed = true;
    }
    if (m_pace)
        m_pace->cancel();
}

void AnswerMailbox::handLocked() {
    if (m_waiting)
        m_handOver(std::move(*m_waiting));
    m_waiting.reset();
}

} // namespace tw::chat
