// needs: tw_qt_testing tw_platform_qt tarnwick
// The chat as a user meets it: the real `tarnwick` application on a private Xvfb with a window
// manager (openbox), its chat window (opened with its global shortcut, Control-Shift-C) pointed at a
// service on 127.0.0.1 (TARNWICK_COPILOT_CHAT_URL and TARNWICK_GITHUB_API_URL, a sign-in file in its
// HOME) that streams the answer as server-sent events, the question typed and sent with XTEST
// (xdotool). One fresh application process for each answer.
//
// Shapes: 1 MB of Markdown at 30 KB/s (32-byte events), the same as fast as served, the same at 30
// KB/s in events of one byte, 3.1 MB of raw HTML (a <div> of 50,000 <span>s, then a paragraph of
// 100,000 <b>b</b>) as fast as served, and 50 MB as fast as served (the chat ends it at its 32 MB
// text cap with a message).
//
// Per shape and application, from the Return that sends the question until the answer is drawn
// (the window's pixels, read back with GetImage, last changed; drawn once they have not changed for
// 2 s while the GUI thread answers pings and the process is nearly idle):
//   <app>_cpu_s                  CPU of all the process's threads (their schedstat), less what
//                                answering the pings cost (the pings answered times the cost of
//                                one, measured on the idle window just before: an estimate);
//   <app>_cpu_metered_s          the same with the pings' cost (TW_BENCH_PING_MS=0: no pings and
//                                no ping figures; cpu_s is then the CPU measured without them);
//   <app>_ping_p95_ms, _max_ms   the window manager's ping (_NET_WM_PING, one at a time, 10 ms
//                                apart, TW_BENCH_PING_MS) answered by the GUI thread: the 95th
//                                percentile and the longest wait;
//   <app>_last_byte_to_drawn_ms  from the service's last byte (for the capped answer: the moment
//                                the application hung up on it) to the pixels' last change;
//   <app>_peak_rss_mb            the peak resident size (VmHWM, reset when the question is sent);
//   <app>_drawn                  the share of rounds drawn within the shape's time limit (when
//                                not, the figures are of that time);
// and for the capped answer:
//   <app>_to_cap_message_s       from the Return to the cap's message on screen (the chat's red
//                                error text: its exact colour in the window's pixels);
//   <app>_cap_to_message_ms      from the application hanging up on the stream to that message.
// Medians of the rounds (of two, their mean); each sample is printed on stderr with the machine's load.
//
// Several builds are measured in the same run (TW_BENCH_APPS="base=PATH,head=PATH", as
// bench/compare.sh sets it), each on an X server of its own, alternating round by round (the
// order turned round every other round); TW_BENCH_ROUNDS rounds (default 2). TW_BENCH_LIMIT=<s>
// replaces each shape's time limit. TW_BENCH_SHOTS=<folder> saves the screen when drawn;
// TW_BENCH_DEBUG prints what the wait for the drawn answer sees.
#include "../tests/app/AppEnvironment.h"
#include "ChatAnswers.h"
#include "Desktop.h"
#include "PingMeter.h"
#include "ProcStatus.h"
#include "ProcessOnX.h"
#include "XServer.h"
#include "support/Process.h"
#include "testing/TempDir.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace tw::bench;

// The colour of the chat's error text (the cap's message is one).
constexpr std::uint32_t kErrorColour = 0xd1242f;
// The chat window's size while measured.
constexpr int kWidth = 800, kHeight = 700;

// What the service did with one answer (times on the steady clock, shared by all processes).
struct Served {
    Clock::rep first = 0, last = 0;
    std::uint64_t textBytes = 0;
    int hungUp = 0; // the application closed the stream before its end
};

