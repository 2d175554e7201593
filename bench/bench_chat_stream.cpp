// needs: tw_features_chat tw_store
// A 1 MB answer streamed in 4-byte pieces through the chat feature (its store, its request effect
// and reducer) into the Markdown renderer, drawn at most once per frame as the chat window draws,
// against rendering the finished answer once. Counters: "time_ratio" (streamed / once, target
// <= 3), "memory_ratio" (peak heap growth while streaming / answer size, target <= 10), "renders"
// and "longest_render_ms" (a drawing must stay short however long the answer grows).
#include "base/Executor.h"
#include "base/Scheduler.h"
#include "features/chat/ChatFeature.h"
#include "features/chat/ChatMarkdown.h"
#include "store/Store.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

// Every allocation of the process (the Markdown parser's included) is counted here.
namespace {
std::atomic<long long> g_heap{0};
std::atomic<long long> g_peak{0};
// Counting is switched on only for the runs that measure memory: its shared counters would slow the
// timed runs down, the two-threaded one most.
std::atomic<bool> g_counting{false};

void counted(long long delta) {
    if (!g_counting.load(std::memory_order_relaxed))
        return;
    const long long now = g_heap.fetch_add(delta, std::memory_order_relaxed) + delta;
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
} // namespace

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
    void *p = __libc_malloc(n);
    if (p)
        counted(static_cast<long long>(malloc_usable_size(p)));
    return p;
}
void *calloc(size_t count, size_t n) {
    void *p = __libc_calloc(count, n);
    if (p)
        counted(static_cast<long long>(malloc_usable_size(p)));
    return p;
}
void *realloc(void *old, size_t n) {
    const long long before = old ? static_cast<long long>(malloc_usable_size(old)) : 0;
    void *p = __libc_realloc(old, n);
    if (p)
        counted(static_cast<long long>(malloc_usable_size(p)) - before);
    else if (n == 0)
        counted(-before);
    return p;
}
void *memalign(size_t alignment, size_t n) {
    void *p = __libc_memalign(alignment, n);
    if (p)
        counted(static_cast<long long>(malloc_usable_size(p)));
    return p;
}
void *aligned_alloc(size_t alignment, size_t n) {
    return memalign(alignment, n);
}
int posix_memalign(void **out, size_t alignment, size_t n) {
    *out = memalign(alignment, n);
    return *out ? 0 : ENOMEM;
}
void free(void *p) {
    if (p)
        counted(-static_cast<long long>(malloc_usable_size(p)));
    __libc_free(p);
}
}

using namespace tw;
using namespace tw::chat;

namespace {

constexpr std::size_t kAnswerBytes = 1 << 20;
constexpr std::size_t kPieceBytes = 4;
constexpr auto kFrame = std::chrono::milliseconds(16);

// What answers look like: prose with inline code and links, lists, code blocks and tables.
std::string answerOf(std::size_t bytes) {
    std::string out;
    for (int n = 1; out.size() < bytes; ++n) {
        const std::string i = std::to_string(n);
        out += "## Step " + i +
               "\n\nTo sort the array in place, call `sort()`; to keep the original, use "
               "`sorted()` which returns a **new** array. See [the guide](https://example.com/" +
               i + ") for the *details*, and mind the cost of copying large arrays.\n\n";
        out += "1. Pick the order\n2. Call `sort(by:)` with a closure\n3. Check the result\n\n";
        out += "```swift\nstruct Item" + i + " {\n    let name: String\n    let size: Int\n}\n\n";
        for (int line = 0; line < 12; ++line)
            out += "let items" + std::to_string(line) + " = list.filter { $0.size > " + std::to_string(line) +
                   " }.sorted { $0.name < $1.name }\n";
        out += "```\n\n| Call | Result | Cost |\n|:--|:--|--:|\n| `sort()` | in place | O(n log n) |\n"
               "| `sorted()` | a copy | O(n) more |\n\n";
        out += "- a first point about `Array`\n- a second point, longer, that goes on to explain why "
               "one would rather not copy\n  a large array inside a loop\n\n";
    }
    out.resize(bytes);
    return out;
}

const std::string &answer() {
    static const std::string text = answerOf(kAnswerBytes);
    return text;
}

// The service: the answer in 4-byte pieces, each handed over on its own, as fast as they can go.
class PieceByPiece : public ChatService {
public:
    Result<AuthToken, ChatError> fetchAuthToken(std::stop_token) override {
        return AuthToken{"t", 1LL << 40};
    }
    Result<void, ChatError> chatStream(const Question &, const AuthToken &,
                                       const std::function<void(const Piece &)> &onPiece,
                                       std::stop_token stop) override {
        const std::string &text = answer();
        Piece piece{1700000000, "chatcmpl-1", {Piece::Choices{}}};
        for (std::size_t at = 0; at < text.size() && !stop.stop_requested(); at += kPieceBytes) {
            piece.choices.front().delta.content = text.substr(at, kPieceBytes);
            onPiece(piece);
        }
        return {};
    }
};

// The answer's row as the chat window draws it: at most once per frame, only what is new.
class FramedRenderer {
public:
    explicit FramedRenderer(Scheduler &scheduler) : m_scheduler(scheduler) {}

