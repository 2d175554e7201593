// needs: tw_qt_testing tw_platform_qt tarnwick
// The GUI thread on a slow disk, in the real application: `tarnwick --editor FILE` on a private Xvfb,
// every fsync, fdatasync and syncfs of its process delayed (tests/testing/slowsync loaded with
// LD_PRELOAD), as on a network disk or a slow card. The GUI thread's stalls are the waits of the
// _NET_WM_PING sent to the editor's window one after the other, 2 ms apart (PingMeter): a ping that
// waits is the GUI thread held, to within those 2 ms.
//
// BM_SaveOnSlowDisk/<MB>: a file of 5 or 50 MB of code lines, one key typed, then Control+S, each
// sync taking TW_BENCH_SAVE_SYNC_MS (default 3000). The profile was made by an earlier start on a fast
// disk, so that only the save writes. The clock starts when Control+S is sent and stops once the file
// on disk is the new one, the save is over (the title no longer says it is saving) and the window has
// answered two pings since. Reported per application: <app>_stall_ms, the longest wait of a ping in
// that time; <app>_save_ms, the clock's time; <app>_idle_stall_ms, the longest wait of a ping over as
// long as two syncs just before, nothing asked (what the machine's load costs the GUI thread);
// <app>_gui_cpu_ms and <app>_idle_gui_cpu_ms, the CPU time of the GUI thread in those two times (the
// pings' answers included: about 0.1-0.3 ms each).
// BM_FirstStartOnSlowDisk: a new profile, each sync taking TW_BENCH_START_SYNC_MS (default 500). The
// clock starts with the process and stops once the settings file holds what the start sets (the
// shortcuts, the launch-at-login and update switches) and the window has answered two pings since.
// Reported per application: <app>_mapped_ms, when the editor's window was mapped; <app>_answer_ms,
// when it first answered; <app>_stall_ms, the longest wait of a ping from the mapping on (stalls
// before the window is mapped show in mapped_ms); <app>_written_ms, the clock's time.
//
// Several builds are measured in the same run, interleaved run by run (TW_BENCH_APPS="name=path,...",
// as bench/compare.sh sets it to base and head), each on an X server of its own, TW_BENCH_ROUNDS
// rounds (default 2; the medians are reported). The machine's load is printed with the figures.
#include "../tests/app/AppEnvironment.h"
#include "PingMeter.h"
#include "ProcessOnX.h"
#include "XServer.h"
#include "support/Process.h"
#include "testing/TempDir.h"
#include "testing/WaitFor.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace tw::bench;

constexpr const char *kSlowSync = TW_BINARY_DIR "/tests/testing/libtw_slow_sync.so";
// What the start sets, in the settings file, once it is written.
constexpr const char *kStartKeys[] = {"GlobalShortcut_tarnwick.shortcut.home",
                                      "pref.general.launchAtLogin.setUp", "tarnwick.updater.lastCheckTime"};

int envInt(const char *name, int fallback) {
    const char *value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::seconds limit) {
    return tw::testing::waitFor(condition, limit);
}

std::string read(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// `megabytes` of code lines.
void writeCode(const fs::path &file, std::size_t megabytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    const std::string block = codeLines(2000);
    for (std::size_t written = 0; written < (megabytes << 20); written += block.size())
        out << block;
}

// The application `program` on `x`, its home `home`, editing `file`, each sync of its process taking
// `syncMs`.
std::optional<tw::Process> start(const tw::testing::XServer &x, const tw::testing::TempDir &home,
                                 const std::string &program, const fs::path &file, int syncMs) {
    tw::Environment env = x.environment();
    env["TARNWICK_GITHUB_API_URL"] = "http://127.0.0.1:9";
    env["TARNWICK_UPDATE_URL"] = "http://127.0.0.1:9";
    env["TARNWICK_XCODE_RELEASES_URL"] = "http://127.0.0.1:9";
    if (syncMs > 0) {
        env["LD_PRELOAD"] = kSlowSync;
        env["TW_SYNC_DELAY_MS"] = std::to_string(syncMs);
    }
    tw::ProcessOptions options = tw::testing::tarnwickProcess(env, home.path(), {"--editor", file.string()});
    options.program = program;
    options.onStdout = [](std::string_view) {};
    options.onStderr = [](std::string_view) {};
    auto started = tw::Process::start(std::move(options));
    if (!started)
        return std::nullopt;
    return std::move(*started);
}

std::optional<xcb_window_t> editorWindow(const tw::testing::XServer &x, const std::string &name) {
    const auto found = x.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", name});
    if (!found || found->empty())
        return std::nullopt;
    return xcb_window_t(std::stoul(found->substr(0, found->find('\n'))));
}

// The CPU time of the process's main (GUI) thread so far, in milliseconds.
double guiCpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    long long onCpu = 0;
    in >> onCpu;
    return double(onCpu) / 1e6;
}

std::string title(const tw::testing::XServer &x, xcb_window_t window) {
    return x.run("xdotool", {"getwindowname", std::to_string(window)}).value_or("");
}

bool startWritten(const fs::path &home) {
    const std::string settings = read(home / "config/fun.orvenna.Tarnwick/UserDefaults.json");
    for (const char *key : kStartKeys)
        if (settings.find(key) == std::string::npos)
            return false;
    return true;
}

// Waits until the window answered two more pings.
bool answersAgain(PingMeter &ping) {
    const int answers = ping.answers();
    return waitUntil([&] { return ping.answers() >= answers + 2; }, 120s);
}

void end(tw::Process &app) {
    app.terminate();
    if (!app.wait(30s))
        app.kill();
}

struct Sample {
    std::map<std::string, double> figures;
    std::string error;
};

