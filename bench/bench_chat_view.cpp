// needs: tw_ui tw_platform_qt tw_features_chat tw_support tw_store
// The chat window's real view (ChatView over the chat feature's store, highlighting on, layout and
// painting included) in a QApplication (offscreen unless QT_QPA_PLATFORM says otherwise), fed by the
// real chat client over HTTP from a service on 127.0.0.1 that streams the answer at 30 KB/s or as
// fast as it can. Each case is one answer shape; per case it reports:
//   cpu_s         CPU of all threads of the process from the question to the answer drawn;
//   gui_cpu_s, other_cpu_s  the GUI thread's share of it and that of every other thread (the
//                 stream's reader, the store's workers, highlighting);
//   once_cpu_s    the same for showing the finished answer once in a fresh view of the same process,
//                 the median of three showings (after the streaming: fonts, glyphs and grammars are
//                 loaded by then; the _Once cases give the first showing in a fresh process);
//   ratio         cpu_s / once_cpu_s (the _Unmetered cases give it without the stall meter's CPU);
//   stall_max_ms, stall_p95_ms  how late a 5 ms timer on the GUI thread fired (its own lateness);
//   after_last_ms from the service's last byte to the answer drawn;
//   peak_rss_mb, rss_per_answer  the process's peak resident size while streaming (the peak is
//                 reset before each case), and that over the answer's size;
//   rss_before_mb, grown_per_answer  the resident size before the question, and the peak's growth
//                 over it divided by the answer's size;
//   drawn_chars, once_drawn_chars  characters of the answer's text in the view at the end;
//   taken_in_chars, once_taken_in_chars  characters its documents took in, all told (an open end
//                 shown at each frame, pages built again);
//   frames        times the conversation was drawn while streaming;
//   page_paints, page_painted_mpx  paint events of the answer's pages and the megapixels they
//                 covered; painted_mpx  the megapixels of every widget's paint events (a widget
//                 that lies under another paints the same pixels again).
// Mixed1MB_30KBps_Again streams the answer a second time in its process, _Unmetered without the
// stall meter (whose own CPU is otherwise in cpu_s).
// The service runs in a child process, so that its CPU is not counted. Run one case per process
// (--benchmark_filter) for first-time figures; on a private X server with a window manager:
//   tests/on-desktop.sh build/bench/bench_chat_view --benchmark_filter=...
#include "ChatAnswers.h"
#include "ProcStatus.h"
#include "base/Executor.h"
#include "features/chat/ChatClient.h"
#include "features/chat/ChatFeature.h"
#include "platform_qt/Highlighter.h"
#include "platform_qt/QtScheduler.h"
#include "store/Store.h"
#include "support/HttpClient.h"
#include "ui/chat/ChatView.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tw;
using tw::bench::event;
using tw::bench::mixed;
using tw::bench::rawHTML;
using tw::bench::readRequest;
using tw::bench::writeAll;

namespace {

using Clock = std::chrono::steady_clock;

std::string oneLine(std::size_t bytes) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i)
        out += "word" + std::to_string(i % 100);
    out.resize(bytes);
    return out;
}

std::string codeBlock(std::size_t bytes) {
    std::string out = "```swift\n";
    for (int i = 0; out.size() < bytes; ++i)
        out += "let value" + std::to_string(i) + " = compute(" + std::to_string(i) + ", factor: 2) // note\n";
    return out + "```";
}

std::string table(std::size_t bytes) {
    std::string out = "| n | square | note |\n|--:|:--|---|\n";
    for (int i = 0; out.size() < bytes; ++i)
        out += "| " + std::to_string(i) + " | " + std::to_string(static_cast<long long>(i) * i) + " | row " +
               std::to_string(i) + " |\n";
    return out;
}

// A quote, and a list, nested as deep as the answer is long (one ">" or "- " a level), as a hostile
// or broken answer may nest them: deeper than any view shows.
std::string nestedQuotes(std::size_t bytes) {
    return std::string(bytes - 19, '>') + " the deepest quote\n";
}

std::string nestedLists(std::size_t bytes) {
    std::string out;
    while (out.size() + 19 < bytes)
        out += "- ";
    return out + "the deepest item\n";
}

