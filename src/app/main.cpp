// The tarnwick executable: a tray (menu-bar) application with no window until the user opens one;
// `tarnwick --editor [FILE]` also opens the stand-in editor window it watches.
#include "app/Application.h"
#include "app/EndingGuard.h"
#include "app/QuitSteps.h"
#include "app/RecoveryCopies.h"
#include "base/Memory.h"
#include "copilot/Copilot.h"
#include "platform_qt/Highlighter.h"
#include "support/AppInfo.h"
#include "support/Logger.h"
#include "support/Shell.h"

#include <QApplication>
#include <QPointer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
// What an ending signal does once the event loop sees it; its argument names the signal.
std::function<void(const std::string &)> g_end = [](const std::string &) { QCoreApplication::exit(0); };
// What is kept when the process ends without returning from the event loop (exit() called by a
// library, as Qt does when the X connection breaks). Main thread only.
std::function<void(const std::string &)> g_lastChance;
std::thread::id g_mainThread;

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

// "--editor [FILE]": the stand-in editor window, on FILE or untitled. FILE is taken as the bytes it
// was given (a file's name need not be UTF-8), from what Qt left of the arguments.
std::optional<std::filesystem::path> editorOption(int argc, char **argv) {
    for (int at = 1; at < argc; ++at) {
        if (std::string_view(argv[at]) != "--editor")
            continue;
        if (at + 1 < argc && !std::string_view(argv[at + 1]).starts_with("--"))
            return std::filesystem::path(argv[at + 1]);
        return std::filesystem::path();
    }
    return std::nullopt;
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
    // SIGTERM, SIGINT, SIGHUP and SIGQUIT end the application within a few seconds, whatever dialog
    // is open and whatever the main thread is doing: unsaved text is kept at once, the event loops
    // end without asking any window, and the usual teardown follows unless it overruns the deadline.
    tw::app::EndingGuard ending([](const std::string &why) { g_end(why); });
    if (const char *stall = std::getenv("TARNWICK_TEST_STALL_MAIN_THREAD_SECONDS"))
        ending.stallOnSigusr2(std::atoi(stall));
    std::optional<tw::app::QuitSteps> steps;
    {
        tw::app::Application application({.processWide = true, .editor = editorOption(argc, argv)});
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
    // The highlighter's script engine ends within the quit, not among the statics after `main`.
    steps->next("stopping the highlighter");
    tw::Highlighter::stopShared();
    steps.reset();
    if (const auto asked = ending.askedAt())
        TW_INFO("ended " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *asked).count()) +
                " ms after being asked");
    // Text that is in no file is an ending that failed (said on standard error and in the log).
    return tw::app::recovery::textLost() ? 1 : 0;
}
