// The real tarnwick executable on a private X server, driven with xdotool.
#include "AppEnvironment.h"
#include "XServer.h"
#include "support/Process.h"
#include "support/SingleInstance.h"
#include "testing/TempDir.h"
#include "testing/WaitFor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <utility>

namespace tw {
namespace {

// What a child writes to its standard output, collected as it comes; waited on from the test.
class CollectedOutput {
public:
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view piece) {
            std::lock_guard lock(m_mutex);
            m_out.append(piece);
            m_cv.notify_all();
        };
    }
    // Waits up to 20 s until `holds(output)`.
    template <class Pred> bool waitUntil(Pred holds) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return holds(std::as_const(m_out)); });
    }
    template <class F> auto read(F f) {
        std::lock_guard lock(m_mutex);
        return f(std::as_const(m_out));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_out;
};

int occurrences(const std::string &out, const std::string &text) {
    int n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        ++n;
    return n;
}

// One run of the application, its standard output collected.
class Tarnwick {
public:
    // `extra` is added to the X server's environment; it runs in `workingDirectory` (else the home).
    Tarnwick(const testing::XServer &x, const testing::TempDir &home, std::vector<std::string> arguments = {},
             const Environment &extra = {}, const std::filesystem::path &workingDirectory = {}) {
        Environment env = x.environment();
        for (const auto &[name, value] : extra)
            env[name] = value;
        ProcessOptions options = testing::tarnwickProcess(std::move(env), home.path(), std::move(arguments));
        if (!workingDirectory.empty())
            options.workingDirectory = workingDirectory;
        options.onStdout = m_out.sink();
        auto started = Process::start(std::move(options));
        if (started)
            m_process = std::make_unique<Process>(std::move(*started));
    }
    ~Tarnwick() { stop(); }

    // Ends it as the session does (SIGTERM); returns how it ended, none when it was still running
    // after `within`.
    std::optional<ExitStatus> stop(std::chrono::milliseconds within = std::chrono::seconds(10)) {
        if (!m_process)
            return std::nullopt;
        m_process->terminate();
        auto status = m_process->wait(within);
        if (!status)
            m_process->kill();
        m_process.reset();
        return status;
    }
    pid_t pid() const { return m_process ? m_process->pid() : 0; }
    // Kills it (SIGKILL), as a crash or the out-of-memory killer does, and waits until it is gone.
    void kill() {
        if (!m_process)
            return;
        m_process->kill();
        (void)m_process->wait(std::chrono::seconds(20));
        m_process.reset();
    }
    bool running() const { return m_process && !m_process->finished(); }
    // Waits for it to end by itself; how it ended, none when it was still running after `within`.
    std::optional<ExitStatus> wait(std::chrono::milliseconds within) {
        if (!m_process)
            return std::nullopt;
        auto status = m_process->wait(within);
        if (status)
            m_process.reset();
        return status;
    }

    // Waits until the output holds `text` `times` times.
    bool waitFor(const std::string &text, int times = 1) {
        return m_out.waitUntil([&](const std::string &out) { return occurrences(out, text) >= times; });
    }
    int countNow(const std::string &text) {
        return m_out.read([&](const std::string &out) { return occurrences(out, text); });
    }

private:
    std::unique_ptr<Process> m_process;
    CollectedOutput m_out;
};

int windowsNamed(const testing::XServer &x, const std::string &pattern) {
    auto out = x.run("xdotool", {"search", "--onlyvisible", "--name", pattern});
    if (!out)
        return 0; // xdotool exits 1 when it finds nothing
    std::istringstream lines(*out);
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ++n;
    return n;
}

