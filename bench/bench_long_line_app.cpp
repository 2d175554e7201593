// needs: tw_qt_testing tw_platform_qt tarnwick
// A megabyte on one line pasted where users paste it, in the real application: the chat's question
// (a text view that wraps its lines) and the stand-in editor (`tarnwick --editor FILE`, lines not
// wrapped), each on a private Xvfb with a window manager (openbox). The line (1 MiB of minified
// script) is on the X clipboard, owned by this program as a program the user copied it from would
// (it answers the application's requests for the CLIPBOARD selection); Control+V pastes it through
// XTEST (xdotool), and then 20 keys follow (x, Left, Right, BackSpace, five times over).
//
// Reported per view (chat, editor) and application (milliseconds; medians of the rounds):
//   <view>_<app>_paste_stall_ms   the longest the GUI thread went without answering the window
//                                 manager's ping (_NET_WM_PING, sent one at a time 2 ms apart),
//                                 from the Control+V until the process is quiet again;
//   <view>_<app>_paste_cpu_ms     CPU of all the process's threads (their schedstat) from the
//                                 Control+V until the process is idle again;
//   <view>_<app>_key_cpu_ms       the same for a key, the median of the 20 (_key_cpu_max_ms: the
//                                 most one took; _<key>_cpu_ms: the median of that key's five);
//   <view>_<app>_key_stall_ms     the longest stall over the 20 keys;
//   chat_<app>_key_over_editor    the chat's key CPU over the editor's (the medians of all keys;
//                                 _worst_key_over_editor: of the key whose ratio is highest).
// The CPU is measured in a session with no pings (answering one costs the application CPU), the
// stalls in a second session of the same steps with them. Idle: less than 3 ms of CPU in each of
// three 100 ms windows in a row (with pings: beyond what answering them costs, measured on the idle
// window first).
//
// Several builds are measured in the same run (TW_BENCH_APPS="base=PATH,head=PATH", as
// bench/compare.sh sets it), each on an X server of its own, step by step: the paste in one, then in
// the other, then each key in one and then in the other. TW_BENCH_ROUNDS rounds (default 1); each
// sample is printed on stderr with the machine's load. TW_BENCH_PERF=<folder>: the first
// application's paste and keys (from each until idle, in the session without pings) are recorded
// with perf there, <view>-paste.data and <view>-keys.data.
#include "../tests/app/AppEnvironment.h"
#include "Desktop.h"
#include "PerfRecorder.h"
#include "PingMeter.h"
#include "ProcStatus.h"
#include "ProcessOnX.h"
#include "XServer.h"
#include "support/Process.h"
#include "testing/TempDir.h"

#include <benchmark/benchmark.h>

#include <poll.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace tw::bench;

// Owns the CLIPBOARD selection of a display with `text` (UTF-8), answering each request for it on a
// thread of its own, as the program the user copied from does.
class ClipboardOwner {
public:
    ClipboardOwner(const std::string &display, std::string text)
        : m_text(std::move(text)), m_connection(xcb_connect(display.c_str(), nullptr), xcb_disconnect) {
        xcb_connection_t *c = m_connection.get();
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        m_window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        m_clipboard = internAtom(c, "CLIPBOARD");
        m_targets = internAtom(c, "TARGETS");
        m_utf8 = internAtom(c, "UTF8_STRING");
        m_plain = internAtom(c, "text/plain;charset=utf-8");
        xcb_set_selection_owner(c, m_window, m_clipboard, XCB_CURRENT_TIME);
        auto *owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_clipboard), nullptr);
        m_owned = owner && owner->owner == m_window;
        std::free(owner);
        m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    bool owned() const { return m_owned; }

private:
    void answer(const xcb_selection_request_event_t &request) {
        xcb_connection_t *c = m_connection.get();
        xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        if (request.target == m_targets) {
            const xcb_atom_t offered[] = {m_targets, m_utf8, m_plain};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 3,
                                offered);
        } else if (request.target == m_utf8 || request.target == m_plain) {
            // One request: the server takes big ones (BIG-REQUESTS), the text is far below its limit.
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                std::uint32_t(m_text.size()), m_text.data());
        } else {
            property = XCB_ATOM_NONE; // refused
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&notify));
        xcb_flush(c);
    }
    void run(const std::stop_token &stop) {
        while (!stop.stop_requested()) {
            pollfd fd{xcb_get_file_descriptor(m_connection.get()), POLLIN, 0};
            ::poll(&fd, 1, 20);
            while (xcb_generic_event_t *e = xcb_poll_for_event(m_connection.get())) {
                if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                    answer(*reinterpret_cast<const xcb_selection_request_event_t *>(e));
                std::free(e);
            }
        }
    }

    std::string m_text;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> m_connection;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = 0, m_targets = 0, m_utf8 = 0, m_plain = 0;
    bool m_owned = false;
    std::jthread m_thread; // (last: stopped and joined before the connection closes)
};

