// needs: tw_features_cursor tw_copilot tw_accessibility
// The application's own share of one completion: from a keystroke in the in-memory editor to the
// completion request written to the language server (less the 0.15 s quiet period the cycle waits
// on purpose), plus from the server's answer read back to the completion state updated. The server
// is an in-process stand-in that answers at once, so its own time does not count.
#include "accessibility/ActiveApplication.h"
#include "accessibility/InMemoryAccessibility.h"
#include "accessibility/XcodeModel.h"
#include "base/Executor.h"
#include "base/Scheduler.h"
#include "copilot/Copilot.h"
#include "copilot/CopilotInfo.h"
#include "copilot/Installer.h"
#include "features/cursor/CursorCompletionObserver.h"
#include "jsonrpc/DataChannel.h"
#include "jsonrpc/Framing.h"
#include "store/Store.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

using namespace tw;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// A language server in this process: it answers every request the moment it is written, on a
// thread of its own (as a server's output arrives on the reading thread), and notes when the
// completion request was written and when its answer was handed back.
class InstantServer : public jsonrpc::DataChannel {
public:
    InstantServer() : m_thread([this] { run(); }) {}
    ~InstantServer() override {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    void start(DataHandler onData, EndHandler onEnd) override {
        std::lock_guard lock(m_mutex);
        m_onData = std::move(onData);
        m_onEnd = std::move(onEnd);
    }
    Result<void, std::string> write(std::string_view bytes) override {
        const auto now = Clock::now();
        std::lock_guard lock(m_mutex);
        m_decoder.feed(bytes, [&](std::string_view body) {
            json message = json::parse(body);
            if (message.value("method", "") == "getCompletionsCycling")
                m_requestWritten = now;
            if (message.contains("id"))
                m_inbox.push_back(std::move(message));
        });
        m_cv.notify_all();
        return {};
    }
    void closeInput() override {}

    // When the last completion request was written and when its answer went back.
    std::pair<Clock::time_point, Clock::time_point> lastExchange() {
        std::lock_guard lock(m_mutex);
        return {m_requestWritten, m_answerSent};
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [&] { return m_done || (!m_inbox.empty() && m_onData); });
            if (m_done)
                return;
            json request = std::move(m_inbox.front());
            m_inbox.pop_front();
            json result = "OK";
            const std::string method = request.value("method", "");
            if (method == "initialize")
                result = {{"capabilities", json::object()}};
            else if (method == "getCompletionsCycling")
                result = {{"completions", json::array({answer(request["params"])})}};
            const std::string frame = jsonrpc::encodeFrame(
                json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}.dump());
            if (method == "getCompletionsCycling")
                m_answerSent = Clock::now();
            auto onData = m_onData;
            lock.unlock();
            onData(frame);
            lock.lock();
        }
    }

    static json answer(const json &params) {
        const json position = params["position"];
        return {{"displayText", "return a + b"},
                {"docVersion", 0},
                {"position", position},
                {"range", {{"start", {{"line", position["line"]}, {"character", 0}}}, {"end", position}}},
                {"text", "    return a + b"},
                {"uuid", "bench"}};
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    DataHandler m_onData;
    EndHandler m_onEnd;
    jsonrpc::FrameDecoder m_decoder;
    std::deque<json> m_inbox;
    Clock::time_point m_requestWritten, m_answerSent;
    bool m_done = false;
    std::thread m_thread;
};

void CompletionRoad(benchmark::State &st) {
    namespace fs = std::filesystem;
    // A language-server folder that counts as installed, and the stand-in in place of a launch.
    const fs::path root = fs::temp_directory_path() / ("tw-bench-road-" + std::to_string(::getpid()));
    fs::create_directories(root / "Copilot/bin/dist");
    fs::create_directories(root / "project/App.xcodeproj");
    auto server = std::make_shared<InstantServer>();
    auto settings = std::make_shared<copilot::CopilotSettings>();
    settings->connect = [server](const FileURL &) { return server; };
    copilot::Clients clients(
        copilot::Deps{copilot::CopilotInfo{(root / "Copilot").string() + "/"}, settings, nullptr, nullptr});

    RunLoopScheduler main;
    main.start();
    ThreadPool pool;
    auto desktop = ax::InMemoryAccessibility::create(main);
    auto hub = ax::ActiveApplication::create(ax::Platform{desktop, desktop, desktop, &main, &pool, "bench"});
    const std::string document = "file://" + (root / "project/main.swift").string();
    ax::XcodeModel xcode(desktop, {.document = document,
                                   .workspacePath = (root / "project/App.xcodeproj").string(),
                                   .text = "func add(a: Int, b: Int) -> Int {\n    \n}\n"});

    using namespace cursorcompletion;
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t answers = 0;
    Clock::time_point updated;
    Deps deps;
    deps.isTrusted = [](bool) { return true; };
    std::shared_ptr<Runtime<State, Action>> runtime;
    // The runtime is made below, before anything is observed.
    deps.observer = CursorCompletionObserver::make({hub.get(), &main, &pool, &clients, [&runtime](Action a) {
                                                        if (runtime)
                                                            runtime->send(std::move(a));
                                                    }});
    runtime = Runtime<State, Action>::make(
        State{}, [&deps](State &s, const Action &a) { return reduce(s, a, deps); }, main, pool);
    runtime->setReducedHook([&](const Action &a, const State &) {
        if (!std::holds_alternative<upd::Completions>(a))
            return;
        std::lock_guard lock(mutex);
        updated = Clock::now();
        ++answers;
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
        xcode.select({38, 38});
    });

    const auto quiet = std::chrono::duration_cast<Clock::duration>(seconds(kEditDebounce));
    std::uint64_t seen = 0;
    // One keystroke and its answer; the application's share of the time, in seconds.
    const auto keystroke = [&]() -> std::optional<double> {
        Clock::time_point typed;
        onMain([&] {
            typed = Clock::now();
            xcode.type("a");
        });
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return answers > seen; }))
            return std::nullopt;
        seen = answers;
        const auto [written, answered] = server->lastExchange();
        return std::chrono::duration<double>((written - typed - quiet) + (updated - answered)).count();
    };
    keystroke(); // the first one also opens the document and shakes hands
    std::vector<double> shares;
    for (auto _ : st) {
        const auto share = keystroke();
        if (!share) {
            st.SkipWithError("no answer reached the state");
            break;
        }
        shares.push_back(*share);
        st.SetIterationTime(*share);
    }
    if (!shares.empty()) {
        std::sort(shares.begin(), shares.end());
        st.counters["median_ms"] = shares[shares.size() / 2] * 1e3;
        st.counters["p90_ms"] = shares[shares.size() * 9 / 10] * 1e3;
    }
    onMain([&] { runtime->send(act::Disable{}); });
    clients.clearInstances();
    main.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(CompletionRoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace
