// The tarnwick executable: a tray (menu-bar) application with no window until the user opens one;
// `tarnwick --editor [FILE]` also opens the stand-in editor window it watches.
#include "app/Application.h"
#include "base/Memory.h"
#include "copilot/Copilot.h"
#include "support/AppInfo.h"
#include "support/Logger.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <unistd.h>
#include <utility>

namespace {

int g_signalPipe[2] = {-1, -1};
// What a SIGTERM or SIGINT does once the event loop sees it.
std::function<void()> g_end = [] { QCoreApplication::exit(0); };
// How long the application has to end after a signal, whatever it is doing.
constexpr unsigned kEndingDeadlineSeconds = 5;

void onTerminate(int) {
    char byte = 1;
    // Only async-signal-safe work here: the event loop does the rest.
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &byte, 1);
}

void onDeadline(int) {
    static const char message[] = "tarnwick: ending took too long; stopped\n";
    [[maybe_unused]] auto n = ::write(2, message, sizeof message - 1);
    ::_exit(1);
}

// SIGTERM and SIGINT (the session ending, Control-C) end the application within a few seconds,
// whatever dialog is open: the event loops end without asking any window, after what must be kept
// is kept, and the usual teardown follows. Should that teardown hang, the deadline ends the process.
void endOnTerminate(QObject *owner) {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        static bool ending = false;
        if (std::exchange(ending, true))
            return;
        TW_INFO("asked to end");
        ::alarm(kEndingDeadlineSeconds);
        g_end();
    });
    struct sigaction deadline = {};
    deadline.sa_handler = onDeadline;
    sigemptyset(&deadline.sa_mask);
    sigaction(SIGALRM, &deadline, nullptr);
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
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
    {
        tw::app::Application application({.processWide = true, .editor = editorOption()});
        g_end = [target = QPointer<tw::app::Application>(&application)] {
            if (target)
                target->terminate();
        };
        application.start();
        QApplication::exec();
        // Before anything waits on them: the language servers end now, not with a pool worker
        // stuck in a handshake, and none outlives the application.
        tw::copilot::Copilot::shutdownAll();
    }
    return 0;
}
