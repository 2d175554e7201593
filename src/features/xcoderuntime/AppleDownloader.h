// Downloads one file from Apple's developer download service with `aria2c` and the user's download
// cookie, and turns what `aria2c` prints into a stream of progress values.
#pragma once

#include "base/Result.h"
#include "base/Signal.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::xcoderuntime {

class StatusStream;
class Aria2Output;

// Whether `url` is an absolute http or https address with a host and no blanks or control
// characters: the only addresses handed to aria2c or the browser.
bool isWebAddress(std::string_view url);

// The lower-cased scheme and host of an address (its user part and port left out, an IPv6 host
// without its brackets); none without "://" or a host.
struct Origin {
    std::string scheme;
    std::string host;
    bool operator==(const Origin &) const = default;
};
std::optional<Origin> originOf(std::string_view address);

// Whether `url` has the scheme and host of `site` (ports aside, as cookies ignore them): where the
// download cookie may be sent.
bool onSite(std::string_view url, std::string_view site);

class AppleDownloader {
public:
    AppleDownloader() = delete;

    // The progress of one download. The engine sends only AllocFile, Downloading, Verifying,
    // Downloaded, Error and Unauthorized; the others are for the download features' own use.
    struct Unknown : Signal<Unknown> {};
    struct Preparing : Signal<Preparing> {};
    struct AllocFile {
        std::string progress; // "1.0GiB/11GiB(9%)"
        bool operator==(const AllocFile &) const = default;
    };
    struct Downloading {
        std::string progress; // from the readout's first blank to its closing bracket (starts with a blank)
        int percent = 0;      // 0 to 100; 0 when it cannot be read
        bool operator==(const Downloading &) const = default;
    };
    struct Downloaded {
        std::string path; // the saved file, as aria2c printed it
        // What the row says besides (a file served by another host after a redirect); may be empty.
        std::string note = {};
        bool operator==(const Downloaded &) const = default;
    };
    struct Installing {
        std::string path;
        bool operator==(const Installing &) const = default;
    };
    struct Error {
        std::string message; // "errorCode=22 The response status is not successful. status=403"
        bool operator==(const Error &) const = default;
    };
    struct Unauthorized : Signal<Unauthorized> {};
    // The transfer is over and the file's checksum is being computed (seconds for a large archive).
    struct Verifying {
        std::string path; // the saved file, as aria2c printed it
        bool operator==(const Verifying &) const = default;
    };
    using Status = std::variant<Unknown, Preparing, AllocFile, Downloading, Downloaded, Installing, Error,
                                Unauthorized, Verifying>;

    // The text the download screens show for a status.
    static std::string text(const Status &status);
    // Whether a download that reported this has ended (Downloaded, Error, Unauthorized).
    static bool isFinal(const Status &status);

    // The request headers of every download. Neither the cookie (in the cookie file, for the
    // download host only) nor "Host:" (each host's own, redirects included) is among them.
    static std::vector<std::string> headers();
    // aria2c's arguments: 16 connections, 16 pieces, continue a partial file, the target folder,
    // the cookie file, and the address with its headers read from standard input ("-i -"). The
    // cookie is a secret: any user of the machine can read a process's arguments, so it never
    // stands among them; only the private file's path does.
    static std::vector<std::string> arguments(const std::string &to, const std::string &cookieFile);
    // What aria2c reads on its standard input: the address, then each header as an option line.
    static std::string inputFile(const std::string &URL);

    // Starts aria2c in the shared command environment and returns the stream of its statuses.
    // Every stream ends in a final status unless the consumer cancels it: Downloaded once aria2c
    // has exited with 0 after its completion line and the file stands in `to` (and matches
    // `checksum`, a SHA-1 in hex, when one is given; a file that does not is renamed aside with
    // ".unverified" added), Error with the reason otherwise (aria2c's last "errorCode=N" text,
    // else its exit status, else the signal that ended it), or Unauthorized. An address that is
    // missing, not http(s) or not on the developer download host (downloadHost()) is refused with
    // an Error before anything runs, so the cookie never leaves for a host the release feed named;
    // so is an aria2c that cannot be started. The cookie reaches aria2c in a private cookie file
    // (CookieFile) for the download host only: a redirect to another host is followed without
    // it, and the final status says so (Downloaded's note, the Error's text). Each failure is
    // logged once. aria2c is asked to end whenever the stream ends, and killed by its reading
    // thread when it has not ended 5 s later; it dies with this process. Any thread.
    static std::shared_ptr<StatusStream> download(const std::string &URL, const std::string &ADCDownloadAuth,
                                                  const std::string &to, const std::string &checksum = {});
};

// Reads what one aria2c run prints: its progress goes to the stream as it comes, the end of the
// download is decided when aria2c exits (end()). Called from one thread at a time.
class Aria2Output {
public:
    // `what` names the download in the log (its address); `site`, the host the cookie is for.
    explicit Aria2Output(StatusStream &stream, std::string what = {}, std::string site = {})
        : m_stream(stream), m_what(std::move(what)), m_site(std::move(site)) {}