Sample saveOnce(const std::string &program, std::size_t megabytes, int syncMs) {
    Sample out;
    tw::testing::XServer x;
    if (!x.ok())
        return {{}, "no X server: " + x.error()};
    tw::testing::TempDir home;
    const fs::path file = home / "project/large.swift";
    writeCode(file, megabytes);
    {
        // The profile, made on a fast disk: the measured start writes nothing of its own.
        auto app = start(x, home, program, file, 0);
        if (!app || !editorWindow(x, "large.swift") ||
            !waitUntil([&] { return startWritten(home.path()); }, 60s))
            return {{}, "the profile was not made"};
        end(*app);
    }
    auto app = start(x, home, program, file, syncMs);
    const auto window = app ? editorWindow(x, "large.swift") : std::nullopt;
    if (!window)
        return {{}, "no editor window"};
    x.run("xdotool", {"windowfocus", "--sync", std::to_string(*window)});
    x.run("xdotool", {"type", "x"});
    if (!waitUntil([&] { return title(x, *window).find('*') != std::string::npos; }, 60s))
        return {{}, "the key never reached the editor"};
    waitIdle(app->pid());
    PingMeter ping(x.display(), *window);
    if (!waitUntil([&] { return ping.answers() > 0; }, 60s))
        return {{}, "the window answers no ping"};
    // The same wait with nothing asked, under the same load: what the machine, not the save, costs.
    ping.reset();
    const double idleCpu = guiCpuMs(app->pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * syncMs));
    out.figures["idle_stall_ms"] = ping.longestMs();
    out.figures["idle_gui_cpu_ms"] = guiCpuMs(app->pid()) - idleCpu;
    struct stat before {};
    ::stat(file.c_str(), &before);
    ping.reset();
    const double cpu = guiCpuMs(app->pid());
    const auto asked = Clock::now();
    x.run("xdotool", {"key", "--window", std::to_string(*window), "ctrl+s"});
    const bool saved = waitUntil(
        [&] {
            struct stat now {};
            return ::stat(file.c_str(), &now) == 0 && now.st_ino != before.st_ino &&
                   title(x, *window).find("saving") == std::string::npos;
        },
        300s);
    if (!saved || !answersAgain(ping))
        return {{}, "never saved"};
    out.figures["save_ms"] = ms(Clock::now() - asked);
    out.figures["stall_ms"] = ping.longestMs();
    out.figures["gui_cpu_ms"] = guiCpuMs(app->pid()) - cpu;
    end(*app);
    return out;
}

Sample firstStartOnce(const std::string &program, int syncMs) {
    Sample out;
    tw::testing::XServer x;
    if (!x.ok())
        return {{}, "no X server: " + x.error()};
    tw::testing::TempDir home;
    const fs::path file = home.write("project/main.swift", "let a = 1\n");
    const auto launched = Clock::now();
    auto app = start(x, home, program, file, syncMs);
    const auto window = app ? editorWindow(x, "main.swift") : std::nullopt;
    if (!window)
        return {{}, "no editor window"};
    out.figures["mapped_ms"] = ms(Clock::now() - launched);
    PingMeter ping(x.display(), *window);
    if (!waitUntil([&] { return ping.answers() > 0; }, 300s))
        return {{}, "the window answers no ping"};
    out.figures["answer_ms"] = ms(Clock::now() - launched);
    if (!waitUntil([&] { return startWritten(home.path()); }, 300s) || !answersAgain(ping))
        return {{}, "the start's settings were never written"};
    out.figures["written_ms"] = ms(Clock::now() - launched);
    out.figures["stall_ms"] = ping.longestMs();
    end(*app);
    return out;
}

// Runs `once` for every application, round by round, and reports the medians as <app>_<figure>.
void measure(benchmark::State &state, const std::string &what,
             const std::function<Sample(const std::string &)> &once) {
    const auto apps = benchApps(TW_BINARY_DIR "/src/app/tarnwick");
    const int rounds = envInt("TW_BENCH_ROUNDS", 2);
    std::map<std::string, std::vector<double>> samples;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (const auto &[name, program] : apps) {
                std::fprintf(stderr, "load %s: %s, %s, round %d\n", loadavg().c_str(), what.c_str(),
                             name.c_str(), round + 1);
                const Sample sample = once(program);
                if (!sample.error.empty()) {
                    state.SkipWithError((name + ": " + sample.error).c_str());
                    return;
                }
                for (const auto &[figure, value] : sample.figures) {
                    samples[name + "_" + figure].push_back(value);
                    std::fprintf(stderr, "  %s %s %.0f\n", name.c_str(), figure.c_str(), value);
                }
            }
        }
    }
    for (const auto &[key, values] : samples)
        state.counters[key] = median(values);
    state.SetLabel(what + ", load " + loadavg());
}

void BM_SaveOnSlowDisk(benchmark::State &state) {
    const auto megabytes = std::size_t(state.range(0));
    const int syncMs = envInt("TW_BENCH_SAVE_SYNC_MS", 3000);
    measure(state, std::to_string(megabytes) + " MB, syncs of " + std::to_string(syncMs) + " ms",
            [&](const std::string &program) { return saveOnce(program, megabytes, syncMs); });
}

void BM_FirstStartOnSlowDisk(benchmark::State &state) {
    const int syncMs = envInt("TW_BENCH_START_SYNC_MS", 500);
    measure(state, "a new profile, syncs of " + std::to_string(syncMs) + " ms",
            [&](const std::string &program) { return firstStartOnce(program, syncMs); });
}

BENCHMARK(BM_SaveOnSlowDisk)->Arg(5)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstStartOnSlowDisk)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