// The token exchange and the chat stream on 127.0.0.1, one connection at a time, served by a
// child process (its CPU is not the window's): made before the application's threads start.
class Service : public tw::bench::ForkedService {
public:
    Service() {
        m_answerFile =
            std::filesystem::temp_directory_path() / ("bench_chat_view.answer." + std::to_string(getpid()));
        start();
    }
    ~Service() override { std::filesystem::remove(m_answerFile); }
    // The next answer: `text` in pieces of `piece` bytes, `bytesPerSecond` of them (0: no pause).
    void prepare(const std::string &text, std::size_t piece, std::size_t bytesPerSecond) {
        std::ofstream(m_answerFile, std::ios::binary) << text;
        const std::size_t what[2] = {piece, bytesPerSecond};
        if (write(m_toChild, what, sizeof what) != sizeof what)
            std::abort();
    }
    // When the service sent the last byte of the last answer.
    Clock::time_point lastByte() const {
        Clock::rep at = 0;
        if (read(m_fromChild, &at, sizeof at) != sizeof at)
            return {};
        return Clock::time_point(Clock::duration(at));
    }

private:
    void answer(int fd, const std::string &head) override {
        if (head.rfind("GET", 0) == 0) {
            writeAll(fd, tokenReply());
            return;
        }
        std::size_t what[2] = {32, 0};
        if (read(m_toChild, what, sizeof what) != sizeof what)
            _exit(0);
        const std::size_t piece = what[0], rate = what[1];
        std::ifstream in(m_answerFile, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        const auto start = Clock::now();
        std::string batch;
        for (std::size_t at = 0; at < text.size(); at += piece) {
            batch += event(text.substr(at, piece));
            if (rate > 0) {
                const auto due = start + std::chrono::microseconds(at * 1000000 / rate);
                if (Clock::now() < due) {
                    writeAll(fd, batch);
                    batch.clear();
                    std::this_thread::sleep_until(due);
                }
            } else if (batch.size() > 65536) {
                writeAll(fd, batch);
                batch.clear();
            }
        }
        batch += "data: [DONE]\n\n";
        writeAll(fd, batch);
        const Clock::rep last = Clock::now().time_since_epoch().count();
        if (write(m_fromChild, &last, sizeof last) != sizeof last)
            _exit(0);
    }
    std::filesystem::path m_answerFile;
};

Service &service() {
    static Service *s = new Service;
    return *s;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU of the calling thread (the GUI thread in these benchmarks).
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The peak resident size since the last reset, in bytes.
long long peakRss() {
    return static_cast<long long>(tw::bench::statusKB("VmHWM:")) * 1024;
}
long long currentRss() {
    return static_cast<long long>(tw::bench::statusKB("VmRSS:")) * 1024;
}

// How late a 5 ms timer of the GUI thread fires.
class StallMeter {
public:
    StallMeter() {
        m_timer.setInterval(5);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 late = m_since.nsecsElapsed() / 1000000 - 5;
            m_lateness.push_back(std::max<qint64>(0, late));
            m_since.restart();
        });
        m_since.start();
        m_timer.start();
    }
    qint64 max() const {
        return m_lateness.empty() ? 0 : *std::max_element(m_lateness.begin(), m_lateness.end());
    }
    qint64 p95() const {
        if (m_lateness.empty())
            return 0;
        std::vector<qint64> sorted = m_lateness;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() * 95 / 100];
    }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    std::vector<qint64> m_lateness;
};

// Paint events of the answer's pages and the area they cover, and the area of every widget's paint
// events, while it is installed.
class PaintCounter : public QObject {
public:
    PaintCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    double pagePixels = 0, allPixels = 0;
    int pagePaints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            double area = 0;
            for (const QRect &r : static_cast<QPaintEvent *>(event)->region())
                area += double(r.width()) * r.height();
            allPixels += area;
            if (watched->parent() && qobject_cast<ui::ChatMarkdownPage *>(watched->parent())) {
                ++pagePaints;
                pagePixels += area;
            }
        }
        return false;
    }
};

QApplication &app() {
    static int argc = 1;
    static char name[] = "bench_chat_view";
    static char *argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The service's process, before the application starts threads of its own.
    service();
    // Left to the end of the process, as the view's other long-lived parts are.
    static QApplication *application = [] {
        // Qt takes the first thread that uses it for its main thread; were that another (a worker
        // started before this), application-wide event filters would see nothing and the figures
        // would not be the application's.
        static QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                if (message.contains(QLatin1String("not created in the main() thread"))) {
                    std::fprintf(stderr, "bench_chat_view: Qt was first used on another thread\n");
                    std::abort();
                }
                previous(type, context, message);
            });
        return new QApplication(argc, argv);
    }();
    return *application;
}

