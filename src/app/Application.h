// The composition root: makes the one root store over the root feature, the platform services
// behind the features' interfaces, the menu-bar item with its menu and the window opener, and
// starts them in the application's order.
#pragma once

#include "accessibility/ActiveApplication.h"
#include "accessibility/InMemoryAccessibility.h"
#include "accessibility/Platform.h"
#include "base/Executor.h"
#include "features/app/AppFeature.h"
#include "store/Store.h"
#include "support/SettingsStore.h"
#include "support/SingleInstance.h"
#include "ui/cursor/CursorCompletionView.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QMessageBox;

namespace tw {
class AppGroupClient;
class GlobalShortcuts;
class Highlighter;
class KeyMonitor;
class HttpClient;
class QtScheduler;
class QtScreens;
class TrayIcon;
class X11Desktop;
class XdgEmailComposer;
class XdgUrlOpener;
class AutostartLoginItem;
namespace vim {
class VimAccessibilityEditor;
}
namespace cursor {
class DesktopApplications;
}
namespace prefcopilot {
class LiveCopilotService;
}
namespace copilot {
class Clients;
}
namespace chat {
class ChatClient;
}
namespace ui {
class HandOverNotices;
class LibraryCodeHighlighter;
class MenuView;
class QtWindowOpener;
class TarnwickIconWindow;
class UpdateNoticeView;
class LazyCursorWindow;
class CursorWindow;
} // namespace ui
} // namespace tw

namespace tw::app {

class DesktopActivation;
class EditorWindowPresence;
class ForwardingAnalytics;
class StandInEditorWindow;
struct ToolServices;

using RootStore = Store<State, Action>;
using RootRuntime = Runtime<State, Action>;

class Application : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The user defaults; the file under the config folder when null.
        std::shared_ptr<Settings> settings;
        // Whether to catch global shortcuts through the X server.
        bool globalShortcuts = true;
        // Whether this application's accessibility platform becomes the process's (what
        // ActiveApplication::shared() and the features that use it see). Only the one application
        // of the process does this; tests that make several leave it off.
        bool processWide = false;
        // Opens the stand-in editor window at start: on this file, or untitled for an empty path.
        std::optional<std::filesystem::path> editor;
        // The language servers' clients (they outlive the application); when null the application
        // makes its own, of its folder under the data home.
        copilot::Clients *copilot = nullptr;
        // The records shared with the editor extension; the process's shared file when null.
        AppGroupClient *appGroup = nullptr;
    };

    // Needs the QApplication. Creates the store and every service; opens no window.
    explicit Application(Options options);
    ~Application() override;

    // Sends the root's setup once, shows the menu-bar item, and, once the event loop runs, the
    // did-finish-launching step.
    void start();
    // The session ends (SIGTERM, SIGINT, SIGHUP, SIGQUIT; `why` names it): keeps the stand-in editor's
    // unsaved text as a recovery copy beside its file and ends every event loop at once, open dialogs'
    // included, without asking any window. The teardown is then the one of quitting: the destructor.
    // Main thread.
    void terminate(const std::string &why = "asked to end");
    // What a later start of the application asked (it handed its request over and ended): `--editor`
    // opens the stand-in editor as openEditor does, anything else brings the editor's window to the
    // front (when it is open). Returns why it is refused (`--editor` while a dialog is open), empty
    // when taken. Main thread; the work is done from the event loop, after returning.
    std::string takeRequest(const instance::Request &request);
    // Opens the stand-in editor on `file` (untitled when empty), as `--editor` does at start. There is
    // one stand-in editor: an open one showing that file (or any, for untitled) comes to the front;
    // one showing another file gives way first, asking as its closing does when its text is unsaved,
    // and stays when the user cancels. Nothing is opened while a dialog is open. The file is read
    // away from the main thread and the window shows once it is read (editorOpened); of two asked
    // for while the first is read, the later opens. Main thread.
    void openEditor(const std::filesystem::path &file);
    // Keeps the stand-in editor's unsaved text as its recovery copy (once for the same text), for
    // every way of ending: a signal, the display going away, the session manager's end, quitting.
    // Main thread; needs no X server.
    void keepUnsavedText(const std::string &why);

    RootStore store() const;
    RootRuntime &runtime() const { return *m_runtime; }
    // The language servers' clients, launched for the completions, the chat and the preferences.
    copilot::Clients &copilot() const { return *m_copilot; }
    ui::QtWindowOpener &windows() const { return *m_windows; }
    // Where failed hand-overs to outside programs are told.
    ui::HandOverNotices &handOverNotices() const { return *m_handOver; }
    ui::MenuView &menu() const { return *m_menu; }
    GlobalShortcuts &shortcuts() const { return *m_shortcuts; }
    // The menu-bar item is shown (a tray host was there, or came later).
    bool trayShown() const;
    TrayIcon &tray() const { return *m_tray; }
    // The editor's accessibility as this build sees it: an in-memory desktop (this system has no
    // editor to read); tests drive it.
    const std::shared_ptr<ax::InMemoryAccessibility> &desktop() const { return m_desktop; }
    ui::TarnwickIconWindow &iconWindow() const { return *m_iconWindow; }
    // The caret overlay's window; none before the start-up made it.
    ui::CursorWindow *cursorWindow() const;
    // The suggestion panel, for the caret overlay's root view to host over the overlay's store.
    ui::CompletionPanelFactory completionPanelFactory() const;
    // The update notice shown now, while it is open.
    QMessageBox *updateNotice() const;
    bool launched() const { return m_launched; }
    // The stand-in editor window while it is open (only with the editor option).
    StandInEditorWindow *editorWindow() const;
    // Whether a file is being read for the stand-in editor (its window not shown yet).
    bool editorOpening() const { return m_editorOpening != nullptr; }

