// The tarnwick executable: a tray (menu-bar) application with no window until the user opens one;
// `tarnwick --editor [FILE]` also opens the stand-in editor window it watches.
#include "app/Application.h"
#include "app/EndingGuard.h"
#include "app/QuitSteps.h"
#include "app/RecoveryCopies.h"
#include "base/Memory.h"
#include "copilot/Copilot.h"
#include "platform_qt/Highlighter.h"
#include "platform_qt/InstanceServer.h"
#include "support/AppInfo.h"
#include "support/Logger.h"
#include "support/Shell.h"
#include "support/SingleInstance.h"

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
#include <variant>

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

// One application per user and display (support/SingleInstance.h). The first start gets the listener
// it takes later starts' requests on; a later start hands `--editor` over and gets the status it ends
// with: 0 once the running application took the request, 1 when it refused it or did not answer.
// Where no lock or socket can be had at all, the application runs on its own (said in the log).
struct InstanceClaim {
    std::optional<tw::instance::Listener> listener;
    std::optional<int> exitStatus;
};

InstanceClaim claimInstance(const std::optional<std::filesystem::path> &editor) {
    tw::instance::Request request;
    if (editor) {
        request.kind = tw::instance::Request::Kind::editor;
        // The running application has a working folder of its own. (A start without one sends the
        // name as given, and the running application says why it cannot take it.)
        std::error_code ec;
        const auto absolute = editor->empty() ? *editor : std::filesystem::absolute(*editor, ec);
        request.file = ec ? *editor : absolute;
    }
    auto place = tw::instance::placeFor(tw::AppInfo::identifier(), tw::instance::currentDisplay());
    if (!place) {
        TW_ERROR("running without a check for another running application: " + place.error());
        return {};
    }
    auto claimed = tw::instance::claim(*place, request);
    if (!claimed && !claimed.error().running) {
        TW_ERROR("running without a check for another running application: " + claimed.error().message);
        return {};
    }
    if (!claimed) {
        TW_ERROR("not started: " + claimed.error().message);
        std::fprintf(stderr, "%s is running already, and %s\n", tw::AppInfo::name().c_str(),
                     claimed.error().message.c_str());
        return {std::nullopt, 1};
    }
    if (auto *handedOver = std::get_if<tw::instance::HandedOver>(&claimed->outcome)) {
        TW_INFO("handed over to the running application (process " + std::to_string(handedOver->pid) + ")");
        return {std::nullopt, 0};
    }
    return {std::move(std::get<tw::instance::Listener>(claimed->outcome)), std::nullopt};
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
    // A later start hands its request to the running application and ends here.
    const std::optional<std::filesystem::path> editor = editorOption(argc, argv);
    InstanceClaim instance = claimInstance(editor);
    if (instance.exitStatus)
        return *instance.exitStatus;
    // SIGTERM, SIGINT, SIGHUP and SIGQUIT end the application within a few seconds, whatever dialog
    // is open and whatever the main thread is doing: unsaved text is kept at once, the event loops
    // end without asking any window, and the usual teardown follows unless it overruns the deadline.
    tw::app::EndingGuard ending([](const std::string &why) { g_end(why); });
    if (const char *stall = std::getenv("TARNWICK_TEST_STALL_MAIN_THREAD_SECONDS"))
        ending.stallOnSigusr2(std::atoi(stall));
    std::optional<tw::app::QuitSteps> steps;
    {
        tw::app::Application application({.processWide = true, .editor = editor});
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
        // Later starts' requests, taken from the event loop.
        std::optional<tw::InstanceServer> starts;
        if (instance.listener)
            starts.emplace(*instance.listener, [&application](const tw::instance::Request &request) {
                return application.takeRequest(request);
            });
        QApplication::exec();
        // A start from now on waits for this process to end rather than handing its request to it.
        starts.reset();
        if (instance.listener)
            instance.listener->stopListening();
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
