// The aria2c check and its installation, over stand-in `which` and `brew` scripts on PATH.
#include "features/xcoderuntime/Aria2StatusFeature.h"
#include "features/xcoderuntime/LogTail.h"

#include "testing/TempDir.h"
#include "testing/TestStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tw::aria2status;
using ::testing::HasSubstr;
using tw::testing::TempDir;
using tw::testing::TestStore;

namespace {

// `which` finds aria2c and brew only once their marker files exist; `brew install aria2` creates
// aria2c's marker, or fails when asked to.
class StandInHomebrew {
public:
    StandInHomebrew()
        : m_path("PATH", (m_dir.path() / "bin").string().append(":").append(std::getenv("PATH")).c_str()) {
        const auto dir = m_dir.path().string();
        // For aria2c or brew, `which` prints a Homebrew path and exits 0 only when the has-<name>
        // marker exists; otherwise it prints "<name> not found" to stderr and exits 1. Any other
        // name exits 1 silently. For example, `which aria2c` with no marker gives status 1 and
        // "aria2c not found", the text FindsAria2cOnThePath expects in the log.
        script("which", "case \"$1\" in\n"
                        "  aria2c|brew) [ -f '" +
                            dir +
                            "'/has-\"$1\" ] && echo \"/opt/homebrew/bin/$1\" && exit 0;"
                            " echo \"$1 not found\" >&2; exit 1 ;;\n"
                            "esac\nexit 1\n");
        // `brew` appends its arguments as one line to brew-calls, so `brew install aria2` records
        // "install aria2\n". With the brew-fails marker it exits 1 before touching has-aria2c;
        // otherwise it creates has-aria2c, so the next `which aria2c` succeeds.
        script("brew", "echo \"$@\" >> '" + dir +
                           "/brew-calls'\n"
                           "if [ -f '" +
                           dir +
                           "/brew-fails' ]; then echo 'Error: no bottle for aria2' >&2; exit 1; fi\n"
                           "touch '" +
                           dir + "/has-aria2c'\n");
    }
    void has(const std::string &program) { m_dir.write("has-" + program, ""); }
    void brewFails() { m_dir.write("brew-fails", ""); }
    // One line per `brew` run, holding its arguments.
    std::string brewCalls() const { return TempDir::read(m_dir.path() / "brew-calls"); }

private:
    void script(const std::string &name, const std::string &body) {
        // The shebang plus mode 0755 let the shell run the file when it is found through PATH.
        auto file = m_dir.write("bin/" + name, "#!/bin/sh\n" + body);
        ::chmod(file.c_str(), 0755);
    }
    // m_dir must be declared before m_path, because members are built in declaration order and
    // m_path's initializer reads m_dir.path().
    TempDir m_dir;
    tw::testing::ScopedEnv m_path;
};

struct Fixture {
    StandInHomebrew brew;
    TestStore<State, Action> store{State{}, [](State &s, const Action &a) { return reduce(s, a, Deps{}); }};

    // Every install ends with a fresh check: a Fetch effect, then Installed carrying what `which`
    // found, copied into state.
    void receiveCheck(bool found) {
        store.receive(act::Fetch{});
        store.receive(upd::Installed{found}, [&](State &s) { s.installed = found; });
    }
};

TEST(Aria2StatusFeature, FindsAria2cOnThePath) {
    Fixture f;
    tw::testing::LogTail log;
    f.store.send(act::Fetch{});
    // No state change is given for this receive, so `installed` must already be false in a default
    // State.
    f.store.receive(upd::Installed{false});
    EXPECT_THAT(log.text(), HasSubstr("fetch aria2c error: which exited with status 1: aria2c not found"));
    f.brew.has("aria2c");
    f.store.send(act::Fetch{});
    f.store.receive(upd::Installed{true}, [](State &s) { s.installed = true; });
    f.store.finish();
}

TEST(Aria2StatusFeature, WithoutHomebrewItAsksForHomebrew) {
    Fixture f;
    tw::testing::LogTail log;
    f.store.send(act::Install{});
    // Without a brew marker the install only raises the Homebrew prompt between the two Installing
    // updates, and still ends with a check.
    f.store.receive(upd::Installing{true}, [](State &s) { s.installing = true; });
    f.store.receive(upd::ShowInstallBrew{true}, [](State &s) { s.showInstallBrew = true; });
    f.store.receive(upd::Installing{false}, [](State &s) { s.installing = false; });
    f.receiveCheck(false);
    // Dismissing the prompt is a plain update sent by the view side.
    f.store.send(upd::ShowInstallBrew{false}, [](State &s) { s.showInstallBrew = false; });
    f.store.finish();
    EXPECT_THAT(log.text(), HasSubstr("install error: "));
    // Homebrew was missing, so `brew` never ran.
    EXPECT_EQ(f.brew.brewCalls(), "");
}

TEST(Aria2StatusFeature, AFailedHomebrewInstallOffersTheCommand) {
    Fixture f;
    f.brew.has("brew");
    f.brew.brewFails();
    tw::testing::LogTail log;
    f.store.send(act::Install{});
    f.store.receive(upd::Installing{true}, [](State &s) { s.installing = true; });
    // Homebrew exists but fails, so the prompt offered is the manual aria2 command, not Homebrew
    // itself.
    f.store.receive(upd::ShowInstallAria2{true}, [](State &s) { s.showInstallAria2 = true; });
    f.store.receive(upd::Installing{false}, [](State &s) { s.installing = false; });
    f.receiveCheck(false);
    f.store.finish();
    EXPECT_THAT(log.text(),
                HasSubstr("install aria2 error: brew exited with status 1: Error: no bottle for aria2"));
    // Exactly one `brew` run, with the arguments "install aria2".
    EXPECT_EQ(f.brew.brewCalls(), "install aria2\n");
}

TEST(Aria2StatusFeature, ASuccessfulInstallEndsWithACheckThatFindsIt) {
    Fixture f;
    f.brew.has("brew");
    f.store.send(act::Install{});
    f.store.receive(upd::Installing{true}, [](State &s) { s.installing = true; });
    f.store.receive(upd::Installing{false}, [](State &s) { s.installing = false; });
    // No prompt appears, and the check finds aria2c because the `brew` script created its marker.
    f.receiveCheck(true);
    f.store.finish();
}

TEST(Aria2StatusFeature, NamesTheSystemsOwnInstallCommand) {
    // ID is read with its quotes stripped, whether double or single, and ID_LIKE is the fallback:
    // linuxmint falls back to debian and gets apt, and rocky falls back to fedora and gets dnf.
    const std::pair<const char *, const char *> cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nID=debian\n",
         "sudo apt install aria2"},
        {"NAME=\"Linux Mint\"\nID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", "sudo apt install aria2"},
        {"ID=\"fedora\"\n", "sudo dnf install aria2"},
        {"ID='rocky'\nID_LIKE='rhel centos fedora'\n", "sudo dnf install aria2"},
        {"ID=arch\n", "sudo pacman -S aria2"},
        {"ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n", "sudo zypper install aria2"},
        {"ID=alpine\n", "sudo apk add aria2"},
        // Unknown systems, and keys that only end in ID, keep the Homebrew installation.
        {"ID=nixos\n", ""},
        {"VERSION_ID=12\nVARIANT_ID=debian\n", ""},
        {"", ""},
    };
    for (const auto &[osRelease, command] : cases)
        EXPECT_EQ(installCommandFor(osRelease), command) << osRelease;
}

} // namespace