struct World {
    Service &service = ::service();
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_chat_view." + std::to_string(getpid()));
    std::shared_ptr<HttpClient> http = std::make_shared<CurlHttpClient>();
    std::unique_ptr<chat::ChatClient> client;
    QtScheduler scheduler;
    ThreadPool pool;
    // The application's highlighter: one for the process.
    Highlighter highlighter{Highlighter::defaultLibraryFolder(), scheduler};
    World() {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "hosts.json") << R"({"github.com": {"oauth_token": "gho_bench"}})";
        chat::ChatEndpoints endpoints;
        endpoints.githubAPI = service.base();
        endpoints.chatService = service.base();
        endpoints.signInFiles = {dir / "hosts.json"};
        client = std::make_unique<chat::ChatClient>(http, endpoints);
    }
    ~World() { std::filesystem::remove_all(dir); }
};

World &world() {
    app();
    static World *w = new World;
    return *w;
}

using ChatRuntime = Runtime<chat::State, chat::Action>;

std::shared_ptr<ChatRuntime> runtimeOf(chat::State state) {
    World &w = world();
    chat::Deps deps;
    deps.service = w.client.get();
    deps.mainQueue = &w.scheduler;
    return ChatRuntime::make(
        std::move(state), [deps](chat::State &s, const chat::Action &a) { return chat::reduce(s, a, deps); },
        w.scheduler, w.pool);
}

// Runs the event loop until `done` holds, sleeping while there is nothing to do (a loop that
// polled would add its own CPU to the figures).
bool waitUntil(const std::function<bool()> &done, int seconds = 900) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    // (Only to notice the deadline: whatever `done` reads changes in the events processed.)
    QTimer wake;
    wake.start(1000);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Characters of the last message's text in the view (to see that all of it was drawn).
// A view of `runtime`'s conversation in a window of 800 x 700, shown and drawn.
std::unique_ptr<ui::ChatView> shownView(const std::shared_ptr<ChatRuntime> &runtime) {
    auto view =
        std::make_unique<ui::ChatView>(ui::ChatStore::root(runtime), ui::ChatViewDeps{world().highlighter});
    view->resize(800, 700);
    view->show();
    waitUntil([&] { return !view->renderPending(); });
    return view;
}

// Characters the last message's text took into its documents so far (open ends shown again and
// pages built again included).
double takenIn(ui::ChatView &view) {
    const auto rows = view.conversation()->rows();
    return rows.empty() || !rows.back()
               ? 0
               : static_cast<double>(rows.back()->bubble()->text()->charactersTakenIn());
}

double drawnCharacters(ui::ChatView &view) {
    const auto rows = view.conversation()->rows();
    return rows.empty() || !rows.back()
               ? 0
               : static_cast<double>(rows.back()->bubble()->text()->toPlainText().size());
}

// Scrolls a conversation from its end to its start and back in steps of 120 px, each step drawn,
// calling `after` after each; gives the steps' times in ms, sorted.
template <class After> std::vector<double> scrollToStartAndBack(ui::ChatView &view, After after) {
    auto *bar = view.conversation()->verticalScrollBar();
    std::vector<double> steps;
    auto step = [&](int value) {
        QElapsedTimer took;
        took.start();
        bar->setValue(value);
        QCoreApplication::processEvents();
        view.repaint();
        steps.push_back(took.nsecsElapsed() / 1e6);
        after();
    };
    for (int value = bar->maximum(); value > 0; value -= 120)
        step(value);
    step(0);
    for (int value = 0; value < bar->maximum(); value += 120)
        step(value);
    step(bar->maximum());
    std::sort(steps.begin(), steps.end());
    return steps;
}
// Shows the finished `answer` once in a fresh view, drawn; gives the CPU of all threads it took.
double drawOnce(const std::string &answer, double &drawnChars, double *takenInChars = nullptr) {
    chat::State finished = chat::initialState(1, "G", {});
    chat::Message message{answer, chat::Message::Role::assistant, 1,
                          "A1",   chat::Message::Status::success, ""};
    finished.messages.push_back(message);
    const double once0 = cpuSeconds();
    auto onceRuntime = runtimeOf(std::move(finished));
    auto onceView = shownView(onceRuntime);
    onceView->repaint();
    const double once = cpuSeconds() - once0;
    if (takenInChars)
        *takenInChars = takenIn(*onceView);
    drawnChars = drawnCharacters(*onceView);
    onceView.reset();
    onceRuntime->cancelAll();
    return once;
}

