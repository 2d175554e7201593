// The error-code window against a stand-in site on 127.0.0.1.
#include "ui/queryerrorcode/QueryErrorCodeView.h"

#include "QtApp.h"
#include "ToolViewTesting.h"
#include "testing/LocalServer.h"
#include "testing/TempDir.h"
#include "testing/TestStore.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

namespace qec = queryerrorcode;
using Cell = QueryErrorCodeView::PlatformCell;

// A real CurlHttpClient fetches a fixture page from testing::LocalServer. The store runs
// qec::reduce with these deps, and testing::settle waits until the state matches the given
// predicate.
TEST(QueryErrorCodeViewOverHttp, ALookupShowsTheRowsOfTheSitesPage) {
    testing::qtApp();
    testing::LocalServer site;
    testing::ScopedEnv noProxy("no_proxy", "127.0.0.1");
    site.routeFile("/search/results", TW_FIXTURES_DIR "/queryerrorcode/results.html");
    testing::Journal journal;
    testing::FakeAnalytics analytics(journal);
    qec::Deps deps;
    deps.site = site.base();
    deps.fetchPage = qec::httpPageFetcher(std::make_shared<CurlHttpClient>());
    deps.analytics = &analytics;
    testing::TestStore<qec::State, qec::Action> store(
        qec::State{}, [&](qec::State &s, const qec::Action &a) { return qec::reduce(s, a, deps); });

    QueryErrorCodeView view(store.store(), deps.site);
    view.resize(760, 420);
    view.show();
    view.codeField()->setFocus();
    QTest::keyClicks(view.codeField(), "-999");
    store.skipReceivedActions();
    EXPECT_EQ(store.state().queryCode, "-999");
    EXPECT_TRUE(site.requests().empty()); // nothing is asked before the second of quiet or Return

    // Return starts the lookup at once instead of waiting for the second of quiet.
    QTest::keyClick(view.codeField(), Qt::Key_Return);
    ASSERT_TRUE(
        testing::settle(store, [&] { return !store.state().rows.empty() && !store.state().querying; }));
    // The second of quiet ends with the same code: no second request.
    store.advance(1.0);
    store.skipReceivedActions();
    ASSERT_EQ(site.requests().size(), 1u);
    // Besides the typed code, the query carries platform=all and framework=all.
    EXPECT_EQ(site.requests()[0].query, "platform=all&framework=all&search=-999");

    ASSERT_EQ(view.rowCount(), 2);
    // Takes a cell's first text, or an empty string when the cell has none, through
    // QStringList::value(0).
    auto text = [&](int row, int column) { return view.cellTexts(row, column).value(0).toStdString(); };
    EXPECT_EQ(text(0, 1), "CFNetwork");
    EXPECT_EQ(text(0, 2), "kCFURLErrorCancelled");
    EXPECT_EQ(text(1, 2), "NSURLErrorCancelled");
    EXPECT_EQ(view.platformCells(0),
              (std::vector<Cell>{{"macbook.gen2", 0, 0}, {"iphone.gen2", 1, 0}, {"applewatch", 0, 1}}));
    EXPECT_EQ(view.platformCells(1), (std::vector<Cell>{{"appletv", 0, 0}}));
    EXPECT_TRUE(view.searchButton()->isEnabled());
    // The credit names the base address the view was built with.
    EXPECT_EQ(view.credit()->text().toStdString(), "Thanks to " + site.base());
    // Analytics logs one screen view on showing and one select_content for the single search;
    // typing alone adds no entry.
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"log screen_view screen_name=show.queryErrorCode",
                                        "log select_content item_id=click.queryErrorCode.search"}));
    testing::screenshot(&view, "query_view_lookup");
    store.finish();
}

// The server answers 500 first. The error label shows, and the search button stays enabled so the
// same code can be tried again.
TEST(QueryErrorCodeViewOverHttp, AnErrorStatusIsShownAndSearchTriesTheSameCodeAgain) {
    testing::qtApp();
    testing::LocalServer site;
    testing::ScopedEnv noProxy("no_proxy", "127.0.0.1");
    site.route("/search/results", 500, "<html><body>Internal error</body></html>");
    qec::Deps deps;
    deps.site = site.base();
    deps.fetchPage = qec::httpPageFetcher(std::make_shared<CurlHttpClient>());
    testing::TestStore<qec::State, qec::Action> store(
        qec::State{}, [&](qec::State &s, const qec::Action &a) { return qec::reduce(s, a, deps); });
    QueryErrorCodeView view(store.store(), deps.site);
    view.resize(760, 420);
    view.show();
    view.codeField()->setFocus();
    QTest::keyClicks(view.codeField(), "-999");
    QTest::keyClick(view.codeField(), Qt::Key_Return);
    ASSERT_TRUE(testing::settle(store, [&] { return !store.state().error.empty(); }));
    EXPECT_TRUE(view.errorLabel()->isVisible());
    EXPECT_EQ(view.errorLabel()->text(), "Search failed: the site answered with HTTP status 500");
    EXPECT_TRUE(view.searchButton()->isEnabled());
    EXPECT_EQ(view.rowCount(), 0);
    testing::screenshot(&view, "query_view_failed");

    // Routing the same path to the fixture makes the retry succeed.
    site.routeFile("/search/results", TW_FIXTURES_DIR "/queryerrorcode/results.html");
    QTest::mouseClick(view.searchButton(), Qt::LeftButton);
    ASSERT_TRUE(
        testing::settle(store, [&] { return !store.state().rows.empty() && !store.state().querying; }));
    // Once rows arrive, the error label hides.
    EXPECT_FALSE(view.errorLabel()->isVisible());
    EXPECT_EQ(view.rowCount(), 2);
    // Two requests so far: the failed one and the retry.
    ASSERT_EQ(site.requests().size(), 2u);
    store.advance(1.0); // the second of quiet after typing ends with the code already shown
    store.skipReceivedActions();
    // Still two, so the debounce fired no third request for the code already shown.
    EXPECT_EQ(site.requests().size(), 2u);
    store.finish();
}

} // namespace
} // namespace tw::ui
