#include "features/xcoderuntime/AppleDownloader.h"

#include "base/Overloaded.h"
#include "base/StringHelpers.h"
#include "features/xcoderuntime/Aria2Cookies.h"
#include "features/xcoderuntime/SimctlRuntime.h"
#include "support/FileError.h"
#include "support/Logger.h"
#include "support/Process.h"
#include "support/Shell.h"

#include <openssl/evp.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// A download refused before anything ran: its reason is its only status.
std::shared_ptr<StatusStream> refused(const std::string &reason, const std::string &what) {
    auto stream = std::make_shared<StatusStream>();
    endDownload(*stream, AppleDownloader::Error{reason}, what);
    stream->producerEnded();
    return stream;
}

// How long aria2c has to finish after it was asked to end, before it is killed.
constexpr auto kGrace = std::chrono::seconds(5);

// Lines longer than this are cut: a progress readout that never ends its line must not grow.
constexpr std::size_t kLongestLine = 64 * 1024;

std::string signalName(int signal) {
    const char *abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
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

std::optional<Origin> originOf(std::string_view address) {
    const auto colon = address.find("://");
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto authority = address.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        authority = authority.substr(1, close == std::string_view::npos ? close : close - 1);
    } else {
        authority = authority.substr(0, authority.find(':'));
    }
    if (authority.empty())
        return std::nullopt;
    auto lower = [](std::string_view text) {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        return out;
    };
    return Origin{lower(address.substr(0, colon)), lower(authority)};
}

bool onSite(std::string_view url, std::string_view site) {
    const auto a = originOf(url), b = originOf(site);
    return a && b && *a == *b;
}

std::string AppleDownloader::text(const Status &status) {
    return std::visit(overloaded{
                          [](const Unknown &) { return std::string(); },
                          [](const Preparing &) { return std::string("Preparing"); },
                          [](const AllocFile &s) { return "Allocating File: " + s.progress; },
                          [](const Downloading &s) { return "Downloading: " + s.progress; },
                          [](const Downloaded &s) {
                              return "Downloaded: " + s.path + (s.note.empty() ? "" : " (" + s.note + ")");
                          },
                          [](const Installing &s) { return "Installing: " + s.path; },
                          [](const Error &s) { return "Error: " + s.message; },
                          [](const Unauthorized &) {
                              return std::string("Unauthorized: Input your ADCDownloadAuth above.");
                          },
                          [](const Verifying &s) { return "Verifying: " + s.path; },
                      },
                      status);
}

bool AppleDownloader::isFinal(const Status &status) {
    return std::holds_alternative<Downloaded>(status) || std::holds_alternative<Error>(status) ||
           std::holds_alternative<Unauthorized>(status);
}

std::vector<std::string> AppleDownloader::headers() {
    return {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
            "Upgrade-Insecure-Requests: 1",
            "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 10_1 like Mac OS X) AppleWebKit/602.2.14 (KHTML, "
            "like Gecko) Version/10.0 Mobile/14B72 Safari/602.1",
            "Accept-Language: en-us"};
}

std::vector<std::string> AppleDownloader::arguments(const std::string &to, const std::string &cookieFile) {
    return {"-x", "16", "-s", "16", "-c", "-d", to, "--load-cookies=" + cookieFile, "-i", "-"};
}

std::string AppleDownloader::inputFile(const std::string &URL) {
    // Headers given for the address replace those of the command line, so all of them go here.
    std::string text = URL + "\n";
    for (const auto &header : headers())
        text += "  header=" + header + "\n";
    return text;
}

