/*
 * Tests the error-code lookup reducer with a hand-written fetch and a TestStore whose clock the
 * test moves. FakeSite answers from the search value in the URL, records URLs and analytics events
 * under a mutex, and hands out ids id1, id2 and so on. Fixture wires reduce to those deps, and
 * receiveLookup expects the four actions of a successful lookup. The tests cover debounced typing,
 * immediate Fetch, failure and retry, dropping older answers, and clearing the field.
 */
#include "features/queryerrorcode/QueryErrorCodeFeature.h"

#include "testing/TestStore.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

using namespace tw::queryerrorcode;
using tw::testing::TestStore;

namespace {

// Builds a one-row page with one ios platform line and the given symbol.
std::string page(const std::string &symbol) {
    return "<tbody>\n<tr>\n\t<span class=\"platform-ios\"></span>\n\t<span class=\"value-symbol\">" + symbol +
           "</span>\n</tr>\n</tbody>\n";
}

// Builds the Row that parsing page(symbol) yields, with the given id.
Row row(const std::string &id, const std::string &symbol) {
    Row r;
    r.id = id;
    r.platforms = {Platform::ios};
    r.symbol = symbol;
    return r;
}

// A stand-in for the HTTP client: answers from a table, fails for codes it does not know, and holds
// the answer for "slow" until the request is stopped.
struct FakeSite : tw::Analytics {
    // Guards urls and events, which the fetch job and logEvent write to.
    std::mutex mutex;
    std::vector<std::string> urls;
    std::vector<std::string> events;
    int ids = 0;

    Deps deps() {
        Deps d;
        d.site = "http://site.test";
        d.fetchPage = [this](const std::string &url,
                             std::stop_token stop) -> tw::Result<std::string, std::string> {
            {
                std::lock_guard lock(mutex);
                urls.push_back(url);
            }
            // The code is the raw encoded text after "search=", which is seven characters long, so
            // a code of "a&b" arrives here as "a%26b".
            const auto code = url.substr(url.find("search=") + 7);
            // This fetch waits until its stop token is requested and only then returns a page.
            // That page matters only if the reducer still accepts it.
            if (code == "slow") {
                std::promise<void> stopped;
                // The callback is registered before the wait. A std::stop_callback runs at once if
                // a stop was already requested, so the wait cannot miss the stop.
                std::stop_callback onStop(stop, [&] { stopped.set_value(); });
                stopped.get_future().wait();
                return page("late");
            }
            // Only these two codes succeed; any other code fails with "connection refused".
            if (code == "-999" || code == "a%26b")
                return page("symbol " + code);
            return tw::fail(std::string("connection refused"));
        };
        d.makeRowId = [this] { return "id" + std::to_string(++ids); };
        d.analytics = this;
        return d;
    }

    // One event string is stored for each parameter.
    void logEvent(const std::string &name, const std::map<std::string, std::string> &parameters) override {
        std::lock_guard lock(mutex);
        for (const auto &[key, value] : parameters)
            events.push_back(name + " " + key + "=" + value);
    }
};

struct Fixture {
    FakeSite site;
    // Declared after site, so site exists when its deps are taken.
    Deps deps = site.deps();
    TestStore<State, Action> store{State{}, [this](State &s, const Action &a) { return reduce(s, a, deps); }};