    // One piece of standard output: part of a line, a line or several. A refusal of the cookie
    // ("unauthorized") and an error with an HTTP status end the stream at once; progress readouts
    // and file allocation are sent as they come; completion and error lines, and redirects to
    // another host than `site`, are remembered.
    void output(std::string_view piece);

    // Where the download went when aria2c's last redirect left `site` ("http://host:port"), else
    // empty: that host was not sent the cookie.
    const std::string &redirectedAway() const { return m_redirectedAway; }
    // What a row says of that: empty when no redirect left the site.
    std::string redirectNote() const;

    // The path of the completion line ("Download complete: <path>"), once printed.
    const std::optional<std::string> &completed() const { return m_completed; }
    // aria2c's last "errorCode=N <text>", once printed.
    const std::optional<std::string> &lastError() const { return m_lastError; }

private:
    void line(std::string_view text);
    StatusStream &m_stream;
    std::string m_what;
    std::string m_site;
    std::string m_redirectedAway;
    std::string m_partial;
    std::optional<std::string> m_completed;
    std::optional<std::string> m_lastError;
};

// How an aria2c run ended, as the final status reads it.
struct Aria2Exit {
    bool signaled = false;
    int code = 0;
};

// The final status of a run that printed `output` and ended with `exit`, downloading into `to`;
// `checksum` as for AppleDownloader::download. Reads (and may rename) the downloaded file;
// `verifying`, when given, is told the file's path before its checksum is computed.
AppleDownloader::Status finalStatus(const Aria2Output &output, Aria2Exit exit, const std::string &to,
                                    const std::string &checksum,
                                    const std::function<void(const std::string &path)> &verifying = {});

// Sends the last status of a download and ends its stream; a failure (Error, Unauthorized) is
// logged once, with `what` (the address). Nothing happens when the stream has ended already.
void endDownload(StatusStream &stream, AppleDownloader::Status status, const std::string &what);

// The SHA-1 of a file's bytes in lower-case hex, or why it could not be read. Blocks.
Result<std::string, std::string> sha1OfFile(const std::string &path);

// An unbounded, thread-safe stream of download statuses: the producer yields values and finishes
// it; one consumer takes them in order. Values yielded after the end are dropped.
class StatusStream {
public:
    StatusStream() = default;
    StatusStream(const StatusStream &) = delete;
    StatusStream &operator=(const StatusStream &) = delete;

    // Producer side. Any thread.
    void yield(AppleDownloader::Status status);
    // Ends the stream; the termination handler runs once, on the calling thread. Idempotent.
    void finish();
    // Runs when the stream ends for any reason (at once when it has ended already).
    void onTermination(std::function<void()> handler);
    // The producer has stopped for good (for example its process has exited).
    void producerEnded();

    // Consumer side. The next value; none once the stream has ended and every value was taken, or
    // when `stop` is triggered, which ends the stream. Blocks until one of these happens.
    std::optional<AppleDownloader::Status> next(std::stop_token stop = {});
    // Ends the stream from the consumer's side (same as finish).
    void cancel() { finish(); }

    bool ended() const;
    bool producerHasEnded() const;
    // Waits until the producer has stopped for good; false when `timeout` passed first.
    bool waitForProducer(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    std::deque<AppleDownloader::Status> m_values;
    bool m_ended = false;
    bool m_producerEnded = false;
    std::function<void()> m_onTermination;
};

// What a row shows for a download whose stream ended without a final status.
inline constexpr const char *kEndedWithoutResult = "The download ended without a result.";

// Hands each of the stream's statuses to `onStatus` until the stream ends or `stop` is triggered.
// A download that ended without its last word (no stream, or none of Downloaded, Error and
// Unauthorized came) and was not stopped gets Error{kEndedWithoutResult} as its last status, so
// that it still ends in a state a row can show. Runs on the calling thread.
void drainDownload(const std::shared_ptr<StatusStream> &stream, std::stop_token stop,
                   const std::function<void(const AppleDownloader::Status &)> &onStatus);

// How the download features start a download; the application's is AppleDownloader, tests may
// script their own streams.
class Downloader {
public:
    virtual ~Downloader() = default;
    // `checksum`: the SHA-1 the file must have, in hex; empty when none is known.
    virtual std::shared_ptr<StatusStream> download(const std::string &URL, const std::string &ADCDownloadAuth,
                                                   const std::string &to, const std::string &checksum) = 0;
};

// The application's downloader: AppleDownloader's, with every download it started kept in reach
// so that the application's ending lets aria2c end by itself.
class Aria2Downloader : public Downloader {
public:
    std::shared_ptr<StatusStream> download(const std::string &URL, const std::string &ADCDownloadAuth,
                                           const std::string &to, const std::string &checksum) override;

    // Asks the aria2c of every download still running to end (SIGTERM: it writes its control file,
    // so that the next download of the same file goes on from the bytes kept) and waits until each
    // has exited or `within` has passed; zero only asks. Their streams end. Returns how many still
    // run; each is killed at the latest when its 5 s grace is over or this process ends. Blocks;
    // any thread.
    std::size_t endAll(std::chrono::milliseconds within);

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<StatusStream>> m_downloads;
};

} // namespace tw::xcoderuntime