// 1 MiB of minified script on one line: a blank about every 120 characters, so that most words are
// longer than a row of the chat's question.
std::string minifiedLine() {
    const char *tokens[] = {"function(e,t){",
                            "return ",
                            "e.push(t)",
                            ";",
                            "t=",
                            "1e3",
                            ",",
                            "}",
                            "\"str\"",
                            "+",
                            "if(",
                            "n)",
                            "o[",
                            "i]",
                            "&&",
                            "!0",
                            "(",
                            ")",
                            "?",
                            ":",
                            "==",
                            "typeof",
                            "[]",
                            "{}"};
    std::string line;
    for (std::uint32_t seed = 1; line.size() < (1u << 20); seed = seed * 1103515245 + 12345)
        line += tokens[(seed >> 16) % std::size(tokens)];
    line.resize(1u << 20);
    return line;
}

enum class View { chat, editor };

const char *viewName(View view) {
    return view == View::chat ? "chat" : "editor";
}

// One application showing the view measured, focused.
struct Session {
    std::string name;
    std::optional<tw::Process> app;
    xcb_window_t window = 0;
    Desktop *desktop = nullptr;
    std::optional<PingMeter> ping;
    double perPingNs = 0; // what answering a ping costs the application
};

struct Figures {
    std::vector<double> pasteCpu, pasteStall;
    // By key, and all keys.
    std::map<std::string, std::vector<double>> keyCpu, keyStall;
};

// Starts `program` on `desktop` with `view` shown and focused; with `pinged`, a ping meter on its
// window. Empty on success, else what went wrong.
std::string open(Session &s, const std::string &program, View view, bool pinged, const fs::path &home) {
    tw::testing::XServer &x = s.desktop->x;
    fs::create_directories(home);
    std::vector<std::string> arguments;
    if (view == View::editor)
        arguments = {"--editor", (home / "notes.txt").string()};
    tw::ProcessOptions options = tw::testing::tarnwickProcess(x.environment(), home, arguments);
    options.program = program;
    auto &env = *options.environment;
    // Nothing reaches the internet: every outside service is a closed local port.
    for (const char *name : {"TARNWICK_UPDATE_URL", "TARNWICK_XCODE_RELEASES_URL", "TARNWICK_ANALYTICS_URL",
                             "TARNWICK_ERROR_CODE_URL", "TARNWICK_DEVELOPER_DOWNLOAD_URL",
                             "TARNWICK_COPILOT_CHAT_URL", "TARNWICK_GITHUB_API_URL"})
        env[name] = "http://127.0.0.1:9";
    auto output = std::make_shared<std::pair<std::mutex, std::string>>();
    options.onStdout = options.onStderr = [output](std::string_view piece) {
        std::lock_guard lock(output->first);
        if (output->second.size() < (1 << 20))
            output->second.append(piece);
    };
    auto started = tw::Process::start(std::move(options));
    if (!started)
        return "tarnwick cannot be started";
    s.app.emplace(std::move(*started));
    const std::string pid = std::to_string(s.app->pid());
    const auto find = [&](const std::string &title) {
        auto found = x.run("xdotool", {"search", "--onlyvisible", "--pid", pid, "--name", title});
        if (found && !found->empty())
            s.window = xcb_window_t(std::stoul(*found));
        return s.window != 0;
    };
    if (view == View::chat) {
        if (!waitFor(
                [&] {
                    std::lock_guard lock(output->first);
                    return output->second.find("global shortcuts ready") != std::string::npos;
                },
                60s))
            return "the application's shortcuts were never ready";
        for (int tries = 0; tries < 10 && !s.window; ++tries) {
            x.run("xdotool", {"key", "ctrl+shift+c"});
            waitFor([&] { return find("^Chat"); }, 3s);
        }
    } else {
        waitFor([&] { return find("^notes.txt"); }, 60s);
    }
    if (!s.window)
        return std::string("no ") + viewName(view) + " window";
    const std::string id = std::to_string(s.window);
    x.run("xdotool", {"windowsize", "--sync", id, "800", "700"});
    x.run("xdotool", {"windowmove", "--sync", id, "0", "0"});
    x.run("xdotool", {"windowactivate", "--sync", id});
    waitIdle(s.app->pid());
    if (pinged) {
        const auto cpuOver = [&](Clock::duration d) {
            const long long before = cpuNs(s.app->pid());
            std::this_thread::sleep_for(d);
            return cpuNs(s.app->pid()) - before;
        };
        const long long quiet = cpuOver(1s);
        s.ping.emplace(x.display(), s.window);
        if (!waitFor([&] { return s.ping->answers() > 0; }, 30s))
            return "the window answers no ping";
        const int answers = s.ping->answers();
        const long long metered = cpuOver(1s);
        s.perPingNs = std::max(0.0, double(metered - quiet) / std::max(1, s.ping->answers() - answers));
    }
    return {};
}

