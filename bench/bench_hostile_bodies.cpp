// needs: tw_app tw_testing
// The whole application (its windows on the X server this runs on: run it under
// tests/on-desktop.sh) against a local server whose answers are too big to hold: an error-code page
// of 256 MB of rows, a release list that is a gzip of 1 GB of blanks, an update feed that is one
// 1 GB JSON string, a chat answer that is one 1 GB line, and a 404 of 1 GB for the language
// server's archive. For each: the peak resident memory above the application's idle figure (the
// peak is reset before each case), the time until the error is there, and the error as the
// application holds it. Target: every peak under 64 MB above idle, every error there.
// Not a Google Benchmark: one pass, printed as a table.
#include "ProcStatus.h"
#include "app/Application.h"
#include "features/chat/ChatClient.h"
#include "features/queryerrorcode/QueryErrorCodeFeature.h"
#include "features/shared/Settings.h"
#include "testing/LocalServer.h"
#include "testing/TempDir.h"
#include "ui/common/QtWindowOpener.h"
#include "ui/queryerrorcode/QueryErrorCodeView.h"
#include "ui/xcoderuntime/XcodeDownloadView.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

using namespace tw;
using std::chrono::duration;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

using tw::bench::statusKB;

// Pumps the Qt event loop for up to 20 ms, then checks `done`, then sleeps 5 ms, and repeats. It
// returns true on the first turn where `done` holds, or false once `limit` has passed (300 s by
// default). The checks read widgets and application state, and those change only while events are
// processed on this thread.
bool waitFor(const std::function<bool()> &done, std::chrono::seconds limit = std::chrono::seconds(300)) {
    const auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done())
            return true;
        QThread::msleep(5);
    }
    return false;
}

// Pumps events in the same way as waitFor, but for a fixed time and with no condition. The
// application is left to run for that span before idle memory is read and before each case starts.
void settle(milliseconds time) {
    const auto end = steady_clock::now() + time;
    while (steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Returns the text of the first visible QMessageBox among the top-level widgets. If none is
// showing it returns an empty string, and waitFor reads that as "no error yet".
QString visibleMessageBoxText() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box->text();
    return {};
}

} // namespace

