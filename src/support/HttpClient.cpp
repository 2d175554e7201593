/*
 * Performs HTTP requests with libcurl, one easy handle per request driven through its own multi
 * handle, so a stop request can wake the wait at once. The file-local perform() sets up the
 * transfer, sends header lines and body pieces through Transfer's static callbacks into a Sink,
 * and turns curl's result into an HttpError. send, stream and download differ only in the Sink
 * they pass: send gathers the body into a string, stream hands pieces to the caller's handlers,
 * and download writes a 2xx body into a durable temporary that is renamed over the destination.
 * Transfer holds every piece of state the callbacks share, for exactly one call of perform.
 */
#include "support/HttpClient.h"

#include "base/ByteCount.h"
#include "support/DurableWrite.h"

#include "support/AppInfo.h"
#include "support/FileError.h"
#include "support/Logger.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

// Lengths must match first; then each byte goes through std::tolower, cast to unsigned char so
// bytes above 127 are valid input for it. "Content-Length" and "content-length" match.
bool sameTextIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Spaces and tabs go from the front; at the back CR and LF go too, because curl hands each header
// line over with its line ending. " text/html\r\n" becomes "text/html".
std::string_view trimmedView(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// What the headers of one response may take, all together.
constexpr std::size_t kMaxHeaderBytes = 256u << 10;

// Where the body of a transfer goes. Returning false from onData ends the transfer.
struct Sink {
    // Called through deliverHead at most once per transfer, with status, headers and final URL.
    std::function<void(const HttpResponse &)> onResponse;
    std::function<bool(std::string_view)> onData;
};

// The state of one request, reached by curl's callbacks through the user pointer each one casts
// back. It is a local of perform and outlives curl_multi_remove_handle, so no callback can see it
// dead.
struct Transfer {
    HttpResponse response;
    const Sink *sink = nullptr;
    std::stop_token stop;
    CURL *easy = nullptr;
    // Makes deliverHead do its work once, whether the first body piece or the end of an
    // empty-bodied transfer calls it first.
    bool headDelivered = false;
    std::uint64_t maxBody = 0;      // of a 2xx answer
    std::uint64_t maxErrorBody = 0; // of any other
    // Body bytes accepted so far, after decoding; it never exceeds the limit in force, because
    // onBody cuts or refuses any piece that would pass it.
    std::uint64_t received = 0;
    std::uint64_t bodyPieces = 0; // write callbacks with body bytes, whatever their status
    std::size_t headerBytes = 0;  // of the current response
    // Set when a 2xx body passes maxBody; perform reports it as tooLarge rather than curl's write
    // error.
    bool tooLarge = false;
    bool headersTooLarge = false;

    // Status and URL are read from curl only when the first body byte arrives or the transfer has
    // ended, so after redirects they describe the final response.
    void deliverHead() {
        if (headDelivered)
            return;
        headDelivered = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
        char *url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
            response.url = url;
        if (sink->onResponse)
            sink->onResponse(response);
    }

    // Returning anything but size * count makes curl fail the transfer; returning 0 below ends it
    // with headersTooLarge set.
    static size_t onHeader(char *data, size_t size, size_t count, void *user) {
        auto *t = static_cast<Transfer *>(user);
        std::string_view line(data, size * count);
        // Each status line starts a fresh set of headers and a fresh byte count, so only the final
        // response's headers are kept and the limit applies to each response alone.
        if (line.starts_with("HTTP/")) {
            t->response.headers.clear(); // a new response (after a redirect or a 100 Continue)
            t->headerBytes = 0;
        } else if ((t->headerBytes += line.size()) > kMaxHeaderBytes) {
            t->headersTooLarge = true;
            return 0;
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            t->response.headers.push_back(HttpHeader{std::string(trimmedView(line.substr(0, colon))),
                                                     std::string(trimmedView(line.substr(colon + 1)))});
        }
        return size * count;
    }

    // curl hands the body over decoded, in pieces of at most CURL_MAX_WRITE_SIZE, so stopping here
    // also stops the decompression of a bomb a few kilobytes past the limit.
    static size_t onBody(char *data, size_t size, size_t count, void *user) {
        // The head goes to the sink before the first piece, as HttpStreamHandlers promises.
        auto *t = static_cast<Transfer *>(user);
        t->deliverHead();
        ++t->bodyPieces;
        std::string_view piece(data, size * count);
        const bool success = t->response.ok();
        const std::uint64_t limit = success ? t->maxBody : t->maxErrorBody;
        bool last = false;
        // With maxErrorBody 65,536, 60,000 already received and a piece of 16,384, the piece is
        // cut to 5,536 bytes, delivered, and then the short return makes curl stop with a write
        // error that perform treats as success because bodyCut is set. A 2xx piece that passes the
        // limit is refused whole.
        if (piece.size() > limit - t->received) {
            if (success) {
                t->tooLarge = true;
                return 0;
            }
            piece = piece.substr(0, static_cast<std::size_t>(limit - t->received));
            t->response.bodyCut = true;
            last = true;
        }
        t->received += piece.size();
        // A sink that returns false ends the transfer the same way; download relies on this to
        // stop after a file error.
        if (!piece.empty() && t->sink->onData && !t->sink->onData(piece))
            return 0;
        return last ? 0 : size * count;
    }

    // curl calls this from time to time while the transfer runs, since NOPROGRESS is set to 0; a
    // nonzero answer aborts it with CURLE_ABORTED_BY_CALLBACK, which perform reports as cancelled.
    static int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer *>(user)->stop.stop_requested() ? 1 : 0;
    }
};

