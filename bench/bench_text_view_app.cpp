// needs: tw_qt_testing tw_platform_qt tarnwick plain_text_edit_host
// What a key costs where users type, in the real application against Qt's QPlainTextEdit, side by
// side in the same run: `tarnwick --editor FILE` and a window holding a QPlainTextEdit with the same
// file (plain_text_edit_host), on a private Xvfb. Keys go in through XTEST (xdotool), one editor
// then the other, each key after both are idle; a key counts as shown once the window's pixels
// show its effect (the line-and-column indicator at the bottom, which both windows redraw in the
// same frame as the text; the caret's blinking never touches it).
//
// Two files: 5 MB in 100,000 lines, and one line of 2,000,000 characters. Two keys on each: a
// character typed at the start of the text, and Right.
//
// BM_OpenLargeFile: the application opening 256 MB, its peak resident size against the file's.
//
// Reported, per file and key (medians; milliseconds; CPU of every thread of each process):
// - <key>_wall / <key>_plain_wall: the X key to the pixels;
// - <key>_cpu / <key>_plain_cpu: CPU from the key until drawn; <key>_cpu_idle: until idle again;
//   <key>_main_cpu / <key>_plain_main_cpu: the main thread's part of the CPU until drawn;
// - <key>_wall_ratio / <key>_cpu_ratio: the application's figure over QPlainTextEdit's.
// The machine's load (/proc/loadavg) is printed with the figures.
#include "../tests/app/AppEnvironment.h"
#include "PerfRecorder.h"
#include "ProcessOnX.h"
#include "XServer.h"
#include "support/Process.h"
#include "testing/TempDir.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tw::bench;

struct Editor {
    std::string name;
    std::optional<tw::Process> process;
    xcb_window_t window = 0;
};

struct Figures {
    std::vector<double> wall, cpu, cpuIdle, mainCpu;
};

// One key into one editor: the time and CPU until its bottom strip changes, and the CPU until idle;
// recorded by `recorder`, when given, from the key until idle.
bool measure(tw::testing::XServer &x, Pixels &pixels, Editor &editor, const std::string &key, Figures &out,
             PerfRecorder *recorder = nullptr) {
    const pid_t pid = editor.process->pid();
    x.run("xdotool", {"windowfocus", "--sync", std::to_string(editor.window)});
    waitIdle(pid);
    const auto [width, height] = pixels.size(editor.window);
    const auto strip = [&] { return pixels.grab(editor.window, 0, height - 26, width, 26); };
    const std::string before = strip();
    const long long cpu0 = cpuNs(pid), main0 = mainThreadCpuNs(pid);
    const auto threads0 = cpuNsByThread(pid);
    if (recorder)
        recorder->enable(true);
    const auto t0 = Clock::now();
    x.run("xdotool", {"key", key});
    while (Clock::now() - t0 < 20s) {
        if (strip() != before) {
            const auto drawn = Clock::now();
            const long long cpuDrawn = cpuNs(pid), mainDrawn = mainThreadCpuNs(pid);
            waitIdle(pid);
            if (recorder)
                recorder->enable(false);
            out.mainCpu.push_back((mainDrawn - main0) / 1e6);
            out.wall.push_back(ms(drawn - t0));
            out.cpu.push_back((cpuDrawn - cpu0) / 1e6);
            out.cpuIdle.push_back((cpuNs(pid) - cpu0) / 1e6);
            // TW_BENCH_THREADS: where the CPU until idle went, thread by thread.
            if (std::getenv("TW_BENCH_THREADS")) {
                std::string line;
                for (const auto &[name, ns] : cpuNsByThread(pid)) {
                    const auto before = threads0.find(name);
                    const double spent = (ns - (before == threads0.end() ? 0 : before->second)) / 1e6;
                    if (spent >= 0.05)
                        line += " " + name + " " + std::to_string(spent).substr(0, 5);
                }
                std::fprintf(stderr, "  %s %s to idle:%s\n", editor.name.c_str(), key.c_str(), line.c_str());
            }
            return true;
        }
        std::this_thread::sleep_for(200us);
    }
    return false;
}

