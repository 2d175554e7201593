// The handle on one running Copilot language server, one per root folder, handed out by the
// Clients that launched it: launch through the login shell, handshake, open and change
// notifications, version, status, sign-in, completions and feedback.
#pragma once

#include "accessibility/FileURL.h"
#include "accessibility/SourceEditor.h"
#include "base/ChunkedText.h"
#include "copilot/CopilotInfo.h"
#include "copilot/Endpoints.h"
#include "copilot/InitializingServer.h"
#include "jsonrpc/ProcessChannel.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>

namespace tw {
class HttpClient;
}

namespace tw::copilot {

class Installer;

// What a client operation can fail with.
struct Error {
    enum class Kind {
        notInstalled, // the server is not installed (or an install or removal is running)
        // The server did not start: it could not be launched, its package needs a newer Node than
        // the login shell has, or it ended before it answered "initialize". `message` says why in
        // words (the Node versions, the exit status, the first lines of its error output).
        launch,
        rpc,  // the connection's error, unchanged (`rpc`)
        file, // a file could not be read
    };
    Kind kind = Kind::rpc;
    jsonrpc::Error rpc;
    std::string message; // launch and file errors

    static Error notInstalled() { return {Kind::notInstalled, {}, "Copilot is not installed"}; }
    static Error fromRPC(jsonrpc::Error e) { return {Kind::rpc, std::move(e), {}}; }

    // The server's answer while no user is signed in: code 1000 with a message that begins "Not
    // authenticated" ("Not authenticated: NotSignedIn", or the token refusal of newer servers).
    bool isNotSignedIn() const;
    // The server's output has ended (code 3): announce the file again and retry with a new client.
    bool isDataStreamClosed() const {
        return kind == Kind::rpc && rpc.is(jsonrpc::TransportError::dataStreamClosed);
    }
    std::string description() const;
};

// How the sign-in hands the device code and the verification page to the user. The desktop layer
// provides it (Deps::desktop); without one, neither happens.
struct SignInDesktop {
    std::function<void(const std::string &text)> copyToPasteboard;
    // Failures are the desktop's to report.
    std::function<void(const std::string &url)> openURL;
};

// Tunables (Deps::settings; tests shorten them).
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
    // Instead of launching a server process: a channel to a server for the root (an in-process
    // stand-in, for benchmarks). Not set in the application.
    std::function<std::shared_ptr<jsonrpc::DataChannel>(const FileURL &root)> connect;
};

// What the Copilot layer works with, handed to Clients by whoever makes it (the application's
// composition root, a test's fixture, a benchmark).
struct Deps {
    // The language server's folder.
    CopilotInfo info;
    // Read at each use, so whoever holds them may change them on the way (tests do). Defaults when null.
    std::shared_ptr<const CopilotSettings> settings;
    std::shared_ptr<const SignInDesktop> desktop;
    // Downloads of the installer (the application's shared client); an install fails without one.
    std::shared_ptr<HttpClient> http;
};

class Copilot;
struct ClientsContext;

// The clients of one language-server folder, one per root folder, and the folder's installer.
// The application has one (made by its composition root); tests make their own.
class Clients {
public:
    explicit Clients(Deps deps);
    // Drops the cached clients as clearInstances() does.
    ~Clients();
    Clients(const Clients &) = delete;
    Clients &operator=(const Clients &) = delete;

    // The client of `rootURL` (keys compare by the URL's absolute string, so a trailing "/"
    // matters), launching and caching one when there is none. Fails with notInstalled unless the
    // install step is `installed`, with the launch error, or with data stream closed when the
    // root's previous server exited less than CopilotSettings::relaunchInterval ago. Any thread.
    Result<std::shared_ptr<Copilot>, Error> instance(const FileURL &rootURL);
    // Drops every cached client. A client nobody else holds ends its server. Never fails.
    void clearInstances();
    // At quit: ends every server these clients launched and still running, in use or released, and
    // returns once they are gone, within about 1.3 s whatever they do: "exit" and the end of their
    // input, SIGTERM after 0.2 s, SIGKILL after 0.4 s. Requests still waiting on them fail. No
    // server is launched afterwards (instance() fails). Any thread but a server's reading thread.
    void shutdownAll();
    // The installed version as the version file holds it (unchanged), else "1.11.4". No gate.
    std::string currentVersion() const;
    Installer &installer();

private:
    std::shared_ptr<ClientsContext> m_context;
};