// Sorts the curl codes the features react to; every other code is HttpErrorKind::other. The
// message is curl's text for the code, followed by the error buffer's detail when curl filled it.
HttpError errorFor(CURLcode code, const char *detail) {
    HttpErrorKind kind = HttpErrorKind::other;
    switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
        kind = HttpErrorKind::cancelled;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        kind = HttpErrorKind::timedOut;
        break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        kind = HttpErrorKind::connection;
        break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        kind = HttpErrorKind::invalidRequest;
        break;
    default:
        break;
    }
    std::string message = curl_easy_strerror(code);
    if (detail && *detail)
        message += std::string(": ") + detail;
    return HttpError{kind, message};
}

Result<HttpResponse, HttpError> perform(const HttpRequest &request, const Sink &sink, std::stop_token stop) {
    static std::once_flag once;
    // curl_global_init must run before any handle exists and not concurrently with other curl
    // calls; the once flag runs it a single time for the whole process.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (stop.stop_requested())
        return fail(HttpError{HttpErrorKind::cancelled, "cancelled"});

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!easy || !multi)
        return fail(HttpError{HttpErrorKind::other, "cannot make a transfer"});
    CURL *e = easy.get();

    Transfer transfer;
    transfer.sink = &sink;
    transfer.stop = stop;
    transfer.easy = e;
    transfer.maxBody = request.maxBodyBytes;
    transfer.maxErrorBody = request.maxErrorBodyBytes;
    // curl writes its detail into this buffer during the transfer, so it lives on this frame until
    // errorFor has read it.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The list must stay valid for the whole transfer; headerList frees it when perform returns.
    curl_slist *headers = nullptr;
    for (const auto &h : request.headers)
        headers = curl_slist_append(headers, (h.name + ": " + h.value).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);

    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps curl from using signals for its timeouts, which matters because requests run on
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Only the web: a redirect must not lead to a local file or another protocol.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, ""); // every encoding curl can decode
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // An idle limit is expressed as fewer than 1 byte per second for whole seconds, rounded down
    // with at least 1: 60,000 ms gives 60 s, 500 ms gives 1 s.
    if (request.idleTimeout.count() > 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                         std::max(1L, static_cast<long>(request.idleTimeout.count() / 1000)));
    }
    // Services such as the code host's API refuse requests that do not name their client; a
    // request's own User-Agent header replaces this one.
    static const std::string agent = userAgent();
    // The agent string is static so the pointer handed to curl stays valid; it is built on the
    // first request.
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    // HEAD asks for no body and GET for a plain one. Any other method gets the body when it is
    // POST or the body is not empty, and a method other than POST is sent under its own name with
    // that body.
    if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "POST" || !request.body.empty()) {
            // The size is given explicitly, so curl does not measure the body as a C string and a
            // body with zero bytes in it goes whole.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        }
        if (request.method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);

    CURLM *m = multi.get();
    curl_multi_add_handle(m, e);
    CURLcode result = CURLE_OK;
    bool cancelled = false;
    {
        // Wakes the wait below the moment the job is cancelled.
        std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
        // A negative interval counts as zero, which turns the pacing off.
        const auto interval = std::max(request.minReadInterval, std::chrono::milliseconds(0));
        std::mutex pauseMutex;
        std::condition_variable_any pause;
        // Each turn lets curl do all the work it can, then checks cancellation, completion and
        // pacing, and otherwise waits for the sockets.
        for (;;) {
            int running = 0;
            const auto readAt = std::chrono::steady_clock::now();
            // Comparing this count after curl_multi_perform tells whether this turn delivered body
            // bytes.
            const auto piecesBefore = transfer.bodyPieces;
            CURLMcode mc = curl_multi_perform(m, &running);
            if (mc != CURLM_OK) {
                // A failure of the multi handle has no CURLcode of its own; it is reported as out
                // of memory.
                result = CURLE_OUT_OF_MEMORY;
                break;
            }
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            // The transfer ended; its DONE message carries the result.
            if (running == 0) {
                int left = 0;
                while (CURLMsg *msg = curl_multi_info_read(m, &left))
                    if (msg->msg == CURLMSG_DONE)
                        result = msg->data.result;
                break;
            }
            if (interval.count() > 0 && transfer.bodyPieces != piecesBefore) {
                // curl is not called during the pause, so it cannot count it as silence; the next
                // read finds whatever the server sent meanwhile.
                std::unique_lock lock(pauseMutex);
                // The predicate is never true, so the wait ends only at the deadline or when stop
                // is requested, which wakes a condition_variable_any waiting with a stop token.
                // With an interval of 200 ms and a read that took 30 ms, the wait lasts about 170
                // ms.
                pause.wait_until(lock, stop, readAt + interval, [] { return false; });
                if (stop.stop_requested()) {
                    cancelled = true;
                    break;
                }
                continue;
            }
            // Returns on socket activity, when curl's own timers are due, on the wakeup from the
            // stop callback, or after 1000 ms at the latest.
            curl_multi_poll(m, nullptr, 0, 1000, nullptr);
        }
    }
    // The easy handle leaves the multi handle before either is cleaned up.
    curl_multi_remove_handle(m, e);

    // Cancellation is checked first, because a stop can also surface as an aborted or failed
    // transfer; the size flags come next because their transfers end in curl's write error.
    if (cancelled || result == CURLE_ABORTED_BY_CALLBACK)
        return fail(HttpError{HttpErrorKind::cancelled, "cancelled"});
    if (transfer.tooLarge)
        return fail(HttpError{HttpErrorKind::tooLarge, tooLargeMessage(request.maxBodyBytes)});
    if (transfer.headersTooLarge)
        return fail(HttpError{HttpErrorKind::tooLarge,
                              "the answer's headers are larger than " + byteCountText(kMaxHeaderBytes)});
    // The write error comes from onBody cutting an error page on purpose.
    if (result == CURLE_WRITE_ERROR && transfer.response.bodyCut)
        result = CURLE_OK; // the beginning of an error page is all that was wanted
    if (result != CURLE_OK)
        return fail(errorFor(result, errorBuffer));
    // A response with no body, such as HEAD or a 204, reaches the sink's onResponse only here.
    transfer.deliverHead();
    return std::move(transfer.response);
}

} // namespace

