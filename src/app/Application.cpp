#include "app/Application.h"

#include "app/JsonSettingsFile.h"
#include "platform_qt/DesktopServices.h"
#include "platform_qt/GlobalShortcuts.h"
#include "platform_qt/QtScheduler.h"
#include "platform_qt/TrayIcon.h"
#include "support/AppInfo.h"
#include "support/Logger.h"
#include "ui/AboutWindow.h"
#include "ui/HomeView.h"
#include "ui/Icons.h"
#include "ui/MenuView.h"
#include "ui/PlaceholderView.h"
#include "ui/WindowOpener.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <thread>

namespace tw::app {

namespace {
std::string text(const std::string &text) {
    return tw::localized(text);
}

ui::PlaceholderView *placeholder(const std::string &title) {
    return new ui::PlaceholderView(QString::fromStdString(title),
                                   QString::fromStdString(text("This tool is not part of this build yet.")));
}
} // namespace

Application::Application(Options options) : m_options(std::move(options)) {
    tw::logger();
    // The file the logger writes is the one of the day it started; that is the one feedback attaches.
    m_logFile = tw::logfilePath().string();
    m_settings = m_options.settings ? m_options.settings
                                    : std::make_shared<JsonSettingsFile>(JsonSettingsFile::defaultFile());
    m_scheduler = std::make_unique<QtScheduler>();
    m_executor = std::make_unique<ThreadPool>();
    m_shortcuts = m_options.globalShortcuts ? GlobalShortcuts::create(*m_settings)
                                            : std::make_unique<GlobalShortcuts>(*m_settings, nullptr);
    m_urls = std::make_unique<XdgUrlOpener>();
    m_email = std::make_unique<XdgEmailComposer>();
    m_loginItem = std::make_unique<AutostartLoginItem>(AppInfo::identifier(),
                                                       AppInfo::executableDirectory() / "tarnwick");
    m_windows = std::make_unique<ui::QtWindowOpener>();

    Deps deps;
    deps.home.windows = m_windows.get();
    deps.home.shortcuts = m_shortcuts.get();
    deps.home.localized = text;
    deps.menu.windows = m_windows.get();
    deps.preference.general.loginItem = m_loginItem.get();
    deps.preference.copilot.settings = m_settings.get();
    deps.preference.shortcuts = m_shortcuts.get();
    deps.feedback.email = m_email.get();
    deps.feedback.urls = m_urls.get();
    deps.feedback.facts = feedback::Facts{AppInfo::name(), AppInfo::version(), AppInfo::build(),
                                          AppInfo::model(), AppInfo::osVersion()};
    deps.feedback.logfilePath = [file = m_logFile] { return file; };
    deps.feedback.localized = text;
    deps.chat.windows = m_windows.get();
    deps.chat.shortcuts = m_shortcuts.get();
    deps.xcodeRuntimes.urls = m_urls.get();

    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    State initial = initialState(*m_settings, now.count(),
                                 QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    m_runtime = RootRuntime::make(
        std::move(initial), [deps](State &s, const Action &a) { return reduce(s, a, deps); }, *m_scheduler,
        *m_executor);

    defineWindows();
    ui::MenuFacts facts{AppInfo::name(), AppInfo::version(), AppInfo::build(), text};
    m_menu = std::make_unique<ui::MenuView>(
        store().scope<menu::State, menu::Action>(&State::menu), facts,
        [this](const std::string &name) { return m_shortcuts->keySequence(name); });
    m_tray = std::make_unique<TrayIcon>();
}

Application::~Application() {
    m_runtime->cancelAll();
    m_tray.reset();
    m_menu.reset();
    m_windows.reset();
    m_runtime.reset();
    m_shortcuts.reset();
}

RootStore Application::store() const {
    return RootStore::root(m_runtime);
}

void Application::defineWindows() {
    RootStore root = store();
    auto homeStore = root.scope<home::State, home::Action>(&State::home);
    ui::DetailFactories details{
        {home::Feature::setting, [] { return placeholder(text("Settings")); }},
        {home::Feature::chat, [] { return placeholder("Chat(GPT-4)"); }},
        {home::Feature::xcodeRuntime, [] { return placeholder("Xcode & Runtimes"); }},
        {home::Feature::clean, [] { return placeholder(text("Clean For Developer")); }},
        {home::Feature::queryErrorCode, [] { return placeholder(text("Query Error Code")); }},
        {home::Feature::textConvert, [] { return placeholder(text("Text Convert")); }},
        {home::Feature::regexTester, [] { return placeholder(text("Regex Tester")); }},
    };
    m_windows->define(home::kHomeWindow, {text("Home"), [homeStore, details] {
                                              return new ui::HomeView(homeStore, details, text);
                                          }});
    m_windows->define(chat::kChatWindow, {"Chat(GPT-4)", [] { return placeholder("Chat(GPT-4)"); }});
    m_windows->define(menu::kXcodeRuntimeWindow,
                      {"Xcode & Runtimes", [] { return placeholder("Xcode & Runtimes"); }});
    m_windows->define(menu::kCleanWindow,
                      {text("Clean For Developer"), [] { return placeholder(text("Clean For Developer")); }});
    m_windows->define(menu::kQueryWindow,
                      {text("Query Error Code"), [] { return placeholder(text("Query Error Code")); }});
    m_windows->define(ui::QtWindowOpener::kSettingsWindow,
                      {text("Settings"), [] { return placeholder(text("Settings")); }});
    m_windows->define(ui::QtWindowOpener::kAboutWindow,
                      {text("About") + " " + AppInfo::name(), [this] {
                           ui::AboutFacts facts{AppInfo::name(),
                                                AppInfo::version(),
                                                AppInfo::build(),
                                                AppInfo::copyright(),
                                                AppInfo::homePageLink(),
                                                AppInfo::releaseNotesLink(),
                                                text};
                           return new ui::AboutWindow(facts,
                                                      [this](const std::string &url) { openLink(url); });
                       }});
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
    m_runtime->send(act::Setup{});
    m_trayShown = m_tray->show(ui::symbolIcon("menu_icon"), m_menu->menu());
    QTimer::singleShot(0, this, [this] { applicationDidFinishLaunching(); });
}

void Application::applicationDidFinishLaunching() {
    m_launched = true;
    TW_INFO("application did finish launching");
    emit didFinishLaunching();
}

} // namespace tw::app
