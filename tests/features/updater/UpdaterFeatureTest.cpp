// The updater through the store: what the user is told of a manual check, from the moment it is
// asked for to its outcome, and the release notes it leads to.
#include "features/updater/UpdaterFeature.h"

#include "features/shared/UrlOpener.h"

#include "testing/Fakes.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tw::updater {
namespace {

// A checker whose manual check tells `outcome` at once, on the check's thread.
class TellingController : public UpdaterController {
public:
    UpdateNotice outcome;
    void start() override {}
    bool automaticallyChecksForUpdates() const override { return true; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    void setUpdateCheckInterval(double) override {}
    void setSendsSystemProfile(bool) override {}
    // The handler is called synchronously under the lock, so the notice reaches the store before
    // checkForUpdates returns.
    void checkForUpdates() override {
        std::lock_guard lock(m_mutex);
        if (m_handler)
            m_handler(outcome);
    }
    Subscription onNotice(std::function<void(const UpdateNotice &)> handler) override {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
        // Cancelling clears the handler, so later checks tell nothing.
        return Subscription([this] {
            std::lock_guard lock(m_mutex);
            m_handler = nullptr;
        });
    }

private:
    std::mutex m_mutex;
    std::function<void(const UpdateNotice &)> m_handler;
};

// Records the URLs it is asked to open, instead of opening them.
struct RecordingUrls : UrlOpener {
    std::vector<std::string> opened;
    void open(const std::string &url) override { opened.push_back(url); }
};

TEST(UpdaterFeature, AManualCheckIsToldAtOnceThenItsOutcomeTakesItsPlace) {
    const UpdateNotice newer{true, "9.9.9", "https://example.test/notes", true, ""};
    const UpdateNotice failed{false, "", "", true, "update feed answered 500"};
    // One outcome has release notes to open, and the other is a failed check with no URL.
    for (const auto &outcome : {newer, failed}) {
        SCOPED_TRACE(outcome.version);
        auto controller = std::make_shared<TellingController>();
        controller->outcome = outcome;
        RecordingUrls urls;
        Deps deps{controller, &urls};
        testing::TestStore<State, Action> store(
            State{}, [&](State &s, const Action &a) { return reduce(s, a, deps); });
        // Setup marks the feature started and sends dlg::UpdateAutoCheckUpdate with the
        // controller's automatic-check flag.
        store.send(act::Setup{}, [](State &s) { s.started = true; });
        store.receive(dlg::UpdateAutoCheckUpdate{true});
        // checking is set at once. The outcome's Notice clears it and takes its place.
        store.send(act::CheckUpdate{}, [](State &s) { s.checking = true; });
        store.receive(upd::Notice{outcome}, [&](State &s) {
            s.checking = false;
            s.notice = outcome;
        });
        // The release notes are opened only when the notice has a URL, as the check of opened
        // shows.
        store.send(act::OpenReleaseNotes{});
        store.send(act::DismissNotice{}, [](State &s) { s.notice.reset(); });
        store.skipInFlightEffects(); // the notices' subscription lasts as long as the application
        store.finish();
        EXPECT_EQ(urls.opened, outcome.releaseNotesURL.empty()
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{outcome.releaseNotesURL});
    }
}

// A default Deps has no controller: every action here gives no effect and leaves the state as it
// was, so even Setup does not mark the feature started.
TEST(UpdaterFeature, WithoutACheckerNothingIsToldOrOpened) {
    Deps deps;
    State s;
    EXPECT_TRUE(reduce(s, act::Setup{}, deps).isNone());
    EXPECT_TRUE(reduce(s, act::CheckUpdate{}, deps).isNone());
    EXPECT_TRUE(reduce(s, act::OpenReleaseNotes{}, deps).isNone());
    EXPECT_EQ(s, State{});
}

} // namespace
} // namespace tw::updater