void Aria2Output::output(std::string_view piece) {
    if (piece.empty())
        return;
    // A piece holding a refusal of the cookie ends the download whatever else it holds; progress
    // and allocation readouts are taken from the piece as it came.
    if (contains(piece, "unauthorized"))
        endDownload(m_stream, AppleDownloader::Unauthorized{}, m_what);
    else if (contains(piece, "FileAlloc:"))
        parseAllocation(piece, m_stream);
    else if (firstMatch(R"(CN:[0-9]+ DL:[\w\d.]+ ETA:)", piece))
        parseProgress(piece, m_stream);
    // Completion and errors are read line by line, whatever piece they came in.
    for (;;) {
        const auto feed = piece.find('\n');
        m_partial.append(piece.substr(0, feed));
        if (feed == std::string_view::npos)
            break;
        line(m_partial);
        m_partial.clear();
        piece.remove_prefix(feed + 1);
    }
    if (m_partial.size() > kLongestLine)
        m_partial.erase(0, m_partial.size() - kLongestLine);
}

void Aria2Output::line(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (auto at = text.rfind("Download complete: "); at != std::string_view::npos) {
        m_completed = std::string(text.substr(at + std::string_view("Download complete: ").size()));
        return;
    }
    if (auto at = text.rfind("Redirecting to "); at != std::string_view::npos) {
        const auto target = text.substr(at + std::string_view("Redirecting to ").size());
        const bool away = !m_site.empty() && !onSite(target, m_site);
        // Where it went, up to its path: the host that answers from now on.
        const auto scheme = target.find("://");
        std::string where;
        if (away)
            where = target.substr(
                0, scheme == std::string_view::npos ? scheme : target.find_first_of("/?#", scheme + 3));
        // Each connection follows the redirect; it is said once.
        if (!where.empty() && where != m_redirectedAway)
            TW_INFO("download redirected to " + where + ", which is not sent the cookie (" + m_what + ")");
        m_redirectedAway = std::move(where);
        return;
    }
    if (auto at = text.rfind("errorCode="); at != std::string_view::npos) {
        m_lastError = std::string(text.substr(at));
        // An answer with an HTTP status (403, say) is the end of this download.
        if (auto error = firstMatch(R"(errorCode=[\w .]+status=[0-9]+)", text)) {
            const std::string note = redirectNote();
            endDownload(m_stream, AppleDownloader::Error{note.empty() ? *error : *error + " (" + note + ")"},
                        m_what);
        }
    }
}

std::string Aria2Output::redirectNote() const {
    if (m_redirectedAway.empty())
        return {};
    return "redirected to " + m_redirectedAway + ", which was not sent the download cookie";
}

AppleDownloader::Status finalStatus(const Aria2Output &output, Aria2Exit exit, const std::string &to,
                                    const std::string &checksum,
                                    const std::function<void(const std::string &path)> &verifying) {
    namespace fs = std::filesystem;
    using D = AppleDownloader;
    const std::string note = output.redirectNote();
    const auto error = [&note](std::string text) {
        return D::Error{note.empty() ? std::move(text) : std::move(text) + " (" + note + ")"};
    };
    if (exit.signaled || exit.code != 0) {
        if (output.lastError())
            return error(*output.lastError());
        if (!exit.signaled)
            return error("aria2c exited with status " + std::to_string(exit.code));
        return error("aria2c was ended by " + signalName(exit.code));
    }
    if (!output.completed())
        return error("aria2c exited without completing the download");
    const std::string &printed = *output.completed();
    std::error_code ec;
    const fs::path file = fs::absolute(printed, ec);
    if (ec || !fs::is_regular_file(file, ec) || !fs::equivalent(file.parent_path(), to, ec))
        return error("aria2c reported " + printed + ", which is no file in " + to);
    if (!checksum.empty()) {
        if (verifying)
            verifying(printed);
        auto actual = sha1OfFile(file.string());
        if (!actual)
            return error("The download cannot be checked: " + actual.error());
        std::string expected = checksum;
        std::transform(expected.begin(), expected.end(), expected.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        if (*actual != expected) {
            // Kept for a look, but never under the name of what it was meant to be.
            const std::string aside = file.string() + ".unverified";
            fs::rename(file, aside, ec);
            if (ec)
                fs::remove(file, ec);
            return error("The checksum does not match: expected SHA-1 " + checksum + ", the file has " +
                         *actual + (ec ? "; the file was removed" : "; the file was kept as " + aside));
        }
    }
    return D::Downloaded{printed, note};
}

void endDownload(StatusStream &stream, AppleDownloader::Status status, const std::string &what) {
    if (stream.ended())
        return;
    const bool failed = std::holds_alternative<AppleDownloader::Error>(status) ||
                        std::holds_alternative<AppleDownloader::Unauthorized>(status);
    // Logged before the stream ends: whoever waits for the end may read the log at once.
    if (failed)
        TW_ERROR("download failed" + (what.empty() ? std::string() : " (" + what + ")") + ": " +
                 AppleDownloader::text(status));
    stream.yield(std::move(status));
    stream.finish();
}

Result<std::string, std::string> sha1OfFile(const std::string &path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return fail(fileError(path, errno));
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1)
        return fail(std::string("SHA-1 is not available"));
    std::vector<unsigned char> buffer(1 << 20);
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
        EVP_DigestUpdate(context.get(), buffer.data(), n);
    if (std::ferror(file.get()))
        return fail(path + ": cannot be read");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
}

