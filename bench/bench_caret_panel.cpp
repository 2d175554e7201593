// needs: tw_app tw_qt_testing tw_platform_qt
// The suggestion panel as a user meets it: the real `tarnwick` executable with its stand-in editor on
// a private Xvfb, a scripted language server process (Node) that answers at once, and keystrokes as X
// events (xdotool, through XTEST). Each sample runs from the moment the key is sent to the moment the
// panel's pixels are on the root window and its accept key (Control-Return) is grabbed on the server.
// The first panel of each fresh process and the later ones are counted apart. The app's share is the
// total less the 0.15 s quiet period the completion cycle waits on purpose (the server's own time,
// a few milliseconds, stays in it).
//
// BM_HostileAnswer: the same road for answers larger than a panel can show: 100,000 suggestions, one
// suggestion of a 10 MB line, and one of 1,000,000 lines. For each, in a fresh process: the time
// from the keystroke to the panel drawn ("to_panel_ms"); the longest the application's GUI thread
// kept a window manager's ping waiting, from the keystroke until a second after the panel
// ("stall_ms"; pings go one at a time, 2 ms apart); the growth of the application's peak resident
// memory over its size before the keystroke ("rss_growth_mb", and "rss_per_answer" against the
// answer's bytes); then rejecting the suggestion with Control-BackSpace ("rejected" once the server
// is told) and, after another keystroke, accepting the new one with Control-Return ("accepted" once
// the server is told; "accept_stall_ms" is the longest stall from the key until a second after the
// editor took the suggestion in (its caret's row changed: "taken", "accept_to_text_ms" after the key);
// "accept_rss_growth_mb" is the peak resident growth over the same time; "inserted_mb" is what the
// editor's file grew by once saved after it, "inserted_equal" whether it then holds the suggestion
// exactly). Targets: stall under 100 ms, growth under 10 times the answer.
// TW_BENCH_PERF=<folder> records each accept with perf there.
#include "PerfRecorder.h"
#include "PingMeter.h"
#include "XServer.h"
#include "copilot/CopilotInfo.h"
#include "support/Process.h"

#include <QImage>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tw;

