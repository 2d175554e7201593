// The handle on one running Copilot language server, one per root folder, shared through a
// process-wide cache: launch through the login shell, handshake, open and change notifications,
// version, status, sign-in, completions and feedback.
#pragma once

#include "accessibility/FileURL.h"
#include "accessibility/SourceEditor.h"
#include "base/LockedBox.h"
#include "copilot/Endpoints.h"
#include "copilot/InitializingServer.h"
#include "jsonrpc/ProcessChannel.h"

#include <chrono>
#include <memory>
#include <set>
#include <stop_token>

namespace tw::copilot {

// What a client operation can fail with.
struct Error {
    enum class Kind {
        notInstalled, // the server is not installed (or an install or removal is running)
        launch,       // the server could not be started
        rpc,          // the connection's error, unchanged (`rpc`)
        file,         // a file could not be read
    };
    Kind kind = Kind::rpc;
    jsonrpc::Error rpc;
    std::string message; // launch and file errors

    static Error notInstalled() { return {Kind::notInstalled, {}, "Copilot is not installed"}; }
    static Error fromRPC(jsonrpc::Error e) { return {Kind::rpc, std::move(e), {}}; }

    // The server's answer while no user is signed in: code 1000, "Not authenticated: NotSignedIn".
    bool isNotSignedIn() const;
    // The server's output has ended (code 3): announce the file again and retry with a new client.
    bool isDataStreamClosed() const {
        return kind == Kind::rpc && rpc.is(jsonrpc::TransportError::dataStreamClosed);
    }
    std::string description() const;
};

// How the sign-in hands the device code and the verification page to the user. The desktop layer
// provides it through the dependency container; without one, neither happens.
struct SignInDesktop {
    std::function<void(const std::string &text)> copyToPasteboard;
    std::function<bool(const std::string &url)> openURL;
};

// Tunables, through the dependency container (tests shorten them).
struct CopilotSettings {
    // How long a request waits for the server's answer.
    Duration requestTimeout = std::chrono::seconds(30);
    // How long the handshake after a launch may take.
    Duration handshakeTimeout = std::chrono::seconds(60);
    // A root whose server exited is launched again at most this often.
    Duration relaunchInterval = std::chrono::seconds(5);
    // How long a released server gets to exit by itself once its input is closed.
    std::chrono::milliseconds releaseGrace{2000};
    // Where relay failures and "LogMessage" bodies go; standard output when empty.
    std::function<void(const std::string &)> standardOutput;

    static CopilotSettings current();
};

class Copilot {
public:
    // The client of `rootURL` (keys compare by the URL's absolute string, so a trailing "/"
    // matters), launching and caching one when there is none. Fails with notInstalled unless the
    // install step is `installed`, with the launch error, or with data stream closed when the
    // root's previous server exited less than CopilotSettings::relaunchInterval ago. Any thread.
    static Result<std::shared_ptr<Copilot>, Error> instance(const FileURL &rootURL);
    // Drops every cached client. A client nobody else holds ends its server. Never fails.
    static void clearInstances();
    // The installed version as the version file holds it (unchanged), else "1.11.4". No gate.
    static std::string currentVersion();

    // Ends the server: its input is closed, and it is ended if it does not exit by itself within
    // the grace period. Returns at once.
    ~Copilot();
    Copilot(const Copilot &) = delete;
    Copilot &operator=(const Copilot &) = delete;

    // Each operation first checks that the server is installed, blocks the calling thread (never
    // the connection's reading thread) and returns the connection's errors unchanged.
    Result<Endpoints::GetVersion::Response, Error> getVersion();
    Result<Endpoints::CheckStatus::Response, Error> checkStatus();
    // Besides the request: puts the user code on the pasteboard and opens the verification page
    // (only an http or https address); neither when the server answers that a user is signed in.
    Result<Endpoints::SignInInitiate::Response, Error> signInInitiate();
    Result<Endpoints::SignInConfirm::Response, Error> signInConfirm();
    Result<Endpoints::SignOut::Response, Error> signOut();
    // "textDocument/didOpen" with the file's text from disk, once per file; a folder is recorded
    // and never sent. A file whose read or send failed is not recorded, so it is tried again.
    Result<void, Error> open(const FileURL &file);
    // "textDocument/didChange" with the whole text, version 0; nothing for a folder.
    Result<void, Error> change(const FileURL &file, const std::string &content);
    Result<std::vector<Completion>, Error>
    getCompletionsCycling(const FileURL &file, ax::SourceEditor &editor, std::stop_token stop = {});
    Result<std::vector<Completion>, Error> getCompletionsCycling(const FileURL &file,
                                                                 const ax::SourceEditor::Context &context,
                                                                 std::stop_token stop = {});
    Result<void, Error> notifyAccepted(const std::string &uuid);
    Result<void, Error> notifyRejected(const std::string &uuid);

    const FileURL &rootURL() const { return m_rootURL; }
    pid_t serverPid() const { return m_channel->pid(); }
    InitializingServer &server() const { return *m_server; }
    bool operator==(const Copilot &other) const { return m_rootURL == other.m_rootURL; }

    // The initialize params this client sends.
    Json initializeParams() const;

private:
    explicit Copilot(FileURL rootURL);
    static Result<std::shared_ptr<Copilot>, Error> launch(const FileURL &rootURL);
    template <class E> Result<typename E::Response, Error> send(const E &endpoint, std::stop_token stop = {});
    // Drops this client from the cache when the cache still holds it.
    void forget();

    FileURL m_rootURL;
    std::shared_ptr<jsonrpc::ProcessChannel> m_channel;
    std::shared_ptr<CustomJSONRPCServerConnection> m_connection;
    std::shared_ptr<InitializingServer> m_server;
    LockedBox<std::set<std::string>> m_openedFiles;
};

} // namespace tw::copilot