void close(Session &s) {
    s.ping.reset();
    if (s.app) {
        s.app->terminate();
        if (!s.app->wait(20s)) {
            s.app->kill();
            (void)s.app->wait(10s);
        }
    }
    s.app.reset();
    s.window = 0;
}

// Waits until the application is quiet: less than 3 ms of CPU in each of three 100 ms windows in a
// row, beyond what answering the pings cost.
void waitQuiet(Session &s) {
    if (!s.ping) {
        waitIdle(s.app->pid());
        return;
    }
    int quiet = 0;
    long long before = cpuNs(s.app->pid());
    int answers = s.ping->answers();
    while (quiet < 3) {
        std::this_thread::sleep_for(100ms);
        const long long now = cpuNs(s.app->pid());
        const int answered = s.ping->answers();
        const double spent = double(now - before) - s.perPingNs * (answered - answers);
        quiet = spent < 3e6 && s.ping->pendingMs() < 50 ? quiet + 1 : 0;
        before = now;
        answers = answered;
    }
}

// One key (xdotool's name) into the session: the CPU until idle, or the longest stall until quiet;
// recorded by `recorder`, when given, from the key until then.
double step(Session &s, const std::string &key, PerfRecorder *recorder = nullptr) {
    tw::testing::XServer &x = s.desktop->x;
    waitQuiet(s);
    if (s.ping)
        s.ping->reset();
    const long long cpu0 = cpuNs(s.app->pid());
    if (recorder)
        recorder->enable(true);
    x.run("xdotool", {"key", key});
    waitQuiet(s);
    if (recorder)
        recorder->enable(false);
    return s.ping ? s.ping->longestMs() : double(cpuNs(s.app->pid()) - cpu0) / 1e6;
}

