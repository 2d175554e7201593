// The error-code lookup: a typed code is searched on the error-code site one second after the last
// keystroke (or at once on Return), and the rows of the site's results table are kept for the view.
#pragma once

#include "base/SharedText.h"
#include "base/SharedVector.h"
#include "base/Signal.h"

#include "base/Result.h"
#include "features/queryerrorcode/ErrorCodePage.h"
#include "features/shared/AnalyticsEvent.h"
#include "store/Effect.h"
#include "support/HttpClient.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace tw::queryerrorcode {

inline constexpr const char *kFetchDebounceId = "fetch";
inline constexpr const char *kRequestId = "query.request";
inline constexpr double kFetchDelaySeconds = 1.0;

struct State {
    SharedVector<Row> rows;    // shared with the action that brought them: never copied
    bool querying = false;     // a request for `lastQueryCode` is under way
    std::string queryCode;     // the code field, as typed
    std::string lastQueryCode; // the code of the last request started; empty once the field is cleared
    std::string error;         // why the last lookup failed, for the view; empty otherwise
    bool operator==(const State &) const = default;
};

namespace act {
struct Fetch {
    std::string code;
    bool operator==(const Fetch &) const = default;
};
// The lookup came on screen (logged).
struct ScreenShown : Signal<ScreenShown> {};
} // namespace act

namespace upd {
struct QueryCode {
    std::string code;
    bool operator==(const QueryCode &) const = default;
};
// The page that the request for `code` brought back.
struct Parse {
    std::string code;
    SharedText body; // shared: a page of megabytes is not copied on the main thread
    bool operator==(const Parse &) const = default;
};
// The request for `code` failed (no connection, time-out, an error status, ...); `reason` says how.
struct Failed {
    std::string code;
    std::string reason;
    bool operator==(const Failed &) const = default;
};
struct Querying {
    bool on;
    bool operator==(const Querying &) const = default;
};
struct Rows {
    SharedVector<Row> rows;
    bool operator==(const Rows &) const = default;
};
} // namespace upd

using Action = std::variant<act::Fetch, act::ScreenShown, upd::QueryCode, upd::Parse, upd::Failed,
                            upd::Querying, upd::Rows>;

// Fetches the body at `url`. Blocks on an effect's thread; gives up early when `stop` is asked.
using PageFetcher =
    std::function<Result<std::string, std::string>(const std::string &url, std::stop_token stop)>;

// Over the shared HTTP client: a GET whose body is used when its status is 2xx. Another status is a
// failure (an error page holds no results, and a retry may well succeed).
PageFetcher httpPageFetcher(std::shared_ptr<HttpClient> client);

struct Deps {
    PageFetcher fetchPage;
    std::string site = siteURL();
    std::function<std::string()> makeRowId = newRowId;
    Analytics *analytics = nullptr;
};

// Main thread.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::queryerrorcode