// A linear search that returns the first header of that name in received order.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto &h : headers)
        if (sameTextIgnoringCase(h.name, name))
            return h.value;
    return std::nullopt;
}

CurlHttpClient::CurlHttpClient() = default;

// The body is collected in a local string and moved into the response only on success.
Result<HttpResponse, HttpError> CurlHttpClient::send(const HttpRequest &request, std::stop_token stop) {
    std::string body;
    Sink sink{nullptr, [&](std::string_view piece) {
                  body.append(piece);
                  return true;
              }};
    auto response = perform(request, sink, std::move(stop));
    if (response)
        response->body = std::move(body);
    return response;
}

// onData always answers true, so only cancellation, timeouts and size limits end a stream early;
// without handlers.onData the pieces are dropped but still counted against the limits.
Result<HttpResponse, HttpError>
CurlHttpClient::stream(const HttpRequest &request, const HttpStreamHandlers &handlers, std::stop_token stop) {
    Sink sink{handlers.onResponse, [&](std::string_view piece) {
                  if (handlers.onData)
                      handlers.onData(piece);
                  return true;
              }};
    return perform(request, sink, std::move(stop));
}

Result<HttpResponse, HttpError> CurlHttpClient::download(const HttpRequest &request,
                                                         const std::filesystem::path &destination,
                                                         const HttpProgress &progress, std::stop_token stop) {
    // The body goes to a temporary beside the destination, which takes its name only once it is
    // whole and synced (see durable::Temporary).
    const std::filesystem::path folder =
        destination.parent_path().empty() ? std::filesystem::path(".") : destination.parent_path();
    // Made only at the first 2xx piece, so an error answer never creates a file.
    std::optional<durable::Temporary> temp;
    // What a download killed half-way left there is nobody's.
    durable::removeLeftovers(folder);
    // Set from the head's status: pieces of another status go to errorBody, which onBody keeps
    // within maxErrorBodyBytes.
    bool saving = false;
    std::string errorBody;
    // A refused piece makes perform report curl's write error; this holds the file error that is
    // reported in its place.
    std::optional<HttpError> fileError;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;

    Sink sink;
    sink.onResponse = [&](const HttpResponse &head) {
        saving = head.ok();
        // The length is taken only when every character was parsed: "1234" gives 1234, while "12x"
        // or an empty value leaves total unknown.
        if (auto length = head.header("Content-Length")) {
            char *end = nullptr;
            unsigned long long n = std::strtoull(length->c_str(), &end, 10);
            if (end && *end == '\0' && !length->empty())
                total = n;
        }
    };
    sink.onData = [&](std::string_view piece) {
        if (!saving) {
            errorBody.append(piece);
            return true;
        }
        if (!temp) {
            auto made = durable::Temporary::create(folder, durable::kWritePrefix, 0644);
            if (!made) {
                fileError = HttpError{HttpErrorKind::file, made.error().text()};
                return false;
            }
            temp.emplace(std::move(*made));
        }
        if (const int error = durable::writeAll(temp->fd(), piece.data(), piece.size())) {
            fileError = HttpError{HttpErrorKind::file, tw::fileError(temp->path(), error)};
            return false;
        }
        received += piece.size();
        if (progress)
            progress(received, total);
        return true;
    };
    auto response = perform(request, sink, std::move(stop));
    // A temporary not given its name is removed at its end.
    auto discard = [&] { temp.reset(); };
    // Any temporary is removed on failure, and a file error recorded by the sink takes the place
    // of curl's error.
    if (!response) {
        discard();
        if (fileError)
            return fail(*fileError);
        return response;
    }
    // The response keeps its bodyCut flag, and its body becomes the error page collected above.
    if (!response->ok()) {
        discard();
        response->body = std::move(errorBody);
        return response;
    }
    if (!temp) { // an empty body is still a file
        auto made = durable::Temporary::create(folder, durable::kWritePrefix, 0644);
        if (!made)
            return fail(HttpError{HttpErrorKind::file, made.error().text()});
        temp.emplace(std::move(*made));
    }
    // The temporary is finished before it takes the destination's name, so the destination never
    // names a partial body.
    if (auto finished = temp->finish(); !finished)
        return fail(HttpError{HttpErrorKind::file, finished.error().text()});
    auto renamed = temp->rename(destination, false);
    if (!renamed)
        return fail(HttpError{HttpErrorKind::file, renamed.error().text()});
    // A nonzero value is the errno of syncing the folder; the file is already in place, so this is
    // logged and the download still succeeds.
    if (*renamed != 0)
        TW_ERROR("download: " + destination.string() +
                 " saved, but its folder could not be synced: " + errorText(*renamed));
    return response;
}

APIClient APIClient::live() {
    // A static local, made once for the whole process even when several threads call this first.
    static const std::shared_ptr<HttpClient> shared = std::make_shared<CurlHttpClient>();
    return APIClient{shared};
}

std::string tooLargeMessage(std::uint64_t limit) {
    return "the answer is larger than " + byteCountText(limit);
}

std::string userAgent() {
    return AppInfo::name() + "/" + AppInfo::version();
}

std::string serviceURL(std::string_view environmentVariable, std::string_view defaultURL) {
    const char *value = std::getenv(std::string(environmentVariable).c_str());
    if (!value || !*value)
        return std::string(defaultURL);
    std::string url(value);
    while (url.size() > 1 && url.back() == '/')
        url.pop_back();
    return url;
}

} // namespace tw
