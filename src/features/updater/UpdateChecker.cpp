/*
 * Checks an update feed for a newer version. check fetches the feed, with the app version, OS
 * version and architecture in the query when the profile is sent, reads the JSON "version" and
 * compares it with the running version, then hands the notice to the one handler registered
 * through onNotice. Automatic checks are timed by reschedule, which counts the interval from the
 * last check time kept in settings, so the schedule carries over from one run of the program to
 * the next; each time the timer fires it records the time, runs the check on the executor and
 * schedules the next. Callbacks hold weak pointers and skip an UpdateChecker that is gone; m_mutex
 * guards the flags, interval, handler and timer.
 */
#include "features/updater/UpdateChecker.h"

#include "base/ByteCount.h"
#include "support/Logger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace tw::updater {

namespace {
// 1 MiB, the largest feed body accepted.
constexpr std::uint64_t kMaxFeedBytes = 1u << 20;

// Splits a dotted version into numbers: "1.2" gives {1, 2}; an empty string, an empty part
// ("1..2") or a part with a non-digit ("1.2b") sets ok to false.
std::vector<long> parts(const std::string &v, bool &ok) {
    std::vector<long> out;
    std::stringstream ss(v);
    std::string p;
    ok = !v.empty();
    while (std::getline(ss, p, '.')) {
        if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos) {
            ok = false;
            return out;
        }
        out.push_back(std::stol(p));
    }
    return out;
}

// Percent-encodes every byte but ASCII letters, digits and . - _ as two uppercase hex digits: a
// space becomes %20 and "/" becomes %2F.
std::string queryEscape(const std::string &s) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// rfind with position 0 matches only at the start: a prefix test for http and https addresses.
bool isWebAddress(const std::string &url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}
} // namespace

