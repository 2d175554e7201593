// The chat service client: the language server's sign-in file, the exchange of its OAuth token for a
// short-lived chat token, and the streaming chat-completions request with its server-sent events.
#pragma once

#include "base/Result.h"
#include "features/chat/ChatService.h"
#include "features/chat/EventLine.h"
#include "features/chat/LineSplitter.h"
#include "support/HttpClient.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tw::chat {

// Where the chat reaches the services and finds the sign-in.
struct ChatEndpoints {
    std::string githubAPI;   // the token exchange's host, without trailing "/"
    std::string chatService; // the chat completions' host, without trailing "/"
    // The places the language server keeps its sign-in file, the first that exists being used.
    std::vector<std::filesystem::path> signInFiles;
    // The key of the GitHub entry in the sign-in file.
    std::string githubHost = "github.com";

    // $TARNWICK_GITHUB_API_URL (else https://api.github.com), $TARNWICK_COPILOT_CHAT_URL (else
    // https://api.githubcopilot.com), and the sign-in file below the language server's working
    // folder (servers that run without a home folder) or below the home folder (servers that run
    // with one, as ours do). The sign-in travels to these hosts, so an override must be https, or
    // plain http to this machine only (for local stand-ins); any other is refused with an error in
    // the log and the default is used.
    static ChatEndpoints live();
};

// The sign-in's hosts are checked like every signed-in service's.
using ::tw::isSecureServiceURL;
using ::tw::signedInServiceURL;

inline constexpr const char *kEditorVersion = "vscode/1.85.1";
inline constexpr const char *kEditorPluginVersion = "copilot-chat/0.12.2023120701";
inline constexpr const char *kUserAgent = "GitHubCopilotChat/0.12.2023120701";
// The first message of every request.
inline constexpr const char *kSystemPrompt = "\nYou are ChatGPT, a large language model trained by "
                                             "OpenAI.\nKnowledge cutoff: 2021-09\nCurrent model: gpt-4\n";

// What one answer may hold: an event line (one piece of a few hundred bytes), the answer's text
// (what the conversation keeps: the events around it are not counted, as they may be ten times
// the text they carry), a run of the stream that brings no text at all (blank lines, events
// without content), and the token exchange's answer.
inline constexpr std::size_t kMaxEventLineBytes = 1u << 20;
inline constexpr std::uint64_t kMaxAnswerTextBytes = 32u << 20;
inline constexpr std::uint64_t kMaxBytesWithoutText = 32u << 20;
inline constexpr std::uint64_t kMaxTokenAnswerBytes = 1u << 20;

// The chat service client over an HTTP client.
class ChatClient : public ChatService {
public:
    ChatClient(std::shared_ptr<HttpClient> urlSession, ChatEndpoints endpoints);

    // The OAuth token of the GitHub entry of the sign-in file. Never logged.
    Result<std::string, ChatError> readOAuthToken() const;
    Result<AuthToken, ChatError> fetchAuthToken(std::stop_token stop = {}) override;
    // The POST of one question; only the token's text is used.
    HttpRequest chatRequest(const Question &question, const AuthToken &token) const;
    Result<void, ChatError> chatStream(const Question &question, const AuthToken &token,
                                       const std::function<void(const Piece &)> &onPiece,
                                       std::stop_token stop = {}) override;

private:
    std::shared_ptr<HttpClient> m_session;
    ChatEndpoints m_endpoints;
};

// The JSON body of a chat request: the model settings and the messages (the system prompt, the
// history without `unknown` messages, the selection and the prompt when not empty).
nlohmann::json chatRequestBody(const Question &question);

} // namespace tw::chat
