// What the chat feature needs of the chat service, and the values the two exchange: the
// conversation's messages, a question, the chat token, the answer's pieces and the errors.
#pragma once

#include "base/Result.h"
#include "features/chat/Piece.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tw::chat {

// One entry of the conversation.
struct Message {
    // The raw value of a role is its name on the wire; `unknown` messages are never sent.
    enum class Role { unknown, system, user, assistant };
    enum class Status { unknown, processing, success, failure };

    std::string content; // Markdown
    Role role = Role::unknown;
    long long created = 0; // seconds since 1970 (answers: the service's own value)
    std::string id;        // empty while an answer has not received its first piece
    Status status = Status::unknown;
    // Why an answer failed, in words for the user; empty unless `status` is failure. Shown under
    // the answer, never sent back to the service.
    std::string error;
    // For an answer: the id of the question it answers, by which its row is found. Empty for
    // other messages. Never sent to the service.
    std::string questionId;
    // Not part of the message itself: a mark that its content has only been added to at its end
    // since the mark was given (two copies with the same mark other than 0: the one with more text
    // extends the other's), so that a copy of it catches up by what was added without comparing
    // all of it. Given by the conversation's reducer (nextGrowthMark()); 0: not known.
    std::uint64_t growth = 0;

    // The message, its growth mark left out.
    bool operator==(const Message &other) const {
        return content == other.content && role == other.role && created == other.created && id == other.id &&
               status == other.status && error == other.error && questionId == other.questionId;
    }
};

// A growth mark no message had before (any thread).
std::uint64_t nextGrowthMark();

std::string_view roleName(Message::Role role);
std::optional<Message::Role> roleNamed(std::string_view name);

// Everything one chat request needs.
struct Question {
    std::string sessionId; // header "vscode-sessionid"
    std::string machineId; // header "vscode-machineid"
    std::string id;        // header "x-request-id"
    std::string prompt;    // the last, user message
    std::string selection; // a system message before the prompt (the code selected in the editor)
    std::vector<Message> history;
    bool operator==(const Question &) const = default;
};

// A chat token and the end of its validity.
struct AuthToken {
    std::string token;     // empty: none
    long long expires = 0; // seconds since 1970
    // True while `now` (whole seconds since 1970) is strictly before `expires`; never for an empty
    // token.
    bool isValid(long long now) const;
    bool operator==(const AuthToken &) const = default;
};

// Why a step of the chat did not succeed, for the log and for the user.
struct ChatError {
    enum class Kind {
        tokenFileNotFound, // the sign-in file does not exist
        noToken,           // the sign-in file holds no OAuth token for the GitHub host
        noAuth,            // the token exchange answered without a usable chat token
        file,              // the sign-in file could not be read
        json,              // the sign-in file or the exchange's answer is not JSON
        transport,         // no complete answer from the service (also cancellation)
        status,            // the chat service answered with an error status
        event,             // an event of the answer could not be read
    };
    Kind kind;
    // Never holds a token.
    std::string detail;
    // A sentence for the user, naming what to do where there is something to do.
    std::string text() const;
    bool operator==(const ChatError &) const = default;
};

// What the chat feature needs of the service; the live one is ChatClient. Any thread; calls block
// their thread and end early when `stop` is triggered.
class ChatService {
public:
    virtual ~ChatService() = default;
    virtual Result<AuthToken, ChatError> fetchAuthToken(std::stop_token stop) = 0;
    // Hands the answer's pieces to `onPiece` in order, as they arrive, and returns when the answer
    // has ended: successfully, or with the reason it stopped (pieces delivered before stay
    // delivered).
    virtual Result<void, ChatError> chatStream(const Question &question, const AuthToken &token,
                                               const std::function<void(const Piece &)> &onPiece,
                                               std::stop_token stop) = 0;
};

} // namespace tw::chat
