#include "app/Application.h"

#include "accessibility/GeometryUtils.h"
#include "accessibility/XcodeQueries.h"
#include "app/DesktopActivation.h"
#include "app/EditorWindowPresence.h"
#include "app/QuitSteps.h"
#include "app/StandInEditorWindow.h"
#include "copilot/Copilot.h"
#include "copilot/Installer.h"
#include "features/app/AnalyticsFeature.h"
#include "features/chat/ChatClient.h"
#include "features/cleanfordeveloper/LiveCacheCleaner.h"
#include "features/cursor/CursorCompletionObserver.h"
#include "features/cursor/OverlayPresence.h"
#include "features/cursor/VimAccessibilityEditor.h"
#include "features/icon/IconFollower.h"
#include "features/preference/LiveCopilotService.h"
#include "features/shared/ClientSettings.h"
#include "features/updater/UpdateChecker.h"
#include "platform_qt/DesktopServices.h"
#include "platform_qt/GlobalShortcuts.h"
#include "platform_qt/Highlighter.h"
#include "platform_qt/KeyMonitor.h"
#include "platform_qt/QtScheduler.h"
#include "platform_qt/QtScreens.h"
#include "platform_qt/TrayIcon.h"
#include "platform_qt/X11Desktop.h"
#include "support/AppGroupClient.h"
#include "support/AppInfo.h"
#include "support/HttpClient.h"
#include "support/Logger.h"
#include "support/Paths.h"
#include "support/UserDefaultsClient.h"
#include "ui/app/AboutWindow.h"
#include "ui/chat/ChatView.h"
#include "ui/cleanfordeveloper/CleanForDeveloperView.h"
#include "ui/common/HandOverNotice.h"
#include "ui/common/Icons.h"
#include "ui/common/QtWindowOpener.h"
#include "ui/cursor/CursorWindow.h"
#include "ui/home/HomeView.h"
#include "ui/icon/TarnwickIconWindow.h"
#include "ui/menu/MenuView.h"
#include "ui/preference/PrefCopilotView.h"
#include "ui/preference/PreferenceView.h"
#include "ui/queryerrorcode/QueryErrorCodeView.h"
#include "ui/texttools/RegexTesterView.h"
#include "ui/texttools/TextConvertView.h"
#include "ui/updater/UpdateNoticeView.h"
#include "ui/xcoderuntime/QtDiskImagePicker.h"
#include "ui/xcoderuntime/XcodeRuntimesView.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tw::app {

