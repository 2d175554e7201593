// The processes of this machine as /proc shows them, for tests that must find their own children by
// a unique argument or make sure a secret stands in no command line.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tw::testing {

struct ProcessEntry {
    pid_t pid = 0;
    std::string commandLine; // the arguments joined with blanks
};

// Every process whose command line can be read, zombies left out (they run nothing any more).
std::vector<ProcessEntry> runningProcesses();

// The running processes whose command line holds `needle`.
std::vector<pid_t> processesWith(std::string_view needle);

} // namespace tw::testing