void BM_KeyToPixels(benchmark::State &state, const std::string &label, const std::string &text) {
    tw::testing::XServer x;
    if (!x.ok()) {
        state.SkipWithError(("no X server: " + x.error()).c_str());
        return;
    }
    tw::testing::TempDir home;
    const fs::path file = home.write("project/big.swift", text);
    Editor app{"tarnwick"}, plain{"QPlainTextEdit"};
    {
        tw::ProcessOptions options =
            tw::testing::tarnwickProcess(x.environment(), home.path(), {"--editor", file.string()});
        options.onStdout = options.onStderr = [](std::string_view) {};
        auto started = tw::Process::start(std::move(options));
        if (!started) {
            state.SkipWithError(started.error().message.c_str());
            return;
        }
        app.process.emplace(std::move(*started));
    }
    {
        tw::ProcessOptions options;
        options.program = TW_BINARY_DIR "/bench/plain_text_edit_host";
        options.arguments = {file.string()};
        tw::Environment env = x.environment();
        env["QT_QPA_PLATFORM"] = "xcb";
        options.environment = std::move(env);
        options.onStdout = options.onStderr = [](std::string_view) {};
        auto started = tw::Process::start(std::move(options));
        if (!started) {
            state.SkipWithError(started.error().message.c_str());
            return;
        }
        plain.process.emplace(std::move(*started));
    }
    for (auto [editor, name] : {std::pair{&app, "^big.swift$"}, std::pair{&plain, "QPlainTextEdit"}}) {
        auto found = x.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", name});
        if (!found) {
            state.SkipWithError("an editor window never showed");
            return;
        }
        editor->window = static_cast<xcb_window_t>(std::stoul(*found));
    }
    // Side by side, the same size, neither over the other (a covered window's pixels are not its own).
    int left = 0;
    for (Editor *editor : {&app, &plain}) {
        const std::string id = std::to_string(editor->window);
        x.run("xdotool", {"windowsize", "--sync", id, "630", "640"});
        x.run("xdotool", {"windowmove", "--sync", id, std::to_string(left), "0"});
        left += 640;
        waitIdle(editor->process->pid());
    }
    Pixels pixels(x.display());
    if (const char *shots = std::getenv("TW_BENCH_SHOTS"))
        pixels.save(std::string(shots) + "/text_view_" + label.substr(0, 2) + ".ppm");
    const int keys = static_cast<int>(state.range(0));
    std::map<std::string, std::pair<Figures, Figures>> figures; // key: the application's, Qt's
    for (auto _ : state) {
        for (const std::string key : {"x", "Right"}) {
            // One first, unmeasured, in each: what a first key costs (fonts, layouts) is not a key's.
            Figures warm;
            if (!measure(x, pixels, app, key, warm) || !measure(x, pixels, plain, key, warm)) {
                state.SkipWithError("a key never showed");
                return;
            }
            auto &[mine, theirs] = figures[key];
            // TW_BENCH_PERF=<folder>: the application's measured keys (from the key until idle) are
            // recorded with perf there.
            std::optional<PerfRecorder> recorder;
            if (const char *folder = std::getenv("TW_BENCH_PERF"))
                recorder.emplace(std::string(folder) + "/" + label.substr(0, 1) + key + ".data",
                                 app.process->pid());
            for (int i = 0; i < keys; ++i) {
                if (!measure(x, pixels, app, key, mine, recorder ? &*recorder : nullptr) ||
                    !measure(x, pixels, plain, key, theirs)) {
                    state.SkipWithError("a key never showed");
                    return;
                }
                std::fprintf(stderr,
                             "%s %s: app %.1f ms wall %.1f ms CPU (main thread %.1f, %.1f to idle) | "
                             "QPlainTextEdit %.1f ms wall "
                             "%.1f ms CPU (main thread %.1f, %.1f to idle) | load %s\n",
                             label.c_str(), key.c_str(), mine.wall.back(), mine.cpu.back(),
                             mine.mainCpu.back(), mine.cpuIdle.back(), theirs.wall.back(), theirs.cpu.back(),
                             theirs.mainCpu.back(), theirs.cpuIdle.back(), loadavg().c_str());
            }
            recorder.reset();
        }
        state.SetIterationTime(median(figures["x"].first.wall) / 1e3);
    }
    for (const auto &[key, pair] : figures) {
        const auto &[mine, theirs] = pair;
        const std::string k = key == "x" ? "type" : "right";
        state.counters[k + "_wall_ms"] = median(mine.wall);
        state.counters[k + "_plain_wall_ms"] = median(theirs.wall);
        state.counters[k + "_cpu_ms"] = median(mine.cpu);
        state.counters[k + "_plain_cpu_ms"] = median(theirs.cpu);
        state.counters[k + "_cpu_idle_ms"] = median(mine.cpuIdle);
        state.counters[k + "_main_cpu_ms"] = median(mine.mainCpu);
        state.counters[k + "_plain_main_cpu_ms"] = median(theirs.mainCpu);
        state.counters[k + "_plain_cpu_idle_ms"] = median(theirs.cpuIdle);
        state.counters[k + "_wall_ratio"] = median(mine.wall) / median(theirs.wall);
        state.counters[k + "_cpu_ratio"] = median(mine.cpu) / median(theirs.cpu);
    }
    std::fprintf(stderr, "load at the end: %s\n", loadavg().c_str());
    for (Editor *editor : {&app, &plain}) {
        editor->process->terminate();
        (void)editor->process->wait(10s);
    }
}