signals:
    void didFinishLaunching();
    // The stand-in editor's window is shown, its file read.
    void editorOpened(StandInEditorWindow *window);

private:
    // Each feature group's dependencies, built from the services the constructor made.
    home::Deps homeDeps();
    menu::Deps menuDeps();
    preference::Deps preferenceDeps();
    feedback::Deps feedbackDeps();
    updater::Deps updaterDeps();
    icon::Deps tarnwickIconDeps();
    chat::Deps chatDeps();
    cursor::Deps cursorDeps(const std::shared_ptr<std::weak_ptr<RootRuntime>> &completionSink);
    xcoderuntimes::Deps xcodeRuntimesDeps();
    cleanfordeveloper::Deps cleanForDeveloperDeps();
    queryerrorcode::Deps queryErrorCodeDeps();
    void defineWindows();
    QWidget *makePreferenceView();
    void applicationDidFinishLaunching();
    // Reads `file` on the pool, then makes and shows the stand-in editor's window (none may be open).
    void makeEditorWindow(const std::optional<std::filesystem::path> &file);
    // Shows the stand-in editor's window just made, and watches it.
    void showEditorWindow(StandInEditorWindow *window);
    void openLink(const std::string &url);
    // Loads what the first suggestion panel needs (highlighting library, fonts) before it is needed.
    void warmUp();
    // Lets the settings set during the start be written, once its jobs are over.
    void settleStartWrites();

    // First, so that it goes last: whatever hands work to the main queue is gone before it.
    std::unique_ptr<QtScheduler> m_scheduler;
    Options m_options;
    // The settings' writes, held from the making until the start's jobs are over: what the start
    // sets is one write.
    std::unique_ptr<SettingsStore::HeldWrites> m_startWrites;
    static constexpr std::chrono::milliseconds kStartWritesCheck{100};
    static constexpr std::chrono::seconds kStartWritesHeldAtMost{5};
    std::shared_ptr<Settings> m_settings;
    // Tells the user of hand-overs to outside programs that failed; made before what reports to it.
    std::unique_ptr<ui::HandOverNotices> m_handOver;
    // Declared before the thread pool, so that they outlive the pool's jobs that use them (opening a
    // link, composing feedback, the login item).
    std::unique_ptr<ToolServices> m_tools;
    std::unique_ptr<XdgUrlOpener> m_urls;
    std::unique_ptr<XdgEmailComposer> m_email;
    std::unique_ptr<AutostartLoginItem> m_loginItem;
    // The language servers; quitting ends them (main calls copilot().shutdownAll()). m_copilot is
    // m_ownCopilot unless the options gave clients.
    std::unique_ptr<copilot::Clients> m_ownCopilot;
    copilot::Clients *m_copilot = nullptr;
    AppGroupClient *m_appGroup = nullptr;
    std::unique_ptr<prefcopilot::LiveCopilotService> m_copilotService;
    // The chat's service client, used by chat requests on the pool.
    std::unique_ptr<chat::ChatClient> m_chat;
    std::unique_ptr<ThreadPool> m_executor;
    // The views' own work (a long text's index): their builders, apart from the store's jobs.
    std::unique_ptr<ThreadPool> m_viewPool;
    std::shared_ptr<HttpClient> m_http;
    std::shared_ptr<ForwardingAnalytics> m_analytics;
    std::shared_ptr<ax::InMemoryAccessibility> m_desktop;
    std::shared_ptr<QtScreens> m_screens;
    X11Desktop *m_x11 = nullptr; // none off X11
    ax::Platform m_platform;
    std::shared_ptr<ax::ActiveApplication> m_ownHub;
    ax::ActiveApplication *m_hub = nullptr;
    std::unique_ptr<ui::TarnwickIconWindow> m_iconWindow;
    std::unique_ptr<vim::VimAccessibilityEditor> m_editor;
    std::unique_ptr<ui::LazyCursorWindow> m_cursorWindow;
    std::unique_ptr<cursor::DesktopApplications> m_applications;
    std::unique_ptr<ui::UpdateNoticeView> m_updateNotice;
    QPointer<StandInEditorWindow> m_editorWindow;
    // The reading of the stand-in editor's file under way; its result is taken only while this is
    // the token it holds (a later opening, or the quit, drops it).
    std::shared_ptr<int> m_editorOpening;
    std::unique_ptr<DesktopActivation> m_activation;
    std::unique_ptr<EditorWindowPresence> m_editorPresence;
    std::unique_ptr<GlobalShortcuts> m_shortcuts;
    std::unique_ptr<KeyMonitor> m_keys;
    // The process's highlight.js engine (one: loading the library costs a JS engine's memory).
    Highlighter *m_codeColours = nullptr;
    std::unique_ptr<ui::LibraryCodeHighlighter> m_highlighter;
    std::unique_ptr<ui::QtWindowOpener> m_windows;
    std::unique_ptr<ui::MenuView> m_menu;
    std::unique_ptr<TrayIcon> m_tray;
    std::shared_ptr<RootRuntime> m_runtime;
    std::string m_logFile;
    bool m_started = false;
    bool m_launched = false;
};

} // namespace tw::app
