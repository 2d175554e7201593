// The tarnwick executable: a tray (menu-bar) application with no window until the user opens one;
// `tarnwick --editor [FILE]` also opens the stand-in editor window it watches.
#include "app/Application.h"
#include "app/QuitSteps.h"
#include "base/Memory.h"
#include "copilot/Copilot.h"
#include "support/AppInfo.h"
#include "support/Logger.h"
#include "support/Shell.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
int g_signalPipe[2] = {-1, -1};
// When an ending signal was seen.
Clock::time_point g_askedAt;
// What an ending signal does once the event loop sees it; its argument names the signal.
std::function<void(const std::string &)> g_end = [](const std::string &) { QCoreApplication::exit(0); };
// What is kept when the process ends without returning from the event loop (exit() called by a
// library, as Qt does when the X connection breaks). Main thread only.
std::function<void(const std::string &)> g_lastChance;
std::thread::id g_mainThread;
// How long the application has to end after a signal, whatever it is doing.
constexpr unsigned kEndingDeadlineSeconds = 5;
// The signals that end the application the orderly way: the session ending (SIGTERM, SIGHUP when
// its terminal or display goes), Control-C and Control-backslash.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void onTerminate(int signal) {
    char byte = char(signal);
    // Only async-signal-safe work here: the event loop does the rest.
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &byte, 1);
}

std::string signalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "signal " + std::to_string(signal);
    }
}

QtMessageHandler g_qtMessages = nullptr;

// Qt says the display is gone (then calls exit()) or gives up (qFatal, then abort()): what is unsaved
// is kept before that, while everything is still in place.
void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    const bool displayGone = message.contains(QLatin1String("X11 connection broke"));
    if ((displayGone || type == QtFatalMsg) && g_lastChance && std::this_thread::get_id() == g_mainThread) {
        TW_ERROR("ending: " + message.toStdString());
        std::exchange(g_lastChance, nullptr)(displayGone ? "the X connection broke" : "a fatal error");
    }
    if (g_qtMessages)
        g_qtMessages(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

void atExit() {
    if (g_lastChance && std::this_thread::get_id() == g_mainThread)
        std::exchange(g_lastChance, nullptr)("the program is ending without its event loop");
}

void onDeadline(int) {
    // Only async-signal-safe calls: the step under way is named from its fixed buffer.
    static const char message[] = "tarnwick: ending took too long; stopped";
    static const char in[] = " while ";
    [[maybe_unused]] auto n = ::write(2, message, sizeof message - 1);
    const char *step = tw::app::QuitSteps::current();
    if (step[0] != '\0') {
        n = ::write(2, in, sizeof in - 1);
        n = ::write(2, step, ::strlen(step));
    }
    n = ::write(2, "\n", 1);
    ::_exit(1);
}

// SIGTERM, SIGINT, SIGHUP and SIGQUIT end the application within a few seconds,
// whatever dialog is open: the event loops end without asking any window, after what must be kept
// is kept, and the usual teardown follows. Should that teardown hang, the deadline ends the process.
void endOnTerminate(QObject *owner) {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char buffer[16];
        int signal = 0;
        for (ssize_t n; (n = ::read(g_signalPipe[0], buffer, sizeof buffer)) > 0;)
            if (signal == 0)
                signal = buffer[0];
        static bool ending = false;
        if (std::exchange(ending, true))
            return;
        g_askedAt = Clock::now();
        const std::string name = signalName(signal);
        TW_INFO("asked to end (" + name + ")");
        ::alarm(kEndingDeadlineSeconds);
        g_end(name);
    });
    struct sigaction deadline = {};
    deadline.sa_handler = onDeadline;
    sigemptyset(&deadline.sa_mask);
    sigaction(SIGALRM, &deadline, nullptr);
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kEndingSignals)
        sigaction(signal, &action, nullptr);
}

// "--editor [FILE]": the stand-in editor window, on FILE or untitled.
std::optional<std::filesystem::path> editorOption() {
    const QStringList args = QApplication::arguments();
    const auto at = args.indexOf(QStringLiteral("--editor"));
    if (at < 0)
        return std::nullopt;
    if (at + 1 < args.size() && !args[at + 1].startsWith(QLatin1String("--")))
        return std::filesystem::path(args[at + 1].toStdString());
    return std::filesystem::path();
}

} // namespace

int main(int argc, char **argv) {
    tw::giveLargeBlocksBack();
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(tw::AppInfo::name()));
    QApplication::setApplicationVersion(QString::fromStdString(tw::AppInfo::version()));
    // Closing the last window leaves the menu-bar item running.
    QApplication::setQuitOnLastWindowClosed(false);
    TW_INFO("version " + tw::AppInfo::version() + " (" + tw::AppInfo::build() + ") on " +
            tw::AppInfo::model() + " " + tw::AppInfo::osVersion());
    endOnTerminate(&qtApp);
    std::optional<tw::app::QuitSteps> steps;
    {
        tw::app::Application application({.processWide = true, .editor = editorOption()});
        g_end = [target = QPointer<tw::app::Application>(&application)](const std::string &why) {
            if (target)
                target->terminate(why);
        };
        // Qt ends the process with exit() when the X connection breaks; what is unsaved is kept
        // then too (the application is still there: exit() does not unwind main).
        g_mainThread = std::this_thread::get_id();
        g_lastChance = [&application](const std::string &why) { application.keepUnsavedText(why); };
        std::atexit(atExit);
        g_qtMessages = qInstallMessageHandler(onQtMessage);
        application.start();
        QApplication::exec();
        steps.emplace("ending running commands");
        // A command still running (a release check hanging on a dead network, say) would hold the
        // pool's job, and so the teardown, for as long as it runs.
        tw::Shell::endAll();
        steps->next("ending the language servers");
        // Before anything waits on them: the language servers end now, not with a pool worker
        // stuck in a handshake, and none outlives the application.
        application.copilot().shutdownAll();
        g_lastChance = nullptr;
        steps->next("tearing down the application");
    }
    steps.reset();
    if (g_askedAt != Clock::time_point())
        TW_INFO("ended " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_askedAt).count()) +
                " ms after being asked");
    return 0;
}