// The token exchange and the chat stream on 127.0.0.1, one connection at a time, served by a child
// process (forked before any thread of this one starts; its CPU is no part of the figures).
class Service : public tw::bench::ForkedService {
public:
    Service() { start(); }
    // The next question's answer: the file's bytes in pieces of `piece`, `bytesPerSecond` of them
    // (0: as fast as the application reads).
    void prepare(const fs::path &answer, std::size_t piece, std::size_t bytesPerSecond) {
        Order order{};
        std::strncpy(order.file, answer.c_str(), sizeof order.file - 1);
        order.piece = piece;
        order.rate = bytesPerSecond;
        if (write(m_toChild, &order, sizeof order) != sizeof order)
            std::abort();
    }
    // What was served, once the answer's stream is over; nothing within `limit`.
    std::optional<Served> served(Clock::duration limit) const {
        pollfd fd{m_fromChild, POLLIN, 0};
        if (::poll(&fd, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count())) != 1)
            return std::nullopt;
        Served out;
        if (read(m_fromChild, &out, sizeof out) != sizeof out)
            return std::nullopt;
        return out;
    }

private:
    struct Order {
        char file[512];
        std::size_t piece, rate;
    };

    void answer(int fd, const std::string &head) override {
        if (head.rfind("POST", 0) == 0 && head.find(" /chat/completions") != std::string::npos)
            stream(fd);
        else
            // The token exchange (and whatever else asks the code host's API: no such answer).
            writeAll(fd, head.rfind("GET /copilot_internal/v2/token", 0) == 0 ? tokenReply()
                                                                              : reply("404 Not Found", "{}"));
    }
    void stream(int fd) {
        // A question no answer was prepared for is refused.
        pollfd ready{m_toChild, POLLIN, 0};
        Order order{};
        if (::poll(&ready, 1, 5000) != 1 || read(m_toChild, &order, sizeof order) != sizeof order) {
            writeAll(fd, reply("503 Service Unavailable", "{}"));
            return;
        }
        // (An order whose question never came is dropped: the latest is this question's.)
        while (::poll(&ready, 1, 0) == 1 && read(m_toChild, &order, sizeof order) == sizeof order) {
        }
        std::ifstream in(order.file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Served served;
        bool ok =
            writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        const auto start = Clock::now();
        served.first = start.time_since_epoch().count();
        std::string batch;
        std::uint64_t inBatch = 0;
        for (std::size_t at = 0; ok && at < text.size(); at += order.piece) {
            const std::size_t piece = std::min(order.piece, text.size() - at);
            batch += event(text.substr(at, piece));
            inBatch += piece;
            const auto due = start + std::chrono::microseconds(order.rate ? at * 1000000 / order.rate : 0);
            if ((order.rate > 0 && Clock::now() < due) || (order.rate == 0 && batch.size() > 65536)) {
                ok = writeAll(fd, batch);
                served.textBytes += ok ? inBatch : 0;
                batch.clear();
                inBatch = 0;
                if (order.rate > 0)
                    std::this_thread::sleep_until(due);
            }
        }
        if (ok) {
            ok = writeAll(fd, batch + "data: [DONE]\n\n");
            served.textBytes += ok ? inBatch : 0;
        }
        served.last = Clock::now().time_since_epoch().count();
        served.hungUp = !ok;
        if (write(m_fromChild, &served, sizeof served) != sizeof served)
            _exit(0);
    }
};

Service &service() {
    static Service *s = new Service;
    return *s;
}

// Reads a window's pixels over and over on a thread of its own: when they last changed (and the
// process's CPU then), and when the chat's error colour first showed.
class PixelWatch {
public:
    PixelWatch(const std::string &display, xcb_window_t window, pid_t pid, int width, int height)
        : m_pixels(display), m_window(window), m_pid(pid), m_width(width), m_height(height) {
        m_last = hashOf(m_pixels.grab(m_window, 0, 0, m_width, m_height), nullptr);
        m_cpuNow = m_cpuAtChange = cpuNs(m_pid);
        m_changed = Clock::now();
        m_thread = std::thread([this] { run(); });
    }
    ~PixelWatch() {
        m_stop = true;
        m_thread.join();
    }
    struct Seen {
        Clock::time_point changed, errorShown, now;
        long long cpuAtChange = 0, cpuNow = 0, cpuSecondAgo = 0;
        bool error = false;
    };
    Seen seen() {
        std::lock_guard lock(m_mutex);
        return {m_changed, m_errorShown, Clock::now(), m_cpuAtChange, m_cpuNow, m_cpuSecondAgo, m_error};
    }

private:
    // The pixels' hash; `errorPixels` gets how many are of the error colour.
    static std::size_t hashOf(const std::string &data, int *errorPixels) {
        if (errorPixels) {
            *errorPixels = 0;
            const auto *pixel = reinterpret_cast<const std::uint32_t *>(data.data());
            for (std::size_t i = 0; i < data.size() / 4; ++i)
                *errorPixels += (pixel[i] & 0xffffff) == kErrorColour;
        }
        return std::hash<std::string>{}(data);
    }
    void run() {
        std::vector<std::pair<Clock::time_point, long long>> cpu;
        while (!m_stop) {
            int errorPixels = 0;
            const std::size_t hash = hashOf(m_pixels.grab(m_window, 0, 0, m_width, m_height), &errorPixels);
            const auto now = Clock::now();
            const long long used = cpuNs(m_pid);
            cpu.emplace_back(now, used);
            while (cpu.size() > 1 && now - cpu[1].first >= 1s)
                cpu.erase(cpu.begin());
            {
                std::lock_guard lock(m_mutex);
                m_cpuNow = used;
                m_cpuSecondAgo = cpu.front().second;
                if (hash != m_last) {
                    m_last = hash;
                    m_changed = now;
                    m_cpuAtChange = used;
                }
                // A few dozen pixels: a line of the message's text, not a stray one.
                if (!m_error && errorPixels >= 40) {
                    m_error = true;
                    m_errorShown = now;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    Pixels m_pixels;
    xcb_window_t m_window;
    pid_t m_pid;
    int m_width, m_height;
    std::mutex m_mutex;
    std::size_t m_last = 0;
    Clock::time_point m_changed, m_errorShown;
    long long m_cpuAtChange = 0, m_cpuNow = 0, m_cpuSecondAgo = 0;
    bool m_error = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The application's output, kept to look for its log lines.
struct Output {
    std::mutex mutex;
    std::string text;
    bool has(const std::string &line) {
        std::lock_guard lock(mutex);
        return text.find(line) != std::string::npos;
    }
};

struct Shape {
    const char *name;
    std::function<std::string()> answer;
    std::size_t piece, bytesPerSecond;
    int limitSeconds;
    bool capped;
};

constexpr std::size_t kMB = 1 << 20;
constexpr std::size_t k30KBps = 30 * 1024;

const std::vector<Shape> &shapes() {
    static const std::vector<Shape> all{
        {"mixed_1MB_30KBps", [] { return mixed(kMB); }, 32, k30KBps, 180, false},
        {"mixed_1MB_fast", [] { return mixed(kMB); }, 32, 0, 180, false},
        {"mixed_1MB_30KBps_1byte", [] { return mixed(kMB); }, 1, k30KBps, 180, false},
        {"html_3MB_fast", [] { return rawHTML(); }, 32, 0, 300, false},
        {"mixed_50MB_fast", [] { return mixed(50 * kMB); }, 1024, 0, 240, true},
    };
    return all;
}

// The gap between pings (TW_BENCH_PING_MS, default 10 ms: at 2 ms the meter's own answers would
// cost the application about 0.1 s of CPU a second; 0: no pings).
std::chrono::milliseconds pingGap() {
    const char *gap = std::getenv("TW_BENCH_PING_MS");
    return std::chrono::milliseconds(gap ? std::max(0, std::atoi(gap)) : 10);
}

struct Sample {
    bool drawn = false, capped = false, messageShown = false, pinged = false;
    double cpu = 0, metered = 0, meter = 0, pingP95 = 0, pingMax = 0, lastByteToDrawn = 0, peakMB = 0,
           toMessage = 0, capToMessage = 0;
};

std::string sampleLine(const Sample &s) {
    char line[320];
    if (s.pinged)
        std::snprintf(line, sizeof line,
                      "cpu %.2f s (%.2f s with the ping meter's), ping p95 %.1f ms max %.0f ms, last byte to "
                      "drawn %.0f ms, peak RSS %.0f MB%s",
                      s.cpu, s.metered, s.pingP95, s.pingMax, s.lastByteToDrawn, s.peakMB,
                      s.drawn ? "" : " (NOT drawn)");
    else
        std::snprintf(line, sizeof line,
                      "cpu %.2f s (no pings), last byte to drawn %.0f ms, peak RSS %.0f MB%s", s.cpu,
                      s.lastByteToDrawn, s.peakMB, s.drawn ? "" : " (NOT drawn)");
    std::string out = line;
    if (s.capped) {
        std::snprintf(line, sizeof line,
                      ", cap's message %s %.2f s after the question (%.0f ms after the cap)",
                      s.messageShown ? "shown" : "NOT shown", s.toMessage, s.capToMessage);
        out += line;
    }
    return out;
}

// One answer of `shape` in a fresh application `program` on `desktop`.
std::optional<Sample> measure(Desktop &desktop, const std::string &program, const Shape &shape,
                              const fs::path &answer, const fs::path &home, std::string &error) {
    tw::testing::XServer &x = desktop.x;
    fs::create_directories(home / ".config/github-copilot");
    std::ofstream(home / ".config/github-copilot/hosts.json")
        << R"({"github.com": {"oauth_token": "gho_bench"}})";
    tw::ProcessOptions options = tw::testing::tarnwickProcess(x.environment(), home);
    options.program = program;
    auto &env = *options.environment;
    env["TARNWICK_COPILOT_CHAT_URL"] = env["TARNWICK_GITHUB_API_URL"] = service().base();
    // Nothing reaches the internet: the other services are a closed local port.
    for (const char *name : {"TARNWICK_UPDATE_URL", "TARNWICK_XCODE_RELEASES_URL", "TARNWICK_ANALYTICS_URL",
                             "TARNWICK_ERROR_CODE_URL", "TARNWICK_DEVELOPER_DOWNLOAD_URL"})
        env[name] = "http://127.0.0.1:9";
    auto output = std::make_shared<Output>();
    options.onStdout = options.onStderr = [output](std::string_view piece) {
        std::lock_guard lock(output->mutex);
        if (output->text.size() < (1 << 20))
            output->text.append(piece);
    };
    auto started = tw::Process::start(std::move(options));
    if (!started) {
        error = "tarnwick cannot be started";
        return std::nullopt;
    }
    tw::Process app = std::move(*started);
    const pid_t pid = app.pid();
    struct End {
        tw::Process &app;
        ~End() {
            app.terminate();
            if (!app.wait(20s)) {
                app.kill();
                (void)app.wait(10s);
            }
        }
    } end{app};
    if (!waitFor([&] { return output->has("global shortcuts ready"); }, 60s)) {
        error = "the application's shortcuts were never ready";
        return std::nullopt;
    }
    // The chat window, with its shortcut.
    xcb_window_t window = 0;
    for (int tries = 0; tries < 10 && !window; ++tries) {
        x.run("xdotool", {"key", "ctrl+shift+c"});
        waitFor(
            [&] {
                auto found = x.run(
                    "xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Chat"});
                if (found && !found->empty())
                    window = xcb_window_t(std::stoul(*found));
                return window != 0;
            },
            3s);
    }
    if (!window) {
        error = "no chat window";
        return std::nullopt;
    }
    const std::string id = std::to_string(window);
    x.run("xdotool", {"windowsize", "--sync", id, std::to_string(kWidth), std::to_string(kHeight)});
    x.run("xdotool", {"windowmove", "--sync", id, "0", "0"});
    x.run("xdotool", {"windowactivate", "--sync", id});
    waitIdle(pid);
    x.run("xdotool", {"type", "--delay", "10", "Show me"});
    waitIdle(pid);

    // What answering a ping costs the application: the CPU of 3 quiet seconds without the meter
    // and with it, over the pings answered meanwhile. (TW_BENCH_PING_MS=0: no meter at all.)
    const auto cpuOver = [pid](Clock::duration d) {
        const long long before = cpuNs(pid);
        std::this_thread::sleep_for(d);
        return cpuNs(pid) - before;
    };
    std::optional<PingMeter> ping;
    double perPing = 0, idlePerSecond = double(cpuOver(3s)) / 3e9;
    if (pingGap().count() > 0) {
        const long long quiet = std::llround(idlePerSecond * 3e9);
        ping.emplace(x.display(), window, pingGap());
        if (!waitFor([&] { return ping->answers() > 0; }, 30s)) {
            error = "the chat window answers no ping";
            return std::nullopt;
        }
        const int answers0 = ping->answers();
        const long long metered = cpuOver(3s);
        perPing = std::max(0.0, double(metered - quiet) / 1e9 / std::max(1, ping->answers() - answers0));
        idlePerSecond = double(metered) / 3e9;
    }
    // The question's field at the bottom (its caret blinks) is left out of the pixels watched.
    Pixels pixels(x.display());
    const auto [width, height] = pixels.size(window);
    service().prepare(answer, shape.piece, shape.bytesPerSecond);
    resetPeakRss(pid);
    PixelWatch watch(x.display(), window, pid, width, height - 110);
    const long long cpu0 = watch.seen().cpuNow;
    if (ping)
        ping->reset();
    const auto asked = Clock::now();
    x.run("xdotool", {"key", "Return"});
    const auto limit = std::chrono::seconds(
        std::getenv("TW_BENCH_LIMIT") ? std::atoi(std::getenv("TW_BENCH_LIMIT")) : shape.limitSeconds);
    const auto deadline = asked + limit;
    Sample out;
    const std::optional<Served> served = service().served(deadline - Clock::now());
    // Drawn: no change for 2 s, the GUI thread answering, the process nearly idle (and the cap's
    // message on screen, for the capped answer).
    out.drawn =
        served && waitFor(
                      [&] {
                          const PixelWatch::Seen s = watch.seen();
                          if (std::getenv("TW_BENCH_DEBUG"))
                              std::fprintf(stderr, "  still %.0f ms, ping %.0f ms, cpu %.0f ms/s, error %d\n",
                                           ms(s.now - s.changed), ping ? ping->pendingMs() : 0,
                                           (s.cpuNow - s.cpuSecondAgo) / 1e6, int(s.error));
                          return s.now - s.changed >= 2s && (!ping || ping->pendingMs() < 100) &&
                                 double(s.cpuNow - s.cpuSecondAgo) < (idlePerSecond + 0.05) * 1e9 &&
                                 (!shape.capped || s.error);
                      },
                      deadline - Clock::now());
    const PixelWatch::Seen seen = watch.seen();
    const auto drawnAt = out.drawn ? seen.changed : seen.now;
    out.metered = double((out.drawn ? seen.cpuAtChange : seen.cpuNow) - cpu0) / 1e9;
    const std::vector<double> waits = ping ? ping->waits(drawnAt) : std::vector<double>{};
    out.meter = perPing * double(waits.size());
    out.pinged = ping.has_value();
    out.cpu = out.metered - out.meter;
    out.pingP95 = PingMeter::percentile(waits, 0.95);
    out.pingMax = PingMeter::percentile(waits, 1);
    out.peakMB = double(statusKB(pid, "VmHWM:")) / 1024;
    if (served)
        out.lastByteToDrawn = ms(drawnAt - Clock::time_point(Clock::duration(served->last)));
    out.capped = shape.capped;
    out.messageShown = seen.error;
    if (seen.error) {
        out.toMessage = std::chrono::duration<double>(seen.errorShown - asked).count();
        if (served)
            out.capToMessage = ms(seen.errorShown - Clock::time_point(Clock::duration(served->last)));
    }
    if (shape.capped && served && !served->hungUp)
        std::fprintf(stderr, "  (the whole answer was read: no cap was hit)\n");
    if (const char *shots = std::getenv("TW_BENCH_SHOTS"))
        pixels.save(std::string(shots) + "/chat_" + shape.name + "_" + std::to_string(pid) + ".ppm");
    if (!served) {
        // The service is still streaming: the next answer waits for its report.
        app.kill();
        (void)service().served(60s);
    }
    return out;
}

void BM_ChatApp(benchmark::State &state, std::size_t which) {
    service();
    const Shape &shape = shapes()[which];
    const auto apps = benchApps(TW_BINARY_DIR "/src/app/tarnwick");
    const int rounds =
        std::max(1, std::getenv("TW_BENCH_ROUNDS") ? std::atoi(std::getenv("TW_BENCH_ROUNDS")) : 2);
    std::vector<std::unique_ptr<Desktop>> desktops;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        desktops.push_back(std::make_unique<Desktop>());
        if (!desktops.back()->error.empty()) {
            state.SkipWithError(desktops.back()->error.c_str());
            return;
        }
    }
    tw::testing::TempDir home;
    const fs::path answer = home.write("answer", shape.answer());
    std::vector<std::vector<Sample>> samples(apps.size());
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t k = 0; k < apps.size(); ++k) {
                const std::size_t i = round % 2 ? apps.size() - 1 - k : k;
                std::string error;
                const auto sample = measure(*desktops[i], apps[i].second, shape, answer,
                                            home / (apps[i].first + "-" + std::to_string(round)), error);
                if (!sample) {
                    state.SkipWithError((apps[i].first + ": " + error).c_str());
                    return;
                }
                samples[i].push_back(*sample);
                std::fprintf(stderr, "%s round %d %s: %s | load %s\n", shape.name, round,
                             apps[i].first.c_str(), sampleLine(*sample).c_str(), loadavg().c_str());
                fs::remove_all(home / (apps[i].first + "-" + std::to_string(round)));
            }
        }
        state.SetIterationTime(0);
    }
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const auto figure = [&](double Sample::*field) {
            std::vector<double> v;
            for (const Sample &s : samples[i])
                v.push_back(s.*field);
            // (Of an even count, the mean of the middle two: with two rounds, their mean.)
            std::sort(v.begin(), v.end());
            return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
        };
        const std::string k = apps[i].first + "_";
        state.counters[k + "cpu_s"] = figure(&Sample::cpu);
        if (pingGap().count() > 0) {
            state.counters[k + "cpu_metered_s"] = figure(&Sample::metered);
            state.counters[k + "ping_p95_ms"] = figure(&Sample::pingP95);
            state.counters[k + "ping_max_ms"] = figure(&Sample::pingMax);
        }
        state.counters[k + "last_byte_to_drawn_ms"] = figure(&Sample::lastByteToDrawn);
        state.counters[k + "peak_rss_mb"] = figure(&Sample::peakMB);
        double drawn = 0;
        for (const Sample &s : samples[i])
            drawn += s.drawn;
        state.counters[k + "drawn"] = drawn / double(samples[i].size());
        if (shape.capped) {
            state.counters[k + "to_cap_message_s"] = figure(&Sample::toMessage);
            state.counters[k + "cap_to_message_ms"] = figure(&Sample::capToMessage);
        }
    }
    state.SetLabel(std::string(shape.name) + ", load " + loadavg());
}

} // namespace

#define TW_CHAT_APP(name, which)                                                                             \
    BENCHMARK_CAPTURE(BM_ChatApp, name, which)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
TW_CHAT_APP(mixed_1MB_30KBps, 0);
TW_CHAT_APP(mixed_1MB_fast, 1);
TW_CHAT_APP(mixed_1MB_30KBps_1byte, 2);
TW_CHAT_APP(html_3MB_fast, 3);
TW_CHAT_APP(mixed_50MB_fast, 4);