// Why a server that ended before it answered did not start, in words: its exit status (or the
// signal that ended it) and the first lines of its error output, without control characters.
std::string describeServerExit(const ExitStatus &status, std::string_view errorOutput);

// A file's bytes as UTF-8 text: decoded by its byte-order mark (UTF-8, UTF-16 little or big
// endian; the mark itself dropped), else read as UTF-8 with U+FFFD for each ill-formed sequence.
std::string decodeFileText(std::string_view bytes);

// The largest file whose text is read from disk for a document (as large as the editor opens).
inline constexpr std::uint64_t kMaxDocumentFileSize = std::uint64_t(1) << 30;

// The text of a document's file on disk, decoded (decodeFileText); read carefully (a regular file
// only, never waiting on a FIFO, at most kMaxDocumentFileSize). Fails with a sentence naming the
// file. Any thread.
Result<std::string, std::string> readFileText(const std::filesystem::path &file);

class Copilot {
public:
    // Ends the server: its input is closed, and it is ended if it does not exit by itself within
    // the grace period. Returns at once.
    ~Copilot();
    Copilot(const Copilot &) = delete;
    Copilot &operator=(const Copilot &) = delete;

    // Each operation first checks that the server is installed, blocks the calling thread (never
    // the connection's reading thread) and returns the connection's errors unchanged. `stop` ends
    // the wait for the handshake or the answer (abandonedRequest); a request already sent is then
    // cancelled at the server ("$/cancelRequest").
    Result<endpoints::GetVersion::Response, Error> getVersion(std::stop_token stop = {});
    Result<endpoints::CheckStatus::Response, Error> checkStatus(std::stop_token stop = {});
    // Besides the request: puts the user code on the pasteboard and opens the verification page
    // (only an http or https address); neither when the server answers that a user is signed in.
    Result<endpoints::SignInInitiate::Response, Error> signInInitiate(std::stop_token stop = {});
    Result<endpoints::SignInConfirm::Response, Error> signInConfirm(std::stop_token stop = {});
    Result<endpoints::SignOut::Response, Error> signOut(std::stop_token stop = {});
    // The document messages of one client leave one at a time, in the order of the calls, and a
    // document is always opened ("textDocument/didOpen", version 0) before any change of it is sent.
    //
    // "textDocument/didOpen" once per file: with `text` (the editor's text) when given, else the
    // file's text from disk (see decodeFileText); a folder is recorded and never sent. A file whose
    // read or send failed is not recorded, so it is tried again.
    //
    // Both wait for the handshake and then for their message to be written; `stop` ends either
    // wait (abandonedRequest; a message already queued still goes out in its turn). Neither holds
    // up the client's other callers while it waits.
    Result<void, Error> open(const FileURL &file, const std::optional<std::string> &text = std::nullopt,
                             std::stop_token stop = {});
    // "textDocument/didChange" to `content`, the document's version one more than the last one sent;
    // nothing when the server has that text already. To a server that takes edits (change kind 2)
    // the change is the range that differs from the text it was sent last (kept, its blocks shared
    // with the editor's) and its new text (see documentChange): it costs what changed. The whole
    // text goes to a server that does not take edits, and while a lone CR makes the server's lines
    // differ from the text's. A document this client has not opened yet is opened with `content`
    // instead. Nothing for a folder.
    Result<void, Error> change(const FileURL &file, const ChunkedText &content, std::stop_token stop = {});
    Result<void, Error> change(const FileURL &file, const std::string &content, std::stop_token stop = {}) {
        return change(file, ChunkedText(content), std::move(stop));
    }
    // Asks about the document's text as the server has it (its version the last one sent).
    Result<std::vector<Completion>, Error> getCompletionsCycling(const FileURL &file,
                                                                 const ax::SourceEditor::Context &context,
                                                                 std::stop_token stop = {});
    // One edit's whole road: the editor's text `content` (as change() sends it), then
    // "getCompletionsCycling" for the context's caret, written back to back; then the answer is
    // awaited until `stop` (abandonedRequest), without holding up the client's other documents.
    // The context's own `content` is not read.
    Result<std::vector<Completion>, Error> complete(const FileURL &file, const ChunkedText &content,
                                                    const ax::SourceEditor::Context &context,
                                                    std::stop_token stop = {});
    // The same with the text held in the context.
    Result<std::vector<Completion>, Error>
    complete(const FileURL &file, const ax::SourceEditor::Context &context, std::stop_token stop = {}) {
        return complete(file, ChunkedText(context.content), context, std::move(stop));
    }
    // The version of `file` the server was sent last (0 after the opening); absent when it was not.
    // Any thread.
    std::optional<std::int64_t> sentVersion(const FileURL &file);
    // Whether this client has announced `file` to its server (or is announcing it). Any thread.
    bool isOpen(const FileURL &file);
    Result<void, Error> notifyAccepted(const std::string &uuid, std::stop_token stop = {});
    Result<void, Error> notifyRejected(const std::string &uuid, std::stop_token stop = {});

