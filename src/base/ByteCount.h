// A byte count written for people, in the two ways this program writes one: file sizes in the lists
// the user browses, in decimal units as the desktop's file managers show them, and every other count
// (limits, sizes in messages and the log) in units of 1024.
#pragma once

#include <cstdint>
#include <string>

namespace tw {

// A file size in decimal units: "Zero KB", "1 byte", "999 bytes", "3 KB", "1.5 MB", "1.23 GB"
// (whole kilobytes, one decimal for megabytes, two above).
std::string formatByteCount(std::uint64_t bytes);

// Any other count: "512 bytes", "64 kB", "16 MB", "1.5 GB" (units of 1024; one decimal below 100
// where it is not a whole number).
std::string byteCountText(std::uint64_t bytes);

} // namespace tw
