#include "features/queryerrorcode/QueryErrorCodeFeature.h"

#include "testing/Fakes.h"
#include "testing/LocalServer.h"
#include "testing/TempDir.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

using namespace tw::queryerrorcode;
using namespace std::chrono_literals;
using tw::testing::TestStore;

namespace {

class LookupOverHttp : public ::testing::Test {
protected:
    tw::testing::LocalServer site;
    // A proxy set in the environment would otherwise receive the requests meant for the local
    // server.
    tw::testing::ScopedEnv noProxy{"no_proxy", "127.0.0.1"};
    // Members are built in declaration order, so the server exists before its base URL is read,
    // and the variable is set before deps below is made.
    tw::testing::ScopedEnv siteSetting{kSiteURLVariable, site.base().c_str()};
    tw::testing::Journal journal;
    tw::testing::FakeAnalytics analytics{journal};
    Deps deps = [this] {
        Deps d; // the site comes from the setting
        d.fetchPage = httpPageFetcher(std::make_shared<tw::CurlHttpClient>());
        d.analytics = &analytics;
        return d;
    }();
    // Every action the store handles goes through reduce with this fixture's deps.
    TestStore<State, Action> store{State{}, [this](State &s, const Action &a) { return reduce(s, a, deps); }};

    // Looks `code` up and returns the rows the page gave.
    std::vector<Row> lookup(const std::string &code) {
        // Fetch records the code as the last one queried and clears any earlier error.
        store.send(act::Fetch{code}, [&](State &s) {
            s.lastQueryCode = code;
            s.error.clear();
        });
        store.receive(upd::Querying{true}, [](State &s) { s.querying = true; });
        // The Parse action carries whatever page the route served, so it is matched by code alone.
        store.receiveWhere([&](const Action &a) {
            auto *parse = std::get_if<upd::Parse>(&a);
            return parse && parse->code == code;
        });
        std::vector<Row> rows;
        // The rows are captured from the Rows action and then used as the expected state change,
        // so the caller receives exactly the rows the State now holds.
        store.receiveWhere(
            [&](const Action &a) {
                auto *r = std::get_if<upd::Rows>(&a);
                if (r)
                    rows = r->rows;
                return r != nullptr;
            },
            [&](State &s) { s.rows = rows; });
        store.receive(upd::Querying{false}, [](State &s) { s.querying = false; });
        return rows;
    }
};

std::vector<std::string> symbols(const std::vector<Row> &rows) {
    std::vector<std::string> out;
    for (const auto &r : rows)
        out.push_back(r.symbol);
    return out;
}

// deps.site already equals the server's base, which shows the setting was read when Deps was made.
TEST_F(LookupOverHttp, ShowsTheParsedRowsOfTheSitesPage) {
    EXPECT_EQ(deps.site, site.base());
    site.routeFile("/search/results", TW_FIXTURES_DIR "/queryerrorcode/results.html");
    const auto rows = lookup("-999");
    EXPECT_EQ(symbols(rows), (std::vector<std::string>{"kCFURLErrorCancelled", "NSURLErrorCancelled"}));
    EXPECT_EQ(rows[0].platforms, (std::vector<Platform>{Platform::mac, Platform::ios, Platform::watch}));
    EXPECT_EQ(rows[0].description, "The connection was cancelled & \"closed\" <early>");
    // One analytics event is logged per search.
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"log select_content item_id=click.queryErrorCode.search"}));
}

// An empty tbody gives no rows. The server sees one request whose query holds the whole code
// encoded, so the & and = in the code add no parameters of their own.
TEST_F(LookupOverHttp, SendsTheCodeAsOneQueryValue) {
    site.route("/search/results", 200, "<tbody>\n</tbody>\n");
    EXPECT_TRUE(lookup("a&platform=mac b#\u00e9/?").empty());
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "platform=all&framework=all&search=a%26platform%3Dmac%20b%23%C3%A9%2F%3F");
}

// A 500 status counts as a failure even though its body would parse to a row. Failed follows
// Querying directly with no Parse, and lastQueryCode is cleared so the same code can be searched
// again.
TEST_F(LookupOverHttp, AnErrorStatusIsAFailureShownAndTheSameCodeCanBeSearchedAgain) {
    site.route("/search/results", 500,
               "<html><body><table><tbody>\n<tr>\n</tr>\n</tbody></table></body></html>");
    store.send(act::Fetch{"-999"}, [](State &s) { s.lastQueryCode = "-999"; });
    store.receive(upd::Querying{true}, [](State &s) { s.querying = true; });
    store.receive(upd::Failed{"-999", "the site answered with HTTP status 500"}, [](State &s) {
        s.querying = false;
        s.lastQueryCode.clear();
        s.error = "Search failed: the site answered with HTTP status 500";
    });
    site.routeFile("/search/results", TW_FIXTURES_DIR "/queryerrorcode/results.html");
    // The repeated code goes back to the network, which makes two requests in all.
    EXPECT_EQ(lookup("-999").size(), 2u);
    EXPECT_EQ(site.requests().size(), 2u);
}

// Nothing answers on port 1, so each attempt ends in Failed with a non-empty reason. The reason
// text comes from the HTTP client, so it is captured rather than fixed. Two rounds show the
// cleared lastQueryCode lets the same code be retried.
TEST(LookupWithoutSite, ARefusedConnectionEndsTheSearchAndAllowsARetry) {
    tw::testing::ScopedEnv noProxy{"no_proxy", "127.0.0.1"};
    Deps deps;
    deps.site = "http://127.0.0.1:1";
    deps.fetchPage = httpPageFetcher(std::make_shared<tw::CurlHttpClient>());
    TestStore<State, Action> store{State{}, [&](State &s, const Action &a) { return reduce(s, a, deps); }};
    for (int attempt = 0; attempt < 2; ++attempt) {
        store.send(act::Fetch{"-999"}, [](State &s) {
            s.lastQueryCode = "-999";
            s.error.clear();
        });
        store.receive(upd::Querying{true}, [](State &s) { s.querying = true; });
        std::string reason;
        store.receiveWhere(
            [&](const Action &a) {
                auto *failed = std::get_if<upd::Failed>(&a);
                if (failed)
                    reason = failed->reason;
                return failed && failed->code == "-999" && !failed->reason.empty();
            },
            [&](State &s) {
                s.querying = false;
                s.lastQueryCode.clear();
                s.error = "Search failed: " + reason;
            });
    }
}

} // namespace