int main(int argc, char **argv) {
    testing::TempDir dir, home;
    testing::LocalServer server;
    const std::string base = server.base();
    // The entries are set for the whole of main, before the application is made. They put home,
    // config, data and cache under temporary directories and point every remote address at the
    // local server. no_proxy keeps the loopback requests from going through a proxy.
    testing::ScopedEnv env[] = {
        {"HOME", home.path().c_str()},
        {"XDG_CONFIG_HOME", (dir / "config").c_str()},
        {"XDG_DATA_HOME", (dir / "data").c_str()},
        {"XDG_CACHE_HOME", (dir / "cache").c_str()},
        {"no_proxy", "127.0.0.1"},
        {"TARNWICK_ERROR_CODE_URL", base.c_str()},
        {"TARNWICK_XCODE_RELEASES_URL", base.c_str()},
        {"TARNWICK_UPDATE_URL", base.c_str()},
        {"TARNWICK_GITHUB_API_URL", base.c_str()},
        {"TARNWICK_COPILOT_CHAT_URL", base.c_str()},
    };
    // A stored token in the temporary home, plus normal answers for the tag list and the token
    // exchange. With these, the chat and archive requests get as far as the oversized bodies.
    home.write(".config/github-copilot/hosts.json", R"({"github.com": {"oauth_token": "gho_bench"}})");
    server.route("/repos/github/copilot.vim/tags", 200, R"([{"name": "v1.11.4"}])");
    server.route("/copilot_internal/v2/token", 200, R"({"token": "tid=1", "expires_at": 99999999999})");
    using G = testing::LocalServer::Generated;
    // Byte counts: GB is 1073741824 and MB is 1048576.
    constexpr std::uint64_t GB = 1ull << 30, MB = 1ull << 20;
    server.routeGenerated("/search/results", 200,
                          G{"<tr>\n<td>-1</td>\n<td>kErr</td>\n<td>Core</td>\n<td>a row</td>\n</tr>\n",
                            256 * MB, false, "<table>\n<tbody>\n"});
    // The third case registers this route again with a different body before it fetches.
    server.routeGenerated("/data.json", 200, G{" ", GB, true, ""});
    server.routeGenerated("/appcast.json", 200, G{"x", GB, false, R"({"version": ")"});
    server.routeGenerated("/chat/completions", 200, G{"x", GB, false, "data: "});
    // The path carries the tag that the tag-list route above answers with.
    server.routeGenerated("/repos/github/copilot.vim/zipball/refs/tags/v1.11.4", 404,
                          G{"<p>gone</p>", GB, false, ""});

    QApplication qt(argc, argv);
    auto settings = std::make_shared<MemorySettings>();
    app::Application application(app::Application::Options{settings, false});
    application.start();
    auto &runtime = application.runtime();
    auto store = application.store();
    // Both windows are opened before the idle figure is taken, so what they cost is part of idle
    // and is not charged to any case.
    application.windows().openWindow(menu::kQueryWindow);
    application.windows().openWindow(chat::kChatWindow);
    settle(std::chrono::seconds(3));
    // The release list is fetched when its tab shows; it is measured on its own below.
    const long idle = statusKB("VmRSS:");
    std::printf("idle resident: %.1f MB (load: ", idle / 1024.0);
    // The flush puts "(load: " out before the child command writes its own output straight to the
    // same stdout.
    std::fflush(stdout);
    // Prints the first three load-average fields with the newline removed, so the closing ")"
    // follows on the same line.
    std::system("cut -d' ' -f1-3 /proc/loadavg | tr -d '\\n'");
    std::printf(")\n\n%-44s %12s %10s  %s\n", "case", "peak-idle", "seconds", "error as held");

    // Holds the count of /data.json requests taken just before the third case fetches.
    std::size_t feedRequests = 0;
    // Counts the /data.json requests that the server has logged so far.
    auto feedRequestCount = [&] {
        std::size_t n = 0;
        for (const auto &r : server.requests())
            n += r.path == "/data.json";
        return n;
    };
    struct Case {
        const char *name;
        std::function<void()> start;
        // Returns an empty string until the error is shown.
        std::function<std::string()> error; // empty until the error is there
    };
    std::vector<Case> cases = {
        {"error-code page, 256 MB of rows", [&] { store.send(queryerrorcode::upd::QueryCode{"-1"}); },
         [&]() -> std::string {
             auto *w = application.windows().window(menu::kQueryWindow);
             auto *view = w ? w->findChild<ui::QueryErrorCodeView *>() : nullptr;
             // Only a visible label counts; a hidden label yields "" and waiting goes on.
             return view && view->errorLabel()->isVisible() ? view->errorLabel()->text().toStdString() : "";
         }},
        {"release feed, gzip of 1 GB of blanks",
         [&] { application.windows().openWindow(menu::kXcodeRuntimeWindow); },
         [&]() -> std::string {
             auto *w = application.windows().window(menu::kXcodeRuntimeWindow);
             auto *view = w ? w->findChild<ui::XcodeDownloadView *>() : nullptr;
             return view && view->fetchErrorLabel()->isVisible()
                        ? view->fetchErrorLabel()->text().toStdString()
                        : "";
         }},
        {"release feed, one 1 GB JSON string",
         [&] {
             // Swaps the feed for a 1 GB JSON string and then asks for a fetch. The window is
             // already open from the previous case.
             server.routeGenerated("/data.json", 200, G{"x", GB, false, R"([{"version": {"number": ")"});
             feedRequests = feedRequestCount();
             store.send(xcoderuntimes::Action{xcodedownload::Action{xcodedownload::act::Fetch{}}});
         },
         [&]() -> std::string {
             const auto &xcode = runtime.state().xcodeRuntimes.xcodeDownload;
             auto *w = application.windows().window(menu::kXcodeRuntimeWindow);
             auto *view = w ? w->findChild<ui::XcodeDownloadView *>() : nullptr;
             // All three must hold: the fetch has ended, a request newer than the saved count was
             // made, and the label is visible. Otherwise the label left over from the second case
             // would be taken as this case's result.
             return !xcode.fetching && feedRequestCount() > feedRequests && view &&
                            view->fetchErrorLabel()->isVisible()
                        ? view->fetchErrorLabel()->text().toStdString()
                        : "";
         }},
        {"update feed, one 1 GB JSON string",
         [&] { store.send(updater::Action{updater::act::CheckUpdate{}}); },
         [&] { return visibleMessageBoxText().toStdString(); }},
        {"chat answer, one 1 GB line",
         [&] {
             // A fresh id for each question. The check below looks at the last message only.
             chat::Question q;
             q.id = chat::newUUID();
             q.prompt = "why?";
             store.send(chat::act::Ask{q});
         },
         [&]() -> std::string {
             const auto &messages = runtime.state().chat.messages;
             // An empty list, or a last message that has not failed, counts as no error yet.
             return !messages.empty() && messages.back().status == chat::Message::Status::failure
                        ? messages.back().error
                        : "";
         }},
        {"language-server archive, 404 of 1 GB",
         [&] { store.send(preference::Action{prefcopilot::Action{prefcopilot::act::Install{}}}); },
         [&]() -> std::string {
             const auto &pane = runtime.state().preference.copilot;
             // Counted only once installing has ended and an error is stored.
             return pane.error && !pane.installing ? *pane.error : "";
         }},
    };
    int failures = 0;
    for (auto &c : cases) {
        // Lets the previous case's work finish before the peak is reset.
        settle(milliseconds(500));
        // After the reset, VmHWM reflects this case only and not the cases before it.
        tw::bench::resetPeakRss();
        const auto started = steady_clock::now();
        c.start();
        std::string error;
        // `error` is assigned inside the predicate. After a timeout it holds the last, empty,
        // read.
        const bool shown = waitFor([&] { return !(error = c.error()).empty(); });
        const double took = duration<double>(steady_clock::now() - started).count();
        const long peak = statusKB("VmHWM:");
        // In MB. For example, a peak of 180000 kB over an idle of 120000 kB gives 60000/1024 ≈
        // 58.6 MB, which is under the target.
        const double above = (peak - idle) / 1024.0;
        std::printf("%-44s %9.1f MB %10.2f  %s\n", c.name, above, took,
                    shown ? error.c_str() : "(none shown)");
        std::fflush(stdout);
        // A case fails when no error was shown, or when the peak rose by 64 MB or more.
        if (!shown || above >= 64)
            ++failures;
    }
    std::printf("\n%d of %zu cases over the target\n", failures, cases.size());
    // Exit code 1 if any case failed.
    return failures == 0 ? 0 : 1;
}
