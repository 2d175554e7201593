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
    bool followRedirects = true;
};

struct HttpResponse {
    long status = 0;
    // The final response's headers (after redirects), in the order received.
    std::vector<HttpHeader> headers;
    // The decoded body; empty for streamed requests and successful downloads.
    std::string body;
    // Where the final response came from.
    std::string url;
    // The first header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
    bool ok() const { return status >= 200 && status < 300; }
};

enum class HttpErrorKind { cancelled, timedOut, connection, invalidRequest, file, other };

// A request that got no complete answer. A status such as 404 is not an error: it is an answer.
struct HttpError {
    HttpErrorKind kind = HttpErrorKind::other;
    std::string message;
};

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

// What this program calls itself in every HTTP request it makes: "Tarnwick/<version>".
std::string userAgent();

// The base address of an outside service: the environment variable's value when it is set and not
// empty (trailing "/" removed), else the default. For example
// serviceURL("TARNWICK_GITHUB_API_URL", "https://api.github.com").
std::string serviceURL(std::string_view environmentVariable, std::string_view defaultURL);

} // namespace tw