// What streaming one answer into a fresh view cost.
struct Streamed {
    bool done = false;
    double cpu = 0, gui = 0, afterLast = 0, pagePixels = 0, allPixels = 0, drawnChars = 0, takenIn = 0;
    long long before = 0, peak = 0;
    qint64 stallMax = 0, stallP95 = 0;
    int frames = 0, pagePaints = 0;
    std::size_t shown = 0;
    double toEnd = 0; // from the question to the answer's end in the store (seconds)
    bool failed = false;
};

// Streams `answer` from the service into a fresh view until it is drawn; with `meter`, the stall
// meter and the paint counter run meanwhile.
Streamed stream(const std::string &answer, std::size_t bytesPerSecond, bool meter, std::size_t piece = 32,
                int seconds = 900) {
    World &w = world();
    Streamed out;
    w.service.prepare(answer, piece, bytesPerSecond);
    auto runtime = runtimeOf(chat::initialState(1, "G", {}));
    auto view = shownView(runtime);
    out.before = currentRss();
    tw::bench::resetPeakRss();
    std::optional<StallMeter> stalls;
    std::unique_ptr<PaintCounter> paints;
    if (meter) {
        stalls.emplace();
        paints = std::make_unique<PaintCounter>();
    }
    const int renders0 = view->renders();
    const double cpu0 = cpuSeconds();
    const double gui0 = threadCpuSeconds();
    chat::Question q;
    q.id = "Q1";
    q.prompt = "Show me";
    const auto asked = Clock::now();
    runtime->send(chat::act::Ask{q});
    out.done = waitUntil(
        [&] {
            const auto &messages = runtime->state().messages;
            const bool ended = !messages.empty() &&
                               messages.back().status != chat::Message::Status::processing &&
                               messages.back().role == chat::Message::Role::assistant;
            if (ended && out.toEnd == 0) {
                out.toEnd = std::chrono::duration<double>(Clock::now() - asked).count();
                out.failed = messages.back().status == chat::Message::Status::failure;
            }
            return ended && !view->renderPending();
        },
        seconds);
    view->repaint();
    const auto drawn = Clock::now();
    out.cpu = cpuSeconds() - cpu0;
    out.gui = threadCpuSeconds() - gui0;
    out.peak = peakRss();
    // (A capped answer is not read to its end: the service's last byte is not the answer's.)
    out.afterLast = std::chrono::duration<double, std::milli>(drawn - w.service.lastByte()).count();
    if (stalls) {
        out.stallMax = stalls->max();
        out.stallP95 = stalls->p95();
        stalls.reset();
    }
    out.frames = view->renders() - renders0;
    if (paints) {
        out.pagePixels = paints->pagePixels;
        out.allPixels = paints->allPixels;
        out.pagePaints = paints->pagePaints;
        paints.reset();
    }
    out.shown = runtime->state().messages.back().content.size();
    out.takenIn = takenIn(*view);
    out.drawnChars = drawnCharacters(*view);
    view.reset();
    runtime->cancelAll();
    return out;
}