    const FileURL &rootURL() const { return m_rootURL; }
    // 0 for a server reached through CopilotSettings::connect.
    pid_t serverPid() const { return m_channel ? m_channel->pid() : 0; }
    InitializingServer &server() const { return *m_server; }
    bool operator==(const Copilot &other) const { return m_rootURL == other.m_rootURL; }

    // The initialize params this client sends.
    Json initializeParams() const;

private:
    friend class Clients;
    Copilot(FileURL rootURL, std::shared_ptr<ClientsContext> context);
    static Result<std::shared_ptr<Copilot>, Error> launch(const std::shared_ptr<ClientsContext> &context,
                                                          const FileURL &rootURL);
    static Result<std::shared_ptr<jsonrpc::ProcessChannel>, Error> launchProcess(const CopilotInfo &info,
                                                                                 std::weak_ptr<Copilot> weak);
    template <class E> Result<typename E::Response, Error> send(const E &endpoint, std::stop_token stop = {});
    // Drops this client from the cache when the cache still holds it.
    void forget();
    // Why the server did not start, when it ended before it answered "initialize". Any thread.
    std::optional<Error> startFailure() const;
    // The install gate, then the handshake, awaited until `stop`.
    Result<void, Error> ready(std::stop_token stop);
    // Under m_road: queues didOpen with `text` and records the file.
    std::shared_ptr<jsonrpc::QueuedWrite> announce(const FileURL &file, const std::string &text);
    // Under m_road: queues didChange (none when the server has `content`: null), or didOpen
    // (`opening`) for a document not opened yet. `version` is the document's version after it.
    std::shared_ptr<jsonrpc::QueuedWrite> sendText(const FileURL &file, const ChunkedText &content,
                                                   bool &opening, std::int64_t &version);
    // Whether the server takes changes as edits (its "textDocumentSync" change kind is 2).
    bool takesEdits() const;
    // Off m_road: waits for an announcement; one that failed is forgotten, to be sent again.
    Result<void, Error> awaitWrite(const std::string &uri, jsonrpc::QueuedWrite &sent, std::stop_token stop);

    FileURL m_rootURL;
    // The settings, the installer and the cache this client is forgotten from; kept alive by every
    // client, since a server may still report after its Clients are gone.
    std::shared_ptr<ClientsContext> m_context;
    std::shared_ptr<jsonrpc::ProcessChannel> m_channel;
    std::shared_ptr<CustomJSONRPCServerConnection> m_connection;
    std::shared_ptr<InitializingServer> m_server;
    // Held only while a document message (and the request right behind it) is queued for the server.
    std::mutex m_road;
    // The documents announced to this server (folders only recorded); guarded by m_road.
    std::set<std::string> m_openedFiles;
    // What the server holds of each document announced with its text: the text it was sent last
    // (its blocks shared with the editor's) and its version. Guarded by m_road.
    struct SentText {
        ChunkedText text;
        std::int64_t version = 0;
        // Whether `text` has a carriage return without a line feed: the server's lines then differ
        // from the text's, and changes go whole until a whole text without one.
        bool loneCarriageReturn = false;
    };
    std::map<std::string, SentText> m_sent;
};

} // namespace tw::copilot
