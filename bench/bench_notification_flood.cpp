// needs: tw_app tw_testing
// The whole application (on the X server this runs on: run it under tests/on-desktop.sh, standard
// output to a file) with a stand-in language server that answers the preferences' first request by
// sending 1,000,000 notifications of a method nobody handles. Measured while they arrive and are
// handled: the growth of the day's log file and of standard output, a ping through the event loop
// every 10 ms (posted from another thread; p50, p95, max), the peak resident memory above idle, and
// the time until a request sent after the flood is answered. The first argument names another
// method to flood with (for example LogMessage, whose bodies go to standard output). Targets: log growth
// under the file's 50 MB cap (and small), ping p95 under 50 ms. Not a Google Benchmark: one pass, printed as
// a table (to standard error, since standard output is measured).
#include "ProcStatus.h"
#include "app/Application.h"
#include "copilot/Copilot.h"
#include "copilot/CopilotInfo.h"
#include "copilot/Installer.h"
#include "features/shared/Settings.h"
#include "support/Logger.h"
#include "testing/LocalServer.h"
#include "testing/TempDir.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace tw;
using std::chrono::duration;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

using tw::bench::statusKB;

long long sizeOf(const fs::path &file) {
    std::error_code ec;
    auto n = fs::file_size(file, ec);
    return ec ? 0 : static_cast<long long>(n);
}

long long stdoutSize() {
    std::fflush(stdout);
    struct stat st {};
    return ::fstat(1, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

bool waitFor(const std::function<bool()> &done, std::chrono::seconds limit) {
    const auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done())
            return true;
        QThread::msleep(2);
    }
    return false;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

} // namespace

int main(int argc, char **argv) {
    constexpr int kCount = 1'000'000;
    const std::string method = argc > 1 && argv[1][0] != '-' ? argv[1] : "x/somethingUnheardOf";
    testing::TempDir dir;
    testing::LocalServer server;
    server.route("/repos/github/copilot.vim/tags", 200, R"([{"name": "v1.0.0"}])");
    testing::ScopedEnv env[] = {
        {"HOME", (dir / "home").c_str()},
        {"SHELL", "/bin/bash"},
        {"XDG_CONFIG_HOME", (dir / "config").c_str()},
        {"XDG_DATA_HOME", (dir / "data").c_str()},
        {"XDG_CACHE_HOME", (dir / "cache").c_str()},
        {"no_proxy", "127.0.0.1"},
        {"TARNWICK_GITHUB_API_URL", server.base().c_str()},
        {"TARNWICK_UPDATE_URL", server.base().c_str()},
    };
    fs::create_directories(dir / "home");
    const auto info = copilot::CopilotInfo::live();
    fs::create_directories(info.distFolder());
    fs::create_symlink(fs::path(TW_SOURCE_DIR) / "tests/copilot/fake-language-server.js",
                       info.serverScript());
    fs::create_directories(info.workingFolder());
    std::ofstream(info.versionFile()) << "1.0.0";
    std::ofstream(info.workingFolder() / "fake-config.json")
        << nlohmann::json{{"flood", {{"method", method}, {"count", kCount}}}}.dump();

    QApplication qt(argc, argv);
    auto settings = std::make_shared<MemorySettings>();
    app::Application application(app::Application::Options{settings, false});
    application.start();
    auto store = application.store();
    auto &runtime = application.runtime();
    waitFor([] { return false; }, std::chrono::seconds(3));
    const long idle = statusKB("VmRSS:");
    const long long logBefore = sizeOf(logfilePath()), outBefore = stdoutSize();

    // The ping: a job posted to the event loop every 10 ms, timed from posting to running.
    std::mutex mutex;
    std::vector<double> pings;
    std::atomic<bool> pinging{true};
    std::thread pinger([&] {
        while (pinging) {
            const auto sent = steady_clock::now();
            QMetaObject::invokeMethod(
                &qt,
                [&, sent] {
                    std::lock_guard lock(mutex);
                    pings.push_back(duration<double, std::milli>(steady_clock::now() - sent).count());
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(milliseconds(10));
        }
    });

    const auto started = steady_clock::now();
    store.send(preference::Action{prefcopilot::Action{prefcopilot::act::GetVersion{}}});
    const bool written = waitFor([&] { return fs::exists(info.workingFolder() / "flood-written"); },
                                 std::chrono::seconds(900));
    const double writtenAfter = duration<double>(steady_clock::now() - started).count();
    // Answered after every notification before it was read.
    bool sawChecking = false;
    store.send(preference::Action{prefcopilot::Action{prefcopilot::act::CheckStatus{}}});
    const bool answered = waitFor(
        [&] {
            const bool checking = runtime.state().preference.copilot.checkingStatus;
            sawChecking = sawChecking || checking;
            return sawChecking && !checking;
        },
        std::chrono::seconds(900));
    const double answeredAfter = duration<double>(steady_clock::now() - started).count();
    pinging = false;
    pinger.join();
    QApplication::processEvents();

    const long peak = statusKB("VmHWM:");
    const long long logGrowth = sizeOf(logfilePath()) - logBefore, outGrowth = stdoutSize() - outBefore;
    std::fprintf(stderr, "load (1, 5, 15 min): ");
    std::system("cut -d' ' -f1-3 /proc/loadavg >&2");
    std::fprintf(
        stderr,
        "%d notifications of %s: all written by the server after %.1f s%s; a request after them answered "
        "after %.1f s%s\n",
        kCount, method.c_str(), writtenAfter, written ? "" : " (NOT ALL)", answeredAfter,
        answered ? "" : " (NOT ANSWERED)");
    std::fprintf(stderr, "log file growth: %lld bytes; standard output growth: %lld bytes\n", logGrowth,
                 outGrowth);
    std::fprintf(stderr, "event-loop ping over %zu samples: p50 %.2f ms, p95 %.2f ms, max %.2f ms\n",
                 pings.size(), percentile(pings, 0.50), percentile(pings, 0.95), percentile(pings, 1.0));
    std::fprintf(stderr, "resident: idle %.1f MB, peak %.1f MB above idle\n", idle / 1024.0,
                 (peak - idle) / 1024.0);
    const bool ok = written && answered && logGrowth < (50ll << 20) && percentile(pings, 0.95) < 50;
    std::fprintf(stderr, "%s\n", ok ? "within the targets" : "OVER A TARGET");
    application.copilot().clearInstances();
    return ok ? 0 : 1;
}
