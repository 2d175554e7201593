// What the fuzz targets share: quiet logging, a scratch folder and cutting one input into the pieces
// a reader gets. Each target includes it once (it defines the fuzzer's set-up hook).
#pragma once

#include "support/Logger.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Runs once before the first input. Records of errors are what the targets provoke; writing them
// would only slow the run down.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    tw::logger().handler().setLogLevel(tw::log::Level::critical);
    return 0;
}

namespace tw::fuzz {

// A folder of the run's own, removed when the run ends; in memory when the system offers it, as
// the targets that write files sync them.
inline const std::filesystem::path &scratchFolder() {
    namespace fs = std::filesystem;
    static const fs::path folder = [] {
        std::error_code ec;
        const fs::path base =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "tw-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratchFolder(), ignored);
        });
        return fs::path(pattern);
    }();
    return folder;
}

// The input as text.
inline std::string_view text(const std::uint8_t *data, std::size_t size) {
    return {reinterpret_cast<const char *>(data), size};
}

// Offsets at which a reader would get the bytes in pieces: the first input byte decides the piece
// length (1 to 64) and the second where the first piece ends; both are taken off the input.
inline std::vector<std::size_t> cutsFrom(std::string_view &input) {
    if (input.size() < 2)
        return {};
    const std::size_t step = 1 + static_cast<unsigned char>(input[0]) % 64;
    const std::size_t first = static_cast<unsigned char>(input[1]) % step;
    input.remove_prefix(2);
    std::vector<std::size_t> cuts;
    for (std::size_t at = first; at < input.size(); at += step)
        if (at > 0)
            cuts.push_back(at);
    return cuts;
}

// Calls `piece` with each piece of `input` cut at `cuts`.
template <class Piece>
void inPieces(std::string_view input, const std::vector<std::size_t> &cuts, Piece piece) {
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        piece(input.substr(from, cut - from));
        from = cut;
    }
    piece(input.substr(from));
}

} // namespace tw::fuzz