// Streams `answer` after `before` unmeasured streams of it in the same process (0: the first in a
// fresh process; 1: as it goes once fonts, glyphs and grammars are loaded), then shows it once in
// a fresh view. Without `meter`, no stall meter runs (its own CPU is then not in cpu_s).
void run(benchmark::State &state, const std::string &answer, std::size_t bytesPerSecond, int before = 0,
         bool meter = true) {
    // (The application first: the thread that first uses Qt is its main thread.)
    world();
    // The application loads the highlighting library at its start, before any question.
    (void)world().highlighter.available();
    for (auto _ : state) {
        for (int i = 0; i < before; ++i)
            stream(answer, bytesPerSecond, false);
        const Streamed s = stream(answer, bytesPerSecond, meter);
        if (!s.done)
            state.SkipWithError("the answer was not drawn in time");

        // The finished answer shown once in a fresh view, three times: the median (a single
        // showing varied by a third between runs).
        double onceDrawnChars = 0, onceTakenIn = 0;
        std::array<double, 3> onces{};
        for (double &one : onces)
            one = drawOnce(answer, onceDrawnChars, &onceTakenIn);
        std::sort(onces.begin(), onces.end());
        const double once = onces[1];

        state.counters["cpu_s"] = s.cpu;
        state.counters["gui_cpu_s"] = s.gui;
        state.counters["other_cpu_s"] = s.cpu - s.gui;
        state.counters["once_cpu_s"] = once;
        state.counters["ratio"] = once > 0 ? s.cpu / once : 0;
        state.counters["after_last_ms"] = s.afterLast;
        state.counters["peak_rss_mb"] = s.peak / 1e6;
        state.counters["rss_per_answer"] = static_cast<double>(s.peak) / static_cast<double>(answer.size());
        state.counters["rss_before_mb"] = s.before / 1e6;
        state.counters["grown_per_answer"] =
            static_cast<double>(s.peak - s.before) / static_cast<double>(answer.size());
        state.counters["frames"] = s.frames;
        state.counters["shown_bytes"] = static_cast<double>(s.shown);
        state.counters["drawn_chars"] = s.drawnChars;
        state.counters["once_drawn_chars"] = onceDrawnChars;
        state.counters["taken_in_chars"] = s.takenIn;
        state.counters["once_taken_in_chars"] = onceTakenIn;
        if (meter) {
            state.counters["stall_max_ms"] = static_cast<double>(s.stallMax);
            state.counters["stall_p95_ms"] = static_cast<double>(s.stallP95);
            state.counters["page_paints"] = s.pagePaints;
            state.counters["page_painted_mpx"] = s.pagePixels / 1e6;
            state.counters["painted_mpx"] = s.allPixels / 1e6;
        }
    }
}

constexpr std::size_t kMB = 1 << 20;
constexpr std::size_t k30KBps = 30 * 1024;

void BM_Mixed1MB_30KBps(benchmark::State &s) {
    run(s, mixed(kMB), k30KBps);
}
void BM_Mixed1MB_Fast(benchmark::State &s) {
    run(s, mixed(kMB), 0);
}
void BM_Line1MB_30KBps(benchmark::State &s) {
    run(s, oneLine(kMB), k30KBps);
}
void BM_Line1MB_Fast(benchmark::State &s) {
    run(s, oneLine(kMB), 0);
}
void BM_Code1MB_30KBps(benchmark::State &s) {
    run(s, codeBlock(kMB), k30KBps);
}
void BM_Code1MB_Fast(benchmark::State &s) {
    run(s, codeBlock(kMB), 0);
}
void BM_Table2MB_30KBps(benchmark::State &s) {
    run(s, table(2 * kMB), k30KBps);
}
// The mixed answer streamed a second time in the process (against the finished answer's second
// showing, both with fonts, glyphs and grammars loaded), and streamed without the stall meter.
void BM_Mixed1MB_30KBps_Again(benchmark::State &s) {
    run(s, mixed(kMB), k30KBps, 1);
}
// Without the stall meter, whose own wake-ups (about 0.34 s of a 34 s stream) are in the metered
// cases' cpu_s but are no part of the window's: these give the CPU figures, the metered ones the
// stalls.
void BM_Mixed1MB_30KBps_Unmetered(benchmark::State &s) {
    run(s, mixed(kMB), k30KBps, 0, false);
}
void BM_Line1MB_30KBps_Unmetered(benchmark::State &s) {
    run(s, oneLine(kMB), k30KBps, 0, false);
}
void BM_Code1MB_30KBps_Unmetered(benchmark::State &s) {
    run(s, codeBlock(kMB), k30KBps, 0, false);
}
void BM_Table2MB_30KBps_Unmetered(benchmark::State &s) {
    run(s, table(2 * kMB), k30KBps, 0, false);
}
void BM_Table2MB_Fast(benchmark::State &s) {
    run(s, table(2 * kMB), 0);
}

