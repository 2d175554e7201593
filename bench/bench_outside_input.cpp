// needs: tw_features_chat tw_features_queryerrorcode tw_support tw_jsonrpc
// Hostile or heavy input against the parsers that read it: each should take time linear in its
// input. The settings reads show what a get costs once the file was read.
#include "features/chat/ChatMarkdown.h"
#include "features/queryerrorcode/ErrorCodePage.h"
#include "jsonrpc/Framing.h"
#include "support/SettingsStore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A chat answer holding one table `columns` wide (two bytes a cell in each of its two rows); tables
// wider than any table needs are shown as text.
void BM_ChatWideTable(benchmark::State &state) {
    const auto columns = static_cast<std::size_t>(state.range(0));
    std::string header, rule;
    for (std::size_t i = 0; i < columns; ++i) {
        header += "|a";
        rule += "|-";
    }
    const std::string markdown = header + "|\n" + rule + "|\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(tw::chat::markdownHTML(markdown));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * markdown.size()));
}

// An error-code page whose framework cell holds `tabs` tabs.
void BM_ErrorCodeCellTabs(benchmark::State &state) {
    const std::string page = "<tbody>\n<tr>\n<span class=\"ec-framework\">" +
                             std::string(static_cast<std::size_t>(state.range(0)), '\t') +
                             "CFNetwork</span>\n</tr>\n</tbody>\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(tw::queryerrorcode::parseRows(page, [] { return std::string("id"); }));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

// A peer's output of header lines that each hold a "Content-Length" field and never close a block.
void BM_FrameJunkOfLengthFields(benchmark::State &state) {
    std::string junk;
    while (junk.size() < static_cast<std::size_t>(state.range(0)))
        junk += "X: Content-Length: 1\r\n";
    for (auto _ : state) {
        tw::jsonrpc::FrameDecoder decoder;
        decoder.feed(junk, [](std::string_view body) { benchmark::DoNotOptimize(body); });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * junk.size()));
}

// A settings file of about `megabytes` MB, in a folder of its own.
struct SettingsFile {
    fs::path folder;
    fs::path file;
    explicit SettingsFile(std::size_t megabytes) {
        std::string pattern = (fs::temp_directory_path() / "tw-bench-settings-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        file = folder / "UserDefaults.json";
        std::ofstream out(file);
        out << "{\n";
        for (std::size_t i = 0; out.tellp() < static_cast<std::streamoff>(megabytes << 20); ++i)
            out << "  \"key." << i << "\": \"" << std::string(80, 'v') << "\",\n";
        out << "  \"pref.coplilot.theme.fontSize\": 12\n}\n";
    }
    ~SettingsFile() { fs::remove_all(folder); }
};

// The first get of a fresh store (what each start costs).
void BM_SettingsFirstGet(benchmark::State &state) {
    const SettingsFile settings(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        tw::SettingsStore store(settings.file);
        benchmark::DoNotOptimize(store.read("pref.coplilot.theme.fontSize"));
    }
}

// Every later get while the file stays as it is.
void BM_SettingsGetUnchanged(benchmark::State &state) {
    const SettingsFile settings(static_cast<std::size_t>(state.range(0)));
    tw::SettingsStore store(settings.file);
    // Reads right after a change are done again until the change is old enough to tell apart.
    for (auto reads = store.fileReads();; reads = store.fileReads()) {
        store.read("pref.coplilot.theme.fontSize");
        if (store.fileReads() == reads)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(store.read("pref.coplilot.theme.fontSize"));
}

BENCHMARK(BM_ChatWideTable)->Arg(200)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErrorCodeCellTabs)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameJunkOfLengthFields)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsFirstGet)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsGetUnchanged)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

} // namespace
