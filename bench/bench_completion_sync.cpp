// needs: tw_features_cursor tw_copilot tw_accessibility
// What a keystroke costs in CPU while the real Copilot language server (copilot-node-server from
// tests/peers, not signed in, so that each request ends at the sign-in error) has the document:
// a key typed in a text of TW_BENCH_TEXT_MB megabytes (default 5, lines of 50 characters; one line
// of that many characters with TW_BENCH_ONE_LINE=1) in the in-memory editor, the 0.15 s quiet period, the
// document's change and the completion request written, and the server's answer back in the state. Counted:
// the CPU of all of this process's threads and of the server's, from the key to the answer (the quiet period
// sleeps).
#include "ProcStatus.h"
#include "accessibility/ActiveApplication.h"
#include "accessibility/InMemoryAccessibility.h"
#include "accessibility/XcodeModel.h"
#include "base/Scheduler.h"
#include "copilot/Copilot.h"
#include "copilot/CopilotInfo.h"
#include "copilot/Installer.h"
#include "features/cursor/CursorCompletionObserver.h"
#include "store/Store.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

using namespace tw;

namespace {

namespace fs = std::filesystem;
using bench::cpuNs;

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void KeyWithServer(benchmark::State &st) {
    const fs::path root = fs::temp_directory_path() / ("tw-bench-sync-" + std::to_string(::getpid()));
    const fs::path dist =
        fs::path(TW_SOURCE_DIR) / "tests/peers/node_modules/copilot-node-server/copilot/dist";
    if (!fs::exists(dist / "language-server.js")) {
        st.SkipWithError("run `npm ci --omit=optional` in tests/peers first");
        return;
    }
    fs::create_directories(root / "home");
    fs::create_directories(root / "project/App.xcodeproj");
    ::setenv("HOME", (root / "home").c_str(), 1);
    const copilot::CopilotInfo info{(root / "Copilot").string() + "/"};
    fs::create_directories(info.binFolder());
    fs::create_directory_symlink(dist, info.distFolder());
    std::ofstream(info.versionFile()) << "1.41.0";
    copilot::Clients clients(copilot::Deps{info, nullptr, nullptr, nullptr});
    clients.installer().refreshCurrentStep();

    const char *mb = std::getenv("TW_BENCH_TEXT_MB");
    const std::size_t bytes = std::size_t((mb ? std::atof(mb) : 5.0) * 1e6);
    std::string text;
    text.reserve(bytes + 64);
    const bool oneLine = std::getenv("TW_BENCH_ONE_LINE") != nullptr;
    for (int i = 0; text.size() < bytes; ++i)
        text += "    let value" + std::to_string(i) + " = compute(" + std::to_string(i) + ", 42) // ok" +
                (oneLine ? ";" : "\n");
    if (oneLine)
        text += "\n";
    const fs::path file = root / "project/main.swift";
    std::ofstream(file) << text;

    RunLoopScheduler main;
    main.start();
    ThreadPool pool;
    auto desktop = ax::InMemoryAccessibility::create(main);
    auto hub = ax::ActiveApplication::create(ax::Platform{desktop, desktop, desktop, &main, &pool, "bench"});
    ax::XcodeModel xcode(desktop, {.document = "file://" + file.string(),
                                   .workspacePath = (root / "project/App.xcodeproj").string(),
                                   .text = text});

    using namespace cursorcompletion;
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t ended = 0;
    Deps deps;
    deps.isTrusted = [](bool) { return true; };
    std::shared_ptr<Runtime<State, Action>> runtime;
    deps.observer = CursorCompletionObserver::make({hub.get(), &main, &pool, &clients, [&runtime](Action a) {
                                                        if (runtime)
                                                            runtime->send(std::move(a));
                                                    }});
    runtime = Runtime<State, Action>::make(
        State{}, [&deps](State &s, const Action &a) { return reduce(s, a, deps); }, main, pool);
    // A request ends with the server's state (the sign-in error) or with suggestions.
    runtime->setReducedHook([&](const Action &a, const State &) {
        if (!std::holds_alternative<upd::ServerState>(a) && !std::holds_alternative<upd::Completions>(a))
            return;
        std::lock_guard lock(mutex);
        ++ended;
        cv.notify_all();
    });
    const auto onMain = [&](std::function<void()> work) {
        std::promise<void> done;
        main.post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    };
    onMain([&] {
        runtime->send(act::Setup{});
        xcode.activate();
        xcode.focusEditor();
        xcode.select({40, 40});
    });

    std::uint64_t seen = 0;
    const auto keystroke = [&] {
        onMain([&] { xcode.type("a"); });
        std::unique_lock lock(mutex);
        const bool done = cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended > seen; });
        seen = ended;
        return done;
    };
    if (!keystroke()) { // the first one also starts the server and opens the document
        st.SkipWithError("the first request never ended");
        return;
    }
    pid_t server = 0;
    if (auto client = clients.instance(FileURL::fromPath((root / "project").string(), true)))
        server = (*client)->serverPid();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the opening's work done
    std::vector<double> app, peer;
    for (auto _ : st) {
        const long long appBefore = cpuNs(::getpid()), serverBefore = cpuNs(server);
        if (!keystroke()) {
            st.SkipWithError("a request never ended");
            break;
        }
        app.push_back(double(cpuNs(::getpid()) - appBefore) / 1e6);
        peer.push_back(double(cpuNs(server) - serverBefore) / 1e6);
    }
    st.counters["app_cpu_ms"] = median(app);
    st.counters["server_cpu_ms"] = median(peer);
    st.counters["text_mb"] = double(text.size()) / 1e6;
    onMain([&] { runtime->send(act::Disable{}); });
    clients.shutdownAll();
    main.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(KeyWithServer)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
