#include "copilot/Copilot.h"

#include "accessibility/Utf16.h"

#include "base/StringHelpers.h"
#include "copilot/CopilotInfo.h"
#include "copilot/DocumentChange.h"
#include "copilot/Installer.h"
#include "copilot/LanguageId.h"
#include "copilot/NodeRequirement.h"
#include "jsonrpc/AnswerReading.h"
#include "support/AppInfo.h"
#include "support/CarefulRead.h"
#include "support/Logger.h"
#include "support/Paths.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unistd.h>

namespace tw::copilot {

namespace fs = std::filesystem;

namespace {

std::string singleQuoted(const std::string &text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string environmentOr(const char *name, const std::string &fallback) {
    const char *value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

} // namespace

// What Clients and every client it made share.
struct ClientsContext {
    explicit ClientsContext(Deps d) : deps(std::move(d)), installer(deps.info, deps.http) {}

    CopilotSettings settings() const { return deps.settings ? *deps.settings : CopilotSettings{}; }

    const Deps deps;
    Installer installer;
    // The threads these clients start, each kind with its owner: joined at quit (shutdownAll) and,
    // at the latest, when the last client and the Clients are gone. Declared before the cache, so
    // they outlive what starts them; the farewells last, since the end of a handshake or a writer
    // may let go of a server's channel.
    ThreadGroup releases{"released language server", "tw-lsp-farewell"};
    ThreadGroup writers{"language-server writer", "tw-lsp-writer"};
    ThreadGroup handshakes{"language-server handshake", "tw-lsp-init"};
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Copilot>> clients;
    // Each root's last launch: when, whether its server has since ended (or did not start), and
    // why it did not start, when it did not.
    struct Launch {
        TimePoint at;
        bool ended = false;
        std::optional<Error> failure;
    };
    std::map<std::string, Launch> launches;
    // Held while a server starts, so two first requests for one root start one server.
    std::mutex launching;
    // Every server launched whose process may still run (finished ones are dropped at each launch),
    // so that quitting reaches the ones already released too.
    std::vector<std::shared_ptr<jsonrpc::ProcessChannel>> launched;
    // Set for good by shutdownAll(): no server starts after it.
    bool quitting = false;
};

Clients::Clients(Deps deps) : m_context(std::make_shared<ClientsContext>(std::move(deps))) {}

Clients::~Clients() {
    clearInstances();
}

Installer &Clients::installer() {
    return m_context->installer;
}

std::string decodeFileText(std::string_view bytes) {
    const auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (startsWith("\xEF\xBB\xBF"))
        return decodeUTF8Lossy(bytes.substr(3));
    const bool littleEndian = startsWith("\xFF\xFE");
    if (littleEndian || startsWith("\xFE\xFF")) {
        std::u16string units;
        units.reserve(bytes.size() / 2);
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto first = static_cast<unsigned char>(bytes[i]);
            const auto second = static_cast<unsigned char>(bytes[i + 1]);
            units.push_back(littleEndian ? char16_t(first | (second << 8)) : char16_t((first << 8) | second));
        }
        std::string text = ax::toUtf8(units);
        if (bytes.size() % 2 == 1)
            text += "\xEF\xBF\xBD"; // a last byte without its pair
        return text;
    }
    return decodeUTF8Lossy(bytes);
}

Result<std::string, std::string> readFileText(const std::filesystem::path &file) {
    auto bytes = careful::read(file, {.maxSize = kMaxDocumentFileSize});
    if (!bytes)
        return fail("cannot read " + bytes.error().text());
    return decodeFileText(*bytes);
}

namespace {

bool isWebAddress(const std::string &url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

} // namespace

bool Error::isNotSignedIn() const {
    // Servers word the reason differently ("Not authenticated: NotSignedIn", "Not authenticated:
    // Failed to get copilot token due to 401 status..."); every one of them means "sign in".
    return kind == Kind::rpc && rpc.kind == jsonrpc::Error::Kind::response && rpc.response.code == 1000 &&
           rpc.response.message.rfind("Not authenticated", 0) == 0;
}

std::string Error::description() const {
    switch (kind) {
    case Kind::notInstalled:
    case Kind::launch:
    case Kind::file:
        return message;
    case Kind::rpc:
        return rpc.description();
    }
    return message;
}

Copilot::Copilot(FileURL rootURL, std::shared_ptr<ClientsContext> context)
    : m_rootURL(std::move(rootURL)), m_context(std::move(context)) {}

Copilot::~Copilot() {
    // Servers do not end when their input ends; the protocol's "exit" asks them to.
    if (m_channel)
        m_channel->shutdown(
            m_context->settings().releaseGrace,
            [connection = m_connection] {
                if (auto said = connection->notify("exit", std::nullopt); !said)
                    TW_INFO("a released language server was not told to exit: " + said.error().description());
            },
            m_context->releases);
}

Json Copilot::initializeParams() const {
    return {{"processId", static_cast<std::int64_t>(::getpid())},
            {"clientInfo", {{"name", AppInfo::name()}, {"version", AppInfo::version()}}},
            {"rootPath", m_rootURL.absoluteString()},
            {"rootUri", m_rootURL.absoluteString()},
            {"capabilities", Json::object()},
            {"trace", "off"}};
}

Result<std::shared_ptr<Copilot>, Error> Clients::instance(const FileURL &rootURL) {
    auto &c = *m_context;
    if (c.installer.currentStep() != Installer::Step::installed)
        return fail(Error::notInstalled());
    const std::string key = rootURL.absoluteString();
    std::shared_ptr<Copilot> gone; // released outside the lock
    const auto cached = [&]() -> std::shared_ptr<Copilot> {
        std::lock_guard lock(c.mutex);
        const auto it = c.clients.find(key);
        if (it == c.clients.end())
            return nullptr;
        // A server whose output has ended is not handed out again, also before its end is
        // reported: the caller gets a new one.
        if (it->second->m_connection->isClosed()) {
            gone = std::move(it->second);
            c.clients.erase(it);
            auto &launch = c.launches[key];
            launch.ended = true;
            launch.failure = gone->startFailure();
            return nullptr;
        }
        return it->second;
    };
    if (auto client = cached())
        return client;

    std::lock_guard launching(c.launching);
    if (auto client = cached())
        return client;
    {
        std::lock_guard lock(c.mutex);
        const auto it = c.launches.find(key);
        const auto settings = c.settings();
        // A server that did not start is not tried again at once: each try costs a login shell.
        if (it != c.launches.end() && it->second.ended &&
            std::chrono::steady_clock::now() - it->second.at < settings.relaunchInterval) {
            if (it->second.failure)
                return fail(*it->second.failure);
            return fail(Error::fromRPC(
                jsonrpc::Error::fromTransport(jsonrpc::TransportError::dataStreamClosed,
                                              "the language server exited; it starts again shortly")));
        }
    }
    {
        std::lock_guard lock(c.mutex);
        if (c.quitting)
            return fail(Error{Error::Kind::launch, {}, "the application is quitting"});
    }
    auto client = Copilot::launch(m_context, rootURL);
    if (!client) {
        std::lock_guard lock(c.mutex);
        c.launches[key] = {std::chrono::steady_clock::now(), true, client.error()};
        return client;
    }
    std::lock_guard lock(c.mutex);
    c.clients[key] = *client;
    c.launches[key] = {std::chrono::steady_clock::now(), false, std::nullopt};
    std::erase_if(c.launched, [](const auto &channel) { return channel->finished(); });
    if ((*client)->m_channel)
        c.launched.push_back((*client)->m_channel);
    return client;
}

void Clients::shutdownAll() {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    auto &c = *m_context;
    std::map<std::string, std::shared_ptr<Copilot>> clients;
    std::vector<std::shared_ptr<jsonrpc::ProcessChannel>> channels;
    {
        // Taken while no launch is under way, and none starts afterwards.
        std::lock_guard launching(c.launching);
        std::lock_guard lock(c.mutex);
        c.quitting = true;
        clients.swap(c.clients);
        channels.swap(c.launched);
    }
    TW_INFO("ending " + std::to_string(clients.size()) + " language server(s)");
    // Each server in use is told to exit and gets the end of its input; a server that does not
    // read its input blocks only its own farewell thread, which ends when the server is killed.
    for (const auto &[key, client] : clients) {
        c.releases.start([client = client] {
            if (auto said = client->m_connection->notify("exit", std::nullopt); !said)
                TW_INFO("a language server was not told to exit: " + said.error().description());
            if (client->m_channel)
                client->m_channel->closeInput();
        });
    }
    // Then, in steps, whatever still runs is asked to end and then forced, all servers at once.
    const auto start = Clock::now();
    // Each wait is on a process's ending, and all of them together on the one deadline.
    const auto waitUntil = [&](Clock::time_point deadline) {
        for (const auto &channel : channels)
            channel->waitForExit(std::chrono::ceil<milliseconds>(deadline - Clock::now()));
    };
    const auto each = [&](auto act) {
        for (const auto &channel : channels)
            if (!channel->finished())
                act(*channel);
    };
    // Quitting takes well under a second in all: 200 ms for the farewell, 200 more after SIGTERM.
    waitUntil(start + milliseconds(200));
    each([](jsonrpc::ProcessChannel &channel) { channel.terminate(); });
    waitUntil(start + milliseconds(400));
    each([](jsonrpc::ProcessChannel &channel) {
        TW_ERROR("language server " + std::to_string(channel.pid()) + " did not end: killed");
        channel.kill();
    });
    waitUntil(start + milliseconds(600));
    // Whoever still waits on a server (a request, the handshake) gives up now.
    for (const auto &[key, client] : clients)
        client->m_connection->close();
    clients.clear();
    // Every thread the clients started ends now that its server and its session are gone: each
    // owner joins its own. One stuck on a process that could not be killed is left behind, so that
    // quitting never hangs on it.
    for (ThreadGroup *threads : {&c.handshakes, &c.writers, &c.releases}) {
        const auto left = start + milliseconds(1300) - Clock::now();
        if (threads->joinFor(std::max<Duration>(left, Duration::zero())))
            continue;
        TW_ERROR(std::to_string(threads->abandon()) + " " + threads->kind() + " thread(s) left running");
    }
}

namespace {

// What the server's login shell runs it with: its folder, TERM, HOME and PATH.
jsonrpc::ProcessParameters serverParameters(const CopilotInfo &info, std::vector<std::string> command) {
    jsonrpc::ProcessParameters parameters;
    parameters.executable = std::move(command.front());
    parameters.arguments.assign(command.begin() + 1, command.end());
    parameters.environment = Environment{
        {"TERM", "xterm-256color"},
        {"HOME", paths::home().string()},
        {"PATH", "/opt/homebrew/bin:/usr/local/bin:" +
                     environmentOr("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin")},
    };
    parameters.workingDirectory = info.workingFolder();
    return jsonrpc::loginShellInvocation(parameters);
}

// The node the server's login shell would run: where it is and what `node --version` says.
struct FoundNode {
    std::string path;
    NodeVersion version;
};

// How long a server whose handshake failed may take to be reaped, so that its exit is told.
constexpr auto kReapedWithin = std::chrono::seconds(2);

// How long the login shell may take to say which node it has.
constexpr auto kNodeLookup = std::chrono::seconds(20);

// Asks the server's login shell; none (with the reason) when it has no node or cannot say.
Result<FoundNode, std::string> nodeOfLoginShell(const CopilotInfo &info, bool &missing) {
    missing = false;
    const auto parameters =
        serverParameters(info, {"command", "-v", "node", "&&", "exec", "node", "--version"});
    ProcessOptions options;
    options.program = parameters.executable;
    options.arguments = parameters.arguments;
    options.environment = parameters.environment;
    options.workingDirectory = parameters.workingDirectory;
    auto said = std::make_shared<std::string>();
    auto mutex = std::make_shared<std::mutex>();
    options.onStdout = [said, mutex](std::string_view piece) {
        std::lock_guard lock(*mutex);
        if (said->size() < 64 * 1024)
            said->append(piece);
    };
    auto process = Process::start(std::move(options));
    if (!process)
        return fail(process.error().message);
    const auto status = process->wait(kNodeLookup);
    if (!status)
        return fail(std::string("the login shell did not say which node it has"));
    std::string output;
    {
        std::lock_guard lock(*mutex);
        output = *said;
    }
    // The profile may print before: the last two lines are the path and the version.
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (auto text = trimmingWhitespaceAndNewlines(line); !text.empty())
            lines.push_back(std::move(text));
    if (!status->success()) {
        // `command -v` printed no path and failed: there is none.
        missing = status->shellStatus() == 1 && (lines.empty() || lines.back().front() != '/');
        return fail(missing ? std::string("no node was found on the login shell's PATH")
                            : "the login shell could not run node (status " +
                                  std::to_string(status->shellStatus()) + ")");
    }
    const auto version = lines.empty() ? std::nullopt : parseNodeVersion(lines.back());
    if (!version || lines.size() < 2)
        return fail("node said " + (lines.empty() ? std::string("nothing") : lines.back()));
    return FoundNode{lines[lines.size() - 2], *version};
}

// Refuses to start a server whose package needs a newer Node than the login shell would run it
// with. A server that says nothing, or a node that cannot be asked, is started: how it ends says why.
Result<void, Error> checkNode(const CopilotInfo &info) {
    const auto need = serverNodeNeed(info.distFolder());
    if (!need)
        return {};
    const std::string needs = "The language server needs Node.js " + need->minimum.text() + " or newer (\"" +
                              need->range + "\" in " + need->declaredIn.string() + ")";
    bool missing = false;
    const auto found = nodeOfLoginShell(info, missing);
    if (!found) {
        if (missing)
            return fail(Error{Error::Kind::launch, {}, needs + ", and " + found.error() + "."});
        TW_ERROR("which node runs the language server is unknown: " + found.error());
        return {};
    }
    if (found->version >= need->minimum)
        return {};
    return fail(Error{Error::Kind::launch,
                      {},
                      needs + ", but the node on the login shell's PATH is " + found->version.text() + " (" +
                          found->path + ")."});
}

} // namespace

std::string describeServerExit(const ExitStatus &status, std::string_view errorOutput) {
    std::string text = "The language server did not start: ";
    if (status.signaled) {
        const char *name = ::sigabbrev_np(status.code);
        text +=
            "it was ended by " + (name ? "SIG" + std::string(name) : "signal " + std::to_string(status.code));
    } else {
        text += "it exited with status " + std::to_string(status.code);
        // The login shell's own word for a command it cannot find.
        if (status.code == 127)
            text += " (no node was found on the login shell's PATH)";
    }
    // The first lines it wrote, as they read: colours and other control characters left out.
    constexpr std::size_t kLines = 6, kLineLength = 300;
    std::vector<std::string> lines;
    std::string line;
    const auto keep = [&] {
        // The login shell's own notices on job control (it runs interactively without a terminal)
        // say nothing of the server.
        const bool shellNotice = line.find("no job control in this shell") != std::string::npos ||
                                 line.find("cannot set terminal process group") != std::string::npos;
        if (!shellNotice && !trimmingWhitespaceAndNewlines(line).empty() && lines.size() < kLines)
            lines.push_back(line.size() > kLineLength ? line.substr(0, kLineLength) + "…" : line);
        line.clear();
    };
    for (std::size_t i = 0; i < errorOutput.size() && lines.size() < kLines; ++i) {
        const char ch = errorOutput[i];
        if (ch == '\x1b') {
            // An escape sequence: ESC [ ... final letter.
            if (i + 1 < errorOutput.size() && errorOutput[i + 1] == '[') {
                i += 2;
                while (i < errorOutput.size() && !std::isalpha(static_cast<unsigned char>(errorOutput[i])))
                    ++i;
            }
        } else if (ch == '\n') {
            keep();
        } else if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) {
            line += ch;
        } else if (ch == '\t') {
            line += ' ';
        }
    }
    keep();
    if (lines.empty())
        return text + ", and wrote nothing to its error output.";
    text += ". Its error output:";
    for (const auto &l : lines)
        text += "\n" + l;
    return text;
}

std::optional<Error> Copilot::startFailure() const {
    // Started means the server answered "initialize"; one that ended before that did not start.
    if (!m_channel || !m_server || m_server->capabilities())
        return std::nullopt;
    const auto status = m_channel->exitStatus();
    if (!status)
        return std::nullopt;
    return Error{Error::Kind::launch, {}, describeServerExit(*status, m_channel->stderrHead())};
}

Result<std::shared_ptr<jsonrpc::ProcessChannel>, Error> Copilot::launchProcess(const CopilotInfo &info,
                                                                               std::weak_ptr<Copilot> weak) {
    std::error_code ec;
    fs::create_directories(info.workingFolder(), ec);
    if (auto node = checkNode(info); !node) {
        TW_ERROR(node.error().description());
        return fail(node.error());
    }
    // `exec` makes the server the process we hold, so ending it reaches the server itself.
    const auto parameters =
        serverParameters(info, {"exec", "node", singleQuoted(info.serverScript().string()), "--stdio"});
    auto channel = jsonrpc::ProcessChannel::launch(parameters, [weak] {
        TW_INFO("LSP Server terminated");
        if (auto self = weak.lock())
            self->forget();
    });
    if (!channel)
        return fail(Error{Error::Kind::launch, {}, channel.error().message});
    return *channel;
}

Result<std::shared_ptr<Copilot>, Error> Copilot::launch(const std::shared_ptr<ClientsContext> &context,
                                                        const FileURL &rootURL) {
    const auto &info = context->deps.info;
    const auto settings = context->settings();
    std::shared_ptr<Copilot> client(new Copilot(rootURL, context));
    std::weak_ptr<Copilot> weak = client;

    std::shared_ptr<jsonrpc::DataChannel> dataChannel;
    if (settings.connect) {
        dataChannel = settings.connect(rootURL);
        if (!dataChannel)
            return fail(Error{Error::Kind::launch, {}, "no server to connect to"});
    } else {
        auto channel = launchProcess(info, weak);
        if (!channel)
            return fail(channel.error());
        client->m_channel = *channel;
        dataChannel = *channel;
    }

    ConnectionOptions options;
    options.session.requestTimeout = settings.requestTimeout;
    options.standardOutput = settings.standardOutput;
    // A session that closes while its server runs (a server that stopped reading, a refused
    // message) is as good as gone: the next request gets a new one.
    options.onClosed = [weak] {
        if (auto self = weak.lock())
            self->forget();
    };
    client->m_connection =
        std::make_shared<CustomJSONRPCServerConnection>(dataChannel, context->writers, options);
    client->m_server = std::make_shared<InitializingServer>(
        client->m_connection, [params = client->initializeParams()] { return params; },
        InitializingServer::Request{endpoints::SetEditorInfo::method,
                                    endpoints::SetEditorInfo{AppInfo::version()}.params()},
        settings.handshakeTimeout);

    // The handshake starts right away, on a thread of its own; a server that fails it is dropped
    // so that the next request launches a new one.
    context->handshakes.start([server = client->m_server, weak] {
        if (!server->start())
            if (auto self = weak.lock())
                self->forget();
    });
    return client;
}

void Copilot::forget() {
    std::shared_ptr<Copilot> dropped;
    auto &c = *m_context;
    {
        std::lock_guard lock(c.mutex);
        const std::string key = m_rootURL.absoluteString();
        const auto it = c.clients.find(key);
        if (it != c.clients.end() && it->second.get() == this) {
            dropped = std::move(it->second);
            c.clients.erase(it);
            auto &launch = c.launches[key];
            launch.ended = true;
            launch.failure = startFailure();
        }
    }
    // `dropped` may be the last reference: released here, outside the lock.
}

void Clients::clearInstances() {
    std::map<std::string, std::shared_ptr<Copilot>> dropped;
    {
        std::lock_guard lock(m_context->mutex);
        dropped.swap(m_context->clients);
    }
}

std::string Clients::currentVersion() const {
    // A version is a short text; a larger file, or what is no file, is none.
    auto text = careful::read(m_context->deps.info.versionFile(), {.maxSize = 4096, .followLinks = false});
    return text ? *text : kDefaultServerVersion;
}

template <class E>
Result<typename E::Response, Error> Copilot::send(const E &endpoint, std::stop_token stop) {
    // Waits for the handshake (run elsewhere) until `stop`, never running it on this thread.
    if (auto gate = ready(stop); !gate)
        return fail(gate.error());
    auto answer = m_server->send(endpoint, std::nullopt, std::move(stop));
    if (!answer)
        return fail(Error::fromRPC(answer.error()));
    return std::move(*answer);
}

Result<endpoints::GetVersion::Response, Error> Copilot::getVersion(std::stop_token stop) {
    return send(endpoints::GetVersion{}, std::move(stop));
}

Result<endpoints::CheckStatus::Response, Error> Copilot::checkStatus(std::stop_token stop) {
    return send(endpoints::CheckStatus{}, std::move(stop));
}

Result<endpoints::SignInInitiate::Response, Error> Copilot::signInInitiate(std::stop_token stop) {
    auto answer = send(endpoints::SignInInitiate{}, std::move(stop));
    if (!answer || answer->status == SignStatus::AlreadySignedIn.rawValue)
        return answer;
    const auto desktop = m_context->deps.desktop;
    if (desktop && desktop->copyToPasteboard)
        desktop->copyToPasteboard(answer->userCode);
    // The address comes from the server: only a web page is handed to the desktop.
    if (!isWebAddress(answer->verificationUri))
        TW_ERROR("not opening the sign-in address " + answer->verificationUri + ": not a web address");
    else if (desktop && desktop->openURL)
        desktop->openURL(answer->verificationUri);
    return answer;
}

Result<endpoints::SignInConfirm::Response, Error> Copilot::signInConfirm(std::stop_token stop) {
    return send(endpoints::SignInConfirm{}, std::move(stop));
}

Result<endpoints::SignOut::Response, Error> Copilot::signOut(std::stop_token stop) {
    return send(endpoints::SignOut{}, std::move(stop));
}

// The road of this client's documents: opening, changes and completion requests are queued for the
// server one at a time, under m_road, in the order the callers came, and a document is always
// opened before it changes. m_road is held only while messages are queued, never while a caller
// waits (for the handshake, a write or an answer): a server that is slow to start or to read holds
// up only the callers that wait on it, and each of them can give up through its stop token.
Result<void, Error> Copilot::ready(std::stop_token stop) {
    if (m_context->installer.currentStep() != Installer::Step::installed)
        return fail(Error::notInstalled());
    // The handshake runs on the thread launch() started for it; callers only wait for it.
    if (auto started = m_server->ready(std::move(stop)); !started) {
        // A server that ended before it could answer is told in words, not as a closed stream. One
        // whose input closed may not have been reaped yet: it is given a moment.
        if (m_channel && !started.error().is(jsonrpc::TransportError::abandonedRequest))
            m_channel->waitForExit(kReapedWithin);
        if (auto failure = startFailure())
            return fail(*failure);
        return fail(Error::fromRPC(started.error()));
    }
    return {};
}

Result<void, Error> Copilot::open(const FileURL &file, const std::optional<std::string> &text,
                                  std::stop_token stop) {
    if (auto gate = ready(stop); !gate)
        return gate;
    const std::string uri = file.absoluteString();
    {
        std::lock_guard road(m_road);
        if (m_openedFiles.contains(uri))
            return {};
    }
    if (ax::isDirectory(file)) {
        std::lock_guard road(m_road);
        m_openedFiles.insert(uri); // recorded, never announced
        return {};
    }
    std::string content;
    if (text) {
        content = *text;
    } else {
        auto read = readFileText(file.path());
        if (!read)
            return fail(Error{Error::Kind::file, {}, read.error()});
        content = std::move(*read);
    }
    std::shared_ptr<jsonrpc::QueuedWrite> sent;
    {
        std::lock_guard road(m_road);
        if (m_openedFiles.contains(uri))
            return {}; // opened meanwhile (by a change with the editor's text)
        sent = announce(file, content);
    }
    return awaitWrite(uri, *sent, std::move(stop));
}

Result<void, Error> Copilot::awaitWrite(const std::string &uri, jsonrpc::QueuedWrite &sent,
                                        std::stop_token stop) {
    auto written = sent.wait(std::move(stop));
    if (written)
        return {};
    if (written.error().is(jsonrpc::TransportError::abandonedRequest))
        return fail(Error::fromRPC(written.error())); // still queued: it goes out in its turn
    // A file whose announcement failed is not recorded, so it is tried again. (The session is
    // closed by then, so nothing queued behind it went out either.)
    std::lock_guard road(m_road);
    m_openedFiles.erase(uri);
    m_sent.erase(uri);
    return fail(Error::fromRPC(written.error()));
}

std::shared_ptr<jsonrpc::QueuedWrite> Copilot::announce(const FileURL &file, const std::string &text) {
    const std::string uri = file.absoluteString();
    const Json params = {
        {"textDocument",
         {{"uri", uri}, {"languageId", std::string(languageId(file))}, {"version", 0}, {"text", text}}}};
    m_openedFiles.insert(uri);
    m_sent[uri] = {ChunkedText(text), 0, hasLoneCarriageReturn(text)};
    return m_connection->postNotification("textDocument/didOpen", params);
}

bool Copilot::takesEdits() const {
    // A number, or an object whose "change" is one; anything else is the whole text each time.
    const auto capabilities = m_server->capabilities();
    if (!capabilities || !capabilities->is_object())
        return false;
    const auto sync = capabilities->find("textDocumentSync");
    if (sync == capabilities->end())
        return false;
    const Json *kind = &*sync;
    if (sync->is_object()) {
        const auto change = sync->find("change");
        if (change == sync->end())
            return false;
        kind = &*change;
    }
    return kind->is_number_integer() && kind->get<std::int64_t>() == 2;
}

std::shared_ptr<jsonrpc::QueuedWrite> Copilot::sendText(const FileURL &file, const ChunkedText &content,
                                                        bool &opening, std::int64_t &version) {
    // A server that has not seen the document (a new or relaunched one) is told of it with the
    // editor's text: a change of a document it does not know would be dropped, and the file on
    // disk is not what the user sees.
    const std::string uri = file.absoluteString();
    opening = !m_openedFiles.contains(uri);
    if (opening) {
        version = 0;
        return announce(file, content.utf8());
    }
    const bool known = m_sent.contains(uri); // else a folder, whose text the server never had
    SentText &sent = m_sent[uri];
    if (sent.text.sameAs(content)) {
        version = sent.version;
        return nullptr;
    }
    std::optional<DocumentChange> edit;
    if (known && !sent.loneCarriageReturn && takesEdits())
        edit = documentChange(sent.text, content);
    Json change;
    if (edit) {
        if (edit->text.empty() && edit->range.start == edit->range.end) {
            sent.text = content; // the same text, now held as the editor holds it
            version = sent.version;
            return nullptr;
        }
        change = std::move(*edit);
    } else {
        // The whole text: where the edit cannot be said in the server's lines, and to a server that
        // does not take edits.
        if (known && sent.text == content) {
            sent.text = content;
            version = sent.version;
            return nullptr;
        }
        std::string whole = content.utf8();
        sent.loneCarriageReturn = hasLoneCarriageReturn(whole);
        change = {{"text", std::move(whole)}};
    }
    sent.text = content;
    version = ++sent.version;
    const Json params = {{"textDocument", {{"uri", uri}, {"version", version}}},
                         {"contentChanges", Json::array({std::move(change)})}};
    return m_connection->postNotification("textDocument/didChange", params);
}

Result<void, Error> Copilot::change(const FileURL &file, const ChunkedText &content, std::stop_token stop) {
    if (m_context->installer.currentStep() != Installer::Step::installed)
        return fail(Error::notInstalled());
    if (ax::isDirectory(file))
        return {};
    if (auto gate = ready(stop); !gate)
        return gate;
    std::shared_ptr<jsonrpc::QueuedWrite> sent;
    bool opening = false;
    std::int64_t version = 0;
    {
        std::lock_guard road(m_road);
        sent = sendText(file, content, opening, version);
    }
    if (!sent)
        return {}; // the server has this text
    if (opening)
        return awaitWrite(file.absoluteString(), *sent, std::move(stop));
    if (auto written = sent->wait(std::move(stop)); !written)
        return fail(Error::fromRPC(written.error()));
    return {};
}

std::optional<std::int64_t> Copilot::sentVersion(const FileURL &file) {
    std::lock_guard road(m_road);
    const auto it = m_sent.find(file.absoluteString());
    if (it == m_sent.end())
        return std::nullopt;
    return it->second.version;
}

Result<std::vector<Completion>, Error>
Copilot::getCompletionsCycling(const FileURL &file, const ax::SourceEditor::Context &context,
                               std::stop_token stop) {
    const std::int64_t version = sentVersion(file).value_or(0);
    auto answer =
        send(endpoints::GetCompletionsCycling{CopilotDocument::make(file, m_rootURL, context, version)},
             std::move(stop));
    if (!answer)
        return fail(answer.error());
    return std::move(answer->completions);
}

Result<std::vector<Completion>, Error> Copilot::complete(const FileURL &file, const ChunkedText &content,
                                                         const ax::SourceEditor::Context &context,
                                                         std::stop_token stop) {
    if (auto gate = ready(stop); !gate)
        return fail(gate.error());
    const auto timeout = m_context->settings().requestTimeout;
    std::unique_ptr<PendingAnswer> pending;
    std::shared_ptr<jsonrpc::QueuedWrite> sent;
    bool opening = false;
    {
        std::lock_guard road(m_road);
        std::int64_t version = 0;
        sent = sendText(file, content, opening, version);
        // Queued right behind the text it asks about, with that text's version; both are awaited
        // off the road.
        const endpoints::GetCompletionsCycling request{
            CopilotDocument::make(file, m_rootURL, context, version)};
        pending =
            m_connection->postForAnswer(endpoints::GetCompletionsCycling::method, request.params(), timeout);
    }
    // A text that could not be written fails the request behind it too (the session is closed);
    // a document whose opening failed is opened again next time.
    if (opening && sent) {
        if (auto written = awaitWrite(file.absoluteString(), *sent, stop); !written && !stop.stop_requested())
            TW_ERROR("opening " + file.absoluteString() +
                     " before asking for completions failed: " + written.error().description());
    }
    auto answer = pending->wait(std::move(stop));
    if (!answer)
        return fail(Error::fromRPC(answer.error()));
    // The suggestions are read one at a time from the answer as the server wrote it: however many
    // there are, no more than one is ever held as JSON.
    auto decoded = jsonrpc::decodeResultList<Completion>(*answer, "completions");
    answer->clear();
    answer->shrink_to_fit();
    if (!decoded)
        return fail(Error::fromRPC(decoded.error()));
    return std::move(*decoded);
}

bool Copilot::isOpen(const FileURL &file) {
    std::lock_guard road(m_road);
    return m_openedFiles.contains(file.absoluteString());
}

Result<void, Error> Copilot::notifyAccepted(const std::string &uuid, std::stop_token stop) {
    auto answer = send(endpoints::NotifyAccepted{uuid}, std::move(stop));
    if (!answer)
        return fail(answer.error());
    return {};
}

Result<void, Error> Copilot::notifyRejected(const std::string &uuid, std::stop_token stop) {
    auto answer = send(endpoints::NotifyRejected{{uuid}}, std::move(stop));
    if (!answer)
        return fail(answer.error());
    return {};
}

} // namespace tw::copilot
