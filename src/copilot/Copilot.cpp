#include "copilot/Copilot.h"

#include "base/StringHelpers.h"
#include "copilot/CopilotInfo.h"
#include "copilot/Installer.h"
#include "copilot/LanguageId.h"
#include "store/Dependencies.h"
#include "support/AppInfo.h"
#include "support/Logger.h"
#include "support/Paths.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tw::copilot {

namespace fs = std::filesystem;

namespace {

constexpr const char *kDefaultVersion = "1.11.4";

struct Cache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Copilot>> clients;
    // When each root's server was last launched, and whether that server has since exited.
    std::map<std::string, std::pair<TimePoint, bool>> launches;
    // Held while a server starts, so two first requests for one root start one server.
    std::mutex launching;
};

Cache &cache() {
    static Cache *c = new Cache(); // never destroyed: servers may still report during exit
    return *c;
}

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

// Valid UTF-8 text as it is; anything else read as Latin-1, the usual encoding of such files.
std::string decodeText(std::string bytes) {
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
        bytes.erase(0, 3);
    if (isValidUTF8(bytes))
        return bytes;
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool isWebAddress(const std::string &url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

} // namespace

bool Error::isNotSignedIn() const {
    return kind == Kind::rpc && rpc.kind == jsonrpc::Error::Kind::response && rpc.response.code == 1000 &&
           rpc.response.message == "Not authenticated: NotSignedIn";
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

CopilotSettings CopilotSettings::current() {
    if (auto overridden = Dependencies::get<CopilotSettings>())
        return *overridden;
    return {};
}

Copilot::Copilot(FileURL rootURL) : m_rootURL(std::move(rootURL)) {}

Copilot::~Copilot() {
    // Servers do not end when their input ends; the protocol's "exit" asks them to.
    if (m_channel)
        m_channel->shutdown(CopilotSettings::current().releaseGrace,
                            [connection = m_connection] { (void)connection->notify("exit", std::nullopt); });
}

Json Copilot::initializeParams() const {
    return {{"processId", static_cast<std::int64_t>(::getpid())},
            {"clientInfo", {{"name", AppInfo::name()}, {"version", AppInfo::version()}}},
            {"rootPath", m_rootURL.absoluteString()},
            {"rootUri", m_rootURL.absoluteString()},
            {"capabilities", Json::object()},
            {"trace", "off"}};
}

Result<std::shared_ptr<Copilot>, Error> Copilot::instance(const FileURL &rootURL) {
    if (Installer::currentStep() != Installer::Step::installed)
        return fail(Error::notInstalled());
    const std::string key = rootURL.absoluteString();
    auto &c = cache();
    const auto cached = [&]() -> std::shared_ptr<Copilot> {
        std::lock_guard lock(c.mutex);
        const auto it = c.clients.find(key);
        return it == c.clients.end() ? nullptr : it->second;
    };
    if (auto client = cached())
        return client;

    std::lock_guard launching(c.launching);
    if (auto client = cached())
        return client;
    {
        std::lock_guard lock(c.mutex);
        const auto it = c.launches.find(key);
        const auto settings = CopilotSettings::current();
        if (it != c.launches.end() && it->second.second &&
            std::chrono::steady_clock::now() - it->second.first < settings.relaunchInterval)
            return fail(Error::fromRPC(
                jsonrpc::Error::fromTransport(jsonrpc::TransportError::dataStreamClosed,
                                              "the language server exited; it starts again shortly")));
    }
    auto client = launch(rootURL);
    if (!client)
        return client;
    std::lock_guard lock(c.mutex);
    c.clients[key] = *client;
    c.launches[key] = {std::chrono::steady_clock::now(), false};
    return client;
}

Result<std::shared_ptr<Copilot>, Error> Copilot::launch(const FileURL &rootURL) {
    const auto info = CopilotInfo::current();
    const auto settings = CopilotSettings::current();
    std::shared_ptr<Copilot> client(new Copilot(rootURL));
    std::weak_ptr<Copilot> weak = client;

    std::error_code ec;
    fs::create_directories(info.workingFolder(), ec);
    jsonrpc::ProcessParameters parameters;
    // `exec` makes the server the process we hold, so ending it reaches the server itself.
    parameters.executable = "exec";
    parameters.arguments = {"node", singleQuoted(info.serverScript().string()), "--stdio"};
    parameters.environment = Environment{
        {"TERM", "xterm-256color"},
        {"HOME", paths::home().string()},
        {"PATH", "/opt/homebrew/bin:/usr/local/bin:" +
                     environmentOr("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin")},
    };
    parameters.workingDirectory = info.workingFolder();

    auto channel = jsonrpc::ProcessChannel::launch(jsonrpc::loginShellInvocation(parameters), [weak] {
        TW_INFO("LSP Server terminated");
        if (auto self = weak.lock())
            self->forget();
    });
    if (!channel)
        return fail(Error{Error::Kind::launch, {}, channel.error().message});
    client->m_channel = *channel;

    ConnectionOptions options;
    options.session.requestTimeout = settings.requestTimeout;
    options.standardOutput = settings.standardOutput;
    // A session that closes while its server runs (a server that stopped reading, a refused
    // message) is as good as gone: the next request gets a new one.
    options.onClosed = [weak] {
        if (auto self = weak.lock())
            self->forget();
    };
    client->m_connection = std::make_shared<CustomJSONRPCServerConnection>(*channel, options);
    client->m_server = std::make_shared<InitializingServer>(
        client->m_connection, [params = client->initializeParams()] { return params; },
        InitializingServer::Request{Endpoints::SetEditorInfo::method,
                                    Endpoints::SetEditorInfo{AppInfo::version()}.params()},
        settings.handshakeTimeout);

    // The handshake starts right away, on a thread of its own; a server that fails it is dropped
    // so that the next request launches a new one.
    std::thread([server = client->m_server, weak] {
        if (!server->start())
            if (auto self = weak.lock())
                self->forget();
    }).detach();
    return client;
}

void Copilot::forget() {
    std::shared_ptr<Copilot> dropped;
    auto &c = cache();
    {
        std::lock_guard lock(c.mutex);
        const std::string key = m_rootURL.absoluteString();
        const auto it = c.clients.find(key);
        if (it != c.clients.end() && it->second.get() == this) {
            dropped = std::move(it->second);
            c.clients.erase(it);
            c.launches[key].second = true;
        }
    }
    // `dropped` may be the last reference: released here, outside the lock.
}

void Copilot::clearInstances() {
    std::map<std::string, std::shared_ptr<Copilot>> dropped;
    {
        std::lock_guard lock(cache().mutex);
        dropped.swap(cache().clients);
    }
}

std::string Copilot::currentVersion() {
    std::ifstream in(CopilotInfo::current().versionFile(), std::ios::binary);
    if (!in)
        return kDefaultVersion;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template <class E>
Result<typename E::Response, Error> Copilot::send(const E &endpoint, std::stop_token stop) {
    if (Installer::currentStep() != Installer::Step::installed)
        return fail(Error::notInstalled());
    auto answer = m_server->send(endpoint, std::nullopt, std::move(stop));
    if (!answer)
        return fail(Error::fromRPC(answer.error()));
    return std::move(*answer);
}

Result<Endpoints::GetVersion::Response, Error> Copilot::getVersion() {
    return send(Endpoints::GetVersion{});
}

Result<Endpoints::CheckStatus::Response, Error> Copilot::checkStatus() {
    return send(Endpoints::CheckStatus{});
}

Result<Endpoints::SignInInitiate::Response, Error> Copilot::signInInitiate() {
    auto answer = send(Endpoints::SignInInitiate{});
    if (!answer || answer->status == SignStatus::AlreadySignedIn.rawValue)
        return answer;
    const auto desktop = Dependencies::get<SignInDesktop>();
    if (desktop && desktop->copyToPasteboard)
        desktop->copyToPasteboard(answer->userCode);
    // The address comes from the server: only a web page is handed to the desktop.
    if (!isWebAddress(answer->verificationUri))
        TW_ERROR("not opening the sign-in address " + answer->verificationUri + ": not a web address");
    else if (desktop && desktop->openURL)
        desktop->openURL(answer->verificationUri);
    return answer;
}

Result<Endpoints::SignInConfirm::Response, Error> Copilot::signInConfirm() {
    return send(Endpoints::SignInConfirm{});
}

Result<Endpoints::SignOut::Response, Error> Copilot::signOut() {
    return send(Endpoints::SignOut{});
}

Result<void, Error> Copilot::open(const FileURL &file) {
    if (Installer::currentStep() != Installer::Step::installed)
        return fail(Error::notInstalled());
    const std::string uri = file.absoluteString();
    const bool inserted =
        m_openedFiles.withLock([&](std::set<std::string> &files) { return files.insert(uri).second; });
    if (!inserted)
        return {};
    if (ax::isDirectory(file))
        return {};
    const auto forgetFile = [&] {
        m_openedFiles.withLock([&](std::set<std::string> &files) { files.erase(uri); });
    };

    std::ifstream in(file.path(), std::ios::binary);
    std::ostringstream bytes;
    if (in)
        bytes << in.rdbuf();
    if (!in || in.bad()) {
        forgetFile();
        return fail(Error{Error::Kind::file, {}, "cannot read " + file.path()});
    }
    const Json params = {{"textDocument",
                          {{"uri", uri},
                           {"languageId", std::string(languageId(file))},
                           {"version", 0},
                           {"text", decodeText(bytes.str())}}}};
    if (auto sent = m_server->notify("textDocument/didOpen", params); !sent) {
        forgetFile();
        return fail(Error::fromRPC(sent.error()));
    }
    return {};
}

Result<void, Error> Copilot::change(const FileURL &file, const std::string &content) {
    if (Installer::currentStep() != Installer::Step::installed)
        return fail(Error::notInstalled());
    if (ax::isDirectory(file))
        return {};
    const Json params = {{"textDocument", {{"uri", file.absoluteString()}, {"version", 0}}},
                         {"contentChanges", Json::array({{{"text", content}}})}};
    if (auto sent = m_server->notify("textDocument/didChange", params); !sent)
        return fail(Error::fromRPC(sent.error()));
    return {};
}

Result<std::vector<Completion>, Error>
Copilot::getCompletionsCycling(const FileURL &file, ax::SourceEditor &editor, std::stop_token stop) {
    return getCompletionsCycling(file, editor.context(), std::move(stop));
}

Result<std::vector<Completion>, Error>
Copilot::getCompletionsCycling(const FileURL &file, const ax::SourceEditor::Context &context,
                               std::stop_token stop) {
    auto answer = send(Endpoints::GetCompletionsCycling{CopilotDocument::make(file, m_rootURL, context)},
                       std::move(stop));
    if (!answer)
        return fail(answer.error());
    return std::move(answer->completions);
}

Result<void, Error> Copilot::notifyAccepted(const std::string &uuid) {
    auto answer = send(Endpoints::NotifyAccepted{uuid});
    if (!answer)
        return fail(answer.error());
    return {};
}

Result<void, Error> Copilot::notifyRejected(const std::string &uuid) {
    auto answer = send(Endpoints::NotifyRejected{{uuid}});
    if (!answer)
        return fail(answer.error());
    return {};
}

} // namespace tw::copilot