// The finished answer drawn once in a fresh process, as the streamed cases' processes are, then
// once more (the streamed cases measure theirs after streaming, with fonts, glyphs and the
// highlighter's grammars already loaded):
//   first_once_cpu_s, once_cpu_s  CPU of all threads for the first and the second showing;
//   first_stall_max_ms  the GUI thread's longest stall during the first.
void once(benchmark::State &state, const std::string &answer) {
    app();
    // (Loaded at the application's start.)
    (void)world().highlighter.available();
    for (auto _ : state) {
        double first = 0, second = 0, drawn = 0;
        qint64 stallMax = 0;
        {
            StallMeter stalls;
            first = drawOnce(answer, drawn);
            stallMax = stalls.max();
            second = drawOnce(answer, drawn);
        }
        state.counters["first_once_cpu_s"] = first;
        state.counters["once_cpu_s"] = second;
        state.counters["first_stall_max_ms"] = static_cast<double>(stallMax);
        state.counters["once_drawn_chars"] = drawn;
    }
}
void BM_Mixed1MB_Once(benchmark::State &s) {
    once(s, mixed(kMB));
}
void BM_Line1MB_Once(benchmark::State &s) {
    once(s, oneLine(kMB));
}
void BM_Code1MB_Once(benchmark::State &s) {
    once(s, codeBlock(kMB));
}
void BM_Table2MB_Once(benchmark::State &s) {
    once(s, table(2 * kMB));
}

} // namespace

