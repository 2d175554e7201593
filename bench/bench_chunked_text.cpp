// needs: tw_base
// The editor's text model on a file of 256 MB: what it holds beyond the bytes, how long reading it
// in pieces takes, and what an edit costs while another thread holds a snapshot of it (as the
// editor hands one over after every edit), next to the line lookups the view makes per frame.
//
// Reported: model_MB (resident growth for the text, in MB), overhead_percent (that beyond the
// file's size), build_ms, edit_us (one typed character with a snapshot held, median),
// snapshot_us (making the snapshot), line_lookup_us (lineStart of a line in the middle plus lineOf
// of an offset there).
#include "ProcStatus.h"
#include "base/ChunkedText.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void BM_LargeFileModel(benchmark::State &state) {
    const std::size_t size = std::size_t(state.range(0)) << 20;
    // A piece of a file, as it is read: lines of code, some characters outside ASCII.
    std::string piece;
    for (int i = 0; piece.size() < (1 << 20); ++i)
        piece += "let alpha" + std::to_string(i) + " = beta + gamma * delta // caf\xc3\xa9 line of code\n";
    piece.resize(1 << 20);
    while ((static_cast<unsigned char>(piece.back()) & 0xC0) == 0x80 ||
           static_cast<unsigned char>(piece.back()) >= 0xC0)
        piece.pop_back();
    for (auto _ : state) {
        tw::bench::resetPeakRss();
        const long before = tw::bench::statusKB("VmRSS:");
        const auto t0 = Clock::now();
        tw::ChunkedText::Builder builder;
        std::size_t given = 0;
        while (given < size) {
            builder.append(piece);
            given += piece.size();
        }
        tw::ChunkedText text = builder.finish();
        const double build = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const long after = tw::bench::statusKB("VmRSS:");
        const long peak = tw::bench::statusKB("VmHWM:");

        std::vector<double> edits, snapshots, lookups;
        const std::int64_t middle = text.lineCount() / 2;
        for (int i = 0; i < 200; ++i) {
            const auto s0 = Clock::now();
            const tw::SharedText snapshot = text.shared();
            snapshots.push_back(us(Clock::now() - s0));
            const std::int64_t at = text.lineStart(middle) + i;
            const auto e0 = Clock::now();
            text.replace(at, at, std::string_view("x"));
            edits.push_back(us(Clock::now() - e0));
            const auto l0 = Clock::now();
            benchmark::DoNotOptimize(text.lineStart(middle + i));
            benchmark::DoNotOptimize(text.lineOf(at + 50));
            lookups.push_back(us(Clock::now() - l0));
        }
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        state.counters["file_MB"] = double(given) / (1 << 20);
        state.counters["model_MB"] = double(after - before) / 1024;
        state.counters["peak_over_start_MB"] = double(peak - before) / 1024;
        state.counters["overhead_percent"] =
            100.0 * (double(after - before) * 1024 - double(given)) / double(given);
        state.counters["blocks"] = double(text.blockCount());
        state.counters["build_ms"] = build;
        state.counters["edit_us"] = median(edits);
        state.counters["snapshot_us"] = median(snapshots);
        state.counters["line_lookup_us"] = median(lookups);
        state.SetIterationTime(build / 1e3);
    }
}

} // namespace

BENCHMARK(BM_LargeFileModel)->Arg(5)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
