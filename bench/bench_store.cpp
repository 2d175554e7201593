// needs: tw_features_app tw_store
// Actions through the root store with its eleven children against calling the same reducer
// directly; the counter "allocs" is heap allocations per action (expected 0 for actions without
// payload once the store has warmed up).
#include "base/Executor.h"
#include "base/Scheduler.h"
#include "features/app/AppFeature.h"
#include "store/Store.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocs{0};
}

void *operator new(std::size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

using namespace tw;

namespace {

app::State initial() {
    MemorySettings settings;
    return app::initialState(settings, 0, "g");
}

const app::Action kNoPayload = updater::Action(updater::act::CheckUpdate{});

void Direct(benchmark::State &st) {
    app::State state = initial();
    app::Deps deps;
    long before = g_allocs.load();
    for (auto _ : st) {
        auto e = app::reduce(state, kNoPayload, deps);
        benchmark::DoNotOptimize(e);
    }
    st.counters["allocs"] = benchmark::Counter(double(g_allocs.load() - before) / double(st.iterations()));
}
BENCHMARK(Direct);

void ThroughStore(benchmark::State &st) {
    RunLoopScheduler scheduler;
    ThreadPool pool;
    app::Deps deps;
    auto runtime = Runtime<app::State, app::Action>::make(
        initial(), [deps](app::State &s, const app::Action &a) { return app::reduce(s, a, deps); }, scheduler,
        pool);
    auto sub = runtime->observe([] {});
    runtime->send(kNoPayload); // warm up the queue's capacity
    long before = g_allocs.load();
    for (auto _ : st)
        runtime->send(kNoPayload);
    st.counters["allocs"] = benchmark::Counter(double(g_allocs.load() - before) / double(st.iterations()));
}
BENCHMARK(ThroughStore);

// A routed action: the menu's report becomes the updater's check (two reductions per send).
void RoutedThroughStore(benchmark::State &st) {
    RunLoopScheduler scheduler;
    ThreadPool pool;
    app::Deps deps;
    auto runtime = Runtime<app::State, app::Action>::make(
        initial(), [deps](app::State &s, const app::Action &a) { return app::reduce(s, a, deps); }, scheduler,
        pool);
    const app::Action routed = menu::Action(menu::dlg::CheckUpdate{});
    runtime->send(routed);
    for (auto _ : st)
        runtime->send(routed);
}
BENCHMARK(RoutedThroughStore);

} // namespace
