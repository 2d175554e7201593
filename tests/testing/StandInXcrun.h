// A stand-in `xcrun` on PATH for the life of the object: answers the runtime commands with
// recorded documents of the real shape and writes down every command line it is given (one write
// per line, so calls running at the same time never mix their lines).
#pragma once

#include "testing/TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace tw::testing {

class StandInXcrun {
public:
    // `installed` and `match` are what "simctl runtime list -j" and "... match list -j" print;
    // "delete" of `refusedIdentifier` fails with status 1, and so does "add" of `refusedImage`, with
    // kAddError on its standard error.
    StandInXcrun(const std::string &installed, const std::string &match,
                 const std::string &refusedIdentifier = "", const std::string &refusedImage = "")
        : m_path("PATH", pathWith(m_dir.path() / "bin").c_str()) {
        m_dir.write("installed.json", installed);
        m_dir.write("match.json", match);
        const auto dir = m_dir.path().string();
        const auto script =
            m_dir.write("bin/xcrun", "#!/bin/sh\n"
                                     "line=$(printf '%s|' \"$@\"); printf '%s\\n' \"$line\" >> '" +
                                         dir +
                                         "/calls'\n"
                                         "case \"$1 $2 $3\" in\n"
                                         "  'simctl runtime list') cat '" +
                                         dir +
                                         "/installed.json' ;;\n"
                                         "  'simctl runtime match') cat '" +
                                         dir +
                                         "/match.json' ;;\n"
                                         "  'simctl runtime delete')\n"
                                         "    if [ \"$4\" = '" +
                                         refusedIdentifier +
                                         "' ]; then echo 'No runtime matching' >&2; exit 1; fi ;;\n"
                                         "  'simctl runtime add')\n"
                                         "    while [ -f '" +
                                         dir +
                                         "/hold' ]; do sleep 0.02; done\n"
                                         "    if [ \"$4\" = '" +
                                         refusedImage + "' ]; then echo '" + kAddError +
                                         "' >&2; exit 1; fi ;;\n"
                                         "  *) echo 'xcrun: error: unknown' >&2; exit 72 ;;\n"
                                         "esac\n");
        ::chmod(script.c_str(), 0755);
    }

    static constexpr const char *kAddError = "An error was encountered processing the command (code=401)";

    // While held, "add" waits (polling a file) until released.
    void holdAdds() { m_dir.write("hold", ""); }
    void releaseAdds() { std::filesystem::remove(m_dir.path() / "hold"); }

    // What "simctl runtime list -j" prints from now on.
    void setInstalled(const std::string &installed) { m_dir.write("installed.json", installed); }

    // The command lines received so far, one per call, each argument followed by "|".
    std::vector<std::string> calls() const {
        std::istringstream in(TempDir::read(m_dir.path() / "calls"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    static std::string pathWith(const std::filesystem::path &bin) {
        const char *old = std::getenv("PATH");
        return bin.string() + ":" + (old ? old : "/usr/bin:/bin");
    }
    TempDir m_dir;
    ScopedEnv m_path;
};

} // namespace tw::testing
