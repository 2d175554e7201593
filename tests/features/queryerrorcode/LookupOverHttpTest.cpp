#include "features/queryerrorcode/QueryErrorCodeFeature.h"

#include "support/Process.h"
#include "testing/Fakes.h"
#include "testing/TempDir.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>

using namespace tw::queryerrorcode;
using namespace std::chrono_literals;
using tw::testing::TestStore;

namespace {

// The stand-in search site on a free port of 127.0.0.1, for the life of the object.
class StandInSite {
public:
    StandInSite() {
        tw::ProcessOptions o;
        o.program = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        o.arguments = {TW_SOURCE_DIR "/tests/features/queryerrorcode/error_code_site.py",
                       TW_FIXTURES_DIR "/queryerrorcode/results.html"};
        o.stdinMode = tw::StdinMode::pipe;
        o.onStdout = [this](std::string_view piece) {
            std::lock_guard lock(m_mutex);
            m_out.append(piece);
            m_cv.notify_all();
        };
        auto started = tw::Process::start(std::move(o));
        if (!started)
            throw std::runtime_error(started.error().message);
        m_server.emplace(std::move(*started));
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, 30s, [&] { return m_out.find('\n') != std::string::npos; }))
            throw std::runtime_error("the stand-in site did not start");
        m_url = "http://127.0.0.1:" + m_out.substr(0, m_out.find('\n'));
    }
    const std::string &url() const { return m_url; }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_out, m_url;
    std::optional<tw::Process> m_server;
};

class LookupOverHttp : public ::testing::Test {
protected:
    StandInSite site;
    tw::testing::ScopedEnv noProxy{"no_proxy", "127.0.0.1"};
    tw::testing::ScopedEnv siteSetting{kSiteURLVariable, site.url().c_str()};
    tw::testing::Journal journal;
    tw::testing::FakeAnalytics analytics{journal};
    Deps deps = [this] {
        Deps d; // the site comes from the setting
        d.fetchPage = httpPageFetcher(std::make_shared<tw::CurlHttpClient>());
        d.analytics = &analytics;
        return d;
    }();
    TestStore<State, Action> store{State{}, [this](State &s, const Action &a) { return reduce(s, a, deps); }};

    // Looks `code` up and returns the rows the page gave.
    std::vector<Row> lookup(const std::string &code) {
        store.send(act::Fetch{code}, [&](State &s) { s.lastQueryCode = code; });
        store.receive(upd::Querying{true}, [](State &s) { s.querying = true; });
        store.receiveWhere([&](const Action &a) {
            auto *parse = std::get_if<upd::Parse>(&a);
            return parse && parse->code == code;
        });
        std::vector<Row> rows;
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

TEST_F(LookupOverHttp, ShowsTheParsedRowsOfTheSitesPage) {
    EXPECT_EQ(deps.site, site.url());
    const auto rows = lookup("-999");
    EXPECT_EQ(symbols(rows), (std::vector<std::string>{"kCFURLErrorCancelled", "NSURLErrorCancelled"}));
    EXPECT_EQ(rows[0].platforms, (std::vector<Platform>{Platform::mac, Platform::ios, Platform::watch}));
    EXPECT_EQ(rows[0].description, "The connection was cancelled & \"closed\" <early>");
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"log select_content item_id=click.queryErrorCode.search"}));
}

TEST_F(LookupOverHttp, SendsTheCodeAsOneQueryValue) {
    const std::string code = "a&platform=mac b#\u00e9/?";
    EXPECT_EQ(symbols(lookup(code)), (std::vector<std::string>{code}));
}

TEST_F(LookupOverHttp, AnErrorPageGivesNoRows) {
    lookup("-999");
    EXPECT_TRUE(lookup("500").empty());
}

TEST(LookupWithoutSite, ARefusedConnectionEndsTheSearchAndAllowsARetry) {
    tw::testing::ScopedEnv noProxy{"no_proxy", "127.0.0.1"};
    Deps deps;
    deps.site = "http://127.0.0.1:1";
    deps.fetchPage = httpPageFetcher(std::make_shared<tw::CurlHttpClient>());
    TestStore<State, Action> store{State{}, [&](State &s, const Action &a) { return reduce(s, a, deps); }};
    for (int attempt = 0; attempt < 2; ++attempt) {
        store.send(act::Fetch{"-999"}, [](State &s) { s.lastQueryCode = "-999"; });
        store.receive(upd::Querying{true}, [](State &s) { s.querying = true; });
        store.receive(upd::Failed{"-999"}, [](State &s) {
            s.querying = false;
            s.lastQueryCode.clear();
        });
    }
}

} // namespace
