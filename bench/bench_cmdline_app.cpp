// needs: tw_qt_testing tw_platform_qt tarnwick
// The ":" path as the user has it, in the real application: `tarnwick --editor FILE` on a private
// Xvfb, the stand-in editor holding a file of range(1) MB (lines of code, about 20 bytes a line), the
// command line opened with its shortcut and ":%s/a/x/g" typed through XTEST (xdotool); then Return,
// also through XTEST, until the editor window's pixels show the new text. Side by side, interleaved
// in the same run, the whole `vim -u NONE -i NONE -N -es` process doing the same substitution on the
// same file and writing it.
//
// Several builds of the application are measured in the same run, round by round, each on an X
// server of its own (TW_BENCH_APPS="name=path,...", as bench/compare.sh sets it).
//
// Reported (milliseconds, all threads of each process; vim's CPU from wait4), per application:
// - <app>_whole_cpu: the whole command's CPU, from Control+; (the command line opening) through
//   every typed key (each key's preview searches the text) and Return to the new text drawn: what
//   the user pays for the command, against vim's whole process; the typing's own pace (xdotool's
//   delay) makes a wall time from Control+; meaningless, so there is none;
// - <app>_from_return_wall / <app>_from_return_cpu: Return to the new text drawn, the preview's
//   work already done; <app>_from_return_cpu_to_idle: Return until the application is idle again
//   (what it still does after drawing); first_*: the first run in the fresh process;
// - <app>_peak_rss_MB: the process's peak resident size from the command line's opening to idle
//   after Return (its peak is reset before), with the file open; vim_peak_rss_MB: vim's whole run;
// - vim_wall / vim_cpu; *_over_vim: the medians' ratios (below 1: ahead of vim). Only
//   whole_cpu_over_vim compares the same work; the from_return ratios leave the preview out.
// The machine's load (/proc/loadavg) is printed with the figures.
#include "../tests/app/AppEnvironment.h"
#include "ProcStatus.h"
#include "ProcessOnX.h"
#include "XServer.h"
#include "support/Process.h"
#include "testing/TempDir.h"

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace tw::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Vim {
    double wall = 0, cpu = 0, peakMB = 0;
};

// The whole vim process on a fresh copy of the file.
Vim runVim(const fs::path &original, const fs::path &copy) {
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
    std::vector<std::string> args{"vim", "-u", "NONE",     "-i", "NONE", "-N",
                                  "-es", "-c", "%s/a/x/g", "-c", "wq",   copy.string()};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "vim", nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Vim out;
    out.wall = ms(Clock::now() - start);
    out.cpu = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
              usage.ru_stime.tv_usec / 1e3;
    out.peakMB = usage.ru_maxrss / 1024.0;
    return out;
}

struct App {
    std::string name;
    std::unique_ptr<tw::testing::XServer> x;
    std::unique_ptr<Pixels> pixels;
    std::optional<tw::Process> process;
    xcb_window_t window = 0;
    std::vector<double> wall, cpu, cpuIdle, wholeCpu, peakMB;
};

