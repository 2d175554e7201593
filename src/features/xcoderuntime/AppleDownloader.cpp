#include "features/xcoderuntime/AppleDownloader.h"

#include "base/Overloaded.h"
#include "base/StringHelpers.h"
#include "features/xcoderuntime/SimctlRuntime.h"
#include "support/Logger.h"
#include "support/Process.h"
#include "support/Shell.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace tw::xcoderuntime {

namespace {

// A search anywhere in `text` with ICU's engine; the first match's text, or none.
std::optional<std::string> firstMatch(const char *pattern, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // Compiled once; matchers made from a pattern may be used on any thread. Never destroyed: a
    // download's reader thread may still parse a line while the process ends.
    static auto *mutex = new std::mutex;
    static auto *compiled = new std::map<const char *, std::unique_ptr<icu::RegexPattern>>;
    icu::RegexPattern *regex = nullptr;
    {
        std::lock_guard lock(*mutex);
        auto &slot = (*compiled)[pattern];
        if (!slot)
            slot.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
        regex = slot.get();
    }
    if (!regex)
        return std::nullopt;
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(regex->matcher(input, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status))
        return std::nullopt;
    std::string out;
    matcher->group(status).toUTF8String(out);
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The whole number at the start of `text` (after blanks, with an optional sign), the way a lenient
// number reading stops at the first character that is no digit; 0 when there is none.
int leadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    bool any = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        any = true;
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1'000'000'000);
    }
    if (!any)
        return 0;
    return static_cast<int>(negative ? -value : value);
}

std::string afterLast(std::string_view text, std::string_view marker) {
    auto at = text.rfind(marker);
    return std::string(at == std::string_view::npos ? text : text.substr(at + marker.size()));
}

void parseAllocation(std::string_view piece, StatusStream &continuation) {
    const std::string rest = replacingAll(afterLast(piece, "] ["), "]\n", "");
    auto blank = rest.rfind(' ');
    continuation.yield(
        AppleDownloader::AllocFile{blank == std::string::npos ? rest : rest.substr(blank + 1)});
}

void parseProgress(std::string_view piece, StatusStream &continuation) {
    auto position = [](std::string_view text, char c, std::size_t otherwise) {
        auto at = text.find(c);
        return at == std::string_view::npos ? otherwise : at;
    };
    const auto a = position(piece, '[', 0);
    const auto b = position(piece, ' ', 0);
    const auto c = position(piece, ']', piece.size());
    if (b < a || c < b)
        return;
    const std::string_view progress = piece.substr(b, c - b);
    const auto d = position(progress, ')', progress.size());
    const auto e = position(progress, '(', 0);
    if (d < e)
        return;
    std::string percentText(progress.substr(e, d - e));
    percentText.erase(std::remove(percentText.begin(), percentText.end(), '('), percentText.end());
    continuation.yield(AppleDownloader::Downloading{std::string(progress), leadingNumber(percentText)});
}

// Control characters would end the cookie header early and start headers of their own.
std::string withoutControlCharacters(const std::string &text) {
    std::string out;
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f)
            out += ch;
    return out;
}

std::shared_ptr<StatusStream> endedStream() {
    auto stream = std::make_shared<StatusStream>();
    stream->finish();
    stream->producerEnded();
    return stream;
}

} // namespace

bool isWebAddress(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos)
        return false;
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    if (scheme != "https" && scheme != "http")
        return false;
    const auto rest = url.substr(colon + 3);
    if (rest.empty() || rest.front() == '/')
        return false;
    return std::none_of(url.begin(), url.end(),
                        [](char ch) { return static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f; });
}

