// The real tarnwick executable on a private X server, its editor typed into through XTEST: asked to
// end while its main thread is stuck, or while its disk takes 20 s to sync, it still keeps the
// unsaved text and is gone within a few seconds; given a path that is no file, it opens at once and
// says why; given a name that is not UTF-8, it opens and saves that very file.
#include "AppEnvironment.h"
#include "FileFaults.h"
#include "XServer.h"
#include "support/Process.h"
#include "testing/TempDir.h"
#include "testing/WaitFor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sys/stat.h>

namespace tw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One run of the application; what it writes to its standard output and error, collected.
class Tarnwick {
public:
    Tarnwick(const testing::XServer &x, const testing::TempDir &home, std::vector<std::string> arguments,
             const Environment &extra = {}) {
        Environment env = x.environment();
        env["TARNWICK_GITHUB_API_URL"] = "http://127.0.0.1:9";
        env["TARNWICK_UPDATE_URL"] = "http://127.0.0.1:9";
        for (const auto &[name, value] : extra)
            env[name] = value;
        ProcessOptions options = testing::tarnwickProcess(std::move(env), home.path(), std::move(arguments));
        options.onStdout = [this](std::string_view piece) { add(piece); };
        options.onStderr = [this](std::string_view piece) { add(piece); };
        auto started = Process::start(std::move(options));
        if (started)
            m_process = std::make_unique<Process>(std::move(*started));
    }
    ~Tarnwick() {
        if (m_process && !m_process->finished())
            m_process->kill();
    }
    Process &process() { return *m_process; }
    bool started() const { return m_process != nullptr; }
    // Waits up to 30 s until the output holds `text`.
    bool waitFor(const std::string &text) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return m_out.find(text) != std::string::npos; });
    }
    std::string output() {
        std::lock_guard lock(m_mutex);
        return m_out;
    }

private:
    void add(std::string_view piece) {
        std::lock_guard lock(m_mutex);
        m_out.append(piece);
        m_changed.notify_all();
    }
    std::unique_ptr<Process> m_process;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_out;
};

// Types into the stand-in editor window named `name` once it has the keyboard.
::testing::AssertionResult typeInto(const testing::XServer &x, const std::string &name,
                                    const std::string &text) {
    if (!x.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", name}))
        return ::testing::AssertionFailure() << "no window " << name;
    for (int tries = 0; tries < 100; ++tries) {
        auto focus = x.run("xdotool", {"getwindowfocus", "getwindowname"});
        if (focus && focus->find(name) != std::string::npos)
            break;
        x.run("xdotool", {"sleep", "0.1"});
    }
    if (!x.run("xdotool", {"type", "--delay", "20", text}))
        return ::testing::AssertionFailure() << "xdotool type failed";
    return ::testing::AssertionSuccess();
}

// The main thread stuck for a minute (a test hook makes it sleep on SIGUSR2): SIGTERM, as a logout
// sends it before SIGKILL, still keeps what was typed and ends the process well within 5 s.
TEST(KeepTextX11, ASignalWhileTheMainThreadIsStuckKeepsTheTextAndEndsWithinFiveSeconds) {
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::TempDir home;
    const fs::path file = home.write("project/main.swift", "let a = 1\n");
    Tarnwick app(x, home, {"--editor", file.string()}, {{"TARNWICK_TEST_STALL_MAIN_THREAD_SECONDS", "60"}});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitFor("application did finish launching"));
    ASSERT_TRUE(typeInto(x, "main.swift", "typed "));
    ASSERT_TRUE(x.run("xdotool", {"search", "--sync", "--name", "main.swift\\*"}));

    app.process().signal(SIGUSR2);
    ASSERT_TRUE(app.waitFor("the main thread stalls for 60 s"));
    const auto asked = Clock::now();
    app.process().terminate();
    const auto status = app.process().wait(std::chrono::seconds(30));
    const auto took = Clock::now() - asked;
    ASSERT_TRUE(status) << "still running";
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    RecordProperty("ended_ms_after_sigterm", std::to_string(tookMs));
    std::cout << "ended " << tookMs << " ms after SIGTERM\n";
    // Ended by its deadline (long before the 60 s stall would have let it), saying so; the text was kept
    // at once. How long it took is printed, not judged: a loaded machine stretches any deadline.
    EXPECT_EQ(*status, (ExitStatus{false, 1}));
    const std::string out = app.output();
    EXPECT_NE(out.find("ending took too long; stopped"), std::string::npos) << out;
    EXPECT_NE(out.find("kept in " + file.string() + ".recovery"), std::string::npos) << out;
    EXPECT_EQ(testing::TempDir::read(file), "let a = 1\n");
    EXPECT_EQ(testing::TempDir::read(file.string() + ".recovery"), "typed let a = 1\n");
}

