// needs: tw_qt_testing tw_platform_qt tarnwick plain_text_edit_host
// What a key costs where users type, in the real application against Qt's QPlainTextEdit, side by
// side in the same run: `tarnwick --editor FILE` and a window holding a QPlainTextEdit with the same
// file (plain_text_edit_host), on a private Xvfb. Keys go in through XTEST (xdotool), one editor
// then the other, each key after all are idle; a key counts as shown once the window's pixels
// show its effect (the line-and-column indicator at the bottom, which both windows redraw in the
// same frame as the text; the caret's blinking never touches it).
//
// Files: 5 MB in 100,000 lines, 50 MB in 1,000,000 lines, and one line of 2,000,000 characters.
// Keys on each (TW_BENCH_KEYS, words; default "x Right BackSpace Return", on the long line "x
// Right"): a character typed near the start of the text, Right, BackSpace and Return.
//
// Several builds of the application are measured in the same run, key by key, each on an X server
// of its own (TW_BENCH_APPS="name=path,...", as bench/compare.sh sets it); QPlainTextEdit sits on
// the first one.
//
// BM_OpenLargeFile: the application opening 256 MB, its peak resident size against the file's.
// BM_Idle: the application with a 2,000-line file open and nothing typed, CPU over 20 s and the
// wake-ups of its threads (voluntary context switches, per 10 s: a count the load leaves alone), and
// QPlainTextEdit with the same file, for reference.
//
// Reported, per file, key and application (medians; milliseconds; CPU of every thread of each
// process):
// - <key>_<app>_wall / <key>_plain_wall: the X key to the pixels;
// - <key>_<app>_cpu / <key>_plain_cpu: CPU from the key until drawn; *_cpu_idle: until idle again;
// - <key>_<app>_cpu_over_qt / <key>_<app>_idle_over_qt: the application's figure over Qt's.
// The machine's load (/proc/loadavg) is printed with the figures.
#include "../tests/app/AppEnvironment.h"
#include "PerfRecorder.h"
#include "ProcStatus.h"
#include "ProcessOnX.h"
#include "XServer.h"
#include "support/Process.h"
#include "testing/TempDir.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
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
    tw::testing::XServer *x = nullptr;
    Pixels *pixels = nullptr;
};

struct Figures {
    std::vector<double> wall, cpu, cpuIdle, mainCpu;
};

