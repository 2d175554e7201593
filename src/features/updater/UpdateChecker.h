// Our update checker: reads a small JSON feed ({"version": "1.2.0", "releaseNotes": "https://..."})
// every 12 hours and on demand, and tells the user when a newer version exists, with a link to its
// release notes. It never downloads or runs anything: installing an update stays with the user.
#pragma once

#include "base/Executor.h"
#include "base/Scheduler.h"
#include "features/shared/Settings.h"
#include "features/updater/UpdaterFeature.h"
#include "support/HttpClient.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tw::updater {

// -1, 0 or 1: dotted numbers compared part by part, missing parts as 0; other text sorts first.
int compareVersions(const std::string &a, const std::string &b);

// The flag's key in the user defaults.
inline constexpr const char *kAutomaticChecksKey = "tarnwick.updater.automaticChecks";
// When the last automatic check ran, in seconds since 1970 (user defaults). The first start only
// records itself here, so that the first check comes an interval later.
inline constexpr const char *kLastCheckTimeKey = "tarnwick.updater.lastCheckTime";

// Seconds since 1970 on the wall clock.
std::int64_t wallClockSeconds();

class UpdateChecker : public UpdaterController, public std::enable_shared_from_this<UpdateChecker> {
public:
    struct Options {
        std::string feedURL;    // serviceURL("TARNWICK_UPDATE_URL", ...) + "/appcast.json"
        std::string appVersion; // the system profile: these three only
        std::string osVersion;
        std::string architecture;
        // The wall clock the last check's time is kept in.
        std::function<std::int64_t()> nowSeconds = wallClockSeconds;
    };
    UpdateChecker(Options options, Settings &defaults, HttpClient &http, Scheduler &scheduler,
                  Executor &executor);

    // Starts the periodic checks (when the flag is on): at once when the last automatic check is an
    // interval or more ago, else when the interval since it has passed; then every interval. Main
    // thread.
    void start() override;

    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool value) override;
    void setUpdateCheckInterval(double seconds) override;
    void setSendsSystemProfile(bool value) override;
    // A manual check, in the background.
    void checkForUpdates() override;
    // One handler at a time; a new one takes the place of the last.
    Subscription onNotice(std::function<void(const UpdateNotice &)> handler) override;

    // One check on the calling thread; the handler gets the notice when there is something to tell.
    UpdateNotice check(bool userInitiated);

private:
    void reschedule();
    Options m_options;
    Settings &m_defaults;
    HttpClient &m_http;
    Scheduler &m_scheduler;
    Executor &m_executor;
    mutable std::mutex m_mutex;
    std::shared_ptr<const std::function<void(const UpdateNotice &)>> m_notify; // under m_mutex
    double m_interval = kCheckInterval;
    bool m_sendsProfile = false;
    bool m_started = false;
    Subscription m_timer;
};

} // namespace tw::updater