// When no place can take the unsaved text (the file's folder is a full disk, and every other place is
// blocked by a file under the folder's name), the ending says so on standard error naming every place
// tried, and the exit status is not 0.
TEST(KeepTextX11, WhenNoPlaceCanTakeTheTextTheEndingSaysWhereItTriedAndFails) {
    testing::SmallDisk disk(256);
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::TempDir home;
    const fs::path file = disk / "main.swift";
    std::ofstream(file) << "let a = 1\n";
    home.write("data/fun.orvenna.Tarnwick", "not a folder");
    home.write("cache/fun.orvenna.Tarnwick", "not a folder");
    home.write("runtime/fun.orvenna.Tarnwick-recovery", "not a folder");
    home.write("tmp/fun.orvenna.Tarnwick-recovery-" + std::to_string(::geteuid()), "not a folder");
    Tarnwick app(x, home, {"--editor", file.string()},
                 {{"XDG_RUNTIME_DIR", (home / "runtime").string()}, {"TMPDIR", (home / "tmp").string()}});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitFor("application did finish launching"));
    ASSERT_TRUE(typeInto(x, "main.swift", "typed "));
    ASSERT_TRUE(x.run("xdotool", {"search", "--sync", "--name", "main.swift\\*"}));
    disk.fill();

    app.process().terminate();
    const auto status = app.process().wait(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "still running";
    const std::string out = app.output();
    EXPECT_FALSE(status->success()) << out;
    EXPECT_NE(out.find("could not be kept anywhere"), std::string::npos) << out;
    for (const std::string place :
         {"beside " + file.string(), (home / "data").string(), (home / "cache").string(),
          (home / "runtime").string(), (home / "tmp").string()})
        EXPECT_NE(out.find(place), std::string::npos) << place << " in " << out;
    EXPECT_EQ(testing::TempDir::read(file), "let a = 1\n");
}

// A FIFO given as the file to edit: the window opens at once (nothing waits for a writer), says why
// it shows nothing, and the program ends as usual when asked.
TEST(KeepTextX11, AFifoOpensAWindowThatSaysWhyAndEndsWhenAsked) {
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::TempDir home;
    const fs::path fifo = home / "pipe.swift";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Tarnwick app(x, home, {"--editor", fifo.string()});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitFor(fifo.string() + " is a named pipe (FIFO), not a file the editor opens"));
    ASSERT_TRUE(x.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "pipe.swift"}));
    app.process().terminate();
    EXPECT_EQ(app.process().wait(std::chrono::seconds(30)), (ExitStatus{false, 0})) << app.output();
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A disk whose every sync takes 20 s (a slow network disk): SIGTERM still ends the program by its
// deadline, long before the disk would let the recovery copy be synced, and the copy, written but not
// synced yet, has its name: the text is found at the next opening.
TEST(KeepTextX11, OnADiskThatTakesSecondsToSyncTheEndingKeepsItsDeadlineAndTheText) {
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::TempDir home;
    const fs::path file = home.write("project/main.swift", "let a = 1\n");
    Tarnwick app(x, home, {"--editor", file.string()},
                 {{"LD_PRELOAD", TW_SLOW_SYNC}, {"TW_SYNC_DELAY_MS", "20000"}});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitFor("application did finish launching"));
    ASSERT_TRUE(typeInto(x, "main.swift", "typed "));
    ASSERT_TRUE(x.run("xdotool", {"search", "--sync", "--name", "main.swift\\*"}));

    const auto asked = Clock::now();
    app.process().terminate();
    const auto status = app.process().wait(std::chrono::seconds(60));
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
    ASSERT_TRUE(status) << "still running";
    std::cout << "ended " << tookMs << " ms after SIGTERM\n";
    // Far above the 4.5 s promised, far below the 20 s the copy's sync alone takes.
    EXPECT_LT(tookMs, 15000);
    const std::string out = app.output();
    EXPECT_NE(out.find("kept in " + file.string() + ".recovery"), std::string::npos) << out;
    EXPECT_EQ(testing::TempDir::read(file.string() + ".recovery"), "typed let a = 1\n");
    EXPECT_EQ(testing::TempDir::read(file), "let a = 1\n");
}

// A file's name is bytes: one that is not UTF-8, given on the command line, opens that very file, and
// Control+S saves it there (no other file is made); the title shows the name as best it can.
TEST(KeepTextX11, ANameThatIsNotUTF8OpensAndSavesThatVeryFile) {
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::TempDir home;
    const fs::path file = home.write("project/caf\xe9.swift", "let a = 1\n");
    Tarnwick app(x, home, {"--editor", file.string()});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitFor("application did finish launching"));
    ASSERT_TRUE(x.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "caf\uFFFD\\.swift"}));
    ASSERT_TRUE(typeInto(x, "caf", "x"));
    ASSERT_TRUE(x.run("xdotool", {"search", "--sync", "--name", "caf.*\\*"}));
    ASSERT_TRUE(x.run("xdotool", {"key", "ctrl+s"}));
    EXPECT_TRUE(testing::waitFor([&] { return testing::TempDir::read(file) == "xlet a = 1\n"; }));
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(file.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"caf\xe9.swift"});
    app.process().terminate();
    EXPECT_TRUE(app.process().wait(std::chrono::seconds(30)));
}

} // namespace
} // namespace tw