namespace {

constexpr int kProcesses = 5;
constexpr int kLaterPanels = 6;
constexpr double kQuietPeriodMs = 150;
// Xvfb's default keymap: Return is key code 36; Control is the mask 4.
constexpr xcb_keycode_t kReturn = 36;
constexpr std::uint16_t kControl = XCB_MOD_MASK_CONTROL;

bool waitUntil(const std::function<bool()> &condition,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The overlay's window as the X server has it.
struct Shown {
    bool mapped = false;
    int x = 0, y = 0, width = 0, height = 0;
};

class Server {
public:
    explicit Server(const std::string &display) {
        m_connection = xcb_connect(display.c_str(), nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~Server() { xcb_disconnect(m_connection); }

    Shown shown(xcb_window_t window) {
        Shown out;
        auto *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        out.mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        auto *geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        auto *place = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
        if (geometry && place) {
            out.x = place->dst_x;
            out.y = place->dst_y;
            out.width = geometry->width;
            out.height = geometry->height;
        }
        std::free(geometry);
        std::free(place);
        return out;
    }

    // The panel is painted: its status row at the bottom of the box (above the shadow's 7 pixels) is
    // mostly one colour that is not the editor's white (the code above it may be on white).
    bool painted(const Shown &panel) {
        if (panel.height < 30)
            return false;
        auto *image = xcb_get_image_reply(m_connection,
                                          xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root,
                                                        std::int16_t(panel.x + 8),
                                                        std::int16_t(panel.y + panel.height - 7 - 12),
                                                        std::uint16_t(panel.width - 16), 10, ~0u),
                                          nullptr);
        if (!image)
            return false;
        const auto *pixels = reinterpret_cast<const std::uint32_t *>(xcb_get_image_data(image));
        const int count = xcb_get_image_data_length(image) / 4;
        std::map<std::uint32_t, int> colours;
        for (int i = 0; i < count; ++i)
            ++colours[pixels[i] & 0xffffff];
        std::free(image);
        auto most = std::max_element(colours.begin(), colours.end(),
                                     [](const auto &a, const auto &b) { return a.second < b.second; });
        return most != colours.end() && most->first != 0xffffff && most->second * 10 >= count * 4;
    }

    void save(const Shown &panel, const std::string &file) {
        auto *image =
            xcb_get_image_reply(m_connection,
                                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root,
                                              std::int16_t(panel.x), std::int16_t(panel.y),
                                              std::uint16_t(panel.width), std::uint16_t(panel.height), ~0u),
                                nullptr);
        if (!image)
            return;
        QImage(xcb_get_image_data(image), panel.width, panel.height, QImage::Format_RGB32)
            .save(QString::fromStdString(file));
        std::free(image);
    }

    // The pixels of a window's bottom strip (the editor's line-and-column row).
    std::string bottom(xcb_window_t window, int height = 26) {
        auto *geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (!geometry)
            return {};
        const int width = geometry->width, y = geometry->height - height;
        std::free(geometry);
        auto *image = xcb_get_image_reply(m_connection,
                                          xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0,
                                                        std::int16_t(std::max(0, y)), std::uint16_t(width),
                                                        std::uint16_t(height), ~0u),
                                          nullptr);
        if (!image)
            return {};
        std::string out(reinterpret_cast<const char *>(xcb_get_image_data(image)),
                        std::size_t(xcb_get_image_data_length(image)));
        std::free(image);
        return out;
    }

    // Another client holds Control-Return: our own grab of it is refused.
    bool acceptGrabbed() {
        xcb_void_cookie_t cookie = xcb_grab_key_checked(m_connection, 1, m_root, kControl, kReturn,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t *error = xcb_request_check(m_connection, cookie);
        if (error) {
            std::free(error);
            return true;
        }
        xcb_ungrab_key(m_connection, kReturn, m_root, kControl);
        xcb_flush(m_connection);
        return false;
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root;
};

std::optional<xcb_window_t> windowNamed(const testing::XServer &x, const std::string &name) {
    auto out = x.run("xdotool", {"search", "--name", name});
    if (!out || out->empty())
        return std::nullopt;
    return xcb_window_t(std::stoul(out->substr(0, out->find('\n'))));
}

long statusKB(pid_t pid, const std::string &field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(field.size()));
    return -1;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

struct Samples {
    std::vector<double> first, later;
};

// One fresh process: its first panel, then a few more.
// The application's identifier, which names its folders, as its bundle gives it.
std::string identifier() {
    std::ifstream in(fs::path(TW_SOURCE_DIR) / "src/app/Info.json");
    const auto info = nlohmann::json::parse(in, nullptr, false);
    return info.is_object() ? info.value("CFBundleIdentifier", "fun.orvenna.Tarnwick")
                            : "fun.orvenna.Tarnwick";
}

// One run of the application with its stand-in editor on `x` and the scripted language server.
class AppRun {
public:
    AppRun(const testing::XServer &x, const std::string &name) : m_x(x), m_server(x.display()) {
        m_home = fs::temp_directory_path() / ("tw-bench-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(m_home);
        fs::create_directories(m_home / "project/App.xcodeproj");
        std::ofstream(m_home / "project/App.xcodeproj/project.pbxproj") << "";
        std::ofstream(m_home / "project/main.swift") << "let a = 1\n";
        const std::string id = identifier();
        fs::create_directories(m_home / "config" / id);
        std::ofstream(m_home / "config" / id / "UserDefaults.json") << R"({"pref.coplilot.enable": true})";
        m_info = copilot::CopilotInfo{(m_home / "data" / id / "Copilot").string() + "/"};
        fs::create_directories(m_info.distFolder());
        fs::create_symlink(fs::path(TW_SOURCE_DIR) / "tests/copilot/fake-language-server.js",
                           m_info.serverScript());
        fs::create_directories(m_info.workingFolder());
    }
    ~AppRun() {
        if (m_app) {
            m_app->terminate();
            m_app->wait(std::chrono::seconds(10));
        }
        if (!m_keep || !std::getenv("TW_BENCH_KEEP"))
            fs::remove_all(m_home);
    }

    // The server reads its script before each message; the file is replaced whole.
    void script(const nlohmann::json &config) {
        std::ofstream(m_info.workingFolder() / "fake-config.json.new") << config.dump();
        fs::rename(m_info.workingFolder() / "fake-config.json.new",
                   m_info.workingFolder() / "fake-config.json");
    }
    std::string received() const {
        std::ifstream in(m_info.workingFolder() / "received.jsonl");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    std::size_t count(const std::string &method) const {
        const std::string all = received(), needle = "\"method\":\"" + method + "\"";
        std::size_t n = 0;
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }
    const copilot::CopilotInfo &info() const { return m_info; }
    const fs::path &home() const { return m_home; }

    // Starts the application and waits until its overlay shows and the server has the document.
    bool start(std::string &error) {
        auto env = m_x.environment();
        env["HOME"] = m_home.string();
        env["SHELL"] = "/bin/bash";
        env["XDG_CONFIG_HOME"] = (m_home / "config").string();
        env["XDG_CACHE_HOME"] = (m_home / "cache").string();
        env["XDG_DATA_HOME"] = (m_home / "data").string();
        env["QT_QPA_PLATFORM"] = "xcb";
        // Nothing reaches the internet: the update feed and the code host's API are a closed local port.
        env["TARNWICK_UPDATE_URL"] = "http://127.0.0.1:9";
        env["TARNWICK_GITHUB_API_URL"] = "http://127.0.0.1:9";
        ProcessOptions options;
        options.program = TW_BINARY_DIR "/src/app/tarnwick";
        options.arguments = {"--editor", (m_home / "project/main.swift").string()};
        options.environment = env;
        options.workingDirectory = m_home;
        auto app = Process::start(options);
        if (!app) {
            error = "tarnwick cannot be started";
            return false;
        }
        m_app.emplace(std::move(*app));
        bool ok = waitUntil([&] {
            overlay = windowNamed(m_x, "Tarnwick overlay");
            editor = windowNamed(m_x, "main.swift");
            return overlay && editor && m_server.shown(*overlay).mapped;
        });
        // The language server runs and has the document (opened when the editor took the focus).
        ok = ok && waitUntil([&] { return count("textDocument/didOpen") > 0; });
        if (!ok) {
            error = !overlay                          ? "no overlay window"
                    : !editor                         ? "no editor window"
                    : m_server.shown(*overlay).mapped ? "the language server did not get the document"
                                                      : "the overlay is not shown";
            error += " (" + m_home.string() + ")";
            m_keep = true;
            return false;
        }
        (void)m_x.run("xdotool", {"windowactivate", "--sync", std::to_string(*editor)});
        (void)m_x.run("xdotool", {"key", "--window", std::to_string(*editor), "End"});
        return true;
    }

    // The panel is on screen, drawn, and its accept key is held.
    bool panelShown() {
        const Shown s = m_server.shown(*overlay);
        return s.mapped && s.width > 100 && m_server.painted(s) && m_server.acceptGrabbed();
    }
    // Back at the idle marker with the keys let go.
    bool panelGone() { return m_server.shown(*overlay).width < 100 && !m_server.acceptGrabbed(); }
    void keep() { m_keep = true; }
    pid_t pid() const { return m_app ? m_app->pid() : 0; }
    Server &server() { return m_server; }

    std::optional<xcb_window_t> overlay, editor;

private:
    const testing::XServer &m_x;
    Server m_server;
    fs::path m_home;
    copilot::CopilotInfo m_info{""};
    std::optional<Process> m_app;
    bool m_keep = false;
};

bool runOnce(const testing::XServer &x, Samples &samples, std::string &error) {
    AppRun run(x, "panel");
    // A suggestion of its own for each keystroke.
    auto script = [&run](int n) {
        const std::string text = "let b" + std::to_string(n) + " = 2";
        nlohmann::json item{
            {"displayText", text},
            {"docVersion", 0},
            {"position", {{"line", 1}, {"character", 0}}},
            {"range", {{"start", {{"line", 1}, {"character", 0}}}, {"end", {{"line", 1}, {"character", 1}}}}},
            {"text", text},
            {"uuid", "u" + std::to_string(n)}};
        run.script(nlohmann::json{{"completions", {item}}});
    };
    script(0);
    if (!run.start(error))
        return false;
    bool ok = true;
    for (int i = 0; i <= kLaterPanels && ok; ++i) {
        script(i);
        const auto start = Clock::now();
        // A new character each time: a text the server has not seen.
        (void)x.run("xdotool", {"type", std::string(1, char('c' + i))});
        ok = waitUntil([&] { return run.panelShown(); });
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!ok) {
            const Shown s = run.server().shown(*run.overlay);
            run.server().save(s, "/tmp/tw-bench-panel.png");
            error = "no panel after keystroke " + std::to_string(i) + ": mapped " + std::to_string(s.mapped) +
                    " width " + std::to_string(s.width) + " painted " +
                    std::to_string(run.server().painted(s)) + " accept grabbed " +
                    std::to_string(run.server().acceptGrabbed());
            run.keep();
            break;
        }
        (i == 0 ? samples.first : samples.later).push_back(ms);
        // Back to the idle marker, and the keys let go, before the next keystroke.
        (void)x.run("xdotool", {"key", "Escape"});
        ok = waitUntil([&] { return run.panelGone(); });
    }
    return ok;
}

std::string machineLoad() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void BM_CaretPanel(benchmark::State &state) {
    testing::XServer x;
    if (!x.ok()) {
        state.SkipWithError(x.error().c_str());
        return;
    }
    Samples samples;
    std::string error;
    for (auto _ : state) {
        for (int i = 0; i < kProcesses; ++i) {
            if (!runOnce(x, samples, error)) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
        state.SetIterationTime(0);
    }
    const double firstMedian = percentile(samples.first, 0.5), laterMedian = percentile(samples.later, 0.5);
    state.counters["first_median_ms"] = firstMedian;
    state.counters["first_p90_ms"] = percentile(samples.first, 0.9);
    state.counters["later_median_ms"] = laterMedian;
    state.counters["later_p90_ms"] = percentile(samples.later, 0.9);
    state.counters["first_app_share_median_ms"] = firstMedian - kQuietPeriodMs;
    state.counters["later_app_share_median_ms"] = laterMedian - kQuietPeriodMs;
    state.counters["first_samples"] = double(samples.first.size());
    state.counters["later_samples"] = double(samples.later.size());
    state.SetLabel("load " + machineLoad());
}

struct HostileCase {
    const char *name;
    nlohmann::json generate;
};

// The first suggestion the scripted server makes for `generate` (as it makes it).
std::string generatedText(const nlohmann::json &generate) {
    std::string text = "let v0 = 0";
    if (generate.contains("lineBytes"))
        text = "let s = \"" + std::string(std::max(0, generate["lineBytes"].get<int>() - 10), 'x') + "\"";
    if (generate.contains("lines")) {
        text.clear();
        for (int i = 0, n = generate["lines"].get<int>(); i < n; ++i)
            text += (i ? "\n    let l" : "    let l") + std::to_string(i) + " = " + std::to_string(i);
    }
    return text;
}
const std::vector<HostileCase> kHostile{
    {"100000_items", {{"items", 100000}}},
    {"10MB_line", {{"lineBytes", 10 << 20}}},
    {"1000000_lines", {{"lines", 1000000}}},
};

void BM_HostileAnswer(benchmark::State &state) {
    const HostileCase &hostile = kHostile[std::size_t(state.range(0))];
    state.SetLabel(std::string(hostile.name) + ", load " + machineLoad());
    testing::XServer x;
    if (!x.ok()) {
        state.SkipWithError(x.error().c_str());
        return;
    }
    for (auto _ : state) {
        AppRun run(x, "hostile");
        std::string error;
        run.script({{"completions", nlohmann::json::array()}});
        if (!run.start(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        bench::PingMeter ping(x.display(), *run.editor);
        if (!waitUntil([&] { return ping.answers() > 0; })) {
            state.SkipWithError("the application answers no ping");
            return;
        }
        run.script({{"generate", hostile.generate}});
        // The peak resident size starts again from the present one.
        std::ofstream("/proc/" + std::to_string(run.pid()) + "/clear_refs") << "5";
        const long before = statusKB(run.pid(), "VmRSS:");
        ping.reset();
        const auto typed = Clock::now();
        (void)x.run("xdotool", {"type", "b"});
        if (!waitUntil([&] { return run.panelShown(); }, std::chrono::seconds(120))) {
            run.keep();
            state.SkipWithError("no panel");
            return;
        }
        const double toPanel = std::chrono::duration<double, std::milli>(Clock::now() - typed).count();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double stall = ping.longestMs();
        const long peak = statusKB(run.pid(), "VmHWM:");
        std::ifstream bytesFile(run.info().workingFolder() / "answer-bytes");
        double answerBytes = 0;
        bytesFile >> answerBytes;

        (void)x.run("xdotool", {"key", "ctrl+BackSpace"});
        const bool rejected =
            waitUntil([&] { return run.count("notifyRejected") > 0; }, std::chrono::seconds(60));
        (void)x.run("xdotool", {"key", "Escape"});
        waitUntil([&] { return run.panelGone(); }, std::chrono::seconds(30));
        (void)x.run("xdotool", {"type", "c"});
        bool accepted = waitUntil([&] { return run.panelShown(); }, std::chrono::seconds(120));
        ping.reset();
        // TW_BENCH_PERF=<folder>: the accept, from its key until a second after, recorded with perf.
        std::optional<bench::PerfRecorder> recorder;
        if (const char *folder = std::getenv("TW_BENCH_PERF"); folder && accepted) {
            recorder.emplace(std::string(folder) + "/accept-" + hostile.name + ".data", run.pid());
            recorder->enable(true);
        }
        bool taken = false;
        double toText = 0;
        std::ofstream("/proc/" + std::to_string(run.pid()) + "/clear_refs") << "5";
        const long beforeAccept = statusKB(run.pid(), "VmRSS:");
        if (accepted) {
            const std::string row = run.server().bottom(*run.editor);
            const auto pressed = Clock::now();
            (void)x.run("xdotool", {"key", "ctrl+Return"});
            // The editor has taken the suggestion in once its caret moved past it (its row shows it).
            taken =
                waitUntil([&] { return run.server().bottom(*run.editor) != row; }, std::chrono::seconds(60));
            toText = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
            accepted = waitUntil([&] { return run.count("notifyAccepted") > 0; }, std::chrono::seconds(60));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double acceptStall = ping.longestMs();
        const long acceptPeak = statusKB(run.pid(), "VmHWM:");
        recorder.reset();
        // What the editor took in: its text saved (Control-S) and weighed against what it held.
        const fs::path file = run.home() / "project/main.swift";
        const auto sizeBefore = fs::file_size(file);
        (void)x.run("xdotool", {"key", "--window", std::to_string(*run.editor), "ctrl+s"});
        waitUntil([&] { return fs::file_size(file) != sizeBefore; }, std::chrono::seconds(60));
        const double inserted = double(fs::file_size(file)) - double(sizeBefore);
        // The suggestion replaced the line it was made for, the only line of the file.
        std::ifstream saved(file, std::ios::binary);
        const bool equal =
            std::string(std::istreambuf_iterator<char>(saved), {}) == generatedText(hostile.generate) + "\n";
        state.counters["answer_mb"] = answerBytes / 1e6;
        state.counters["to_panel_ms"] = toPanel;
        state.counters["stall_ms"] = stall;
        state.counters["rss_growth_mb"] = double(peak - before) / 1024;
        state.counters["rss_per_answer"] = answerBytes > 0 ? double(peak - before) * 1024 / answerBytes : 0;
        state.counters["accept_stall_ms"] = acceptStall;
        state.counters["accepted"] = accepted;
        state.counters["inserted_mb"] = inserted / 1e6;
        state.counters["taken"] = taken;
        state.counters["accept_to_text_ms"] = toText;
        state.counters["accept_rss_growth_mb"] = double(acceptPeak - beforeAccept) / 1024;
        state.counters["inserted_equal"] = equal;
        state.counters["rejected"] = rejected;
        state.SetIterationTime(toPanel / 1e3);
    }
}

} // namespace

BENCHMARK(BM_CaretPanel)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileAnswer)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
