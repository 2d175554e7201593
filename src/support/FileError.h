// The one way an error of the system is told: its text for an errno, and "<path>: <text>" for one
// that a file or folder gave.
#pragma once

#include <filesystem>
#include <string>

namespace tw {

// "No space left on device" for ENOSPC. Any thread.
std::string errorText(int error);

// "/home/u/notes.txt: Permission denied". Any thread.
std::string fileError(const std::filesystem::path &path, int error);

} // namespace tw