// One key into one editor: the time and CPU until its bottom strip changes, and the CPU until idle;
// recorded by `recorder`, when given, from the key until idle.
bool measure(Editor &editor, const std::string &key, Figures &out, PerfRecorder *recorder = nullptr) {
    tw::testing::XServer &x = *editor.x;
    Pixels &pixels = *editor.pixels;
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

// Starts `program` on `x` with the file and finds its window (the one of that process named `title`).
bool launch(Editor &editor, tw::ProcessOptions options, const std::string &title) {
    options.onStdout = options.onStderr = [](std::string_view) {};
    auto started = tw::Process::start(std::move(options));
    if (!started)
        return false;
    editor.process.emplace(std::move(*started));
    for (int tries = 0; tries < 600; ++tries) {
        auto found = editor.x->run("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                                               std::to_string(editor.process->pid()), "--name", title});
        if (found && !found->empty()) {
            editor.window = static_cast<xcb_window_t>(std::stoul(*found));
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// QPlainTextEdit's window on `plain`'s X server, showing `file`.
bool launchPlain(Editor &plain, const fs::path &file) {
    tw::ProcessOptions options;
    options.program = TW_BINARY_DIR "/bench/plain_text_edit_host";
    options.arguments = {file.string()};
    tw::Environment env = plain.x->environment();
    env["QT_QPA_PLATFORM"] = "xcb";
    options.environment = std::move(env);
    return launch(plain, std::move(options), "QPlainTextEdit");
}

void BM_KeyToPixels(benchmark::State &state, const std::string &label, const std::string &text) {
    const auto apps = benchApps(TW_BINARY_DIR "/src/app/tarnwick");
    std::vector<std::unique_ptr<tw::testing::XServer>> servers;
    std::vector<std::unique_ptr<Pixels>> screens;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        servers.push_back(std::make_unique<tw::testing::XServer>());
        if (!servers.back()->ok()) {
            state.SkipWithError(("no X server: " + servers.back()->error()).c_str());
            return;
        }
        screens.push_back(std::make_unique<Pixels>(servers.back()->display()));
    }
    tw::testing::TempDir home;
    const fs::path file = home.write("project/big.swift", text);
    std::vector<Editor> editors(apps.size() + 1);
    for (std::size_t i = 0; i < apps.size(); ++i) {
        Editor &editor = editors[i];
        editor.name = apps[i].first;
        editor.x = servers[i].get();
        editor.pixels = screens[i].get();
        tw::ProcessOptions options = tw::testing::tarnwickProcess(
            editor.x->environment(), home.path() / editor.name, {"--editor", file.string()});
        options.program = apps[i].second;
        fs::create_directories(home.path() / editor.name);
        if (!launch(editor, std::move(options), "^big.swift$")) {
            state.SkipWithError("an editor window never showed");
            return;
        }
    }
    Editor &plain = editors.back();
    plain.name = "QPlainTextEdit";
    plain.x = servers.front().get();
    plain.pixels = screens.front().get();
    {
        if (!launchPlain(plain, file)) {
            state.SkipWithError("the QPlainTextEdit window never showed");
            return;
        }
    }
    // The same size; on the first screen side by side, neither over the other (a covered window's
    // pixels are not its own).
    for (std::size_t i = 0; i < editors.size(); ++i) {
        Editor &editor = editors[i];
        const std::string id = std::to_string(editor.window);
        editor.x->run("xdotool", {"windowsize", "--sync", id, "630", "640"});
        editor.x->run("xdotool", {"windowmove", "--sync", id, &editor == &plain ? "640" : "0", "0"});
        waitIdle(editor.process->pid());
    }
    if (const char *shots = std::getenv("TW_BENCH_SHOTS"))
        screens.front()->save(std::string(shots) + "/text_view_" + label.substr(0, 2) + ".ppm");
    const int keys = static_cast<int>(state.range(0));
    // By key, then editor (the applications', then Qt's).
    std::map<std::string, std::vector<Figures>> figures;
    // On the long line QPlainTextEdit takes seconds a key (tens to idle): two keys there.
    const auto keyNames = envWords(
        "TW_BENCH_KEYS", label == "2M line" ? std::vector<std::string>{"x", "Right"}
                                            : std::vector<std::string>{"x", "Right", "BackSpace", "Return"});
    for (auto _ : state) {
        for (const std::string &key : keyNames) {
            // One first, unmeasured, in each: what a first key costs (fonts, layouts) is not a key's.
            Figures warm;
            for (Editor &editor : editors) {
                if (!measure(editor, key, warm)) {
                    state.SkipWithError("a key never showed");
                    return;
                }
            }
            auto &byEditor = figures[key];
            byEditor.resize(editors.size());
            // TW_BENCH_PERF=<folder>: the first application's measured keys (from the key until
            // idle) are recorded with perf there.
            std::optional<PerfRecorder> recorder;
            if (const char *folder = std::getenv("TW_BENCH_PERF"))
                recorder.emplace(std::string(folder) + "/" + label.substr(0, 1) + key + ".data",
                                 editors.front().process->pid());
            for (int i = 0; i < keys; ++i) {
                std::string line = label + " " + key + ":";
                for (std::size_t e = 0; e < editors.size(); ++e) {
                    Figures &f = byEditor[e];
                    if (!measure(editors[e], key, f, e == 0 && recorder ? &*recorder : nullptr)) {
                        state.SkipWithError("a key never showed");
                        return;
                    }
                    char part[200];
                    std::snprintf(part, sizeof part,
                                  " %s %.1f ms wall %.1f ms CPU (main %.1f, %.1f to idle) |",
                                  editors[e].name.c_str(), f.wall.back(), f.cpu.back(), f.mainCpu.back(),
                                  f.cpuIdle.back());
                    line += part;
                }
                std::fprintf(stderr, "%s load %s\n", line.c_str(), loadavg().c_str());
            }
            recorder.reset();
        }
        state.SetIterationTime(median(figures[keyNames.front()].front().wall) / 1e3);
    }
    for (const auto &[key, byEditor] : figures) {
        const Figures &theirs = byEditor.back();
        state.counters[key + "_plain_wall_ms"] = median(theirs.wall);
        state.counters[key + "_plain_cpu_ms"] = median(theirs.cpu);
        state.counters[key + "_plain_cpu_idle_ms"] = median(theirs.cpuIdle);
        for (std::size_t e = 0; e + 1 < byEditor.size(); ++e) {
            const Figures &mine = byEditor[e];
            const std::string k = key + "_" + editors[e].name;
            state.counters[k + "_wall_ms"] = median(mine.wall);
            state.counters[k + "_cpu_ms"] = median(mine.cpu);
            state.counters[k + "_cpu_idle_ms"] = median(mine.cpuIdle);
            state.counters[k + "_main_cpu_ms"] = median(mine.mainCpu);
            state.counters[k + "_cpu_over_qt"] = median(mine.cpu) / median(theirs.cpu);
            state.counters[k + "_idle_over_qt"] = median(mine.cpuIdle) / median(theirs.cpuIdle);
        }
    }
    std::fprintf(stderr, "load at the end: %s\n", loadavg().c_str());
    for (Editor &editor : editors) {
        editor.process->terminate();
        (void)editor.process->wait(10s);
    }
}

// The applications with a 2,000-line file open and nothing typed: CPU of all threads over
// range(0) seconds, each on an X server of its own, at the same time; and QPlainTextEdit with the
// same file, focused on a server of its own, for reference.
void BM_Idle(benchmark::State &state) {
    const auto apps = benchApps(TW_BINARY_DIR "/src/app/tarnwick");
    std::vector<std::unique_ptr<tw::testing::XServer>> servers;
    tw::testing::TempDir home;
    const fs::path file = home.write("project/main.swift", codeLines(2000));
    std::vector<Editor> editors(apps.size());
    for (std::size_t i = 0; i < apps.size(); ++i) {
        servers.push_back(std::make_unique<tw::testing::XServer>());
        if (!servers.back()->ok()) {
            state.SkipWithError(("no X server: " + servers.back()->error()).c_str());
            return;
        }
        Editor &editor = editors[i];
        editor.name = apps[i].first;
        editor.x = servers.back().get();
        fs::create_directories(home.path() / editor.name);
        tw::ProcessOptions options = tw::testing::tarnwickProcess(
            editor.x->environment(), home.path() / editor.name, {"--editor", file.string()});
        options.program = apps[i].second;
        if (!launch(editor, std::move(options), "^main.swift$")) {
            state.SkipWithError("an editor window never showed");
            return;
        }
        // Focused, so that its caret blinks.
        editor.x->run("xdotool", {"windowfocus", "--sync", std::to_string(editor.window)});
    }
    {
        servers.push_back(std::make_unique<tw::testing::XServer>());
        Editor &plain = editors.emplace_back();
        plain.name = "QPlainTextEdit";
        plain.x = servers.back().get();
        if (!plain.x->ok() || !launchPlain(plain, file)) {
            state.SkipWithError("the QPlainTextEdit window never showed");
            return;
        }
        plain.x->run("xdotool", {"windowfocus", "--sync", std::to_string(plain.window)});
    }
    for (Editor &editor : editors)
        waitIdle(editor.process->pid());
    const auto seconds = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        std::vector<long long> cpu0;
        std::vector<WakeUps> woken0;
        for (Editor &editor : editors) {
            cpu0.push_back(cpuNs(editor.process->pid()));
            woken0.push_back(wakeUps(editor.process->pid()));
        }
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(seconds);
        const double wall = ms(Clock::now() - t0);
        for (std::size_t i = 0; i < editors.size(); ++i) {
            const double cpu = (cpuNs(editors[i].process->pid()) - cpu0[i]) / 1e6;
            const WakeUps woken = wakeUps(editors[i].process->pid());
            const double all = (woken.all - woken0[i].all) * 1e4 / wall,
                         main = (woken.main - woken0[i].main) * 1e4 / wall;
            state.counters["idle_" + editors[i].name + "_core_percent"] = 100 * cpu / wall;
            state.counters["idle_" + editors[i].name + "_wakeups_per_10s"] = all;
            state.counters["idle_" + editors[i].name + "_main_wakeups_per_10s"] = main;
            std::fprintf(stderr,
                         "idle %s: %.1f ms CPU in %.0f ms (%.2f%% of a core), wake-ups in 10 s: %.0f (main "
                         "thread %.0f) | load %s\n",
                         editors[i].name.c_str(), cpu, wall, 100 * cpu / wall, all, main, loadavg().c_str());
        }
        state.SetIterationTime(wall / 1e3);
    }
    for (Editor &editor : editors) {
        editor.process->terminate();
        (void)editor.process->wait(10s);
    }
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
        const long peak = tw::bench::statusKB(app->pid(), "VmHWM:"),
                   rss = tw::bench::statusKB(app->pid(), "VmRSS:");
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

std::string manyLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "let alpha%07d = beta + gamma * delta // line of code\n", i);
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

BENCHMARK_CAPTURE(BM_KeyToPixels, lines_5MB, std::string("5 MB"), manyLines(100000))
    ->Arg(11)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyToPixels, lines_50MB, std::string("50 MB"), manyLines(1000000))
    ->Arg(7)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Idle)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenLargeFile)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyToPixels, line_2M, std::string("2M line"), oneLongLine())
    ->Arg(5)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
