// Stand-in programs for tests: a script first on PATH that records its arguments (separated by
// NUL bytes, so arguments holding line feeds stay whole) and exits with a chosen status.
#pragma once

#include "testing/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tw::testing {

class StandIn {
public:
    StandIn(const TempDir &dir, const std::string &program, int status = 0)
        : m_record(dir / (program + ".args")) {
        auto bin = dir / "bin";
        std::filesystem::create_directories(bin);
        auto script =
            dir.write("bin/" + program, "#!/bin/sh\nprintf '%s\\0' \"$@\" >> '" + m_record.string() +
                                            "'\nprintf '\\n' >> '" + m_record.string() + "'\nexit " +
                                            std::to_string(status) + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char *path = std::getenv("PATH");
        m_path = std::make_unique<ScopedEnv>("PATH", (bin.string() + ":" + (path ? path : "")).c_str());
    }

    // The arguments of each run, in order.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> out;
        if (!std::filesystem::exists(m_record))
            return out;
        std::string text = TempDir::read(m_record);
        std::vector<std::string> current;
        std::string arg;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\0') {
                current.push_back(arg);
                arg.clear();
            } else if (text[i] == '\n' && arg.empty()) {
                out.push_back(current);
                current.clear();
            } else {
                arg += text[i];
            }
        }
        return out;
    }

private:
    std::filesystem::path m_record;
    std::unique_ptr<ScopedEnv> m_path;
};

} // namespace tw::testing