std::int64_t wallClockSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Returns -1, 0 or 1. Missing parts count as 0, so "1.2" equals "1.2.0", and parts compare as
// numbers, so "1.10" is above "1.9"; an unreadable version is below any readable one and equal to
// another unreadable one.
int compareVersions(const std::string &a, const std::string &b) {
    bool okA, okB;
    auto pa = parts(a, okA), pb = parts(b, okB);
    if (!okA || !okB)
        return okA == okB ? 0 : (okA ? 1 : -1);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

UpdateChecker::UpdateChecker(Options options, Settings &defaults, HttpClient &http, Scheduler &scheduler,
                             Executor &executor)
    : m_options(std::move(options)), m_defaults(defaults), m_http(http), m_scheduler(scheduler),
      m_executor(executor) {}

// One handler at a time: a new one replaces the old. The Subscription clears the handler only
// while it is still its own, so ending an old subscription leaves a newer handler in place.
Subscription UpdateChecker::onNotice(std::function<void(const UpdateNotice &)> handler) {
    auto shared = std::make_shared<const std::function<void(const UpdateNotice &)>>(std::move(handler));
    {
        std::lock_guard lock(m_mutex);
        m_notify = shared;
    }
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    return Subscription([weak, shared] {
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard lock(self->m_mutex);
        if (self->m_notify == shared)
            self->m_notify.reset();
    });
}

// Nothing is scheduled before start: reschedule returns early while m_started is false.
void UpdateChecker::start() {
    {
        std::lock_guard lock(m_mutex);
        m_started = true;
    }
    reschedule();
}

bool UpdateChecker::automaticallyChecksForUpdates() const {
    return m_defaults.getBool(kAutomaticChecksKey, true);
}

void UpdateChecker::setAutomaticallyChecksForUpdates(bool value) {
    m_defaults.setBool(kAutomaticChecksKey, value);
    // Rescheduling arms or cancels the timer to follow the setting just saved.
    reschedule();
}

void UpdateChecker::setUpdateCheckInterval(double seconds) {
    {
        std::lock_guard lock(m_mutex);
        m_interval = seconds;
    }
    reschedule();
}

void UpdateChecker::setSendsSystemProfile(bool value) {
    std::lock_guard lock(m_mutex);
    m_sendsProfile = value;
}

void UpdateChecker::reschedule() {
    std::lock_guard lock(m_mutex);
    // The pending timer is always cancelled first, so repeated calls leave at most one armed.
    m_timer.cancel();
    if (!m_started || !automaticallyChecksForUpdates() || m_interval <= 0)
        return;
    // The next check is an interval after the last one, whichever run of the program made it.
    const std::int64_t now = m_options.nowSeconds();
    std::int64_t last = m_defaults.getInt(kLastCheckTimeKey, 0);
    if (last <= 0 || last > now) {
        // Never checked, or the clock was set back past the last check: count from now.
        last = now;
        m_defaults.setInt(kLastCheckTimeKey, now);
    }
    // With an interval of 86,400 s and a last check 3,600 s ago, the wait is 82,800 s; a last
    // check older than one interval gives 0, a check at once.
    const double wait = std::max(0.0, m_interval - static_cast<double>(now - last));
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    m_timer = m_scheduler.schedule(tw::seconds(wait), [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // The time is recorded before the check runs, so the reschedule below counts a full
        // interval from now.
        self->m_defaults.setInt(kLastCheckTimeKey, self->m_options.nowSeconds());
        self->m_executor.execute([weak] {
            if (auto s = weak.lock())
                s->check(false);
        });
        self->reschedule();
    });
}

// A check asked by the user goes past the automatic setting and the timer and leaves the last
// check time as it is.
void UpdateChecker::checkForUpdates() {
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    m_executor.execute([weak] {
        if (auto s = weak.lock())
            s->check(true);
    });
}

UpdateNotice UpdateChecker::check(bool userInitiated) {
    UpdateNotice notice;
    notice.userInitiated = userInitiated;
    std::string url = m_options.feedURL;
    {
        std::lock_guard lock(m_mutex);
        // The query is appended with "?" or with "&" when the feed address already has one.
        if (m_sendsProfile)
            url += (url.find('?') == std::string::npos ? "?" : "&") + std::string("appVersion=") +
                   queryEscape(m_options.appVersion) + "&osVersion=" + queryEscape(m_options.osVersion) +
                   "&arch=" + queryEscape(m_options.architecture);
    }
    HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(60);
    // A few hundred bytes of JSON; anything near the limit is not an update feed.
    request.maxBodyBytes = kMaxFeedBytes;
    auto response = m_http.send(request);
    if (!response || !response->ok()) {
        notice.error = response ? "update feed answered " + std::to_string(response->status)
                       : response.error().kind == HttpErrorKind::tooLarge
                           ? "the update feed is larger than " + byteCountText(kMaxFeedBytes)
                           : response.error().message;
        TW_ERROR("update check error: " + notice.error);
    } else {
        // Parsing without exceptions: malformed JSON gives a discarded value rather than throwing.
        auto feed = nlohmann::json::parse(response->body, nullptr, false);
        if (feed.is_discarded() || !feed.is_object() || !feed.contains("version") ||
            !feed["version"].is_string()) {
            notice.error = "update feed is not readable";
            TW_ERROR("update check error: " + notice.error);
        } else {
            notice.version = feed["version"];
            std::string notes = feed.value("releaseNotes", "");
            if (isWebAddress(notes))
                notice.releaseNotesURL = notes;
            // Available only when the feed's version is strictly higher; an unreadable feed
            // version sorts below any readable one, so it is never offered.
            notice.available = compareVersions(notice.version, m_options.appVersion) > 0;
        }
    }
    // Automatic checks notify only of an available update; a user's check always notifies, errors
    // and "up to date" included. The handler is copied under the lock and called with m_mutex
    // released.
    if (notice.available || userInitiated) {
        std::shared_ptr<const std::function<void(const UpdateNotice &)>> notify;
        {
            std::lock_guard lock(m_mutex);
            notify = m_notify;
        }
        if (notify)
            (*notify)(notice);
    }
    return notice;
}

} // namespace tw::updater