BENCHMARK(BM_Mixed1MB_Fast)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Line1MB_Fast)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Code1MB_Fast)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Table2MB_Fast)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Mixed1MB_30KBps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Line1MB_30KBps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Code1MB_30KBps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Table2MB_30KBps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Mixed1MB_30KBps_Again)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Mixed1MB_30KBps_Unmetered)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Line1MB_30KBps_Unmetered)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Code1MB_30KBps_Unmetered)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Table2MB_30KBps_Unmetered)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
namespace {
// Deep nesting, streamed at a reading pace.
void BM_Quotes20KB_30KBps(benchmark::State &s) {
    run(s, nestedQuotes(20 * 1024), k30KBps);
}
void BM_Quotes200KB_30KBps(benchmark::State &s) {
    run(s, nestedQuotes(200 * 1024), k30KBps);
}
void BM_Lists20KB_30KBps(benchmark::State &s) {
    run(s, nestedLists(20 * 1024), k30KBps);
}
void BM_Lists200KB_30KBps(benchmark::State &s) {
    run(s, nestedLists(200 * 1024), k30KBps);
}
} // namespace
BENCHMARK(BM_Quotes20KB_30KBps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Quotes200KB_30KBps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Lists20KB_30KBps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Lists200KB_30KBps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

namespace {
// Select All and Copy with the keys, in a finished answer opened at its end in the chat window (its
// far pages put away, as a user finds it):
//   copy_ms       from the keys to the text on the clipboard;
//   stall_max_ms  the GUI thread's longest stall from the keys to a quiet window;
//   copied_chars  characters copied (the whole answer's text).
void copyAll(benchmark::State &state, const std::string &answer) {
    world();
    (void)world().highlighter.available();
    for (auto _ : state) {
        chat::State finished = chat::initialState(1, "G", {});
        finished.messages.push_back(
            {answer, chat::Message::Role::assistant, 1, "A1", chat::Message::Status::success, ""});
        auto runtime = runtimeOf(std::move(finished));
        auto view = shownView(runtime);
        // Settled: the pages far from the view are put away.
        QTimer settle;
        settle.setSingleShot(true);
        settle.start(1000);
        waitUntil([&] { return !settle.isActive(); });
        ui::ChatMarkdownView *text = view->conversation()->rows().back()->bubble()->text();
        ui::ChatMarkdownPage *page = text->pages().back();
        page->setFocus();
        QGuiApplication::clipboard()->clear();
        StallMeter stalls;
        QElapsedTimer took;
        took.start();
        QCoreApplication::postEvent(page, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier));
        QCoreApplication::postEvent(page, new QKeyEvent(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier));
        waitUntil([&] { return !QGuiApplication::clipboard()->text().isEmpty(); });
        const double copyMs = took.nsecsElapsed() / 1e6;
        QTimer quiet;
        quiet.setSingleShot(true);
        quiet.start(300);
        waitUntil([&] { return !quiet.isActive(); });
        int shelved = 0;
        for (const auto *p : text->pages())
            shelved += p->shelved();
        state.counters["copy_ms"] = copyMs;
        state.counters["stall_max_ms"] = static_cast<double>(stalls.max());
        state.counters["copied_chars"] = static_cast<double>(QGuiApplication::clipboard()->text().size());
        state.counters["pages"] = static_cast<double>(text->pages().size());
        state.counters["pages_put_away"] = shelved;
        view.reset();
        runtime->cancelAll();
    }
}
void BM_CopyAllMixed1MB(benchmark::State &s) {
    copyAll(s, mixed(kMB));
}
void BM_CopyAllMixed300KB(benchmark::State &s) {
    copyAll(s, mixed(300 * 1024));
}
} // namespace
BENCHMARK(BM_CopyAllMixed1MB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CopyAllMixed300KB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(BM_Mixed1MB_Once)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Line1MB_Once)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Code1MB_Once)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Table2MB_Once)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
namespace {
void BM_Mixed256KB_Fast(benchmark::State &s) {
    run(s, mixed(kMB / 4), 0);
}

// A conversation of `exchanges` short questions and answers opened in a fresh view, then scrolled
// from its end to its start and back in steps of 120 px (a wheel's notch), each step drawn:
//   rss_before_mb, rss_after_mb  the process's resident size before the view and once it is drawn;
//   open_cpu_s    CPU of all threads to open and draw it;
//   step_max_ms, step_p95_ms  the longest and the 95th percentile scroll step, drawing included;
//   built_rows    rows with widgets once back at the end.
void conversation(benchmark::State &state, int exchanges) {
    app();
    for (auto _ : state) {
        chat::State s = chat::initialState(1, "G", {});
        for (int i = 0; i < exchanges; ++i) {
            const std::string n = std::to_string(i);
            s.messages.push_back({"How do I sort array " + n + " in reverse?", chat::Message::Role::user, 1,
                                  "U" + n, chat::Message::Status::success, ""});
            s.messages.push_back({"Call `sorted(by: >)` on array " + n + ": it returns a **new** array.",
                                  chat::Message::Role::assistant, 1, "A" + n, chat::Message::Status::success,
                                  ""});
        }
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        const long long before = currentRss();
        const double cpu0 = cpuSeconds();
        auto runtime = runtimeOf(std::move(s));
        auto view = shownView(runtime);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        view->repaint();
        const double open = cpuSeconds() - cpu0;
        const long long after = currentRss();
        const std::vector<double> steps = scrollToStartAndBack(*view, [] {});
        int built = 0;
        for (auto *row : view->conversation()->rows())
            built += row != nullptr;
        state.counters["rss_before_mb"] = before / 1e6;
        state.counters["rss_after_mb"] = after / 1e6;
        state.counters["open_cpu_s"] = open;
        state.counters["step_max_ms"] = steps.back();
        state.counters["step_p95_ms"] = steps[steps.size() * 95 / 100];
        state.counters["built_rows"] = built;
        view.reset();
        runtime->cancelAll();
    }
}
// A finished 1 MB answer (as BM_Mixed1MB) opened at its end, then scrolled to its start and back in
// steps of 120 px, each step drawn: the pages far from the view are put away and built again as
// they come near.
//   rss_open_mb   the resident size once it is drawn at its end;
//   step_max_ms, step_p95_ms  the longest and the 95th percentile scroll step, drawing included;
//   blank_steps   steps after which a page in view was still being built again;
//   peak_rss_mb   the peak resident size while scrolling (reset before).
void BM_ScrollLongAnswer(benchmark::State &state) {
    app();
    // (Loaded at the application's start.)
    (void)world().highlighter.available();
    for (auto _ : state) {
        chat::State s = chat::initialState(1, "G", {});
        s.messages.push_back(
            {mixed(kMB), chat::Message::Role::assistant, 1, "A1", chat::Message::Status::success, ""});
        auto runtime = runtimeOf(std::move(s));
        auto view = shownView(runtime);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        view->repaint();
        const long long open = currentRss();
        tw::bench::resetPeakRss();
        auto *list = view->conversation();
        int blank = 0;
        const std::vector<double> steps = scrollToStartAndBack(*view, [&] {
            for (auto *row : list->rows())
                if (row)
                    for (auto *page : row->bubble()->text()->pages())
                        if (page->shelved() && QRect(page->mapTo(list->viewport(), QPoint()), page->size())
                                                   .intersects(list->viewport()->rect())) {
                            ++blank;
                            return;
                        }
        });
        state.counters["rss_open_mb"] = open / 1e6;
        state.counters["peak_rss_mb"] = peakRss() / 1e6;
        state.counters["step_max_ms"] = steps.back();
        state.counters["step_p95_ms"] = steps[steps.size() * 95 / 100];
        state.counters["steps"] = static_cast<double>(steps.size());
        state.counters["blank_steps"] = blank;
        view.reset();
        runtime->cancelAll();
    }
}
BENCHMARK(BM_ScrollLongAnswer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// What the measuring itself costs: the open chat window with no answer coming, 10 s as it is, then
// 10 s with the 5 ms stall meter of the cases above running.
//   idle_cpu_per_s   CPU of all threads per second of the window alone;
//   meter_cpu_per_s  what the meter adds to that per second (the streamed cases last ~34 s at
//                    30 KB/s, ~68 s for the 2 MB table: their cpu_s includes it, once_cpu_s a
//                    second's worth at most).
void BM_IdleWindowWithMeter(benchmark::State &state) {
    app();
    for (auto _ : state) {
        auto runtime = runtimeOf(chat::initialState(1, "G", {}));
        auto view = shownView(runtime);
        auto cpuPerSecond = [] {
            const double cpu0 = cpuSeconds();
            const auto until = Clock::now() + std::chrono::seconds(10);
            QTimer end;
            end.setSingleShot(true);
            end.start(10000);
            waitUntil([&] { return Clock::now() >= until; });
            return (cpuSeconds() - cpu0) / 10;
        };
        const double idle = cpuPerSecond();
        double metered = 0;
        {
            StallMeter stalls;
            metered = cpuPerSecond();
        }
        state.counters["idle_cpu_per_s"] = idle;
        state.counters["meter_cpu_per_s"] = metered - idle;
        view.reset();
        runtime->cancelAll();
    }
}
BENCHMARK(BM_IdleWindowWithMeter)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Conversation100(benchmark::State &s) {
    conversation(s, 100);
}
void BM_Conversation1000(benchmark::State &s) {
    conversation(s, 1000);
}
} // namespace
BENCHMARK(BM_Mixed256KB_Fast)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Conversation100)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Conversation1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