std::shared_ptr<StatusStream> AppleDownloader::download(const std::string &URL,
                                                        const std::string &ADCDownloadAuth,
                                                        const std::string &to, const std::string &checksum) {
    // The address comes from outside (the release feed): anything but a web address could be
    // read by aria2c as an option or a local file.
    if (URL.empty())
        return refused("The download has no address.", URL);
    if (!isWebAddress(URL))
        return refused("Not a web address: " + URL, URL);
    // The cookie signs the user in to Apple's download service; it goes to that host only.
    const std::string site = downloadHost();
    if (!onSite(URL, site))
        return refused("The address is not on " + site + ": " + URL, URL);
    const Environment environment = CommandEnvironment::current();
    auto aria2c = resolveProgram("aria2c", environment);
    if (!aria2c)
        return refused(aria2c.error().message, URL);
    // The cookie goes to the download host only, also when a redirect leads elsewhere: a cookie
    // file scoped to that host, which aria2c matches against every address it asks.
    auto cookies = CookieFile::create(cookieFileText(ADCDownloadAuth, site));
    if (!cookies)
        return refused("The download cookie cannot be handed to aria2c: " + cookies.error(), URL);
    const auto args = arguments(to, (*cookies)->path().string());

    // On a pipe aria2c holds its progress readouts back until its next notice; stdbuf makes it
    // hand over every line as it is written.
    ProcessOptions options;
    options.environment = environment;
    options.stdinMode = StdinMode::pipe;
    options.readerName = "tw-aria2-reader";
    if (auto stdbuf = resolveProgram("stdbuf", environment)) {
        options.program = *stdbuf;
        options.arguments = {"-oL", *aria2c};
    } else {
        options.program = *aria2c;
    }
    options.arguments.insert(options.arguments.end(), args.begin(), args.end());
    // As Shell logs its commands; the cookie is in none of the arguments.
    const std::string printed = ShellArguments(args).printed();
    TW_INFO("Shell excute aria2c " + printed.substr(1, printed.size() - 2) + " for " + URL);

    struct Session {
        Session(const std::string &what, const std::string &site, std::unique_ptr<CookieFile> file)
            : output(*stream, what, site), cookies(std::move(file)) {}
        std::mutex mutex;
        std::shared_ptr<Process> process;
        bool exited = false;
        std::shared_ptr<StatusStream> stream = std::make_shared<StatusStream>();
        Aria2Output output;
        // Until aria2c has exited; reset on its reading thread.
        std::unique_ptr<CookieFile> cookies;
    };
    auto session = std::make_shared<Session>(URL, site, std::move(*cookies));
    auto stream = session->stream;
    // The reader thread calls these one at a time, the exit last, so the output needs no lock.
    options.onStdout = [session](std::string_view piece) { session->output.output(piece); };
    options.onStderr = [](std::string_view piece) {
        if (!piece.empty())
            TW_ERROR("stderr: " + std::string(piece));
    };
    options.onExit = [session, to, checksum, URL](ExitStatus status) {
        session->cookies.reset();     // aria2c is gone: so is the cookie's file
        session->output.output("\n"); // a last line without its line feed
        if (!session->stream->ended())
            endDownload(*session->stream,
                        finalStatus(session->output, Aria2Exit{status.signaled, status.code}, to, checksum,
                                    [&](const std::string &path) {
                                        session->stream->yield(AppleDownloader::Verifying{path});
                                    }),
                        URL);
        // The handle goes with the process; released here, inside its own callback, it lets the
        // reader thread end by itself.
        std::shared_ptr<Process> done;
        {
            std::lock_guard lock(session->mutex);
            session->exited = true;
            done = std::move(session->process);
        }
        done.reset();
        session->stream->producerEnded();
    };
    auto started = Process::start(std::move(options));
    if (!started)
        return refused("aria2c cannot be started: " + started.error().message, URL);
    auto process = std::make_shared<Process>(std::move(*started));
    // The address and its headers reach aria2c through a pipe only it reads. An aria2c that did not
    // take them ends with an error of its own, which ends the stream.
    if (auto written = process->write(inputFile(URL)); !written)
        TW_ERROR("aria2c did not take the download's address: " + written.error().message() + " (" + URL +
                 ")");
    process->closeStdin();
    {
        std::lock_guard lock(session->mutex);
        if (!session->exited)
            session->process = process;
    }
    process.reset();
    std::weak_ptr<Session> weak = session;
    stream->onTermination([weak] {
        auto s = weak.lock();
        if (!s)
            return;
        std::shared_ptr<Process> running;
        {
            std::lock_guard lock(s->mutex);
            running = s->process;
        }
        // aria2c saves its state and leaves on the request; one that does not is killed. The
        // session keeps the process until it has exited.
        if (running)
            running->endWithin(std::chrono::milliseconds::zero(), kGrace);
    });
    return stream;
}

