// Reading a file the user gave or may have changed, without being stopped or fed by what stands in
// its place: only a regular file is read (its kind is checked before the opening and again on what
// was opened), the opening never waits (a FIFO, a device: refused at once), what is read is capped,
// and a failure names the file. The twin of durable::write. Any thread.
#pragma once

#include "base/Result.h"
#include "support/FileDescriptor.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tw::careful {

struct ReadFailure {
    enum class Kind : std::uint8_t {
        system,     // a call failed: `error` (ENOENT: there is nothing of that name)
        notRegular, // a folder, FIFO, device, socket (or a link, when links are not followed)
        tooLarge,   // larger than the cap (`size`, or it grew past it while read)
    };
    Kind kind = Kind::system;
    int error = 0;
    std::filesystem::path path;
    mode_t mode = 0;         // notRegular: what it is
    std::uint64_t size = 0;  // tooLarge: its size (0: it grew past the cap while read)
    std::uint64_t limit = 0; // tooLarge: the cap
    // Whether there is nothing of that name.
    bool missing() const { return kind == Kind::system && error == ENOENT; }
    // "/home/u/f: Permission denied", "/home/u/f is a named pipe (FIFO), not a regular file",
    // "/home/u/f is larger than 16 MB".
    std::string text() const;
};

struct ReadOptions {
    // The most bytes taken; a larger file is refused.
    std::uint64_t maxSize = std::uint64_t(64) << 20;
    // A symbolic link is read through; else a link is refused (notRegular).
    bool followLinks = true;
};

struct OpenedFile {
    // Blocking again (reads wait for the disk, never for a writer).
    FileDescriptor fd;
    // Of what was opened.
    struct stat info {};
};

// "a folder", "a named pipe (FIFO)", "a device", "a socket", "a symbolic link"; empty for a regular
// file.
std::string kindOf(mode_t mode);

// Opens `path` for reading as said at the top; its size is checked against the cap.
Result<OpenedFile, ReadFailure> open(const std::filesystem::path &path, const ReadOptions &options = {});

// The whole of `path`, read as said at the top.
Result<std::string, ReadFailure> read(const std::filesystem::path &path, const ReadOptions &options = {});

// The rest of what `fd` holds, at most `maxSize` bytes (tooLarge past that; `path` names it in a
// failure).
Result<std::string, ReadFailure> readAll(int fd, const std::filesystem::path &path, std::uint64_t maxSize);

} // namespace tw::careful
