// HTTP for the features: an interface (so tests and features can stand in their own) and the
// libcurl client behind it. Requests block their calling thread (an effect's job) and stop early
// when the job's stop token is triggered.
#pragma once

#include "base/Result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader &) const = default;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url; // http or https only
    std::vector<HttpHeader> headers;
    std::string body;
    // The whole exchange; zero means no limit.
    std::chrono::milliseconds timeout{0};
    // Fails when no byte moves for this long; zero means no limit.
    std::chrono::milliseconds idleTimeout{60'000};
    std::chrono::milliseconds connectTimeout{30'000};
    // For a stream whose reader hands its pieces on at a set pace: after a read that brought body
    // bytes, the next read waits until this much time has passed since that one, and whatever
    // arrived meanwhile then comes in one read (one wake-up instead of one per piece the server
    // wrote). The wait ends at once on cancellation and does not count as silence for
    // `idleTimeout`. Zero: every piece is read as it arrives.
    std::chrono::milliseconds minReadInterval{0};
    bool followRedirects = true;
    // The most bytes of a 2xx body read (counted after decoding, so a small compressed answer that
    // unpacks to a huge one is stopped too): a longer one ends the transfer the moment it passes
    // the limit, with HttpErrorKind::tooLarge. Applies to send(), stream() and download() alike.
    std::uint64_t maxBodyBytes = kDefaultMaxBodyBytes;
    // The most bytes kept of the body of any other status (an error page): the rest is not read,
    // the answer is returned with what was kept and `bodyCut` set.
    std::size_t maxErrorBodyBytes = kDefaultMaxErrorBodyBytes;

    static constexpr std::uint64_t kDefaultMaxBodyBytes = 16u << 20;
    static constexpr std::size_t kDefaultMaxErrorBodyBytes = 64u << 10;
};

struct HttpResponse {
    long status = 0;
    // The final response's headers (after redirects), in the order received.
    std::vector<HttpHeader> headers;
    // The decoded body; empty for streamed requests and successful downloads.
    std::string body;
    // Where the final response came from.
    std::string url;
    // The body of an error status was longer than the request's maxErrorBodyBytes: `body` holds
    // its beginning only.
    bool bodyCut = false;
    // The first header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
    bool ok() const { return status >= 200 && status < 300; }
};

enum class HttpErrorKind { cancelled, timedOut, connection, invalidRequest, file, tooLarge, other };

// A request that got no complete answer. A status such as 404 is not an error: it is an answer.
struct HttpError {
    HttpErrorKind kind = HttpErrorKind::other;
    std::string message;
};

// Called during stream(), on the thread that called it, one at a time.
struct HttpStreamHandlers {
    // Once, with status, headers and final URL, before the first piece of the body (also when the
    // body is empty).
    std::function<void(const HttpResponse &head)> onResponse;
    // Each piece of the decoded body as it arrives; the view is valid only during the call.
    std::function<void(std::string_view piece)> onData;
};

// (bytes received so far, the total when the server said it)
using HttpProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // The final response (following redirects, compressed bodies decoded) with its whole body.
    virtual Result<HttpResponse, HttpError> send(const HttpRequest &request, std::stop_token stop = {}) = 0;
    // The same, but the body goes piece by piece to the handlers, on the calling thread.
    virtual Result<HttpResponse, HttpError>
    stream(const HttpRequest &request, const HttpStreamHandlers &handlers, std::stop_token stop = {}) = 0;
    // Saves a 2xx body to `destination`, through a temporary file beside it that replaces the
    // destination only when the whole body arrived. Another status leaves no file and returns the
    // response with its body.
    virtual Result<HttpResponse, HttpError> download(const HttpRequest &request,
                                                     const std::filesystem::path &destination,
                                                     const HttpProgress &progress = {},
                                                     std::stop_token stop = {}) = 0;
};

// libcurl behind HttpClient. Each request uses its own connection state, so one client serves any
// number of threads at once. A stop request ends a transfer at once, even while it waits for data.
class CurlHttpClient : public HttpClient {
public:
    CurlHttpClient();
    Result<HttpResponse, HttpError> send(const HttpRequest &request, std::stop_token stop = {}) override;
    Result<HttpResponse, HttpError> stream(const HttpRequest &request, const HttpStreamHandlers &handlers,
                                           std::stop_token stop = {}) override;
    Result<HttpResponse, HttpError> download(const HttpRequest &request,
                                             const std::filesystem::path &destination,
                                             const HttpProgress &progress = {},
                                             std::stop_token stop = {}) override;
};

// The value through which features make their requests.
struct APIClient {
    std::shared_ptr<HttpClient> urlSession;
    // Over the process's one shared CurlHttpClient.
    static APIClient live();
};

// "the answer is larger than 16 MB": the message of a tooLarge error for the limit.
std::string tooLargeMessage(std::uint64_t limit);

// What this program calls itself in every HTTP request it makes: "Tarnwick/<version>".
std::string userAgent();

// The base address of an outside service: the environment variable's value when it is set and not
// empty (trailing "/" removed), else the default. For example
// serviceURL("TARNWICK_GITHUB_API_URL", "https://api.github.com").
std::string serviceURL(std::string_view environmentVariable, std::string_view defaultURL);

// Whether a service address may carry a sign-in: https, or plain http to a loopback host
// ("localhost", 127.0.0.0/8, "[::1]"); never with a user name or password in it.
bool isSecureServiceURL(std::string_view url);
// serviceURL(variable, defaultURL) when a sign-in may go there; otherwise an error naming the
// variable is logged (once) and the default is used.
std::string signedInServiceURL(const char *variable, const char *defaultURL);

} // namespace tw
