/*
 * Hands out growth marks, maps message roles to their wire names and back, checks whether a chat
 * token is still valid, and turns a chat error into a sentence for the user. roleNamed searches
 * through roleName, so the two mappings cannot drift apart.
 */
#include "features/chat/ChatService.h"

#include <atomic>

namespace tw::chat {

// One counter shared by every caller. The atomic pre-increment gives each call, from any thread, a
// distinct value starting at 1, so 0 ("not known") is never returned.
std::uint64_t nextGrowthMark() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

std::string_view roleName(Message::Role role) {
    switch (role) {
    case Message::Role::unknown:
        return "unknown";
    case Message::Role::system:
        return "system";
    case Message::Role::user:
        return "user";
    case Message::Role::assistant:
        return "assistant";
    }
    // Reached only for a value outside the four enumerators.
    return "unknown";
}

// Tries each role's name in turn, so "unknown" maps to Role::unknown and any other unmatched
// string gives nullopt.
std::optional<Message::Role> roleNamed(std::string_view name) {
    for (auto role :
         {Message::Role::unknown, Message::Role::system, Message::Role::user, Message::Role::assistant})
        if (roleName(role) == name)
            return role;
    return std::nullopt;
}

// The comparison is strict: with expires 100, now 99 is valid and now 100 is not.
bool AuthToken::isValid(long long now) const {
    return !token.empty() && now < expires;
}

std::string ChatError::text() const {
    // Adds the detail after a colon when there is one. For example, transport with detail
    // "timeout" gives "The chat service could not be reached: timeout."
    auto with = [this](std::string sentence) {
        return detail.empty() ? sentence + "." : sentence + ": " + detail + ".";
    };
    switch (kind) {
    case Kind::tokenFileNotFound:
        // These two kinds drop the detail and tell the user where to sign in instead.
        return "Not signed in to GitHub Copilot. Sign in from the Copilot preferences, then ask again.";
    case Kind::noToken:
        return "The Copilot sign-in holds no GitHub token. Sign in again from the Copilot preferences.";
    case Kind::noAuth:
        return with("GitHub gave no chat token for this account");
    case Kind::file:
        return with("The Copilot sign-in could not be read");
    case Kind::json:
        return with("An answer could not be read");
    case Kind::transport:
        return with("The chat service could not be reached");
    case Kind::status:
        return with("The chat service refused the question");
    case Kind::event:
        return with("The answer broke off");
    }
    // Only for a kind outside the enumerators: the detail alone is returned.
    return detail;
}

} // namespace tw::chat
