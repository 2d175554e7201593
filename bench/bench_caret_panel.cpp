// needs: tw_app tw_qt_testing tw_platform_qt
// The suggestion panel as a user meets it: the real `tarnwick` executable with its stand-in editor on
// a private Xvfb, a scripted language server process (Node) that answers at once, and keystrokes as X
// events (xdotool, through XTEST). Each sample runs from the moment the key is sent to the moment the
// panel's pixels are on the root window and its accept key (Control-Return) is grabbed on the server.
// The first panel of each fresh process and the later ones are counted apart. The app's share is the
// total less the 0.15 s quiet period the completion cycle waits on purpose (the server's own time,
// a few milliseconds, stays in it).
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

bool runOnce(const testing::XServer &x, Samples &samples, std::string &error) {
    const fs::path home = fs::temp_directory_path() / ("tw-bench-panel-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "project/App.xcodeproj");
    std::ofstream(home / "project/App.xcodeproj/project.pbxproj") << "";
    std::ofstream(home / "project/main.swift") << "let a = 1\n";
    const std::string id = identifier();
    fs::create_directories(home / "config" / id);
    std::ofstream(home / "config" / id / "UserDefaults.json") << R"({"pref.coplilot.enable": true})";
    const copilot::CopilotInfo info{(home / "data" / id / "Copilot").string() + "/"};
    fs::create_directories(info.distFolder());
    fs::create_symlink(fs::path(TW_SOURCE_DIR) / "tests/copilot/fake-language-server.js",
                       info.serverScript());
    fs::create_directories(info.workingFolder());
    // A suggestion of its own for each keystroke: the server reads its script before each message.
    auto script = [&info](int n) {
        const std::string text = "let b" + std::to_string(n) + " = 2";
        nlohmann::json item{
            {"displayText", text},
            {"docVersion", 0},
            {"position", {{"line", 1}, {"character", 0}}},
            {"range", {{"start", {{"line", 1}, {"character", 0}}}, {"end", {{"line", 1}, {"character", 1}}}}},
            {"text", text},
            {"uuid", "u" + std::to_string(n)}};
        std::ofstream(info.workingFolder() / "fake-config.json.new")
            << nlohmann::json{{"completions", {item}}}.dump();
        fs::rename(info.workingFolder() / "fake-config.json.new", info.workingFolder() / "fake-config.json");
    };
    script(0);

    auto env = x.environment();
    env["HOME"] = home.string();
    env["SHELL"] = "/bin/bash";
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    env["XDG_CACHE_HOME"] = (home / "cache").string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["QT_QPA_PLATFORM"] = "xcb";
    // Nothing reaches the internet: the update feed and the code host's API are a closed local port.
    env["TARNWICK_UPDATE_URL"] = "http://127.0.0.1:9";
    env["TARNWICK_GITHUB_API_URL"] = "http://127.0.0.1:9";
    ProcessOptions options;
    options.program = TW_BINARY_DIR "/src/app/tarnwick";
    options.arguments = {"--editor", (home / "project/main.swift").string()};
    options.environment = env;
    options.workingDirectory = home;
    auto app = Process::start(options);
    if (!app) {
        error = "tarnwick cannot be started";
        return false;
    }
    Server server(x.display());
    std::optional<xcb_window_t> overlay, editor;
    bool ok = waitUntil([&] {
        overlay = windowNamed(x, "Tarnwick overlay");
        editor = windowNamed(x, "main.swift");
        return overlay && editor;
    });
    if (!ok) {
        error = std::string("no ") + (overlay ? "editor" : "overlay") + " window";
        app->terminate();
        app->wait(std::chrono::seconds(10));
        return false;
    }
    ok = waitUntil([&] {
        overlay = windowNamed(x, "Tarnwick overlay");
        editor = windowNamed(x, "main.swift");
        return overlay && editor && server.shown(*overlay).mapped;
    });
    // The language server runs and has the document (opened when the editor took the focus).
    ok = ok && waitUntil([&] {
             std::ifstream in(info.workingFolder() / "received.jsonl");
             std::string all((std::istreambuf_iterator<char>(in)), {});
             return all.find("textDocument/didOpen") != std::string::npos;
         });
    if (!ok) {
        error = server.shown(*overlay).mapped ? "the language server did not get the document"
                                              : "the overlay is not shown";
        error += " (" + home.string() + ")";
        app->terminate();
        app->wait(std::chrono::seconds(10));
        return false;
    }
    (void)x.run("xdotool", {"windowactivate", "--sync", std::to_string(*editor)});
    (void)x.run("xdotool", {"key", "--window", std::to_string(*editor), "End"});
    for (int i = 0; i <= kLaterPanels && ok; ++i) {
        script(i);
        const auto start = Clock::now();
        // A new character each time: a text the server has not seen.
        (void)x.run("xdotool", {"type", std::string(1, char('c' + i))});
        ok = waitUntil([&] {
            const Shown s = server.shown(*overlay);
            return s.mapped && s.width > 100 && server.painted(s) && server.acceptGrabbed();
        });
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!ok) {
            const Shown s = server.shown(*overlay);
            server.save(s, "/tmp/i25-panel.png");
            error = "no panel after keystroke " + std::to_string(i) + ": mapped " + std::to_string(s.mapped) +
                    " width " + std::to_string(s.width) + " painted " + std::to_string(server.painted(s)) +
                    " accept grabbed " + std::to_string(server.acceptGrabbed());
            break;
        }
        (i == 0 ? samples.first : samples.later).push_back(ms);
        // Back to the idle marker, and the keys let go, before the next keystroke.
        (void)x.run("xdotool", {"key", "Escape"});
        ok = waitUntil([&] { return server.shown(*overlay).width < 100 && !server.acceptGrabbed(); });
    }
    app->terminate();
    app->wait(std::chrono::seconds(10));
    if (ok || !std::getenv("TW_BENCH_KEEP"))
        fs::remove_all(home);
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

} // namespace

BENCHMARK(BM_CaretPanel)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