TEST(TarnwickX11, StartsWithNoWindowAndTheHomeShortcutOpensHomeOnce) {
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::TempDir home;
    Tarnwick app(x, home);
    ASSERT_TRUE(app.pid());
    // Home, chat and the caret overlay's command line.
    ASSERT_TRUE(app.waitFor("global shortcuts ready: 3 combination(s) caught"));
    ASSERT_TRUE(app.waitFor("application did finish launching"));
    EXPECT_EQ(app.countNow("no system tray is available"), 1); // Xvfb has no tray: logged, runs on
    // No window, not even the caret overlay: no editor is active.
    EXPECT_EQ(windowsNamed(x, "."), 0);

    // The command shortcut opens the command line on its release, and closes it again.
    ASSERT_TRUE(x.run("xdotool", {"key", "ctrl+semicolon"}));
    ASSERT_TRUE(app.waitFor("caret overlay shows command"));
    ASSERT_TRUE(x.run("xdotool", {"key", "ctrl+semicolon"}));
    ASSERT_TRUE(app.waitFor("caret overlay shows idle"));
    // Escape closes it too, also when no window of ours has the keyboard.
    ASSERT_TRUE(x.run("xdotool", {"key", "ctrl+semicolon"}));
    ASSERT_TRUE(app.waitFor("caret overlay shows command", 2));
    ASSERT_TRUE(x.run("xdotool", {"key", "Escape"}));
    ASSERT_TRUE(app.waitFor("caret overlay shows idle", 2));

    ASSERT_TRUE(x.run("xdotool", {"key", "ctrl+shift+x"}));
    ASSERT_TRUE(app.waitFor("window menu.home opened"));
    ASSERT_TRUE(x.run("xdotool", {"key", "ctrl+shift+x"}));
    ASSERT_TRUE(app.waitFor("window menu.home brought to front"));
    EXPECT_EQ(app.countNow("window menu.home opened"), 1);
    EXPECT_EQ(windowsNamed(x, "^Home$"), 1);
    EXPECT_EQ(app.stop(), (ExitStatus{false, 0})); // quits cleanly when the session ends
}

TEST(TarnwickX11, AShortcutRecordedInAnEarlierRunIsTheOneThatWorks) {
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::TempDir home;
    // What an earlier run stored after the user recorded Control-Option-H for Home and cleared chat.
    home.write(
        "config/fun.orvenna.Tarnwick/UserDefaults.json",
        R"({"GlobalShortcut_tarnwick.shortcut.home": "{\"carbonKeyCode\":4,\"carbonModifiers\":6144}",)"
        R"( "GlobalShortcut_tarnwick.shortcut.copilot.chat": false})");
    Tarnwick app(x, home);
    ASSERT_TRUE(app.waitFor("global shortcuts ready: 2 combination(s) caught"));

    ASSERT_TRUE(x.run("xdotool", {"key", "ctrl+shift+x"})); // the old default
    ASSERT_TRUE(x.run("xdotool", {"key", "ctrl+shift+c"})); // the cleared chat shortcut
    ASSERT_TRUE(x.run("xdotool", {"key", "ctrl+alt+h"}));
    ASSERT_TRUE(app.waitFor("window menu.home opened"));
    EXPECT_EQ(app.countNow("window chat.window"), 0);
    EXPECT_EQ(app.countNow("window menu.home"), 1); // only the recorded combination opened it
    app.stop();
    // The recorded entry is still there after the run.
    std::string stored = testing::TempDir::read(home / "config/fun.orvenna.Tarnwick/UserDefaults.json");
    EXPECT_NE(stored.find(R"(\"carbonKeyCode\":4,\"carbonModifiers\":6144)"), std::string::npos) << stored;
}

// Types into the stand-in editor once it has the keyboard.
void typeIntoEditor(const testing::XServer &x, Tarnwick &app, const std::string &text) {
    ASSERT_TRUE(app.waitFor("application did finish launching"));
    ASSERT_TRUE(x.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "main.swift|Untitled"}));
    for (int tries = 0; tries < 100; ++tries) {
        auto focus = x.run("xdotool", {"getwindowfocus", "getwindowname"});
        if (focus &&
            (focus->find("main.swift") != std::string::npos || focus->find("Untitled") != std::string::npos))
            break;
        x.run("xdotool", {"sleep", "0.1"});
    }
    ASSERT_TRUE(x.run("xdotool", {"type", "--delay", "20", text}));
}