    void changed(const Message *answer) {
        m_answer = answer;
        if (m_timer.active())
            return;
        const auto since = std::chrono::steady_clock::now() - m_last;
        if (since >= kFrame)
            render();
        else
            m_timer = m_scheduler.schedule(kFrame - since, [this] { render(); });
    }
    void render() {
        m_timer.cancel();
        const auto start = std::chrono::steady_clock::now();
        if (m_answer) {
            m_stream.append(std::string_view(m_answer->content).substr(m_stream.size()));
            if (m_answer->status != Message::Status::processing)
                m_stream.finish();
            m_document += m_stream.takeFinishedHTML();
            benchmark::DoNotOptimize(m_stream.openHTML());
        }
        m_last = std::chrono::steady_clock::now();
        m_longest = std::max(m_longest, m_last - start);
        ++m_renders;
    }
    const std::string &document() const { return m_document; }
    int renders() const { return m_renders; }
    double longestMilliseconds() const {
        return std::chrono::duration<double, std::milli>(m_longest).count();
    }

private:
    Scheduler &m_scheduler;
    const Message *m_answer = nullptr;
    MarkdownStream m_stream;
    std::string m_document; // what the view's document holds
    Subscription m_timer;
    std::chrono::steady_clock::time_point m_last{};
    std::chrono::steady_clock::duration m_longest{};
    int m_renders = 0;
};

double secondsOf(const std::function<void()> &work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peak growth of the heap while `work` runs, as a multiple of `bytes`.
double memoryRatioOf(std::size_t bytes, const std::function<void()> &work) {
    const long long before = g_heap.load();
    g_peak.store(before);
    g_counting.store(true);
    work();
    g_counting.store(false);
    return double(g_peak.load() - before) / double(bytes);
}

void RenderFinishedAnswerOnce(benchmark::State &st) {
    const std::string &text = answer();
    for (auto _ : st)
        benchmark::DoNotOptimize(markdownHTML(text));
    st.SetBytesProcessed(static_cast<long long>(st.iterations() * text.size()));
    st.counters["memory_ratio"] =
        memoryRatioOf(text.size(), [&] { benchmark::DoNotOptimize(markdownHTML(text)); });
}
BENCHMARK(RenderFinishedAnswerOnce)->Unit(benchmark::kMillisecond);

struct Streamed {
    double seconds = 0;
    int renders = 0;
    double longestMilliseconds = 0;
    bool whole = false;
};

// Asks one question whose answer streams in; returns when the answer and its last frame are drawn.
Streamed streamOnce() {
    RunLoopScheduler scheduler;
    ThreadPool pool;
    PieceByPiece service;
    Deps deps;
    deps.service = &service;
    deps.mainQueue = &scheduler;
    deps.now = [] { return 1700000000LL; };
    deps.uuid = [] { return std::string("00000000-0000-4000-8000-000000000001"); };
    auto runtime = Runtime<State, Action>::make(
        initialState(1, "G", {}), [deps](State &s, const Action &a) { return reduce(s, a, deps); }, scheduler,
        pool);
    FramedRenderer view(scheduler);
    auto observation = runtime->observe([&] {
        const auto &messages = runtime->state().messages;
        view.changed(messages.back().role == Message::Role::assistant ? &messages.back() : nullptr);
    });
    Question q;
    q.id = "Q";
    q.prompt = "How do I sort?";
    auto finished = [&] {
        const auto &last = runtime->state().messages.back();
        return last.status != Message::Status::processing && runtime->runningJobs() == 0;
    };
    Streamed out;
    out.seconds = secondsOf([&] {
        scheduler.runUntil(
            [&] {
                if (runtime->state().messages.size() == 1)
                    runtime->send(act::Ask{q});
                return finished();
            },
            std::chrono::minutes(5));
        view.render(); // the last frame
    });
    out.whole = runtime->state().messages.back().content == answer() && !view.document().empty();
    out.renders = view.renders();
    out.longestMilliseconds = view.longestMilliseconds();
    return out;
}

void StreamThroughFeatureAndRenderer(benchmark::State &st) {
    const std::string &text = answer();
    double once = 0;
    for (int i = 0; i < 3; ++i) {
        const double t = secondsOf([&] { benchmark::DoNotOptimize(markdownHTML(text)); });
        once = i == 0 ? t : std::min(once, t);
    }
    // Like `once`, the best of the runs: the machine's other work is not the stream's.
    Streamed streamed;
    for (auto _ : st) {
        Streamed run = streamOnce();
        if (!run.whole)
            st.SkipWithError("the answer did not come through whole");
        if (streamed.seconds == 0 || run.seconds < streamed.seconds)
            streamed = run;
    }
    st.counters["time_ratio"] = streamed.seconds / once;
    st.counters["memory_ratio"] = memoryRatioOf(text.size(), [] { streamOnce(); });
    st.counters["renders"] = streamed.renders;
    st.counters["longest_render_ms"] = streamed.longestMilliseconds;
    st.counters["once_ms"] = once * 1000;
}
BENCHMARK(StreamThroughFeatureAndRenderer)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
