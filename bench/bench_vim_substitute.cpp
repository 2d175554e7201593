// needs: tw_features_cursor
// "%s/<pattern>/<replacement>/g" over a 5 MB, 100,000-line buffer, side by side with the whole vim
// process in batch mode on the same text, in the same run:
// - BM_EngineSubstitute: the engine alone, with the peak memory the substitution takes;
// - BM_CommandLinePath: the whole ":" path a user waits for, from Return through the store, the
//   editor's text read over the accessibility interface, the substitution, the write of the new text
//   and the editor's selection and scroll position put back, while the preview of the last
//   keystroke is still on its way (to_written_ms: up to the written text);
// - BM_VimSubstitute: `vim -u NONE -i NONE -N -es` doing the same substitution on a file.
// BM_EngineOverVim reports the ratios of the mean times (below 1: faster than vim); path_over_vim
// is the one the ":" path is held to.
#include "../tests/features/cursor/VimPeer.h"
#include "accessibility/InMemoryAccessibility.h"
#include "accessibility/XcodeModel.h"
#include "base/Executor.h"
#include "base/Scheduler.h"
#include "features/cursor/CursorCommandFeature.h"
#include "features/cursor/VimAccessibilityEditor.h"
#include "features/cursor/VimSubstitute.h"
#include "store/Store.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unicode/uclean.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Every allocation of the process (C++ and ICU) is counted, to see the substitution's peak.
std::atomic<long long> g_current{0};
std::atomic<long long> g_peak{0};

