/*
 * Reduces the error-code lookup. A typed code waits out the debounce and becomes a Fetch, and a
 * Fetch starts a request whose page comes back as Parse or Failed, tagged with its code. Every
 * answer is checked against lastQueryCode, so one for a code since replaced or cleared is dropped.
 * The request and the parsing share kRequestId, so a newer Fetch or an empty field cancels both.
 */
#include "features/queryerrorcode/QueryErrorCodeFeature.h"

#include "base/ByteCount.h"
#include "base/Overloaded.h"
#include "features/shared/AnalyticsEffect.h"
#include "support/Logger.h"

namespace tw::queryerrorcode {

namespace {

using E = Effect<Action>;

// 4 << 20 is 4 MiB (4,194,304 bytes), the largest body the fetcher accepts.
constexpr std::uint64_t kMaxPageBytes = 4u << 20;

E request(const std::string &code, const Deps &deps) {
    // The address is built from deps.site when the reducer runs; the effect owns copies of the
    // code, the address and the fetcher.
    return E::run([code, url = searchURL(deps.site, code), fetch = deps.fetchPage](const Send<Action> &send,
                                                                                   std::stop_token stop) {
        auto body =
            fetch ? fetch(url, stop) : Result<std::string, std::string>(fail(std::string("no HTTP client")));
        // A cancelled request sends nothing, not even Failed, so cancelling leaves the state as
        // the canceller set it.
        if (stop.stop_requested())
            return;
        if (body) {
            send(upd::Parse{code, SharedText(std::move(*body))});
        } else {
            TW_ERROR("query error code error: " + body.error());
            send(upd::Failed{code, body.error()});
        }
    });
}

} // namespace

PageFetcher httpPageFetcher(std::shared_ptr<HttpClient> client) {
    return [client](const std::string &url, std::stop_token stop) -> Result<std::string, std::string> {
        if (!client)
            return fail(std::string("no HTTP client"));
        HttpRequest request;
        request.url = url;
        // A page of results is some tens of kilobytes; the limit keeps the parsed table small too.
        request.maxBodyBytes = kMaxPageBytes;
        auto response = client->send(request, stop);
        // A body over the limit is told apart from other transport errors, so the message names
        // the limit.
        if (!response && response.error().kind == HttpErrorKind::tooLarge)
            return fail("the site answered with a page larger than " + byteCountText(kMaxPageBytes));
        if (!response)
            return fail(response.error().message);
        if (!response->ok())
            return fail("the site answered with HTTP status " + std::to_string(response->status));
        return std::move(response->body);
    };
}

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    return std::visit(
        overloaded{
            [&](const act::ScreenShown &) {
                return logAnalytics<Action>(deps.analytics,
                                            AnalyticsEvent::show(AnalyticsEvent::Screen::queryErrorCode));
            },
            [&](const upd::QueryCode &a) {
                state.queryCode = a.code;
                // The field is stored at once for the view; the Fetch it schedules replaces any
                // still waiting under kFetchDebounceId.
                return E::send(act::Fetch{a.code}).debounce(kFetchDebounceId, seconds(kFetchDelaySeconds));
            },
            [&](const act::Fetch &a) {
                if (a.code.empty()) {
                    // An empty field forgets the last code and drops the request in flight, so the
                    // same code can be looked up again and no late answer refills the table.
                    state.lastQueryCode.clear();
                    state.querying = false;
                    state.error.clear();
                    return E::merge({E::cancel(kRequestId), E::send(upd::Rows{})});
                }
                // A Fetch for the code already requested starts nothing, e.g. Return pressed after
                // the debounce has already sent that code.
                if (a.code == state.lastQueryCode)
                    return E::none();
                state.lastQueryCode = a.code;
                state.error.clear();
                // A newer code replaces the request in flight: its answer could only show stale rows.
                return E::concatenate(
                           {logAnalytics<Action>(deps.analytics, AnalyticsEvent::clickQueryErrorCode()),
                            E::send(upd::Querying{true}), request(a.code, deps)})
                    .cancellable(kRequestId, true);
            },
            [&](const upd::Parse &a) {
                if (a.code != state.lastQueryCode)
                    return E::none();
                // Parsing runs in an effect rather than in the reducer, under kRequestId, so a
                // newer Fetch drops it too; Rows is sent before Querying{false}.
                return E::run([body = a.body, makeId = deps.makeRowId](const Send<Action> &send,
                                                                       std::stop_token) {
                           // An empty makeRowId dependency falls back to newRowId.
                           send(upd::Rows{parseRows(body.str(), makeId ? makeId : newRowId)});
                           send(upd::Querying{false});
                       })
                    .cancellable(kRequestId);
            },
            [&](const upd::Failed &a) {
                // A failure for an older code is ignored, so the newer request's state stands.
                if (a.code == state.lastQueryCode) {
                    state.querying = false;
                    state.lastQueryCode.clear(); // so that the same code can be tried again
                    // The rows of an earlier code would read as this code's.
                    state.rows.clear();
                    state.error = "Search failed: " + a.reason;
                }
                return E::none();
            },
            [&](const upd::Querying &a) {
                state.querying = a.on;
                return E::none();
            },
            [&](const upd::Rows &a) {
                state.rows = a.rows;
                return E::none();
            },
        },
        action);
}

} // namespace tw::queryerrorcode
