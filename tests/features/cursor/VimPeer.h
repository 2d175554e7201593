// Runs the real vim in batch mode on a file: the comparison peer of the ":" line's substitution.
// Header-only so the benchmark program can time the same run.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace tw::testing {

struct VimRun {
    int status = -1;  // vim's exit status; -1 when it could not be started or did not exit
    std::string text; // the file after vim wrote it
};

// Writes `text` to `dir`/buffer.txt, runs `vim -u NONE -i NONE -N -es` on it with `commands` (Ex
// commands, one a line) followed by "wq" on standard input (with no swap file), and reads the file back. The
// buffer keeps a missing final line break, and the text is read and written as UTF-8.
inline VimRun runVim(const std::filesystem::path &dir, const std::string &text,
                     const std::vector<std::string> &commands) {
    const auto buffer = dir / "buffer.txt";
    const auto script = dir / "script.vim";
    std::ofstream(buffer, std::ios::binary) << text;
    {
        std::ofstream out(script, std::ios::binary);
        out << "set nofixeol\n";
        for (const auto &command : commands) {
            out << command << '\n';
        }
        out << "wq\n";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"vim",          "-u", "NONE", "-i",    "NONE",
                                  "-N",           "-n", "-es",  "--cmd", "set enc=utf-8 fencs=utf-8",
                                  buffer.string()};
    std::vector<char *> argv;
    for (auto &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    VimRun run;
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "vim", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    std::ifstream in(buffer, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    run.text = content.str();
    return run;
}

} // namespace tw::testing
