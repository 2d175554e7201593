// The General, Shortcuts and About panes and the window that holds them.
#include "ui/preference/PreferenceView.h"

#include "QtApp.h"
#include "ToolViewTesting.h"
#include "features/shared/ShortcutName.h"
#include "platform_qt/GlobalShortcuts.h"
#include "platform_qt/ShortcutStore.h"
#include "ui/preference/PrefAboutView.h"
#include "ui/preference/PrefCopilotView.h"
#include "ui/preference/PrefShortcutsView.h"
#include "ui/preference/ShortcutRecorder.h"

#include <QCheckBox>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

namespace pg = prefgeneral;

// Runs the event loop four times rather than once, so events posted while earlier ones are
// handled, such as deferred relayouts, also run before a screenshot captures widget geometry.
void settleLayout() {
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

// The constructor calls testing::qtApp() before any test body builds widgets. journal is handed to
// each RecordingStore, which logs every action a view sends.
class PrefPanes : public ::testing::Test {
protected:
    PrefPanes() { testing::qtApp(); }
    testing::Journal journal;
};

// The default pg::State is untrusted. Only the request button shows, the extension settings button
// is highlighted, auto-check is on and launch-at-login is off. The trusted render then flips these
// checks, and the clicks at the end each add exactly one action.
TEST_F(PrefPanes, GeneralShowsWhatTheStateSaysAndSendsEveryChoice) {
    testing::RecordingStore<pg::State, pg::Action> store(pg::State{}, journal);
    PrefGeneralView view(store.store());
    view.resize(500, 300);
    view.show();
    // Showing the view sends ScreenShown exactly once, before any input, so it leads every later
    // list of actions.
    EXPECT_EQ(store.actions(), std::vector<pg::Action>{pg::act::ScreenShown{}});
    EXPECT_EQ(view.trustBadge()->text(), "Denied");
    EXPECT_TRUE(view.requestButton()->isVisible());
    EXPECT_FALSE(view.accessibilitySettingsButton()->isVisible());
    EXPECT_TRUE(view.extensionSettingsButton()->highlighted());
    EXPECT_TRUE(view.autoCheckSwitch()->isChecked());
    EXPECT_FALSE(view.launchAtLoginSwitch()->isChecked());
    settleLayout();
    testing::screenshot(&view, "pref_general_denied");

    pg::State trusted;
    trusted.trusted = true;
    trusted.launchAtLogin = true;
    view.render(trusted);
    EXPECT_EQ(view.trustBadge()->text(), "Granted");
    EXPECT_FALSE(view.requestButton()->isVisible());
    EXPECT_TRUE(view.accessibilitySettingsButton()->isVisible());
    EXPECT_FALSE(view.accessibilitySettingsButton()->highlighted());
    EXPECT_FALSE(view.extensionSettingsButton()->highlighted());
    EXPECT_TRUE(view.launchAtLoginSwitch()->isChecked());
    settleLayout();
    testing::screenshot(&view, "pref_general_granted");

    // These clicks happen while the trusted state is rendered, because the accessibility settings
    // button is visible only then.
    view.accessibilitySettingsButton()->button()->click();
    view.extensionSettingsButton()->button()->click();
    view.autoCheckSwitch()->click();
    view.launchAtLoginSwitch()->click();
    // The request button shows only for an untrusted state, so the default state is rendered again
    // before it is clicked.
    view.render(pg::State{});
    view.requestButton()->button()->click();
    // The actions arrive in click order, after the single ScreenShown; rendering a new state sends
    // nothing.
    EXPECT_EQ(store.actions(),
              (std::vector<pg::Action>{
                  pg::act::ScreenShown{}, pg::act::OpenSetting{pg::Open::accessibilitySetting},
                  pg::act::OpenSetting{pg::Open::extensionSetting}, pg::act::ToggleAutoCheck{false},
                  pg::act::SetLaunchAtLogin{true}, pg::act::RequestTrust{}}));
}

// Uses a real GlobalShortcuts registry over MemorySettings. The pane groups the nine rows under
// four section titles and takes each row's current combination from that registry.
TEST_F(PrefPanes, ShortcutsListsTheNineRowsAndResetsOneAtATime) {
    MemorySettings settings;
    GlobalShortcuts registry(settings, nullptr);
    testing::RecordingStore<prefshortcuts::State, prefshortcuts::Action> store({}, journal);
    PrefShortcutsView view(store.store(), registry);
    view.resize(560, 520);
    view.show();
    EXPECT_EQ(view.sectionTitles(), (QStringList{"Command", "Home", "Copilot", "ChatGPT"}));
    // Each row's shortcut name is paired with its shown title. Titles such as "Select Previous"
    // repeat across sections, so only the names tell the rows apart.
    std::vector<std::pair<std::string, QString>> rows;
    for (const auto &row : view.rows())
        rows.emplace_back(row.name, row.title->text());
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, QString>>{
                        {ShortcutName::command.name, "Show/Hiden"},
                        {ShortcutName::commandPre.name, "Select Previous"},
                        {ShortcutName::commandNext.name, "Select Next"},
                        {ShortcutName::home.name, "Home"},
                        {ShortcutName::completionSelectPre.name, "Select Previous"},
                        {ShortcutName::completionSelectNext.name, "Select Next"},
                        {ShortcutName::completionAccept.name, "Accept"},
                        {ShortcutName::completionReject.name, "Reject"},
                        {ShortcutName::copilotChat.name, "ChatGPT"},
                    }));
    // The titles end on one line, where the recorders start.
    for (const auto &row : view.rows())
        EXPECT_EQ(row.recorder->mapTo(&view, QPoint()).x(),
                  view.rows().front().recorder->mapTo(&view, QPoint()).x());
    // Every name was defined by its row: the user defaults hold its default now.
    EXPECT_EQ(
        ShortcutStore::decode(settings.getString(ShortcutStore::settingsKey(ShortcutName::home.name), "")),
        ShortcutName::home.defaultShortcut);
    // Settles layout so the screenshot shows the final geometry of all nine rows.
    settleLayout();
    testing::screenshot(&view, "pref_shortcuts");

    // Row 3 is the home row, the fourth in the list above, so its reset sends Reset naming home
    // alone.
    view.rows()[3].reset->button()->click();
    // A recorded combination goes to the store too, not to the registry.
    view.rows()[0].recorder->startRecording();
    // The keypress goes to the row 0 recorder, so the SetShortcut it sends names the command
    // shortcut.
    QTest::keyClick(view.rows()[0].recorder->field(), Qt::Key_F5);
    EXPECT_EQ(store.actions(),
              (std::vector<prefshortcuts::Action>{
                  prefshortcuts::act::Reset{{ShortcutName::home.name}},
                  prefshortcuts::act::SetShortcut{ShortcutName::command.name, KeyboardShortcut{96, 0}}}));
    // The registry still holds the command default, so the pane sent SetShortcut through the store
    // and did not write the registry itself.
    EXPECT_EQ(registry.shortcut(ShortcutName::command.name), ShortcutName::command.defaultShortcut);
}

