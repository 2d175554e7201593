// needs: tw_jsonrpc
// Decoding framed messages fed in odd-sized chunks against parsing the same bodies alone.
#include "jsonrpc/Framing.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace {

// An answer to a completion request of roughly `size` bytes.
std::string makeBody(std::size_t size, int id) {
    nlohmann::json completions = nlohmann::json::array();
    nlohmann::json answer = {{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"completions", completions}}}};
    int n = 0;
    // Dumps the whole answer again on every pass, which is why building is slow. The result is at
    // least `size` bytes and can overshoot by one entry.
    while (answer.dump().size() < size) {
        answer["result"]["completions"].push_back(
            {{"displayText", "    return values.map { $0 * 2 } // é " + std::to_string(n)},
             {"docVersion", 0},
             {"position", {{"line", n}, {"character", 4}}},
             {"range",
              {{"start", {{"line", n}, {"character", 0}}}, {"end", {{"line", n}, {"character", 4}}}}},
             {"text", "    return values.map { $0 * 2 }\n"},
             {"uuid", "6f1c2a9e-3b7d-4e15-9c0a-" + std::to_string(100000000000 + n)}});
        ++n;
    }
    return answer.dump();
}

struct Corpus {
    std::vector<std::string> bodies;
    std::string stream;
};

// About 1 MB of messages of `size` bytes each.
const Corpus &corpus(std::size_t size) {
    // Built on the first call for each size and reused after that, so the benchmark loops never
    // include building.
    static std::map<std::size_t, Corpus> cache;
    auto &c = cache[size];
    if (c.bodies.empty()) {
        // About 1 MiB in total: size 1024 gives 1024 bodies, and 102400 gives 10.
        const std::size_t count = std::max<std::size_t>(1, (1u << 20) / size);
        for (std::size_t i = 0; i < count; ++i) {
            c.bodies.push_back(makeBody(size, static_cast<int>(i)));
            // The stream holds the same bodies as frames, so both benchmarks parse identical JSON.
            c.stream += tw::jsonrpc::encodeFrame(c.bodies.back());
        }
    }
    return c;
}

void BM_ParseBodies(benchmark::State &state) {
    const auto &c = corpus(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (const auto &body : c.bodies) {
            auto json = nlohmann::json::parse(body);
            benchmark::DoNotOptimize(json);
        }
    }
    // Counts the framed stream's size here as in BM_DecodeFramed, so the two throughputs compare
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.stream.size()));
}

void BM_DecodeFramed(benchmark::State &state) {
    const auto &c = corpus(static_cast<std::size_t>(state.range(0)));
    // The chunk sizes cycle through several primes and a tiny 7, so frame boundaries and headers
    // fall at many different offsets.
    static constexpr std::size_t kChunks[] = {509, 1021, 4093, 65521, 7};
    for (auto _ : state) {
        // A fresh decoder in each iteration, so no partial frame carries over into the next one.
        tw::jsonrpc::FrameDecoder decoder;
        std::size_t i = 0, k = 0;
        const std::string_view stream = c.stream;
        while (i < stream.size()) {
            const std::size_t n = kChunks[k++ % std::size(kChunks)];
            // `substr` clamps the last chunk to what is left of the stream.
            decoder.feed(stream.substr(i, n), [](std::string_view body) {
                auto json = nlohmann::json::parse(body);
                benchmark::DoNotOptimize(json);
            });
            i += n;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.stream.size()));
}

BENCHMARK(BM_ParseBodies)->Arg(1024)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeFramed)->Arg(1024)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);

} // namespace
