// Downloads one file from Apple's developer download service with `aria2c` and the user's download
// cookie, and turns what `aria2c` prints into a stream of progress values.
#pragma once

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

// Whether `url` is an absolute http or https address with a host and no blanks or control
// characters: the only addresses handed to aria2c or the browser.
bool isWebAddress(std::string_view url);

// Whether `url` has the scheme and host of `site` (ports aside, as cookies ignore them): where the
// download cookie may be sent.
bool onSite(std::string_view url, std::string_view site);

class AppleDownloader {
public:
    AppleDownloader() = delete;

    // The progress of one download. The engine sends only AllocFile, Downloading, Downloaded, Error
    // and Unauthorized; the others are for the download features' own use.
    struct Unknown {
        bool operator==(const Unknown &) const = default;
    };
    struct Preparing {
        bool operator==(const Preparing &) const = default;
    };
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
    struct Unauthorized {
        bool operator==(const Unauthorized &) const = default;
    };
    using Status =
        std::variant<Unknown, Preparing, AllocFile, Downloading, Downloaded, Installing, Error, Unauthorized>;

    // The text the download screens show for a status.
    static std::string text(const Status &status);

    // The host named in the "Host:" header of every download.
    static constexpr const char *kHost = "download.developer.apple.com";

    // The 20 arguments aria2c runs with: the request headers (the cookie among them), 16
    // connections, 16 pieces, continue a partial file, the address and the target folder.
    static std::vector<std::string> arguments(const std::string &URL, const std::string &ADCDownloadAuth,
                                              const std::string &to);

    // Starts aria2c in the shared command environment and returns the stream of its statuses. The
    // stream ends after Downloaded, Error or Unauthorized, when aria2c exits, or when the consumer
    // cancels it; aria2c is asked to end whenever the stream ends. An address that is not http(s),
    // or an aria2c that cannot be started, is logged and gives a stream that has already ended; an
    // address off the developer download host (downloadHost()) gives an Error and is not fetched,
    // so the cookie never leaves for a host the release feed named. Any thread.
    static std::shared_ptr<StatusStream> download(const std::string &URL, const std::string &ADCDownloadAuth,
                                                  const std::string &to);

    // Reads one piece of aria2c's standard output (any part of a line, a line or several lines)
    // and sends what it reports into `continuation`, ending it where the download has ended.
    static void parseOutputLine(std::string_view piece, StatusStream &continuation);
};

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

// How the download features start a download; the application's is AppleDownloader, tests may
// script their own streams.
class Downloader {
public:
    virtual ~Downloader() = default;
    virtual std::shared_ptr<StatusStream> download(const std::string &URL, const std::string &ADCDownloadAuth,
                                                   const std::string &to) = 0;
};

class Aria2Downloader : public Downloader {
public:
    std::shared_ptr<StatusStream> download(const std::string &URL, const std::string &ADCDownloadAuth,
                                           const std::string &to) override {
        return AppleDownloader::download(URL, ADCDownloadAuth, to);
    }
};

} // namespace tw::xcoderuntime
