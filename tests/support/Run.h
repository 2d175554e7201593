// Runs a program to its end for a test and hands back what it wrote.
#pragma once

#include "support/Process.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tw::testing {

struct RunResult {
    std::string out;
    std::string err;
    ExitStatus status;
};

inline RunResult runToEnd(std::string program, std::vector<std::string> args,
                          std::optional<Environment> env = {}) {
    auto mutex = std::make_shared<std::mutex>();
    auto result = std::make_shared<RunResult>();
    ProcessOptions o;
    o.program = std::move(program);
    o.arguments = std::move(args);
    o.environment = std::move(env);
    o.onStdout = [=](std::string_view p) {
        std::lock_guard lock(*mutex);
        result->out.append(p);
    };
    o.onStderr = [=](std::string_view p) {
        std::lock_guard lock(*mutex);
        result->err.append(p);
    };
    auto p = Process::start(std::move(o));
    EXPECT_TRUE(p) << (p ? "" : p.error().message);
    if (!p)
        return {};
    auto status = p->wait(std::chrono::seconds(60));
    EXPECT_TRUE(status) << "child did not end";
    std::lock_guard lock(*mutex);
    if (status)
        result->status = *status;
    return *result;
}

// This process's environment with the given variables set (an empty value removes one).
inline Environment environmentWith(std::initializer_list<std::pair<std::string, std::string>> changes) {
    Environment env = CommandEnvironment::current();
    for (const auto &[k, v] : changes) {
        if (v.empty())
            env.erase(k);
        else
            env[k] = v;
    }
    return env;
}

} // namespace tw::testing