// Hands events to the analytics client once launching has finished and it is configured; drops
// them before that.
class ForwardingAnalytics : public Analytics {
public:
    void logEvent(const std::string &name, const std::map<std::string, std::string> &parameters) override {
        std::shared_ptr<Analytics> target;
        {
            std::lock_guard lock(m_mutex);
            target = m_target;
        }
        if (target)
            target->logEvent(name, parameters);
    }
    void setTarget(std::shared_ptr<Analytics> target) {
        std::lock_guard lock(m_mutex);
        m_target = std::move(target);
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<Analytics> m_target;
};

namespace {
// The desktop's applications, where handing the keyboard to the editor also activates the editor's
// window on the X server: changing the desktop's frontmost application alone leaves the keys with
// whichever window had them.
class EditorApplications : public cursor::DesktopApplications {
public:
    EditorApplications(const ax::ActiveApplication &hub, std::shared_ptr<ax::InMemoryAccessibility> desktop,
                       std::string ownBundleIdentifier, std::function<void()> activateSelf,
                       std::function<QWidget *()> editorWindow)
        : DesktopApplications(hub, std::move(desktop), std::move(ownBundleIdentifier),
                              std::move(activateSelf)),
          m_editorWindow(std::move(editorWindow)) {}
    void activate(const ax::RunningApplication &app) override {
        DesktopApplications::activate(app);
        if (!ax::isXcode(app))
            return;
        QWidget *window = m_editorWindow ? m_editorWindow() : nullptr;
        // Already holding the keys (a suggestion panel never takes them): no request goes to the
        // window manager, which could carry it out late, after the command line has taken the keys.
        if (!window || (window->isActiveWindow() && !(window->windowState() & Qt::WindowMinimized)))
            return;
        ui::bringToFront(window);
    }

private:
    std::function<QWidget *()> m_editorWindow;
};

// Reveals folders without holding the main thread while xdg-open runs (it may wait for the file
// manager it starts).
class BackgroundUrlOpener : public UrlOpener {
public:
    BackgroundUrlOpener(Executor &executor, HandOverReport report)
        : m_executor(executor), m_xdg(std::move(report)) {}
    void open(const std::string &url) override {
        m_executor.execute([this, url] { m_xdg.open(url); });
    }

private:
    Executor &m_executor;
    XdgUrlOpener m_xdg;
};
} // namespace

// How long the quit waits for aria2c to end by itself, well inside the ending's deadline.
constexpr std::chrono::milliseconds kDownloadsEndWithin{2500};

// What the developer tools use that nothing else owns.
struct ToolServices {
    ToolServices(Executor &executor, HandOverReport report) : urls(executor, std::move(report)) {}
    cleanfordeveloper::LiveCacheCleaner cleaner{paths::home().string(), paths::dataHome()};
    BackgroundUrlOpener urls;
    xcoderuntime::Aria2Downloader downloader;
    ui::QtDiskImagePicker diskImages;
};

namespace {
std::string text(const std::string &text) {
    return tw::localized(text);
}

// What the About window and the About pane show.
ui::AboutFacts aboutFacts() {
    return {AppInfo::name(),
            AppInfo::version(),
            AppInfo::build(),
            AppInfo::copyright(),
            AppInfo::homePageLink(),
            AppInfo::releaseNotesLink(),
            text};
}
} // namespace

Application::Application(Options options)
    : m_options(std::move(options)), m_startWrites(std::make_unique<SettingsStore::HeldWrites>()) {
    tw::logger();
    // The file the logger writes is the one of the day it started; that is the one feedback attaches.
    m_logFile = tw::logfilePath().string();
    m_settings = m_options.settings ? m_options.settings
                                    : std::make_shared<ClientSettings>(UserDefaultsClient::shared());
    m_appGroup = m_options.appGroup ? m_options.appGroup : &AppGroupClient::shared();
    m_scheduler = std::make_unique<QtScheduler>();
    // The process's one connection to the X server, when it runs on one.
    m_x11 = X11Desktop::instance();
    m_executor = std::make_unique<ThreadPool>();
    m_viewPool =
        std::make_unique<ThreadPool>(static_cast<std::size_t>(std::max(2, QThread::idealThreadCount())),
                                     std::chrono::seconds(10), "tw-view-build");
    m_http = APIClient::live().urlSession;
    m_analytics = std::make_shared<ForwardingAnalytics>();
    m_desktop = ax::InMemoryAccessibility::create(*m_scheduler);
    m_screens = std::make_shared<QtScreens>();
    m_platform = ax::Platform{m_desktop,         m_desktop,        m_screens,
                              m_scheduler.get(), m_executor.get(), AppInfo::identifier()};
    if (m_options.processWide && ax::installPlatform(m_platform)) {
        m_hub = &ax::ActiveApplication::shared();
    } else {
        m_ownHub = ax::ActiveApplication::create(m_platform);
        m_hub = m_ownHub.get();
    }
    m_handOver = std::make_unique<ui::HandOverNotices>(*m_scheduler);
    m_tools = std::make_unique<ToolServices>(*m_executor, m_handOver->reporter());
    // aria2c is asked to end as the event loop ends, so that it writes down what it has while the
    // rest of the quit goes on; the teardown waits for it.
    if (auto *core = QCoreApplication::instance())
        connect(core, &QCoreApplication::aboutToQuit, this,
                [this] { m_tools->downloader.endAll(std::chrono::milliseconds::zero()); });
    m_codeColours = &Highlighter::shared();
    m_highlighter = std::make_unique<ui::LibraryCodeHighlighter>(*m_codeColours);
    m_shortcuts = m_options.globalShortcuts ? GlobalShortcuts::create(*m_settings)
                                            : std::make_unique<GlobalShortcuts>(*m_settings, nullptr);
    // Escape in other applications' windows, for the caret overlay; watched with the global shortcuts.
    m_keys = m_options.globalShortcuts ? KeyMonitor::create() : std::make_unique<KeyMonitor>(nullptr);
    m_urls = std::make_unique<XdgUrlOpener>(m_handOver->reporter());
    // The language servers of the application's folder; the sign-in hands its device code to the
    // clipboard and opens the page.
    copilot::Deps copilotDeps;
    copilotDeps.info = copilot::CopilotInfo::live();
    copilotDeps.desktop = std::make_shared<copilot::SignInDesktop>(copilot::SignInDesktop{
        [scheduler = m_scheduler.get()](const std::string &code) {
            scheduler->post([code] { QGuiApplication::clipboard()->setText(QString::fromStdString(code)); });
        },
        [urls = m_urls.get()](const std::string &url) { urls->open(url); }});
    copilotDeps.http = m_http;
    if (!m_options.copilot)
        m_ownCopilot = std::make_unique<copilot::Clients>(std::move(copilotDeps));
    m_copilot = m_options.copilot ? m_options.copilot : m_ownCopilot.get();
    m_copilotService = std::make_unique<prefcopilot::LiveCopilotService>(*m_settings, *m_copilot);
    m_email = std::make_unique<XdgEmailComposer>(m_handOver->reporter());
    m_loginItem = std::make_unique<AutostartLoginItem>(AppInfo::identifier(),
                                                       AppInfo::executableDirectory() / "tarnwick");
    m_windows = std::make_unique<ui::QtWindowOpener>();

    // The command line reads and writes the source editor the hub saw last, else the focused one.
    m_editor = std::make_unique<vim::VimAccessibilityEditor>(
        vim::VimAccessibilityEditor::following(*m_hub, m_platform));
    // The caret overlay: its window, made at the start-up's show; the applications it hands the
    // keyboard between; what it follows in the editor.
    m_cursorWindow = std::make_unique<ui::LazyCursorWindow>([this] {
        ui::CursorView::Options options{m_shortcuts.get(), completionPanelFactory(), true};
        options.escapeAnywhere = [keys = m_keys.get()](std::function<void()> handler) {
            return keys->onKeyDown(KeyMonitor::kEscape, std::move(handler));
        };
        auto screens = m_screens;
        auto window = std::make_unique<ui::CursorWindow>(
            store().scope<cursor::State, cursor::Action>(&State::cursor), options,
            [screens] { return screens->screens(); }, m_x11);
        window->setEditorActive([hub = m_hub, desktop = m_desktop] {
            return cursor::editorInFront(*hub, *desktop, AppInfo::identifier());
        });
        window->setEditorWindow([this]() -> QWidget * { return m_editorWindow.data(); });
        return window;
    });
    m_applications = std::make_unique<EditorApplications>(
        *m_hub, m_desktop, AppInfo::identifier(), [this] { m_cursorWindow->window().activate(); },
        [this]() -> QWidget * { return m_editorWindow.data(); });
    m_chat = std::make_unique<chat::ChatClient>(m_http, chat::ChatEndpoints::live());
    // The completion cycle; its observer reports into the root store once that exists, and not after.
    auto completionSink = std::make_shared<std::weak_ptr<RootRuntime>>();

    Deps deps;
    deps.home = homeDeps();
    deps.menu = menuDeps();
    deps.preference = preferenceDeps();
    deps.feedback = feedbackDeps();
    deps.updater = updaterDeps();
    deps.tarnwickIcon = tarnwickIconDeps();
    deps.chat = chatDeps();
    deps.cursor = cursorDeps(completionSink);
    deps.xcodeRuntimes = xcodeRuntimesDeps();
    deps.cleanForDeveloper = cleanForDeveloperDeps();
    deps.queryErrorCode = queryErrorCodeDeps();

    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    State initial = initialState(*m_settings, now.count(),
                                 QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
                                 m_copilot->installer().currentStep(), m_copilot->currentVersion());
    m_runtime = RootRuntime::make(
        std::move(initial), [deps](State &s, const Action &a) { return reduce(s, a, deps); }, *m_scheduler,
        *m_executor);
    *completionSink = m_runtime;

    defineWindows();
    ui::MenuFacts facts{AppInfo::name(), AppInfo::version(), AppInfo::build(), text};
    m_menu = std::make_unique<ui::MenuView>(
        store().scope<menu::State, menu::Action>(&State::menu), facts,
        [this](const std::string &name) { return m_shortcuts->keySequence(name); });
    // Its keys (Control-comma for Settings) act in this program's windows, not in the editor's.
    m_menu->setKeyWindows([this](const QWindow *window) {
        const QWindow *editor = m_editorWindow ? m_editorWindow->windowHandle() : nullptr;
        for (const QWindow *w = window; w; w = w->transientParent())
            if (editor && w == editor)
                return false;
        return true;
    });
    m_tray = std::make_unique<TrayIcon>(m_x11);
    auto screens = m_screens;
    m_updateNotice = std::make_unique<ui::UpdateNoticeView>(
        store().scope<updater::State, updater::Action>(&State::updater),
        QString::fromStdString(AppInfo::name()), text);
    m_iconWindow = std::make_unique<ui::TarnwickIconWindow>(
        store().scope<icon::State, icon::Action>(&State::tarnwickIcon),
        [screens] { return screens->screens(); }, m_x11);
    // A monitor that came, went, moved, turned or changed its resolution, or a dock that reserved
    // another edge: what shows is placed again inside the new areas at once, and the editor's places
    // are read again as after a move of its window (the caret and the mark stand elsewhere among the
    // screens' points), so the content and the icon follow them.
    connect(m_screens.get(), &QtScreens::changed, this, [this] {
        if (ui::CursorWindow *overlay = m_cursorWindow->existing())
            overlay->screensChanged();
        if (m_editorWindow)
            m_desktop->post(m_editorWindow->model().window(), ax::notification::windowMoved);
    });
}

// What each feature group is given, from the services made above.
home::Deps Application::homeDeps() {
    home::Deps deps;
    deps.windows = m_windows.get();
    deps.shortcuts = m_shortcuts.get();
    deps.localized = text;
    deps.analytics = m_analytics.get();
    deps.textConvert.analytics = m_analytics.get();
    deps.regexTester.analytics = m_analytics.get();
    return deps;
}

menu::Deps Application::menuDeps() {
    menu::Deps deps;
    deps.analytics = m_analytics.get();
    deps.windows = m_windows.get();
    return deps;
}

preference::Deps Application::preferenceDeps() {
    preference::Deps deps;
    deps.copilot.analytics = m_analytics.get();
    deps.general.loginItem = m_loginItem.get();
    deps.general.settings = m_settings.get();
    deps.general.urls = m_urls.get();
    deps.general.trusted = [desktop = m_desktop](bool prompt) { return desktop->isProcessTrusted(prompt); };
    deps.general.analytics = m_analytics.get();
    deps.copilot.settings = m_settings.get();
    deps.copilot.copilot = m_copilotService.get();
    deps.shortcuts = m_shortcuts.get();
    return deps;
}

feedback::Deps Application::feedbackDeps() {
    feedback::Deps deps;
    deps.email = m_email.get();
    deps.urls = m_urls.get();
    deps.facts = feedback::Facts{AppInfo::name(), AppInfo::version(), AppInfo::build(), AppInfo::model(),
                                 AppInfo::osVersion()};
    deps.logfilePath = [file = m_logFile] { return file; };
    deps.localized = text;
    return deps;
}

updater::Deps Application::updaterDeps() {
    updater::Deps deps;
    updater::UpdateChecker::Options options{serviceURL("TARNWICK_UPDATE_URL", AppInfo::homePageLink()) +
                                                "/appcast.json",
                                            AppInfo::version(), AppInfo::osVersion(), AppInfo::model()};
    deps.controller =
        std::make_shared<updater::UpdateChecker>(options, *m_settings, *m_http, *m_scheduler, *m_executor);
    deps.urls = m_urls.get();
    return deps;
}

icon::Deps Application::tarnwickIconDeps() {
    icon::Deps deps;
    deps.followLocationMark = [this] {
        auto screens = m_screens;
        return icon::followLocationMark(*m_hub, *m_scheduler, *m_iconWindow,
                                        [screens] { return screens->screens(); });
    };
    deps.followActivation = [this] {
        return icon::followActivation(*m_hub, *m_scheduler, *m_iconWindow, AppInfo::identifier());
    };
    deps.followEditorWindow = [this] {
        auto screens = m_screens;
        return icon::followEditorWindow(
            *m_hub, *m_scheduler, *m_iconWindow, [screens] { return screens->screens(); },
            [desktop = m_desktop]() -> std::optional<ax::AXUIElement> {
                const auto editor = ax::AccessibilityApplication::activeXcode(*desktop, *desktop);
                return editor ? ax::locationMark(editor->element()) : std::nullopt;
            });
    };
    return deps;
}

chat::Deps Application::chatDeps() {
    chat::Deps deps;
    deps.analytics = m_analytics.get();
    deps.windows = m_windows.get();
    deps.shortcuts = m_shortcuts.get();
    deps.selectionChanges = [this](std::function<void(chat::EditorSelection)> onSelection) {
        return m_hub->selectSubject.sink([onSelection](const ax::AXUIElement &editor) {
            // The range first: a caret (an empty selection) changes nothing in the chat. Then the
            // selected text alone, as the editor gives it; the whole text only from an editor that
            // does not.
            const auto range = editor.selectedTextRange();
            if (!range || range->lower >= range->upper)
                return onSelection(chat::EditorSelection{{}, range});
            if (auto selected = editor.attribute<std::string>("AXSelectedText");
                selected && !selected->empty())
                return onSelection(chat::EditorSelection{{}, range, std::move(*selected)});
            onSelection(chat::EditorSelection{editor.value(), range});
        });
    };
    deps.service = m_chat.get();
    deps.urls = m_urls.get();
    deps.mainQueue = m_scheduler.get();
    return deps;
}

cursor::Deps Application::cursorDeps(const std::shared_ptr<std::weak_ptr<RootRuntime>> &completionSink) {
    cursor::Deps deps;
    deps.command.search.editor = m_editor.get();
    deps.command.cmdline.editor = m_editor.get();
    deps.window = m_cursorWindow.get();
    deps.applications = m_applications.get();
    deps.ownBundleIdentifier = AppInfo::identifier();
    deps.subscriptions = cursor::liveSubscriptions(
        cursor::Surroundings{m_hub, m_scheduler.get(), m_executor.get(),
                             [screens = m_screens] { return screens->screens(); }, AppInfo::identifier()});
    deps.color.followSelection = [hub = m_hub, main = m_scheduler.get(),
                                  pool = m_executor.get()](const Send<cursorcolor::Action> &send) {
        return cursorcolor::followSelection(*hub, *main, *pool, send);
    };
    deps.completion.isTrusted = [desktop = m_desktop](bool prompt) {
        return desktop->isProcessTrusted(prompt);
    };
    deps.completion.observer = cursorcompletion::CursorCompletionObserver::make(
        {m_hub, m_scheduler.get(), m_executor.get(), m_copilot,
         [completionSink](cursorcompletion::Action a) {
             if (auto runtime = completionSink->lock())
                 runtime->send(cursor::Action(std::move(a)));
         },
         [desktop = m_desktop] { return ax::AccessibilityApplication::activeXcode(*desktop, *desktop); }});
    deps.completion.appGroup = m_appGroup;
    deps.completion.analytics = m_analytics.get();
    deps.completion.activeXcode = [desktop = m_desktop] {
        return ax::AccessibilityApplication::activeXcode(*desktop, *desktop);
    };
    return deps;
}

xcoderuntimes::Deps Application::xcodeRuntimesDeps() {
    xcoderuntimes::Deps deps;
    deps.analytics = m_analytics.get();
    deps.aria2.urls = &m_tools->urls;
    deps.ADCDownloadAuth.urls = m_urls.get();
    deps.xcodeDownload.analytics = m_analytics.get();
    deps.runtimeInstaller.analytics = m_analytics.get();
    deps.xcodeDownload.urlSession = m_http.get();
    deps.xcodeDownload.downloader = &m_tools->downloader;
    deps.xcodeDownload.urls = &m_tools->urls;
    deps.runtimeInstaller.downloader = &m_tools->downloader;
    deps.runtimeInstaller.diskImages = &m_tools->diskImages;
    return deps;
}

cleanfordeveloper::Deps Application::cleanForDeveloperDeps() {
    cleanfordeveloper::Deps deps;
    deps.cleaner = &m_tools->cleaner;
    deps.settings = m_settings.get();
    deps.analytics = m_analytics.get();
    deps.urls = &m_tools->urls;
    return deps;
}

queryerrorcode::Deps Application::queryErrorCodeDeps() {
    queryerrorcode::Deps deps;
    deps.fetchPage = queryerrorcode::httpPageFetcher(m_http);
    deps.analytics = m_analytics.get();
    return deps;
}

Application::~Application() {
    // Quitting (the menu, the session manager's end) asks no window: what is unsaved is kept aside.
    QuitSteps steps("keeping unsaved text");
    // A file still being read for the editor opens no window now.
    m_editorOpening.reset();
    keepUnsavedText("quitting");
    steps.next("cancelling running work");
    m_runtime->cancelAll();
    // An aria2c that ends by itself keeps its control file, and the next download of the file goes
    // on from there; killed with us, it would start over.
    steps.next("letting the downloads end");
    m_tools->downloader.endAll(kDownloadsEndWithin);
    // Language servers end with us rather than a few seconds later.
    steps.next("dropping the language servers");
    m_copilot->clearInstances();
    steps.next("closing the windows");
    m_updateNotice.reset();
    m_editorPresence.reset();
    delete m_editorWindow.data();
    m_activation.reset();
    m_cursorWindow.reset();
    m_iconWindow.reset();
    m_tray.reset();
    m_menu.reset();
    m_windows.reset();
    steps.next("ending the store");
    m_runtime.reset();
    steps.next("releasing the global shortcuts");
    m_shortcuts.reset();
    m_keys.reset();
    // Every job still running on the pool is waited for here, while everything it may use is there.
    steps.next("waiting for background work");
    m_executor.reset();
    m_viewPool.reset();
    // What was set and is not on disk yet (the settings are written away from the main thread).
    steps.next("writing the settings");
    m_startWrites.reset();
    SettingsStore::flushAll();
    steps.next("releasing the services");
}

QMessageBox *Application::updateNotice() const {
    return m_updateNotice ? m_updateNotice->notice() : nullptr;
}

bool Application::trayShown() const {
    return m_tray && m_tray->visible();
}

StandInEditorWindow *Application::editorWindow() const {
    return m_editorWindow.data();
}

ui::CursorWindow *Application::cursorWindow() const {
    return m_cursorWindow->existing();
}

RootStore Application::store() const {
    return RootStore::root(m_runtime);
}

void Application::defineWindows() {
    RootStore root = store();
    auto homeStore = root.scope<home::State, home::Action>(&State::home);
    auto cleanStore =
        root.scope<cleanfordeveloper::State, cleanfordeveloper::Action>(&State::cleanForDeveloper);
    auto queryStore = root.scope<queryerrorcode::State, queryerrorcode::Action>(&State::queryErrorCode);
    auto textStore = homeStore.scope<textconvert::State, textconvert::Action>(&home::State::textConvert);
    auto regexStore = homeStore.scope<regextester::State, regextester::Action>(&home::State::regexTester);
    const ui::ViewWork work{*m_viewPool, *m_scheduler};
    auto chatStore = root.scope<chat::State, chat::Action>(&State::chat);
    auto chatView = [chatStore, &highlighter = *m_codeColours] {
        return new ui::ChatView(chatStore, {highlighter});
    };
    auto cleanView = [cleanStore] { return new ui::CleanForDeveloperView(cleanStore); };
    auto runtimesStore = root.scope<xcoderuntimes::State, xcoderuntimes::Action>(&State::xcodeRuntimes);
    auto runtimesView = [runtimesStore] { return new ui::XcodeRuntimesView(runtimesStore); };
    auto queryView = [queryStore, site = queryerrorcode::siteURL()] {
        return new ui::QueryErrorCodeView(queryStore, site);
    };
    ui::DetailFactories details{
        {home::Feature::setting, [this] { return makePreferenceView(); }},
        {home::Feature::chat, chatView},
        {home::Feature::xcodeRuntime, runtimesView},
        {home::Feature::clean, cleanView},
        {home::Feature::queryErrorCode, queryView},
        {home::Feature::textConvert, [textStore, work] { return new ui::TextConvertView(textStore, work); }},
        {home::Feature::regexTester,
         [regexStore, work] { return new ui::RegexTesterView(regexStore, work); }},
    };
    m_windows->define(home::kHomeWindow, {text("Home"), [homeStore, details] {
                                              return new ui::HomeView(homeStore, details, text);
                                          }});
    m_windows->define(chat::kChatWindow, {"Chat(GPT-4)", chatView});
    m_windows->define(menu::kXcodeRuntimeWindow, {"Xcode & Runtimes", runtimesView});
    m_windows->define(menu::kCleanWindow, {text("Clean For Developer"), cleanView});
    m_windows->define(menu::kQueryWindow, {text("Query Error Code"), queryView});
    m_windows->define(ui::QtWindowOpener::kSettingsWindow,
                      {text("Settings"), [this] { return makePreferenceView(); }});
    m_windows->define(ui::QtWindowOpener::kAboutWindow,
                      {text("About") + " " + AppInfo::name(),
                       [this] {
                           return new ui::AboutWindow(aboutFacts(),
                                                      [this](const std::string &url) { openLink(url); });
                       },
                       true});
}

ui::CompletionPanelFactory Application::completionPanelFactory() const {
    GlobalShortcuts *shortcuts = m_shortcuts.get();
    return ui::completionPanelFactory(
        {shortcuts, [shortcuts](const std::string &name) { return shortcuts->keySequence(name); },
         ui::highlightWith(*m_codeColours)});
}

QWidget *Application::makePreferenceView() {
    ui::PreferenceViewDeps deps;
    deps.shortcuts = m_shortcuts.get();
    deps.highlighter = m_highlighter.get();
    deps.about = aboutFacts();
    deps.icon = AppInfo::iconPath();
    deps.openLink = [this](const std::string &url) { openLink(url); };
    return new ui::PreferenceView(store().scope<preference::State, preference::Action>(&State::preference),
                                  std::move(deps));
}

void Application::openLink(const std::string &url) {
    // xdg-open is waited for off the main thread.
    auto *urls = m_urls.get();
    m_executor->execute([urls, url] { urls->open(url); });
}

void Application::start() {
    if (m_started)
        return;
    m_started = true;
    // What an install interrupted at an earlier run left behind, off the main thread.
    m_executor->execute([copilot = m_copilot] { copilot->installer().removeLeftovers(); });
    m_runtime->send(act::Setup{});
    m_tray->show(ui::symbolIcon("menu_icon"), m_menu->menu());
    // The session manager ends the session: the copy is kept before it may kill us.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager &) { keepUnsavedText("the session is ending"); });
    if (m_options.editor)
        makeEditorWindow(m_options.editor);
    // The active application as the window manager tells it (where one does).
    m_activation = std::make_unique<DesktopActivation>(
        m_desktop, AppInfo::identifier(),
        [this]() -> std::optional<std::pair<QWidget *, pid_t>> {
            if (!m_editorWindow)
                return std::nullopt;
            return std::pair<QWidget *, pid_t>{m_editorWindow.data(),
                                               m_editorWindow->model().app().processIdentifier};
        },
        m_x11);
    QTimer::singleShot(0, this, [this] { applicationDidFinishLaunching(); });
    QTimer::singleShot(0, this, [this] { warmUp(); });
}

void Application::makeEditorWindow(const std::optional<std::filesystem::path> &file) {
    // A slow disk (a network share, a stalled one) holds the reading, never the windows: the window
    // is made once its file is read. The token is this reading's: another opening or the quit
    // replaces or drops it, and this reading's result is then dropped.
    m_editorOpening = std::make_shared<int>();
    m_executor->execute([this, file, token = std::weak_ptr(m_editorOpening), main = m_scheduler.get()] {
        auto opening = std::make_shared<StandInEditorWindow::Opening>(StandInEditorWindow::open(file));
        main->post([this, token, opening] {
            const auto held = token.lock();
            if (!held || held != m_editorOpening)
                return;
            m_editorOpening.reset();
            // The editor the application watches on this system; it ends when its window closes.
            showEditorWindow(new StandInEditorWindow(m_desktop, std::move(*opening), *m_appGroup,
                                                     *m_scheduler, *m_executor));
        });
    });
}

void Application::showEditorWindow(StandInEditorWindow *window) {
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_editorWindow = window;
    // With the editor gone the overlay has no caret to stand at.
    connect(window, &QObject::destroyed, this, [this, window] {
        // One that gave way to a newer window has nothing left to end.
        if (m_editorWindow && m_editorWindow.data() != window)
            return;
        // Told while only its QWidget part is left: nothing may reach it as the editor's window.
        m_editorWindow = nullptr;
        m_editorPresence.reset();
        if (ui::CursorWindow *overlay = m_cursorWindow->existing())
            overlay->reconsider();
        m_iconWindow->setShown(false);
    });
    // A file dropped on it opens as `--editor` opens one, once the drop is over (the source keeps it).
    window->textEdit()->setFileDrops([this](const std::filesystem::path &dropped) {
        QTimer::singleShot(0, this, [this, dropped] { openEditor(dropped); });
        return true;
    });
    // As large as it asks for, as the other windows, within the available area of its screen.
    ui::fitToScreen(window, window->size(), true);
    window->show();
    window->raise();
    window->activateWindow();
    // Whether its window is on the screen (minimised, on another workspace), as the desktop says.
    m_editorPresence =
        std::make_unique<EditorWindowPresence>(m_desktop, window, window->model().window(), m_x11);
    emit editorOpened(window);
}

std::string Application::takeRequest(const instance::Request &request) {
    // A dialog waits for the user (the editor's own question among them): the editor is not replaced
    // under it.
    if (request.kind == instance::Request::Kind::editor && QApplication::activeModalWidget())
        return "a dialog is open in it; try again once it is answered";
    QTimer::singleShot(0, this, [this, request] {
        if (request.kind == instance::Request::Kind::editor) {
            openEditor(request.file);
        } else if (StandInEditorWindow *window = editorWindow()) {
            ui::bringToFront(window);
        }
    });
    return {};
}

void Application::openEditor(const std::filesystem::path &file) {
    if (QWidget *dialog = QApplication::activeModalWidget()) {
        TW_INFO("stand-in editor: " + file.string() + " not opened: a dialog is open");
        ui::bringToFront(dialog);
        return;
    }
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(file, ec);
    const auto wanted =
        file.empty() ? std::nullopt : std::optional((ec ? file : absolute).lexically_normal());
    // One the user closed that is not deleted yet is gone already.
    if (StandInEditorWindow *closed = editorWindow(); closed && !closed->isVisible())
        delete closed;
    if (StandInEditorWindow *open = editorWindow()) {
        ui::bringToFront(open);
        if (!wanted || open->file() == wanted)
            return;
        // The one editor shows one file: this one gives way, saving or not as the user says (a save
        // runs away from the window: the file opens once it is over). Kept, nothing opens.
        TW_INFO("stand-in editor: " + wanted->string() + " opens once " +
                (open->file() ? open->file()->string() : "Untitled") + " has closed");
        open->closeThen([this, file = *wanted] { openEditor(file); });
        return;
    }
    makeEditorWindow(wanted ? wanted : std::optional(std::filesystem::path()));
}

void Application::warmUp() {
    // The first suggestion would otherwise wait for the highlighting library to load (seconds on a
    // busy machine) and for the code font: done here, while nobody waits. The library loads on the
    // highlighting thread, the main thread not waiting for it: it stays free for the windows (and
    // for a request to end) meanwhile.
    Highlighter &highlighter = *m_codeColours;
    const int size = int(m_settings->getInt(prefcopilot::kFontSizeKey, 12));
    for (const auto &[key, fallback] : {std::pair{prefcopilot::kLightThemeKey, "xcode"},
                                        std::pair{prefcopilot::kDarkThemeKey, "atom-one-dark"}}) {
        auto wanted = std::make_shared<int>(0);
        highlighter.htmlLater("let warm = 1", "swift",
                              QString::fromStdString(m_settings->getString(key, fallback)), size, wanted,
                              [wanted](const QString &) {});
    }
    // A panel drawn once off screen: its fonts, glyphs and layouts are ready for the first real one.
    {
        std::unique_ptr<QWidget> panel(
            completionPanelFactory()(store().scope<cursor::State, cursor::Action>(&State::cursor), nullptr));
        panel->adjustSize();
        (void)panel->grab();
    }
    TW_INFO("suggestion panel warmed up");
}

void Application::terminate(const std::string &why) {
    keepUnsavedText(why);
    QCoreApplication::exit(0);
}

void Application::keepUnsavedText(const std::string &why) {
    StandInEditorWindow *editor = editorWindow();
    if (!editor)
        return;
    const auto copy = editor->keepRecoveryCopy();
    if (!copy.empty())
        TW_INFO("unsaved text kept (" + why + ")");
}

void Application::applicationDidFinishLaunching() {
    m_launched = true;
    AnalyticsFeature::Environment env;
    env.defaults = m_settings.get();
    env.configFile = AppInfo::executableDirectory() / "Analytics.json";
    env.queueFile = paths::applicationSupport() / "Analytics" / "events.jsonl";
    env.post = analytics::postThrough(*m_http);
    env.executor = m_executor.get();
    env.appVersion = AppInfo::version();
    env.osVersion = AppInfo::osVersion();
    env.nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    m_analytics->setTarget(AnalyticsFeature::configure(env));
    TW_INFO("application did finish launching");
    settleStartWrites();
    emit didFinishLaunching();
}

void Application::settleStartWrites() {
    // What the start sets (a new profile's defaults: shortcuts, switches, times) is written together
    // once its jobs are over and nothing was set for a whole check's time (the features tell each
    // other their settings in steps on the main thread), or once it has taken long enough.
    const auto since = std::chrono::steady_clock::now();
    auto *settle = new QTimer(this);
    settle->setInterval(kStartWritesCheck);
    connect(settle, &QTimer::timeout, this,
            [this, settle, since, seen = SettingsStore::valuesSetInProcess()]() mutable {
                const std::uint64_t setNow = SettingsStore::valuesSetInProcess();
                const bool busy = (m_runtime && m_runtime->runningJobs() > 0) || setNow != seen;
                seen = setNow;
                if (busy && std::chrono::steady_clock::now() - since < kStartWritesHeldAtMost)
                    return;
                m_startWrites.reset();
                settle->deleteLater();
            });
    settle->start();
}

} // namespace tw::app