long statusKiB(pid_t pid, const std::string &field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(field.size()));
    return 0;
}

// The application opening a file of range(0) MB: its peak resident size until the window shows and
// is idle, over the file's size, and its resident size then.
void BM_OpenLargeFile(benchmark::State &state) {
    tw::testing::XServer x;
    if (!x.ok()) {
        state.SkipWithError(("no X server: " + x.error()).c_str());
        return;
    }
    tw::testing::TempDir home;
    const std::size_t size = std::size_t(state.range(0)) << 20;
    const fs::path file = home / "project/huge.swift";
    fs::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary);
        std::string line;
        for (std::size_t written = 0, i = 0; written < size; written += line.size(), ++i) {
            line = "let alpha" + std::to_string(i) + " = beta + gamma * delta // line of code\n";
            out << line;
        }
    }
    const double fileMB = double(fs::file_size(file)) / (1 << 20);
    for (auto _ : state) {
        tw::ProcessOptions options =
            tw::testing::tarnwickProcess(x.environment(), home.path(), {"--editor", file.string()});
        options.onStdout = options.onStderr = [](std::string_view) {};
        const auto t0 = Clock::now();
        auto app = tw::Process::start(std::move(options));
        if (!app || !x.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^huge.swift$"})) {
            state.SkipWithError("the editor window never showed");
            return;
        }
        const double shown = ms(Clock::now() - t0);
        waitIdle(app->pid());
        const long peak = statusKiB(app->pid(), "VmHWM:"), rss = statusKiB(app->pid(), "VmRSS:");
        state.counters["file_MB"] = fileMB;
        state.counters["shown_ms"] = shown;
        state.counters["peak_rss_MB"] = peak / 1024.0;
        state.counters["peak_over_file"] = peak / 1024.0 / fileMB;
        state.counters["rss_idle_MB"] = rss / 1024.0;
        state.SetIterationTime(shown / 1e3);
        app->terminate();
        (void)app->wait(30s);
    }
}

std::string manyLines() {
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "let alpha%06d = beta + gamma * delta // line of code\n", i);
        text += line;
    }
    return text;
}

std::string oneLongLine() {
    std::string text;
    while (text.size() < 2'000'000)
        text += "let value = compute(alpha, beta); ";
    text.resize(2'000'000);
    return text + "\n";
}

} // namespace

BENCHMARK_CAPTURE(BM_KeyToPixels, lines_5MB, std::string("5 MB"), manyLines())
    ->Arg(15)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenLargeFile)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyToPixels, line_2M, std::string("2M line"), oneLongLine())
    ->Arg(15)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