// Waits until the editor of main.swift took every key typed so far: a key the program has not read
// yet when it is ended is not the program's to keep. Undoing the typing takes the title's mark away
// only once every key typed before it was taken; redoing brings it back.
void waitUntilTheTypingIsTaken(const testing::XServer &x) {
    ASSERT_TRUE(x.run("xdotool", {"key", "ctrl+z"}));
    bool undone = false;
    for (int tries = 0; tries < 300 && !undone; ++tries) {
        undone = windowsNamed(x, "^main\\.swift$") == 1;
        if (!undone)
            x.run("xdotool", {"sleep", "0.1"});
    }
    ASSERT_TRUE(undone) << "the typing was not undone";
    ASSERT_TRUE(x.run("xdotool", {"key", "ctrl+shift+z"}));
    ASSERT_TRUE(x.run("xdotool", {"search", "--sync", "--name", "main.swift\\*"}));
}

TEST(TarnwickX11, TheSessionEndingEndsItWithinFiveSecondsAndKeepsUnsavedTextBesideTheFile) {
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::TempDir home;
    const auto file = home.write("project/main.swift", "let a = 1\n");
    {
        Tarnwick app(x, home, {"--editor", file.string()});
        typeIntoEditor(x, app, "typed ");
        ASSERT_NO_FATAL_FAILURE(waitUntilTheTypingIsTaken(x));
        // Ended, cleanly, within the five seconds a session gives (stop() kills it after that).
        EXPECT_EQ(app.stop(std::chrono::seconds(5)), (ExitStatus{false, 0}));
    }
    // The file is as it was; the text is beside it.
    EXPECT_EQ(testing::TempDir::read(file), "let a = 1\n");
    EXPECT_EQ(testing::TempDir::read(file.string() + ".recovery"), "typed let a = 1\n");

    // The next opening tells of it.
    Tarnwick again(x, home, {"--editor", file.string()});
    EXPECT_TRUE(
        again.waitFor("found unsaved text kept when the program was ended: " + file.string() + ".recovery"));
    EXPECT_EQ(again.stop(), (ExitStatus{false, 0}));
}

TEST(TarnwickX11, TheSessionEndingEndsItWhileADialogIsOpen) {
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::TempDir home;
    Tarnwick app(x, home, {"--editor"});
    typeIntoEditor(x, app, "draft");
    // Saving the untitled buffer asks where, in a dialog of its own.
    ASSERT_TRUE(x.run("xdotool", {"key", "ctrl+s"}));
    ASSERT_TRUE(x.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "Save As"}));
    EXPECT_EQ(app.stop(std::chrono::seconds(5)), (ExitStatus{false, 0}));
    EXPECT_EQ(testing::TempDir::read(home / "data/fun.orvenna.Tarnwick/Untitled.recovery"), "draft");
}

// Every other way the program is ended while the editor holds unsaved text: the signals a session
// or a terminal sends, and the display dying under it. The text is kept beside the file, the file
// is untouched, and the next opening offers the copy.
TEST(TarnwickX11, UnsavedTextIsKeptWhenTheDisplayDiesOrASignalEndsIt) {
    struct Case {
        const char *name;
        int signal; // 0: the X server is killed
    };
    for (const Case &c : {Case{"SIGHUP", SIGHUP}, Case{"SIGQUIT", SIGQUIT}, Case{"X server killed", 0}}) {
        SCOPED_TRACE(c.name);
        auto x = std::make_unique<testing::XServer>();
        ASSERT_TRUE(x->ok()) << x->error();
        testing::TempDir home;
        const auto file = home.write("project/main.swift", "let a = 1\n");
        {
            Tarnwick app(*x, home, {"--editor", file.string()});
            typeIntoEditor(*x, app, "typed ");
            ASSERT_NO_FATAL_FAILURE(waitUntilTheTypingIsTaken(*x));
            if (c.signal)
                ASSERT_EQ(::kill(app.pid(), c.signal), 0);
            else
                x->kill();
            const auto status = app.wait(std::chrono::seconds(30));
            ASSERT_TRUE(status) << "still running";
            if (c.signal)
                EXPECT_EQ(*status, (ExitStatus{false, 0}));
            else
                EXPECT_FALSE(status->signaled) << "ended by signal " << status->code;
        }
        EXPECT_EQ(testing::TempDir::read(file), "let a = 1\n");
        EXPECT_EQ(testing::TempDir::read(file.string() + ".recovery"), "typed let a = 1\n");

        if (!c.signal)
            x = std::make_unique<testing::XServer>();
        Tarnwick again(*x, home, {"--editor", file.string()});
        EXPECT_TRUE(again.waitFor("found unsaved text kept when the program was ended: " + file.string() +
                                  ".recovery"));
        EXPECT_EQ(again.stop(), (ExitStatus{false, 0}));
    }
}

