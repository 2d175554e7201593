// needs: tw_ui
// The text tools at size. The converter's counts and conversions over 1 MB and 10 MB of text (time,
// and "peak_x_input": the most memory a conversion holds on top of its input, against the input's
// size); the regular-expression search over 50 kB with 31,250 matches; and one keystroke in each
// tool's window, on 50 kB with 31,250 matches and on 1 MB of text: "stall_ms" is the longest the
// window's event loop was held at once from the keystroke until its result was on screen, the
// iteration time the whole way there.
#include "base/Executor.h"
#include "features/texttools/RegexMatch.h"
#include "features/texttools/RegexTesterFeature.h"
#include "features/texttools/TextConvert.h"
#include "features/texttools/TextConvertFeature.h"
#include "platform_qt/QtScheduler.h"
#include "store/Store.h"
#include "ui/texttools/RegexTesterView.h"
#include "ui/texttools/TextConvertView.h"

#include <QAbstractEventDispatcher>
#include <QApplication>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

namespace tc = tw::textconvert;
namespace rt = tw::regextester;
using Clock = std::chrono::steady_clock;

// Lines of prose with a few characters beyond ASCII (an accent, a dash, an emoji).
std::string prose(std::size_t bytes) {
    static const std::string line = "The quick brown fox jumps over the lazy dog \xe2\x80\x94 na\xc3\xafve "
                                    "caf\xc3\xa9 \xf0\x9f\x98\x80 and then some more words\n";
    std::string out;
    out.reserve(bytes + line.size());
    while (out.size() < bytes)
        out += line;
    out.resize(bytes - bytes % line.size());
    return out;
}

// 50,000 bytes in which "[a-z]" matches 31,250 times.
std::string manyMatches() {
    std::string out;
    for (int i = 0; i < 6250; ++i)
        out += "ab c de\n";
    return out;
}

// The most memory (resident) that `work` holds above what the process held before it, measured in
// a child process so that each measurement starts afresh. Freed memory goes back to the system
// first, so that the work cannot hide in pages the process already held.
long long extraPeakBytes(const std::function<void()> &work) {
    work(); // what it loads once (ICU's data) is not what it holds
    ::malloc_trim(0);
    const auto peakOf = [](const std::function<void()> &job) -> long long {
        const pid_t pid = ::fork();
        if (pid == 0) {
            job();
            ::_exit(0);
        }
        int status = 0;
        struct rusage usage {};
        if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
            return 0;
        return static_cast<long long>(usage.ru_maxrss) * 1024;
    };
    return std::max(0LL, peakOf(work) - peakOf([] {}));
}

