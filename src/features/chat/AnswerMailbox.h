// The text of an answer on its way from the thread that reads it to the store: what arrives within
// a hand-over interval (pace::kHandOverInterval) goes over in one action, through a Limiter on the
// store's scheduler, so that a fast answer neither floods the main queue with one action per piece
// nor lags behind it.
#pragma once

#include "base/Limiter.h"
#include "base/Scheduler.h"
#include "features/chat/ChatFeature.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tw::chat {

class AnswerMailbox : public std::enable_shared_from_this<AnswerMailbox> {
public:
    // The text of the answer to `questionId` (started at `created`) goes to `handOver`, in the order
    // it came: paced on `mainQueue` when there is one, else each piece at once.
    static std::shared_ptr<AnswerMailbox> make(std::string questionId, long long created,
                                               Scheduler *mainQueue,
                                               std::function<void(upd::Append)> handOver);
    ~AnswerMailbox();

    // A piece of the answer: its text is added to what waits, and it names the answer's id, time and
    // role. The reading thread.
    void add(const Piece &piece);
    // What waits goes over now, and nothing after it: called before the answer's end is sent. The
    // reading thread.
    void close();

private:
    AnswerMailbox(std::string questionId, long long created, std::function<void(upd::Append)> handOver);
    // Hands over what waits. Under m_mutex, so that the hand-overs keep the order of the text.
    void handLocked();

    const std::string m_questionId;
    const long long m_created;
    const std::function<void(upd::Append)> m_handOver;
    std::unique_ptr<Limiter> m_pace; // none: every piece goes at once
    std::mutex m_mutex;
    std::optional<upd::Append> m_waiting;
    bool m_closed = false;
};

} // namespace tw::chat
