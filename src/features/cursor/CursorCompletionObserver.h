// Drives the completion cycle between the editor and the Copilot language server: opens the
// focused document in the server, asks for completions 0.15 s after the user stops typing, reports
// where the editor's own completion list is, and carries the accept and reject notifications.
#pragma once

#include "accessibility/ActiveApplication.h"
#include "base/Executor.h"
#include "base/Limiter.h"
#include "base/Scheduler.h"
#include "copilot/Copilot.h"
#include "features/cursor/CursorCompletionFeature.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tw::cursorcompletion {

inline constexpr double kEditDebounce = 0.15;    // seconds of quiet before a request
inline constexpr double kEmptyAnswerDelay = 5.0; // seconds an empty answer is held back

class CursorCompletionObserver : public CompletionObserver,
                                 public std::enable_shared_from_this<CursorCompletionObserver> {
public:
    struct Environment {
        const ax::ActiveApplication *hub = nullptr;
        // The store's thread: quiet periods and the held-back empty answer are timed on it.
        Scheduler *main = nullptr;
        // Runs the handlers that read the editor and the requests that wait on the server.
        Executor *executor = nullptr;
        // The language servers' clients, one per project root.
        copilot::Clients *copilot = nullptr;
        // Hands an update to the store. Any thread.
        std::function<void(Action)> send;
        // The editor when it is the active application; start() opens its focused document at once.
        std::function<std::optional<ax::AccessibilityApplication>()> activeXcode;
    };

    // Logs "CursorCompletionObserver init"; its end logs "CursorCompletionObserver deinit". The
    // environment's objects outlive it.
    static std::shared_ptr<CursorCompletionObserver> make(Environment env);
    ~CursorCompletionObserver() override;

    // Main thread. start() replaces the three subscriptions and opens the focused document of the
    // active editor at once; stop() ends them, abandons the running request and drops a held-back
    // empty answer: once stopped, nothing more reaches the server or the store until start().
    void start() override;
    void stop() override;
    // Return at once; a failure reaches the store as the server's state.
    void notifyAccepted(const std::string &uuid) override;
    void notifyRejected(const std::string &uuid) override;

    // The element-change subscription: opens the focused document in its root's server.
    Subscription observeElementChanged();
    // The edit subscription: asks for completions once the text has been quiet for 0.15 s.
    Subscription observeEdit();

    // The server state a failure shows as: not signed in (the server's 1000 "Not authenticated..."),
    // not installed, else unknown (logged as "unknown: " and the error).
    static ServerState convert(const copilot::Error &error);

private:
    explicit CursorCompletionObserver(Environment env);
    Subscription observeCompletionTable();
    void onElementChanged(const ax::AccessibilityApplication &app);
    void onEdit(const ax::AccessibilityApplication &app, const ax::AXUIElement &element);
    // Asks about `context` unless it is the text asked about last. Under m_mutex.
    void ask(const FileURL &root, const FileURL &document, ax::SourceEditor::Context context);
    // Asks about the text whose digest is `digest` (AXUIElement::valueDigest) unless it is the text
    // asked about last; the text itself is read from `editor` only once a server is there to take
    // it, so that an edit costs its digest (the blocks it changed) until then. Under m_mutex.
    void ask(const FileURL &root, const FileURL &document, std::uint64_t digest,
             const ax::AXUIElement &editor);
    // Starts the request of a new generation, abandoning the one before.
    void startRequest(const FileURL &root, const FileURL &document,
                      std::optional<ax::SourceEditor::Context> context,
                      std::optional<ax::AXUIElement> editor);
    // `context`, or else the text and caret read from `editor` once its server is there.
    void request(const FileURL &root, const FileURL &document,
                 std::optional<ax::SourceEditor::Context> context,
                 const std::optional<ax::AXUIElement> &editor, std::uint64_t generation,
                 std::stop_token stop);
    void notify(const std::string &uuid, bool accepted);
    void send(Action action) const;

    struct EditQueue;

    Environment m_env;
    std::shared_ptr<EditQueue> m_editQueue;
    Subscription m_uiElementCancellable;
    Subscription m_valueChangedCancellable;
    Subscription m_completionTableCancellable;
    Limiter m_sendCompletionLimiter;
    std::atomic<bool> m_hasGotValue{false};
    // Set by stop(): nothing more is sent to the server or the store.
    std::atomic<bool> m_stopped{false};
    // Stopped by stop(): ends a wait for a server that is still starting; a new one at the next
    // start(). Under m_mutex.
    std::stop_source m_life;

    // One edit handler at a time; guards the fields below, which the requests and notifications
    // read too.
    mutable std::mutex m_mutex;
    FileURL m_rootURL;
    std::uint64_t m_lastContentHash = 0;
    // Counts the texts asked about: only an answer for the newest one is shown.
    std::uint64_t m_generation = 0;
    // The running request of the newest text; a newer text stops it.
    std::optional<std::stop_source> m_getCompletionTask;
};

} // namespace tw::cursorcompletion