std::shared_ptr<StatusStream> Aria2Downloader::download(const std::string &URL,
                                                        const std::string &ADCDownloadAuth,
                                                        const std::string &to, const std::string &checksum) {
    auto stream = AppleDownloader::download(URL, ADCDownloadAuth, to, checksum);
    std::lock_guard lock(m_mutex);
    std::erase_if(m_downloads, [](const std::weak_ptr<StatusStream> &kept) {
        const auto s = kept.lock();
        return !s || s->producerHasEnded();
    });
    m_downloads.push_back(stream);
    return stream;
}

std::size_t Aria2Downloader::endAll(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::vector<std::shared_ptr<StatusStream>> running;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &kept : m_downloads)
            if (auto s = kept.lock(); s && !s->producerHasEnded())
                running.push_back(std::move(s));
    }
    // All are asked first, so that they end side by side.
    for (const auto &s : running)
        s->cancel();
    std::size_t left = 0;
    for (const auto &s : running) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!s->waitForProducer(std::max(remaining, std::chrono::milliseconds::zero())))
            ++left;
    }
    if (left > 0 && within > std::chrono::milliseconds::zero())
        TW_ERROR(std::to_string(left) + " aria2c still running after " + std::to_string(within.count()) +
                 " ms: ended with the application");
    return left;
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

bool StatusStream::producerHasEnded() const {
    std::lock_guard lock(m_mutex);
    return m_producerEnded;
}

bool StatusStream::waitForProducer(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_producerEnded; });
}

void drainDownload(const std::shared_ptr<StatusStream> &stream, std::stop_token stop,
                   const std::function<void(const AppleDownloader::Status &)> &onStatus) {
    bool ended = false;
    while (stream) {
        auto status = stream->next(stop);
        if (!status)
            break;
        ended = ended || AppleDownloader::isFinal(*status);
        onStatus(*status);
    }
    if (!ended && !stop.stop_requested())
        onStatus(AppleDownloader::Error{kEndedWithoutResult});
}

} // namespace tw::xcoderuntime