// PreferenceViewDeps wires the window to a shortcuts registry, the about facts and an openLink
// callback. Here the callback only records the URL, so the test sees link activations without
// opening anything.
TEST_F(PrefPanes, TheWindowHoldsFourTabsAndTheAboutPane) {
    MemorySettings settings;
    GlobalShortcuts registry(settings, nullptr);
    testing::RecordingStore<preference::State, preference::Action> store({}, journal);
    PreferenceViewDeps deps;
    deps.shortcuts = &registry;
    deps.about = AboutFacts{
        "Tarnwick", "1.2.0", "7", "Copyright 2026", "https://home.example", "https://home.example/notes", {}};
    std::vector<std::string> links;
    deps.openLink = [&links](const std::string &url) { links.push_back(url); };
    PreferenceView view(store.store(), deps);
    view.show();
    EXPECT_EQ(view.windowTitle(), "Settings");
    // The minimum width is at least 500 and also wide enough for the copilot pane's size hint. The
    // minimum height is exactly 500.
    EXPECT_GE(view.minimumWidth(), 500);
    EXPECT_EQ(view.minimumHeight(), 500);
    EXPECT_GE(view.minimumWidth(), view.copilotView()->minimumSizeHint().width());
    QStringList titles;
    // Every tab must have a non-null icon; streaming i names the failing tab.
    for (int i = 0; i < view.tabs()->count(); ++i) {
        titles << view.tabs()->tabText(i);
        EXPECT_FALSE(view.tabs()->tabIcon(i).isNull()) << i;
    }
    EXPECT_EQ(titles, (QStringList{"General", "Copilot", "Shortcuts", "About"}));
    EXPECT_EQ(view.tabs()->currentIndex(), 0);
    EXPECT_TRUE(view.generalView()->isVisibleTo(view.tabs()->currentWidget()));

    // The panes send through the window's store.
    view.generalView()->autoCheckSwitch()->click();
    // preference::Action wraps the General pane's actions, so each expected pg action is wrapped.
    // The switch click reaches the window's store after the pane's ScreenShown.
    EXPECT_EQ(store.actions(),
              (std::vector<preference::Action>{pg::Action(pg::act::ScreenShown{}),
                                               pg::Action(pg::act::ToggleAutoCheck{false})}));

    // Index 3 is the About tab, per the titles checked above.
    view.tabs()->setCurrentIndex(3);
    PrefAboutView *about = view.aboutView();
    EXPECT_TRUE(about->showsStandInIcon());
    EXPECT_FALSE(about->iconLabel()->pixmap().isNull());
    EXPECT_EQ(about->nameLabel()->text(), "Tarnwick");
    // The version label joins version and build as "v" + version + "(" + build + ")", so "1.2.0"
    // and "7" give "v1.2.0(7)".
    EXPECT_EQ(about->versionLabel()->text(), "v1.2.0(7)");
    EXPECT_EQ(about->copyrightLabel()->text(), "Copyright 2026");
    // Emitting linkActivated directly skips hit-testing the rich text. The URL must reach
    // deps.openLink unchanged.
    emit about->linksLabel()->linkActivated("https://home.example/notes");
    EXPECT_EQ(links, std::vector<std::string>{"https://home.example/notes"});
    settleLayout();
    testing::screenshot(&view, "pref_about");
    // Selecting by widget instead of index makes the screenshot follow the copilot pane wherever
    // its tab sits.
    view.tabs()->setCurrentWidget(view.copilotView());
    settleLayout();
    testing::screenshot(&view, "pref_window_copilot");
}

} // namespace
} // namespace tw::ui