void *counted(void *p) {
    if (p) {
        const long long now = g_current += static_cast<long long>(malloc_usable_size(p));
        long long peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}
void uncount(void *p) {
    if (p) {
        g_current -= static_cast<long long>(malloc_usable_size(p));
    }
}
void *icuAlloc(const void *, size_t size) {
    return counted(std::malloc(size));
}
void *icuRealloc(const void *, void *p, size_t size) {
    uncount(p);
    return counted(std::realloc(p, size));
}
void icuFree(const void *, void *p) {
    uncount(p);
    std::free(p);
}
const bool g_icuCounted = [] {
    UErrorCode status = U_ZERO_ERROR;
    u_setMemoryFunctions(nullptr, icuAlloc, icuRealloc, icuFree, &status);
    return U_SUCCESS(status);
}();

constexpr int kLines = 100000;
constexpr int kLineBytes = 50; // with its line break: 5,000,000 bytes in all

const std::string &bufferText() {
    static const std::string text = [] {
        std::string out;
        out.reserve(kLines * kLineBytes);
        char line[128];
        for (int i = 0; i < kLines; ++i) {
            int n =
                std::snprintf(line, sizeof line, "let value_%05d = compute(alpha, beta) + %d;", i, i % 97);
            out.append(line, static_cast<std::size_t>(n));
            out.append(static_cast<std::size_t>(kLineBytes - 1 - n), ' ');
            out.push_back('\n');
        }
        return out;
    }();
    return text;
}

const char *kCommand = "%s/value_(\\d+)/v$1/g";
const char *kVimCommand = "%s/\\vvalue_(\\d+)/v\\1/g";

double g_engineSeconds = 0;
double g_pathSeconds = 0;
double g_writtenSeconds = 0;
double g_vimSeconds = 0;

void BM_EngineSubstitute(benchmark::State &state) {
    const auto text = tw::vim::toUtf16(bufferText());
    const auto command = tw::vim::toUtf16(kCommand);
    const auto at = tw::vim::TextPosition{};
    long long extraPeak = 0;
    double seconds = 0;
    for (auto _ : state) {
        const long long baseline = g_current.load();
        g_peak = baseline;
        const auto started = std::chrono::steady_clock::now();
        const auto parsed = tw::vim::parseCommand(command, {text, at, at});
        const auto &f = parsed->fields;
        auto result = tw::vim::substitute(text, *parsed->range, *f.pattern, *f.replacement, *f.flags);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!result || !*result) {
            state.SkipWithError("the substitution changed nothing");
            return;
        }
        extraPeak = std::max(extraPeak, g_peak.load() - baseline);
        benchmark::DoNotOptimize(result);
    }
    g_engineSeconds = seconds / static_cast<double>(state.iterations());
    const double utf16Bytes = static_cast<double>(text.size() * sizeof(char16_t));
    const double fileBytes = static_cast<double>(bufferText().size());
    state.counters["buffer_MB"] = fileBytes / 1e6;
    // What the substitution allocates on top of the text it reads (the result, the matcher), against
    // the 5 MB buffer and against the UTF-16 text the engine works on; and the UTF-16 text together
    // with that, against the 5 MB buffer.
    state.counters["extra_over_buffer"] = static_cast<double>(extraPeak) / fileBytes;
    state.counters["extra_over_utf16"] = static_cast<double>(extraPeak) / utf16Bytes;
    state.counters["with_text_over_buffer"] = (utf16Bytes + static_cast<double>(extraPeak)) / fileBytes;
}
BENCHMARK(BM_EngineSubstitute)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommandLinePath(benchmark::State &state) {
    using namespace tw;
    RunLoopScheduler main;
    ThreadPool pool;
    auto desktop = ax::InMemoryAccessibility::create(main);
    ax::XcodeModel xcode(desktop, ax::XcodeModel::Options{.text = bufferText()});
    vim::VimAccessibilityEditor editor([&xcode] { return std::optional(xcode.editor()); });
    const cursorcommand::Deps deps{{&editor}, {&editor}};
    auto runtime = Runtime<cursorcommand::State, cursorcommand::Action>::make(
        {},
        [&deps](cursorcommand::State &s, const cursorcommand::Action &a) {
            return cursorcommand::reduce(s, a, deps);
        },
        main, pool);
    std::atomic<int> writes{0};
    std::atomic<std::chrono::steady_clock::time_point::rep> firstWrite{0};
    xcode.onAccessibilityWrite([&] {
        if (writes++ == 0) {
            firstWrite = std::chrono::steady_clock::now().time_since_epoch().count();
        }
    });
    // This thread runs the main queue: sends are reduced at once.
    auto send = [&](cursorcommand::Action action) { runtime->send(std::move(action)); };
    auto settle = [&] {
        return main.runUntil([&] { return runtime->runningEffects() == 0; }, std::chrono::seconds(120));
    };
    const std::string expected = [] {
        std::string out;
        for (std::size_t at = 0;;) {
            const auto next = bufferText().find("value_", at);
            out.append(bufferText(), at, next == std::string::npos ? std::string::npos : next - at);
            if (next == std::string::npos) {
                return out;
            }
            out += 'v';
            at = next + 6;
        }
    }();
    double seconds = 0;
    double written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        xcode.setText(bufferText());
        xcode.select({0, 0});
        // ":" and the whole command typed; Return follows at once, with its preview on its way.
        send(cursorcommand::upd::SetCommand{cursorcommand::Command::cmdline("")});
        send(cursorcommand::upd::Input{kCommand});
        main.runUntil([&] { return runtime->state().cmdline.range.has_value(); }, std::chrono::seconds(10));
        writes = 0;
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        send(cursorcommand::act::Cmdline{cursorvimcmdline::act::Make{}});
        send(cursorcommand::act::Cmdline{cursorvimcmdline::act::Reset{}});
        send(cursorcommand::upd::SetCommand{cursorcommand::Command::none()});
        const bool settled = settle();
        const auto ended = std::chrono::steady_clock::now();
        seconds += std::chrono::duration<double>(ended - started).count();
        written += std::chrono::duration<double>(std::chrono::steady_clock::duration(firstWrite.load()) -
                                                 started.time_since_epoch())
                       .count();
        state.PauseTiming();
        if (!settled || xcode.text() != expected) {
            state.SkipWithError("the command line did not write the substituted text");
            break;
        }
        state.ResumeTiming();
    }
    runtime->cancelAll();
    settle();
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    g_pathSeconds = seconds / n;
    g_writtenSeconds = written / n;
    state.counters["to_written_ms"] = g_writtenSeconds * 1e3;
}
BENCHMARK(BM_CommandLinePath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_VimSubstitute(benchmark::State &state) {
    const auto dir = std::filesystem::temp_directory_path() / ("bench_vim_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    double seconds = 0;
    for (auto _ : state) {
        // runVim writes the file and the script first; those few milliseconds count against vim.
        const auto started = std::chrono::steady_clock::now();
        const auto run = tw::testing::runVim(dir, bufferText(), {kVimCommand});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (run.status != 0 || run.text == bufferText()) {
            state.SkipWithError("vim did not substitute");
            break;
        }
    }
    std::filesystem::remove_all(dir);
    g_vimSeconds = seconds / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_VimSubstitute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_EngineOverVim(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(g_engineSeconds);
    }
    state.counters["engine_ms"] = g_engineSeconds * 1e3;
    state.counters["vim_ms"] = g_vimSeconds * 1e3;
    state.counters["path_ms"] = g_pathSeconds * 1e3;
    state.counters["engine_over_vim"] = g_vimSeconds > 0 ? g_engineSeconds / g_vimSeconds : 0;
    // The figure the ":" path is held to: Return to the written text and the editor put back.
    state.counters["path_over_vim"] = g_vimSeconds > 0 ? g_pathSeconds / g_vimSeconds : 0;
    state.counters["written_over_vim"] = g_vimSeconds > 0 ? g_writtenSeconds / g_vimSeconds : 0;
}
BENCHMARK(BM_EngineOverVim)->Iterations(1);

} // namespace

void *operator new(std::size_t size) {
    if (void *p = counted(std::malloc(size ? size : 1))) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
    uncount(p);
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    uncount(p);
    std::free(p);
}