void BM_CommandLineAppVsVim(benchmark::State &state) {
    tw::testing::TempDir home;
    // Lines of code with several "a" in each and no "x", so that ":%s/x/a/g" undoes ":%s/a/x/g"
    // exactly: 100,000 lines make about 5 MB.
    const int lines = static_cast<int>(state.range(1)) * 20000;
    std::string text;
    text.reserve(std::size_t(lines) * 54);
    for (int i = 0; i < lines; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "let alpha%07d = beta + gamma * delta // line of code\n", i);
        text += line;
    }
    const fs::path file = home.write("project/big.swift", text);
    text = std::string();
    const fs::path vimCopy = home / "vim-copy.swift";

    std::vector<App> apps;
    for (const auto &[name, program] : benchApps(TW_BINARY_DIR "/src/app/tarnwick")) {
        App &app = apps.emplace_back();
        app.name = name;
        app.x = std::make_unique<tw::testing::XServer>();
        if (!app.x->ok()) {
            state.SkipWithError(("no X server: " + app.x->error()).c_str());
            return;
        }
        fs::create_directories(home.path() / name);
        tw::ProcessOptions options = tw::testing::tarnwickProcess(app.x->environment(), home.path() / name,
                                                                  {"--editor", file.string()});
        options.program = program;
        options.onStdout = [](std::string_view) {};
        options.onStderr = [](std::string_view) {};
        const auto launched = Clock::now();
        auto started = tw::Process::start(std::move(options));
        if (!started) {
            state.SkipWithError(started.error().message.c_str());
            return;
        }
        app.process.emplace(std::move(*started));
        const pid_t pid = app.process->pid();
        // The editor window, in front with the keyboard.
        auto found = app.x->run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "big.swift"});
        if (!found) {
            state.SkipWithError("no editor window");
            return;
        }
        app.window = static_cast<xcb_window_t>(std::stoul(*found));
        for (int tries = 0; tries < 200; ++tries) {
            auto focus = app.x->run("xdotool", {"getwindowfocus", "getwindowname"});
            if (focus && focus->find("big.swift") != std::string::npos)
                break;
            std::this_thread::sleep_for(50ms);
        }
        waitIdle(pid);
        std::fprintf(stderr, "%s up and idle after %.0f ms\n", name.c_str(), ms(Clock::now() - launched));
        app.pixels = std::make_unique<Pixels>(app.x->display());
    }

    std::vector<double> vimWall, vimCpu, vimPeak;
    const int rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const char *command = round % 2 ? ":%s/x/a/g" : ":%s/a/x/g";
            std::string line = "round " + std::to_string(round) + " (" + command + "):";
            for (App &app : apps) {
                tw::testing::XServer &x = *app.x;
                const pid_t pid = app.process->pid();
                // The application: open the command line, type the command, let its preview finish.
                tw::bench::resetPeakRss(pid);
                const long long cpuOpened = cpuNs(pid);
                x.run("xdotool", {"key", "ctrl+semicolon"});
                waitIdle(pid);
                x.run("xdotool", {"type", "--delay", "15", command});
                waitIdle(pid);
                if (const char *shots = std::getenv("TW_BENCH_SHOTS"))
                    app.pixels->save(std::string(shots) + "/typed" + std::to_string(round) + app.name +
                                     ".ppm");
                // Below the command line's panel and right of the caret: only the text changes there.
                const auto region = [&] { return app.pixels->grab(app.window, 100, 100, 300, 200); };
                const std::string before = region();
                // TW_BENCH_PERF=<file>: the first round's Return is recorded with perf.
                std::optional<tw::Process> perf;
                if (const char *record = std::getenv("TW_BENCH_PERF"); record && round == 0) {
                    tw::ProcessOptions p;
                    p.program = "perf";
                    p.arguments = {"record", "-F",
                                   "999",    "-g",
                                   "-o",     std::string(record) + "." + app.name,
                                   "-p",     std::to_string(pid)};
                    p.onStdout = [](std::string_view) {};
                    p.onStderr = [](std::string_view) {};
                    if (auto started = tw::Process::start(std::move(p)))
                        perf.emplace(std::move(*started));
                    std::this_thread::sleep_for(500ms);
                }
                const long long cpu0 = cpuNs(pid);
                const auto t0 = Clock::now();
                x.run("xdotool", {"key", "Return"});
                Clock::time_point drawn{};
                long long cpuDrawn = 0;
                while (Clock::now() - t0 < 300s) {
                    if (region() != before) {
                        drawn = Clock::now();
                        cpuDrawn = cpuNs(pid);
                        break;
                    }
                    std::this_thread::sleep_for(1ms);
                }
                if (drawn == Clock::time_point{}) {
                    state.SkipWithError("the new text never showed");
                    return;
                }
                waitIdle(pid);
                const long long cpuEnd = cpuNs(pid);
                if (perf) {
                    ::kill(perf->pid(), SIGINT);
                    (void)perf->wait(30s);
                }
                app.wall.push_back(ms(drawn - t0));
                app.cpu.push_back((cpuDrawn - cpu0) / 1e6);
                // The idle wait's own 300 ms of quiet are below its threshold; what remains is work.
                app.cpuIdle.push_back((cpuEnd - cpu0) / 1e6);
                app.wholeCpu.push_back((cpuDrawn - cpuOpened) / 1e6);
                app.peakMB.push_back(tw::bench::statusKB(pid, "VmHWM:") / 1024.0);
                char part[200];
                std::snprintf(part, sizeof part,
                              " %s whole command %.0f ms CPU; from Return %.0f ms wall, %.0f ms CPU to "
                              "drawn, %.0f to idle;"
                              " peak %.0f MB |",
                              app.name.c_str(), app.wholeCpu.back(), app.wall.back(), app.cpu.back(),
                              app.cpuIdle.back(), app.peakMB.back());
                line += part;
            }
            // vim, right after, on the same text.
            const Vim v = runVim(file, vimCopy);
            vimWall.push_back(v.wall);
            vimCpu.push_back(v.cpu);
            vimPeak.push_back(v.peakMB);
            std::fprintf(stderr, "%s vim %.0f ms wall, %.0f ms CPU, peak %.0f MB | load %s\n", line.c_str(),
                         v.wall, v.cpu, v.peakMB, loadavg().c_str());
        }
        state.SetIterationTime(median(apps.front().wall) / 1e3);
    }
    state.counters["vim_wall_ms"] = median(vimWall);
    state.counters["vim_cpu_ms"] = median(vimCpu);
    state.counters["vim_peak_rss_MB"] = *std::max_element(vimPeak.begin(), vimPeak.end());
    for (App &app : apps) {
        const std::string k = app.name + "_";
        state.counters["first_" + k + "whole_cpu_ms"] = app.wholeCpu.front();
        state.counters["first_" + k + "from_return_wall_ms"] = app.wall.front();
        state.counters["first_" + k + "from_return_cpu_ms"] = app.cpu.front();
        state.counters[k + "whole_cpu_ms"] = median(app.wholeCpu);
        state.counters[k + "from_return_wall_ms"] = median(app.wall);
        state.counters[k + "from_return_cpu_ms"] = median(app.cpu);
        state.counters[k + "from_return_cpu_to_idle_ms"] = median(app.cpuIdle);
        state.counters[k + "peak_rss_MB"] = *std::max_element(app.peakMB.begin(), app.peakMB.end());
        state.counters[k + "whole_cpu_over_vim"] = median(app.wholeCpu) / median(vimCpu);
        state.counters[k + "from_return_wall_over_vim"] = median(app.wall) / median(vimWall);
        state.counters[k + "from_return_cpu_over_vim"] = median(app.cpu) / median(vimCpu);
        state.counters[k + "from_return_idle_cpu_over_vim"] = median(app.cpuIdle) / median(vimCpu);
        state.counters[k + "peak_over_vim"] =
            state.counters[k + "peak_rss_MB"] / state.counters["vim_peak_rss_MB"];
    }
    std::fprintf(stderr, "load at the end: %s\n", loadavg().c_str());
    for (App &app : apps) {
        app.process->terminate();
        (void)app.process->wait(10s);
    }
}

long rssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Minutes of scripted use of the real application (range(0) seconds): typing in the stand-in
// editor with completions from the scripted language server, ":%s" over a 100 kB file through the
// command line, the Home window opened and closed; RSS every 10 s (printed as the curve), and its
// growth after the first minute.
void BM_LongUseMemory(benchmark::State &state) {
    tw::testing::XServer x;
    if (!x.ok()) {
        state.SkipWithError(("no X server: " + x.error()).c_str());
        return;
    }
    tw::testing::TempDir home;
    home.write("config/fun.orvenna.Tarnwick/UserDefaults.json", R"({"pref.coplilot.enable": true})");
    const fs::path copilot = home / "data/fun.orvenna.Tarnwick/Copilot";
    fs::create_directories(copilot / "bin/dist");
    fs::create_symlink(fs::path(TW_SOURCE_DIR) / "tests/copilot/fake-language-server.js",
                       copilot / "bin/dist/language-server.js");
    home.write(
        "data/fun.orvenna.Tarnwick/Copilot/current/fake-config.json",
        R"({"completions": [{"displayText": "let q = 2", "docVersion": 0, "position": {"line": 0, "character": 0},)"
        R"( "range": {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 0}},)"
        R"( "text": "let q = 2", "uuid": "u1"}]})");
    home.write("project/Package.swift", "// swift-tools-version:5.9\n");
    const fs::path file = home.write("project/main.swift", codeLines(2000));
    tw::Environment env = x.environment();
    env["SHELL"] = "/bin/bash";
    tw::ProcessOptions options = tw::testing::tarnwickProcess(env, home.path(), {"--editor", file.string()});
    options.onStdout = [](std::string_view) {};
    options.onStderr = [](std::string_view) {};
    auto app = tw::Process::start(std::move(options));
    if (!app) {
        state.SkipWithError(app.error().message.c_str());
        return;
    }
    const pid_t pid = app->pid();
    if (!x.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "main.swift"})) {
        state.SkipWithError("no editor window");
        return;
    }
    waitIdle(pid);
    // TW_LONG_USE_SECONDS shortens (or lengthens) the run.
    const char *override = std::getenv("TW_LONG_USE_SECONDS");
    const auto seconds = std::chrono::seconds(override ? std::atol(override) : state.range(0));
    std::vector<std::pair<double, long>> curve;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto nextSample = start;
        int cycle = 0;
        while (Clock::now() - start < seconds) {
            if (Clock::now() >= nextSample) {
                curve.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(), rssKiB(pid));
                std::fprintf(stderr, "t=%4.0f s rss %ld KiB load %s\n", curve.back().first,
                             curve.back().second, loadavg().c_str());
                nextSample += 10s;
            }
            x.run("xdotool", {"type", "--delay", "15", "let q = 1 "});
            std::this_thread::sleep_for(400ms); // the completion arrives
            x.run("xdotool", {"key", "Escape"});
            x.run("xdotool", {"key", "ctrl+semicolon"});
            std::this_thread::sleep_for(200ms);
            x.run("xdotool", {"type", "--delay", "15", cycle % 2 ? ":%s/x/a/g" : ":%s/a/x/g"});
            std::this_thread::sleep_for(300ms);
            x.run("xdotool", {"key", "Return"});
            std::this_thread::sleep_for(400ms);
            x.run("xdotool", {"key", "ctrl+shift+x"});
            std::this_thread::sleep_for(300ms);
            x.run("xdotool", {"key", "ctrl+shift+x"});
            std::this_thread::sleep_for(200ms);
            ++cycle;
        }
        curve.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(), rssKiB(pid));
        std::fprintf(stderr, "t=%4.0f s rss %ld KiB after %d cycles, load %s\n", curve.back().first,
                     curve.back().second, cycle, loadavg().c_str());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    long afterMinute = curve.front().second;
    for (const auto &[t, rss] : curve)
        if (t >= 60) {
            afterMinute = rss;
            break;
        }
    state.counters["rss_start_MB"] = curve.front().second / 1024.0;
    state.counters["rss_1min_MB"] = afterMinute / 1024.0;
    state.counters["rss_end_MB"] = curve.back().second / 1024.0;
    state.counters["growth_after_1min_MB"] = (curve.back().second - afterMinute) / 1024.0;
    app->terminate();
    (void)app->wait(10s);
}

} // namespace

BENCHMARK(BM_CommandLineAppVsVim)
    ->Args({6, 5})
    ->Args({4, 50})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongUseMemory)->Arg(600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