bool onSite(std::string_view url, std::string_view site) {
    // Lower-cased scheme and host; the user part and the port are left out.
    auto origin = [](std::string_view address) -> std::optional<std::pair<std::string, std::string>> {
        const auto colon = address.find("://");
        if (colon == std::string_view::npos)
            return std::nullopt;
        auto authority = address.substr(colon + 3);
        authority = authority.substr(0, authority.find_first_of("/?#\\"));
        if (auto at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        if (!authority.empty() && authority.front() == '[')
            authority = authority.substr(0, authority.find(']') + 1);
        else
            authority = authority.substr(0, authority.find(':'));
        if (authority.empty())
            return std::nullopt;
        auto lower = [](std::string_view text) {
            std::string out(text);
            std::transform(out.begin(), out.end(), out.begin(),
                           [](unsigned char ch) { return std::tolower(ch); });
            return out;
        };
        return std::pair{lower(address.substr(0, colon)), lower(authority)};
    };
    const auto a = origin(url), b = origin(site);
    return a && b && *a == *b;
}

std::string AppleDownloader::text(const Status &status) {
    return std::visit(overloaded{
                          [](const Unknown &) { return std::string(); },
                          [](const Preparing &) { return std::string("Preparing"); },
                          [](const AllocFile &s) { return "Allocating File: " + s.progress; },
                          [](const Downloading &s) { return "Downloading: " + s.progress; },
                          [](const Downloaded &s) { return "Downloaded: " + s.path; },
                          [](const Installing &s) { return "Installing: " + s.path; },
                          [](const Error &s) { return "Error: " + s.message; },
                          [](const Unauthorized &) {
                              return std::string("Unauthorized: Input your ADCDownloadAuth above.");
                          },
                      },
                      status);
}

std::vector<std::string> AppleDownloader::arguments(const std::string &URL,
                                                    const std::string &ADCDownloadAuth,
                                                    const std::string &to) {
    return {"--header",
            std::string("Host: ") + kHost,
            "--header",
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
            "--header",
            "Upgrade-Insecure-Requests: 1",
            "--header",
            "Cookie: ADCDownloadAuth=" + withoutControlCharacters(ADCDownloadAuth),
            "--header",
            "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 10_1 like Mac OS X) AppleWebKit/602.2.14 (KHTML, "
            "like "
            "Gecko) Version/10.0 Mobile/14B72 Safari/602.1",
            "--header",
            "Accept-Language: en-us",
            "-x",
            "16",
            "-s",
            "16",
            "-c",
            URL,
            "-d",
            to};
}

void AppleDownloader::parseOutputLine(std::string_view piece, StatusStream &continuation) {
    if (piece.empty())
        return;
    if (contains(piece, "unauthorized")) {
        continuation.yield(Unauthorized{});
        continuation.finish();
        return;
    }
    if (contains(piece, "FileAlloc:")) {
        parseAllocation(piece, continuation);
        return;
    }
    if (firstMatch(R"(CN:[0-9]+ DL:[\w\d.]+ ETA:)", piece)) {
        parseProgress(piece, continuation);
        return;
    }
    if (contains(piece, "Download complete:")) {
        std::string path = afterLast(piece, "Download complete: ");
        path = path.substr(0, path.find('\n'));
        continuation.yield(Downloaded{path});
        continuation.finish();
        return;
    }
    if (auto error = firstMatch(R"(errorCode=[\w .]+status=[0-9]+)", piece)) {
        continuation.yield(Error{*error});
        continuation.finish();
    }
}

std::shared_ptr<StatusStream>
AppleDownloader::download(const std::string &URL, const std::string &ADCDownloadAuth, const std::string &to) {
    // The address comes from outside (the release feed); anything but a web address could be
    // read by aria2c as an option.
    if (!isWebAddress(URL)) {
        TW_ERROR("download error: not a web address: " + URL);
        return endedStream();
    }
    // The cookie signs the user in to Apple's download service; it goes to that host only.
    const std::string site = downloadHost();
    if (!onSite(URL, site)) {
        TW_ERROR("download error: not on " + site + ": " + URL);
        auto stream = std::make_shared<StatusStream>();
        stream->yield(Error{"The address is not on " + site + ": " + URL});
        stream->finish();
        stream->producerEnded();
        return stream;
    }
    const Environment environment = CommandEnvironment::current();
    auto aria2c = resolveProgram("aria2c", environment);
    if (!aria2c) {
        TW_ERROR("download error: aria2c: " + aria2c.error().message);
        return endedStream();
    }
    const auto args = arguments(URL, ADCDownloadAuth, to);

    // On a pipe aria2c holds its progress readouts back until its next notice; stdbuf makes it
    // hand over every line as it is written.
    ProcessOptions options;
    options.environment = environment;
    if (auto stdbuf = resolveProgram("stdbuf", environment)) {
        options.program = *stdbuf;
        options.arguments = {"-oL", *aria2c};
    } else {
        options.program = *aria2c;
    }
    options.arguments.insert(options.arguments.end(), args.begin(), args.end());
    // The list, as Shell prints its commands (the cookie's value redacted).
    const std::string printed = ShellArguments(args).printed();
    TW_INFO("Shell excute aria2c " + printed.substr(1, printed.size() - 2));

    struct Session {
        std::mutex mutex;
        std::optional<Process> process;
        bool exited = false;
    };
    auto stream = std::make_shared<StatusStream>();
    auto session = std::make_shared<Session>();
    options.onStdout = [stream](std::string_view piece) { parseOutputLine(piece, *stream); };
    options.onStderr = [](std::string_view piece) {
        if (!piece.empty())
            TW_ERROR("stderr: " + std::string(piece));
    };
    options.onExit = [stream, session](ExitStatus) {
        stream->finish();
        // The handle goes with the process; released here, inside its own callback, it lets the
        // reader thread end by itself.
        std::optional<Process> done;
        {
            std::lock_guard lock(session->mutex);
            session->exited = true;
            done = std::move(session->process);
        }
        done.reset();
        stream->producerEnded();
    };
    auto started = Process::start(std::move(options));
    if (!started) {
        TW_ERROR("download error: aria2c: " + started.error().message);
        return endedStream();
    }
    {
        std::lock_guard lock(session->mutex);
        if (!session->exited)
            session->process.emplace(std::move(*started));
    }
    std::weak_ptr<Session> weak = session;
    stream->onTermination([weak] {
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            if (s->process)
                s->process->terminate();
        }
    });
    return stream;
}

void StatusStream::yield(AppleDownloader::Status status) {
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        m_values.push_back(std::move(status));
    }
    m_changed.notify_all();
}

void StatusStream::finish() {
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        m_ended = true;
        handler = std::move(m_onTermination);
        m_onTermination = nullptr;
    }
    m_changed.notify_all();
    if (handler)
        handler();
}

void StatusStream::onTermination(std::function<void()> handler) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_ended) {
            m_onTermination = std::move(handler);
            return;
        }
    }
    handler();
}

void StatusStream::producerEnded() {
    {
        std::lock_guard lock(m_mutex);
        m_producerEnded = true;
    }
    m_changed.notify_all();
}

std::optional<AppleDownloader::Status> StatusStream::next(std::stop_token stop) {
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, stop, [this] { return !m_values.empty() || m_ended; });
        if (!stop.stop_requested()) {
            if (m_values.empty())
                return std::nullopt;
            auto value = std::move(m_values.front());
            m_values.pop_front();
            return value;
        }
    }
    finish();
    return std::nullopt;
}

bool StatusStream::ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

bool StatusStream::waitForProducer(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_producerEnded; });
}

} // namespace tw::xcoderuntime