// A session manager of our own (SessionManagerStandIn.cpp) that ends the session when told to.
class SessionManager {
public:
    SessionManager() {
        ProcessOptions options;
        options.program = TW_SESSION_MANAGER;
        options.stdinMode = StdinMode::pipe;
        options.onStdout = m_out.sink();
        auto started = Process::start(std::move(options));
        if (started)
            m_process = std::make_unique<Process>(std::move(*started));
    }
    // Its address, for SESSION_MANAGER; empty when it did not start.
    std::string address() {
        if (!m_process ||
            !m_out.waitUntil([](const std::string &out) { return out.find('\n') != std::string::npos; }))
            return {};
        return m_out.read([](const std::string &out) { return out.substr(0, out.find('\n')); });
    }
    bool waitFor(const std::string &line) {
        return m_out.waitUntil(
            [&](const std::string &out) { return out.find("\n" + line + "\n") != std::string::npos; });
    }
    // The user logs out; false when the session manager could not be told.
    bool endSession() { return m_process->write("end\n").has_value(); }

private:
    CollectedOutput m_out;
    std::unique_ptr<Process> m_process;
};

TEST(TarnwickX11, ALogoutThroughTheSessionManagerKeepsUnsavedTextAndEndsIt) {
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    SessionManager session;
    const std::string address = session.address();
    ASSERT_FALSE(address.empty());
    testing::TempDir home;
    const auto file = home.write("project/main.swift", "let a = 1\n");
    {
        Tarnwick app(x, home, {"--editor", file.string()}, {{"SESSION_MANAGER", address}});
        ASSERT_TRUE(session.waitFor("registered"));
        typeIntoEditor(x, app, "typed ");
        ASSERT_NO_FATAL_FAILURE(waitUntilTheTypingIsTaken(x));
        ASSERT_TRUE(session.endSession());
        // Asked to save, it keeps the text aside; told to die, it ends.
        EXPECT_TRUE(session.waitFor("saved"));
        EXPECT_TRUE(app.waitFor("unsaved text kept (the session is ending)"));
        EXPECT_EQ(app.wait(std::chrono::seconds(30)), (ExitStatus{false, 0}));
    }
    EXPECT_EQ(testing::TempDir::read(file), "let a = 1\n");
    EXPECT_EQ(testing::TempDir::read(file.string() + ".recovery"), "typed let a = 1\n");
}