void BM_LongLine(benchmark::State &state) {
    const auto apps = benchApps(TW_BINARY_DIR "/src/app/tarnwick");
    const int rounds =
        std::max(1, std::getenv("TW_BENCH_ROUNDS") ? std::atoi(std::getenv("TW_BENCH_ROUNDS")) : 1);
    std::vector<std::unique_ptr<Desktop>> desktops;
    std::vector<std::unique_ptr<ClipboardOwner>> clipboards;
    const std::string line = minifiedLine();
    for (std::size_t i = 0; i < apps.size(); ++i) {
        desktops.push_back(std::make_unique<Desktop>());
        if (!desktops.back()->error.empty()) {
            state.SkipWithError(desktops.back()->error.c_str());
            return;
        }
        clipboards.push_back(std::make_unique<ClipboardOwner>(desktops.back()->x.display(), line));
        if (!clipboards.back()->owned()) {
            state.SkipWithError("the clipboard cannot be owned");
            return;
        }
    }
    const std::vector<std::string> keys = {"x", "Left", "Right", "BackSpace"};
    constexpr int kKeys = 20;
    tw::testing::TempDir home;
    // By view, then application.
    std::map<View, std::vector<Figures>> figures;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (const bool pinged : {false, true}) {
                for (const View view : {View::chat, View::editor}) {
                    std::vector<Session> sessions(apps.size());
                    auto &byApp = figures[view];
                    byApp.resize(apps.size());
                    const auto closeAll = [&] {
                        for (Session &s : sessions)
                            close(s);
                    };
                    for (std::size_t i = 0; i < apps.size(); ++i) {
                        sessions[i].name = apps[i].first;
                        sessions[i].desktop = desktops[i].get();
                        const std::string error = open(sessions[i], apps[i].second, view, pinged,
                                                       home / (apps[i].first + "-" + std::to_string(round) +
                                                               viewName(view) + (pinged ? "-pinged" : "")));
                        if (!error.empty()) {
                            closeAll();
                            state.SkipWithError((apps[i].first + ": " + error).c_str());
                            return;
                        }
                    }
                    // Step by step, the applications in turn (the order turned round every other round).
                    const auto each = [&](const std::function<void(std::size_t)> &f) {
                        for (std::size_t k = 0; k < apps.size(); ++k)
                            f(round % 2 ? apps.size() - 1 - k : k);
                    };
                    std::optional<PerfRecorder> recorder;
                    const auto record = [&](const std::string &what) {
                        recorder.reset();
                        if (const char *folder = std::getenv("TW_BENCH_PERF"); folder && !pinged)
                            recorder.emplace(std::string(folder) + "/" + viewName(view) + "-" + what +
                                                 ".data",
                                             sessions.front().app->pid());
                    };
                    record("paste");
                    each([&](std::size_t i) {
                        const double figure =
                            step(sessions[i], "ctrl+v", i == 0 && recorder ? &*recorder : nullptr);
                        (pinged ? byApp[i].pasteStall : byApp[i].pasteCpu).push_back(figure);
                        std::fprintf(stderr, "%s %s paste: %.1f ms %s | load %s\n", viewName(view),
                                     apps[i].first.c_str(), figure, pinged ? "longest stall" : "CPU",
                                     loadavg().c_str());
                    });
                    record("keys");
                    for (int k = 0; k < kKeys; ++k) {
                        const std::string &key = keys[std::size_t(k) % keys.size()];
                        each([&](std::size_t i) {
                            const double figure =
                                step(sessions[i], key, i == 0 && recorder ? &*recorder : nullptr);
                            auto &byKey = pinged ? byApp[i].keyStall : byApp[i].keyCpu;
                            byKey[key].push_back(figure);
                            byKey["all"].push_back(figure);
                            std::fprintf(stderr, "%s %s key %s: %.2f ms %s | load %s\n", viewName(view),
                                         apps[i].first.c_str(), key.c_str(), figure,
                                         pinged ? "longest stall" : "CPU", loadavg().c_str());
                        });
                    }
                    recorder.reset();
                    closeAll();
                }
            }
        }
        state.SetIterationTime(0);
    }
    const auto most = [](const std::vector<double> &v) {
        return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    };
    for (auto &[view, byApp] : figures) {
        for (std::size_t i = 0; i < apps.size(); ++i) {
            Figures &f = byApp[i];
            const std::string k = std::string(viewName(view)) + "_" + apps[i].first + "_";
            state.counters[k + "paste_stall_ms"] = median(f.pasteStall);
            state.counters[k + "paste_cpu_ms"] = median(f.pasteCpu);
            state.counters[k + "key_cpu_ms"] = median(f.keyCpu["all"]);
            state.counters[k + "key_cpu_max_ms"] = most(f.keyCpu["all"]);
            state.counters[k + "key_stall_ms"] = most(f.keyStall["all"]);
            for (const std::string &key : keys)
                state.counters[k + key + "_cpu_ms"] = median(f.keyCpu[key]);
        }
    }
    // The chat's key over the editor's: the median of all, and the key with the highest.
    for (std::size_t i = 0; i < apps.size(); ++i) {
        Figures &chat = figures[View::chat][i], &editor = figures[View::editor][i];
        double worst = 0;
        for (const std::string &key : keys)
            if (median(editor.keyCpu[key]) > 0)
                worst = std::max(worst, median(chat.keyCpu[key]) / median(editor.keyCpu[key]));
        if (median(editor.keyCpu["all"]) > 0)
            state.counters["chat_" + apps[i].first + "_key_over_editor"] =
                median(chat.keyCpu["all"]) / median(editor.keyCpu["all"]);
        state.counters["chat_" + apps[i].first + "_worst_key_over_editor"] = worst;
    }
    state.SetLabel("load " + loadavg());
}

} // namespace

BENCHMARK(BM_LongLine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
