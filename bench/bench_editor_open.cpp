// needs: tw_qt_testing tarnwick
// A large file in the real application: `tarnwick --editor FILE` on a private Xvfb, FILE of 256 MB
// (range(0) MB) of code lines, with "\n" endings throughout or with every third line ending "\r\n"
// (the file's endings are then recorded line by line). Then one key typed through XTEST and the file
// saved with Control+S.
//
// Reported per case:
//   peak_MB    the process's peak resident memory (VmHWM) once the window shows the file;
//   x_file     that peak over the file's size; over_empty_x the same with the peak of the program
//              on an empty file taken off first (what the file itself costs);
//   open_ms    from the start of the process until the window is on screen with the file;
//   typed_peak_MB the peak once the key typed is in (the editor's own edit, before any save);
//   save_ms    from Control+S until the file on disk is the new one (written, synced, renamed);
//   save_peak_MB the peak once saved.
// The machine's one-minute load is printed with the figures.
#include "../tests/app/AppEnvironment.h"
#include "ProcStatus.h"
#include "XServer.h"
#include "support/Process.h"
#include "testing/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// `megabytes` of code lines; every third line ends with "\r\n" when `mixed`.
void writeCode(const fs::path &file, std::size_t megabytes, bool mixed) {
    std::ofstream out(file, std::ios::binary);
    const std::size_t size = megabytes << 20;
    std::size_t written = 0;
    char line[96];
    for (long i = 0; written < size; ++i) {
        const int n =
            std::snprintf(line, sizeof line, "    let value%08ld = compute(alpha, beta) // a line of code%s",
                          i, mixed && i % 3 == 0 ? "\r\n" : "\n");
        out.write(line, n);
        written += std::size_t(n);
    }
}

struct Run {
    double peakMB = 0, openMs = 0, typedPeakMB = 0, saveMs = 0, savePeakMB = 0;
    bool ok = false;
    std::string error;
};

// Opens `file` in a fresh process; with `save`, types a key and saves.
Run openInApp(const tw::testing::XServer &x, const tw::testing::TempDir &home, const fs::path &file,
              bool save) {
    Run run;
    tw::Environment env = x.environment();
    env["TARNWICK_GITHUB_API_URL"] = "http://127.0.0.1:9";
    env["TARNWICK_UPDATE_URL"] = "http://127.0.0.1:9";
    tw::ProcessOptions options = tw::testing::tarnwickProcess(env, home.path(), {"--editor", file.string()});
    options.onStdout = [](std::string_view) {};
    options.onStderr = [](std::string_view) {};
    const auto launched = Clock::now();
    auto app = tw::Process::start(std::move(options));
    if (!app) {
        run.error = app.error().message;
        return run;
    }
    const std::string name = file.filename().string();
    if (!x.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", name})) {
        run.error = "no editor window";
        return run;
    }
    run.openMs = ms(Clock::now() - launched);
    run.peakMB = tw::bench::statusKB(app->pid(), "VmHWM:") / 1024.0;
    if (save) {
        for (int tries = 0; tries < 200; ++tries) {
            auto focus = x.run("xdotool", {"getwindowfocus", "getwindowname"});
            if (focus && focus->find(name) != std::string::npos)
                break;
            std::this_thread::sleep_for(50ms);
        }
        x.run("xdotool", {"type", "x"});
        if (!x.run("xdotool", {"search", "--sync", "--name", name + "\\*"})) {
            run.error = "the key never reached the editor";
            return run;
        }
        // The edit is in the accessibility value too once the process is quiet again.
        std::this_thread::sleep_for(2s);
        run.typedPeakMB = tw::bench::statusKB(app->pid(), "VmHWM:") / 1024.0;
        struct stat before {};
        ::stat(file.c_str(), &before);
        const auto asked = Clock::now();
        x.run("xdotool", {"key", "ctrl+s"});
        for (;;) {
            struct stat now {};
            if (::stat(file.c_str(), &now) == 0 && now.st_ino != before.st_ino)
                break;
            if (Clock::now() - asked > 300s) {
                run.error = "never saved";
                return run;
            }
            std::this_thread::sleep_for(5ms);
        }
        run.saveMs = ms(Clock::now() - asked);
        run.savePeakMB = tw::bench::statusKB(app->pid(), "VmHWM:") / 1024.0;
    }
    app->terminate();
    (void)app->wait(30s);
    run.ok = true;
    return run;
}

void BM_OpenLargeFile(benchmark::State &state, bool mixed) {
    tw::testing::XServer x;
    if (!x.ok()) {
        state.SkipWithError(("no X server: " + x.error()).c_str());
        return;
    }
    tw::testing::TempDir home;
    const fs::path empty = home.write("project/empty.swift", "");
    const std::size_t megabytes = std::size_t(state.range(0));
    const fs::path file = home / "project/large.swift";
    writeCode(file, megabytes, mixed);
    const double fileMB = double(fs::file_size(file)) / (1 << 20);
    for (auto _ : state) {
        const Run bare = openInApp(x, home, empty, false);
        std::fprintf(stderr, "load before: %s\n", loadavg().c_str());
        const Run large = openInApp(x, home, file, true);
        if (!bare.ok || !large.ok) {
            state.SkipWithError((bare.error + large.error).c_str());
            return;
        }
        state.SetIterationTime(large.openMs / 1e3);
        state.counters["peak_MB"] = large.peakMB;
        state.counters["x_file"] = large.peakMB / fileMB;
        state.counters["over_empty_x"] = (large.peakMB - bare.peakMB) / fileMB;
        state.counters["empty_peak_MB"] = bare.peakMB;
        state.counters["open_ms"] = large.openMs;
        state.counters["typed_peak_MB"] = large.typedPeakMB;
        state.counters["save_ms"] = large.saveMs;
        state.counters["save_peak_MB"] = large.savePeakMB;
        std::fprintf(stderr,
                     "%s %.0f MB: peak %.0f MB (%.2fx; %.2fx over the empty file's %.0f MB), open %.0f ms, "
                     "one key typed: peak %.0f MB; save %.0f ms (peak then %.0f MB) | load %s\n",
                     mixed ? "mixed endings" : "LF", fileMB, large.peakMB, large.peakMB / fileMB,
                     (large.peakMB - bare.peakMB) / fileMB, bare.peakMB, large.openMs, large.typedPeakMB,
                     large.saveMs, large.savePeakMB, loadavg().c_str());
    }
}

BENCHMARK_CAPTURE(BM_OpenLargeFile, lf, false)
    ->Arg(256)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenLargeFile, mixed, true)
    ->Arg(256)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