    // The effects of a lookup of `code` that succeeds with one row titled by the code.
    void receiveLookup(const std::string &code, const std::string &encoded, const std::string &id) {
        store.receive(upd::Querying{true}, [](State &s) { s.querying = true; });
        // The page's symbol uses the encoded text, because FakeSite echoes the URL's value.
        store.receive(upd::Parse{code, page("symbol " + encoded)});
        store.receive(upd::Rows{{row(id, "symbol " + encoded)}},
                      [&](State &s) { s.rows = {row(id, "symbol " + encoded)}; });
        store.receive(upd::Querying{false}, [](State &s) { s.querying = false; });
    }
};

// The Fetch fires one second after the last QueryCode. Typing "-999" at 0.5 s restarts the wait,
// so nothing arrives after 0.99 s and Fetch{-999} arrives 0.01 s later. "-9" is never fetched.
TEST(QueryErrorCodeFeature, SearchesOneSecondAfterTheLastKeystroke) {
    Fixture f;
    f.store.send(upd::QueryCode{"-9"}, [](State &s) { s.queryCode = "-9"; });
    f.store.advance(0.5);
    f.store.send(upd::QueryCode{"-999"}, [](State &s) { s.queryCode = "-999"; });
    f.store.advance(0.99);
    f.store.advance(0.01);
    f.store.receive(act::Fetch{"-999"}, [](State &s) { s.lastQueryCode = "-999"; });
    f.receiveLookup("-999", "-999", "id1");
    // Return on the same code, and the search button again, change nothing
    f.store.send(act::Fetch{"-999"});
    f.store.finish();
    EXPECT_EQ(f.site.urls, (std::vector<std::string>{
                               "http://site.test/search/results?platform=all&framework=all&search=-999"}));
    EXPECT_EQ(f.site.events,
              (std::vector<std::string>{"select_content item_id=click.queryErrorCode.search"}));
}

// Return fetches at once. After one second the debounced Fetch for the same code still arrives but
// changes nothing.
TEST(QueryErrorCodeFeature, ReturnSearchesAtOnceAndTheDebouncedFetchFollowsQuietly) {
    Fixture f;
    f.store.send(upd::QueryCode{"a&b"}, [](State &s) { s.queryCode = "a&b"; });
    f.store.send(act::Fetch{"a&b"}, [](State &s) { s.lastQueryCode = "a&b"; });
    f.receiveLookup("a&b", "a%26b", "id1");
    f.store.advance(1.0);
    f.store.receive(act::Fetch{"a&b"});
}

// The failure clears the earlier code's rows and lastQueryCode and sets the error. The retry of
// the same code clears the error and requests again, for three URLs in all: -999, -1, -1.
TEST(QueryErrorCodeFeature, AFailedRequestEndsTheSearchWithItsReasonAndCanBeRetried) {
    Fixture f;
    f.store.send(act::Fetch{"-999"}, [](State &s) { s.lastQueryCode = "-999"; });
    f.receiveLookup("-999", "-999", "id1");
    f.store.send(act::Fetch{"-1"}, [](State &s) { s.lastQueryCode = "-1"; });
    f.store.receive(upd::Querying{true}, [](State &s) { s.querying = true; });
    f.store.receive(upd::Failed{"-1", "connection refused"}, [](State &s) {
        s.querying = false;
        s.lastQueryCode = "";
        s.rows.clear(); // the rows of -999 are not those of -1
        s.error = "Search failed: connection refused";
    });
    f.store.send(act::Fetch{"-1"}, [](State &s) {
        s.lastQueryCode = "-1";
        s.error.clear();
    });
    f.store.receive(upd::Querying{true}, [](State &s) { s.querying = true; });
    f.store.receive(upd::Failed{"-1", "connection refused"}, [](State &s) {
        s.querying = false;
        s.lastQueryCode = "";
        s.error = "Search failed: connection refused";
    });
    f.store.finish();
    EXPECT_EQ(f.site.urls.size(), 3u);
}

// After "-999" becomes the last code, a Parse for "slow" changes nothing, so the table keeps the
// newer rows.
TEST(QueryErrorCodeFeature, ANewerCodeIsNeverOverwrittenByAnOlderAnswer) {
    Fixture f;
    f.store.send(act::Fetch{"slow"}, [](State &s) { s.lastQueryCode = "slow"; });
    f.store.receive(upd::Querying{true}, [](State &s) { s.querying = true; });
    f.store.send(act::Fetch{"-999"}, [](State &s) { s.lastQueryCode = "-999"; });
    f.receiveLookup("-999", "-999", "id1");
    // a late answer that still got through is ignored
    f.store.send(upd::Parse{"slow", page("late")});
    f.store.finish();
    EXPECT_EQ(f.store.state().rows, (std::vector<Row>{row("id1", "symbol -999")}));
}

// An empty code that arrives through the debounce resets lastQueryCode and querying and sends
// empty Rows. No request is made for it, and "-999" can then be fetched again.
TEST(QueryErrorCodeFeature, ClearingTheFieldEmptiesTheTableAndForgetsTheCode) {
    Fixture f;
    f.store.send(act::Fetch{"-999"}, [](State &s) { s.lastQueryCode = "-999"; });
    f.receiveLookup("-999", "-999", "id1");
    f.store.send(act::Fetch{"slow"}, [](State &s) { s.lastQueryCode = "slow"; });
    f.store.receive(upd::Querying{true}, [](State &s) { s.querying = true; });

    f.store.send(upd::QueryCode{""});
    f.store.advance(1.0);
    f.store.receive(act::Fetch{""}, [](State &s) {
        s.lastQueryCode = "";
        s.querying = false;
    });
    f.store.receive(upd::Rows{}, [](State &s) { s.rows.clear(); });
    // the same code as before is looked up again
    f.store.send(act::Fetch{"-999"}, [](State &s) { s.lastQueryCode = "-999"; });
    f.receiveLookup("-999", "-999", "id3"); // each read also makes one spare id
}

} // namespace