// One application per user and display: a later start hands its `--editor` to the running one (whose
// working folder is another) and ends with status 0; a start without one only brings it forward.
TEST(TarnwickX11, ALaterStartHandsItsFileToTheRunningApplicationAndEnds) {
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::TempDir home;
    const auto a = home.write("project/a.swift", "let a = 1\n");
    home.write("project/sub/b.swift", "let b = 2\n");
    Tarnwick running(x, home, {"--editor", a.string()});
    ASSERT_TRUE(running.waitFor("application did finish launching"));
    ASSERT_TRUE(x.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^a\\.swift$"}));

    // A start that connects and sends nothing holds up neither the application nor later starts; it
    // is told it was refused once its time is up.
    const auto place = instance::placeFor("fun.orvenna.Tarnwick", x.display());
    ASSERT_TRUE(place) << place.error();
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, place->socket.c_str());
    ASSERT_EQ(::connect(silent, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);

    Tarnwick second(x, home, {"--editor", "sub/b.swift"}, {}, home / "project");
    EXPECT_EQ(second.wait(std::chrono::seconds(60)), (ExitStatus{false, 0}));
    EXPECT_EQ(second.countNow("handed over to the running application (process " +
                              std::to_string(running.pid()) + ")"),
              1);
    EXPECT_EQ(second.countNow("application did finish launching"), 0);
    ASSERT_TRUE(running.waitFor("handed over --editor " + (home / "project/sub/b.swift").string()));
    ASSERT_TRUE(x.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^b\\.swift$"}));
    EXPECT_EQ(windowsNamed(x, "^a\\.swift$"), 0); // the one editor shows the new file
    pollfd answered{silent, POLLIN, 0};
    ASSERT_EQ(::poll(&answered, 1, 60000), 1);
    char answer[128] = {};
    ASSERT_GT(::recv(silent, answer, sizeof answer - 1, 0), 0);
    EXPECT_EQ(std::string(answer), "refused: the request did not come in time\n");
    ::close(silent);

    Tarnwick third(x, home);
    EXPECT_EQ(third.wait(std::chrono::seconds(60)), (ExitStatus{false, 0}));
    EXPECT_TRUE(running.waitFor("handed over a request to show"));
    EXPECT_EQ(windowsNamed(x, "^b\\.swift$"), 1);
    EXPECT_TRUE(running.running());
    EXPECT_EQ(running.stop(), (ExitStatus{false, 0}));
}

// A later start while the editor holds unsaved text: the running application asks first, and with
// Save the text is written (away from the window) and the later start's file opens once it is.
TEST(TarnwickX11, ALaterStartsFileOpensOnceTheSaveTheUserChoseIsOver) {
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::TempDir home;
    const auto file = home.write("project/main.swift", "let a = 1\n");
    const auto other = home.write("project/b.swift", "let b = 2\n");
    Tarnwick running(x, home, {"--editor", file.string()});
    typeIntoEditor(x, running, "typed ");
    ASSERT_NO_FATAL_FAILURE(waitUntilTheTypingIsTaken(x));

    Tarnwick second(x, home, {"--editor", other.string()});
    EXPECT_EQ(second.wait(std::chrono::seconds(60)), (ExitStatus{false, 0}));
    // The question has the file's name for its title; the editor's title is marked unsaved.
    const auto question = x.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^main\\.swift$"});
    ASSERT_TRUE(question);
    const std::string id = question->substr(0, question->find('\n'));
    ASSERT_TRUE(x.run("xdotool", {"windowfocus", "--sync", id}));
    ASSERT_TRUE(x.run("xdotool", {"key", "Return"})); // Save, the default
    ASSERT_TRUE(x.run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^b\\.swift$"}));
    EXPECT_EQ(testing::TempDir::read(file), "typed let a = 1\n");
    EXPECT_EQ(windowsNamed(x, "main\\.swift"), 0);
    EXPECT_EQ(running.stop(), (ExitStatus{false, 0}));
}

// A start after the running application was killed (its socket left behind) runs; two starts at the
// same moment end with one running and the other handed over.
TEST(TarnwickX11, AStartAfterAKillRunsAndOfTwoStartsAtOnceOneRuns) {
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::TempDir home;
    {
        Tarnwick killed(x, home);
        ASSERT_TRUE(killed.waitFor("application did finish launching"));
        killed.kill();
    }
    {
        Tarnwick next(x, home);
        ASSERT_TRUE(next.waitFor("application did finish launching"));
        EXPECT_EQ(next.countNow("running without a check"), 0);
        EXPECT_EQ(next.stop(), (ExitStatus{false, 0}));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Tarnwick one(x, home), other(x, home);
        Tarnwick *ended = nullptr;
        ASSERT_TRUE(testing::waitFor(
            [&] {
                ended = !one.running() ? &one : !other.running() ? &other : nullptr;
                return ended != nullptr;
            },
            std::chrono::seconds(60)));
        Tarnwick &runs = ended == &one ? other : one;
        EXPECT_EQ(ended->wait(std::chrono::seconds(5)), (ExitStatus{false, 0}));
        EXPECT_EQ(ended->countNow("handed over to the running application (process " +
                                  std::to_string(runs.pid()) + ")"),
                  1);
        ASSERT_TRUE(runs.waitFor("application did finish launching"));
        EXPECT_TRUE(runs.running());
        EXPECT_EQ(runs.stop(), (ExitStatus{false, 0}));
    }
}

} // namespace
} // namespace tw