void BM_Convert(benchmark::State &state) {
    const auto f = static_cast<tc::Function>(state.range(0));
    const std::size_t bytes = static_cast<std::size_t>(state.range(1)) * 1'000'000;
    // The codes of a text are about four times its size: decode a text of the size asked for.
    const std::string input = f == tc::Function::ascii2String
                                  ? tc::convert(prose(bytes / 4), tc::Function::string2ASCII, {})
                                  : prose(bytes);
    const auto peak = extraPeakBytes([&] { benchmark::DoNotOptimize(tc::convert(input, f, {})); });
    for (auto _ : state)
        benchmark::DoNotOptimize(tc::convert(input, f, {}));
    state.SetLabel(std::string(tc::title(f)));
    state.counters["input_MB"] = static_cast<double>(input.size()) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_x_input"] = static_cast<double>(peak) / static_cast<double>(input.size());
}
BENCHMARK(BM_Convert)
    ->ArgsProduct({{static_cast<int>(tc::Function::string2ASCII),
                    static_cast<int>(tc::Function::ascii2String), static_cast<int>(tc::Function::upperCase),
                    static_cast<int>(tc::Function::titleCase), static_cast<int>(tc::Function::camelCase),
                    static_cast<int>(tc::Function::snakeCase)},
                   {1, 10}})
    ->ArgNames({"function", "MB"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Counts(benchmark::State &state) {
    const std::string input = prose(static_cast<std::size_t>(state.range(0)) * 1'000'000);
    const auto peak = extraPeakBytes([&] { benchmark::DoNotOptimize(tc::countsOf(input)); });
    for (auto _ : state)
        benchmark::DoNotOptimize(tc::countsOf(input));
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_x_input"] = static_cast<double>(peak) / static_cast<double>(input.size());
}
BENCHMARK(BM_Counts)->Arg(1)->Arg(10)->ArgName("MB")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RegexSearch(benchmark::State &state) {
    const std::string text = manyMatches();
    for (auto _ : state) {
        auto found = rt::findMatches("[a-z]", text, std::chrono::seconds(10));
        if (!found || found->count != 31250) {
            state.SkipWithError("unexpected matches");
            return;
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_RegexSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

// Made by the first bench that shows a window; main() lets go of it before the program's static
// objects go, the Qt libraries' own among them.
std::unique_ptr<QApplication> &theApplication() {
    static std::unique_ptr<QApplication> app;
    return app;
}

QApplication &application() {
    static int argc = 1;
    static char name[] = "bench_text_tools";
    static char *argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    auto &app = theApplication();
    if (!app)
        app = std::make_unique<QApplication>(argc, argv);
    return *app;
}

// Runs the event loop, one turn at a time, until `done` holds and nothing is left to do (the last
// paint included). Returns the longest turn, in seconds.
double runUntil(const std::function<bool()> &done) {
    double longest = 0;
    auto *dispatcher = QAbstractEventDispatcher::instance();
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    int idleTurns = 0;
    while (Clock::now() < deadline) {
        const auto started = Clock::now();
        const bool busy = dispatcher->processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - started).count());
        if (!busy && done() && ++idleTurns > 2)
            break;
        if (busy)
            idleTurns = 0;
    }
    return longest;
}

// Types one character at the end of `editor` and waits until `settled` holds, timing the way.
template <class Settled>
void keystrokes(benchmark::State &state, tw::ui::ToolTextEditor *editor, Settled settled) {
    double longest = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        editor->setSelection(editor->size(), editor->size());
        editor->replace(editor->size(), editor->size(),
                        u"a"); // the keystroke: the editor, the store, the render
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - started).count());
        longest = std::max(longest, runUntil(settled));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
    state.counters["stall_ms"] = longest * 1e3;
}

void BM_RegexTesterKeystroke(benchmark::State &state) {
    application();
    tw::QtScheduler scheduler;
    tw::ThreadPool pool;
    rt::State initial;
    initial.regex = "[a-z]";
    initial.text = manyMatches();
    auto runtime = tw::Runtime<rt::State, rt::Action>::make(
        initial, [](rt::State &s, const rt::Action &a) { return rt::reduce(s, a); }, scheduler, pool);
    tw::ThreadPool viewPool(4, std::chrono::seconds(10), "tw-view-build");
    tw::ui::RegexTesterView view(tw::Store<rt::State, rt::Action>::root(runtime),
                                 tw::ui::ViewWork{viewPool, scheduler});
    view.resize(900, 700);
    view.show();
    const auto settled = [&] {
        const auto &s = runtime->state();
        return runtime->runningJobs() == 0 && s.result.text == s.text && !view.resultView()->isBuilding();
    };
    runUntil(settled);
    keystrokes(state, view.targetEditor(), settled);
    state.counters["matches"] = static_cast<double>(runtime->state().resultCount);
}
BENCHMARK(BM_RegexTesterKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_TextConvertKeystroke(benchmark::State &state) {
    application();
    tw::QtScheduler scheduler;
    tw::ThreadPool pool;
    tc::State initial;
    initial.input = prose(1'000'000);
    auto runtime = tw::Runtime<tc::State, tc::Action>::make(
        initial, [](tc::State &s, const tc::Action &a) { return tc::reduce(s, a); }, scheduler, pool);
    tw::ThreadPool viewPool(4, std::chrono::seconds(10), "tw-view-build");
    tw::ui::TextConvertView view(tw::Store<tc::State, tc::Action>::root(runtime),
                                 tw::ui::ViewWork{viewPool, scheduler});
    view.resize(900, 700);
    view.show();
    const auto settled = [&] {
        return runtime->runningJobs() == 0 && !view.outputEditor()->isBuilding() &&
               view.outputEditor()->content() == runtime->state().output &&
               runtime->state().info.bytes == static_cast<std::int64_t>(runtime->state().input.size());
    };
    runUntil(settled);
    keystrokes(state, view.inputEditor(), settled);
    state.counters["output_MB"] = static_cast<double>(runtime->state().output.size()) / 1e6;
}
BENCHMARK(BM_TextConvertKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theApplication().reset();
    return 0;
}