namespace {
// Shapes that streamed once each, without the finished answer's showings (they would take longer
// than the stream): 1 MB in events of one byte at a reading pace; raw HTML (a <div> block of 50,000
// <span>s, then a paragraph of 100,000 <b>b</b>, 3.1 MB) as fast as served; 50 MB as fast as served,
// which the chat ends at its 32 MB text cap. Per case:
//   cpu_s, gui_cpu_s, stall_max_ms, stall_p95_ms, after_last_ms, peak_rss_mb, frames  as above;
//   to_end_s      from the question to the answer's end in the store (for the 50 MB one: its cap's
//                 message);
//   capped        whether it ended failed (at the cap);
//   drawn         whether the view caught up within the case's time (otherwise the figures are of
//                 that time).
void streamOnly(benchmark::State &state, const std::string &answer, std::size_t bytesPerSecond,
                std::size_t piece, int seconds = 900) {
    world();
    (void)world().highlighter.available();
    for (auto _ : state) {
        const Streamed s = stream(answer, bytesPerSecond, true, piece, seconds);
        state.counters["cpu_s"] = s.cpu;
        state.counters["gui_cpu_s"] = s.gui;
        state.counters["stall_max_ms"] = static_cast<double>(s.stallMax);
        state.counters["stall_p95_ms"] = static_cast<double>(s.stallP95);
        state.counters["after_last_ms"] = s.afterLast;
        state.counters["peak_rss_mb"] = s.peak / 1e6;
        state.counters["frames"] = s.frames;
        state.counters["to_end_s"] = s.toEnd;
        state.counters["capped"] = s.failed;
        state.counters["drawn"] = s.done;
    }
}

void BM_Mixed1MB_30KBps_1ByteEvents(benchmark::State &s) {
    streamOnly(s, mixed(kMB), k30KBps, 1);
}
void BM_Html3MB_Fast(benchmark::State &s) {
    streamOnly(s, rawHTML(), 0, 32);
}
void BM_Mixed50MB_Fast(benchmark::State &s) {
    streamOnly(s, mixed(50 * kMB), 0, 1024, 150);
}
} // namespace
BENCHMARK(BM_Mixed1MB_30KBps_1ByteEvents)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Html3MB_Fast)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Mixed50MB_Fast)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
