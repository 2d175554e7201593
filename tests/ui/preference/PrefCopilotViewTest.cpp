/*
 * Tests for PrefCopilotView, which renders a prefcopilot::State into its service, status and
 * preview sections and sends actions from its controls. Each fixture test builds a RecordingStore
 * writing to a shared Journal, so a test can read both store.actions() and journal.entries(), and
 * passes a FakeHighlighter that records every theme, language and font size it is asked for. Tests
 * call view.render with an edited State to walk through the install, busy, sign-in and
 * server-failure cases, checking which widgets are visible, enabled, highlighted or busy. The last
 * test runs the preview against the real highlight library, then against one whose folder is
 * missing.
 */
#include "ui/preference/PrefCopilotView.h"

#include "QtApp.h"
#include "ToolViewTesting.h"
#include "platform_qt/Highlighter.h"
#include "ui/common/IndicatorView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

namespace pc = prefcopilot;
using CopilotStore = testing::RecordingStore<pc::State, pc::Action>;
using copilot::SignStatus;

// Names three themes; "broken" highlights to the text "undefined".
class FakeHighlighter : public CodeHighlighter {
public:
    // The third name lets a test pick a theme whose output has no highlighting.
    QStringList themes() override { return {"xcode", "atom-one-dark", "broken"}; }
    // Each call appends theme/language/fontSize to asked, so a test reads the latest request from
    // asked.back(), for example xcode/swift/12.
    QString html(const QString &code, const QString &language, const QString &theme, int fontSize) override {
        asked.push_back(theme.toStdString() + "/" + language.toStdString() + "/" + std::to_string(fontSize));
        // A paragraph with no colour style; the view then reports the preview as not highlighted
        // and shows the plain sample.
        if (theme == "broken")
            return "<p>undefined</p>";
        // The code is HTML-escaped before it goes into the span, so the sample's own angle
        // brackets or ampersands cannot break the markup.
        return "<pre><span style=\"color:#aa0d91\">" + code.toHtmlEscaped() + "</span></pre>";
    }
    // Only atom-one-dark gets dark colours; every other name, unknown ones included, gets black on
    // white.
    QColor background(const QString &theme) override {
        return theme == "atom-one-dark" ? QColor("#282c34") : QColor(Qt::white);
    }
    QColor foreground(const QString &theme) override {
        return theme == "atom-one-dark" ? QColor("#abb2bf") : QColor(Qt::black);
    }
    // Grows by one entry per html call and is never cleared, so a test compares sizes to tell
    // whether a render asked again.
    std::vector<std::string> asked;
};

// Nested layouts settle over a few rounds of posted layout requests.
void settleLayout() {
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

// Installed with two node paths; the view shows the first one as its node path.
pc::State installed() {
    pc::State s;
    s.installStep = pc::InstallStep::installed;
    s.nodePaths = {"/usr/bin/node", "/usr/local/bin/node"};
    return s;
}

class PrefCopilotViewTest : public ::testing::Test {
protected:
    // Each test needs the application object before it builds widgets, so the fixture makes it in
    // its constructor.
    PrefCopilotViewTest() { testing::qtApp(); }
    // Each test gets a fresh journal and highlighter, so asked starts empty.
    testing::Journal journal;
    FakeHighlighter highlighter;
};

TEST_F(PrefCopilotViewTest, TheServiceSectionFollowsTheInstallState) {
    pc::State s;
    s.status = {SignStatus::OK, "octocat"}; // an earlier sign-in does not bring the Status section
    CopilotStore store(s, journal);
    PrefCopilotView view(store.store(), &highlighter);
    view.resize(640, 760);
    view.show();
    // A default State renders as not installed: only the install button shows, and the node path
    // line asks for an install in highlighted text.
    EXPECT_EQ(view.stepText()->text(), "Not Install");
    EXPECT_TRUE(view.installButton()->isVisible());
    EXPECT_FALSE(view.uninstallButton()->isVisible());
    EXPECT_FALSE(view.updateButton()->isVisible());
    EXPECT_FALSE(view.statusSection()->isVisible());
    EXPECT_FALSE(view.versionBox()->isVisible());
    EXPECT_TRUE(view.nodePath()->text().contains("Please install")) << view.nodePath()->text().toStdString();
    EXPECT_TRUE(testing::drawnHighlighted(view.nodePath()));
    settleLayout();
    testing::screenshot(&view, "pref_copilot_not_installed");

    // Installed, before the version query answered: no version box yet.
    s = installed();
    // render is called directly with a new State instead of going through the store, so the test
    // sets each step itself.
    view.render(s);
    EXPECT_EQ(view.stepText()->text(), "Installed");
    EXPECT_EQ(view.nodePath()->text(), "/usr/bin/node");
    EXPECT_FALSE(testing::drawnHighlighted(view.nodePath()));
    EXPECT_FALSE(view.versionBox()->isVisible());
    EXPECT_FALSE(view.installButton()->isVisible());
    EXPECT_TRUE(view.uninstallButton()->isVisible());
    EXPECT_TRUE(view.statusSection()->isVisible());

    s.version = pc::VersionResponse{"node/v20.19.2", "1.41.0"};
    s.currentVersion = "1.11.4";
    s.hasNewVersion = true;
    s.newVersion = "1.12.0";
    view.render(s);
    EXPECT_TRUE(view.versionBox()->isVisible());
    // The version text joins currentVersion with the server's reported version in parentheses:
    // 1.11.4 and 1.41.0 give 1.11.4(1.41.0).
    EXPECT_EQ(view.versionText()->text(), "1.11.4(1.41.0)");
    EXPECT_EQ(view.runtimeText()->text(), "node/v20.19.2");
    EXPECT_TRUE(view.newBadge()->isVisible());
    EXPECT_EQ(view.newBadge()->text(), "New(1.12.0)");
    EXPECT_TRUE(view.updateButton()->isVisible());
    // The update button is placed to the left of the uninstall button.
    EXPECT_LT(view.updateButton()->x(), view.uninstallButton()->x());
    settleLayout();
    // After layout settles the version text is at least as wide as its size hint, so it is not
    // clipped.
    EXPECT_GE(view.versionText()->width(), view.versionText()->sizeHint().width());
    testing::screenshot(&view, "pref_copilot_new_version");

    // Clearing hasNewVersion alone hides both the badge and the update button.
    s.hasNewVersion = false;
    view.render(s);
    EXPECT_FALSE(view.newBadge()->isVisible());
    EXPECT_FALSE(view.updateButton()->isVisible());
}

TEST_F(PrefCopilotViewTest, BusyFlagsShowTheirIndicators) {
    pc::State s = installed();
    s.fetchingNodePath = true;
    s.gettingVersion = true;
    CopilotStore store(s, journal);
    PrefCopilotView view(store.store(), &highlighter);
    view.show();
    EXPECT_TRUE(view.nodeCheckButton()->busy());
    // Each busy button has its own indicator width: 23 for the node check, 20 for uninstall.
    EXPECT_EQ(view.nodeCheckButton()->indicator()->indicator()->width(), 23);
    EXPECT_TRUE(view.uninstallButton()->busy());
    EXPECT_EQ(view.uninstallButton()->indicator()->indicator()->width(), 20);

    // Resetting to a default State also drops fetchingNodePath, so only the install button shows
    // busy.
    s = {};
    s.installing = true;
    view.render(s);
    EXPECT_TRUE(view.installButton()->busy());
    EXPECT_FALSE(view.nodeCheckButton()->busy());

    // A failure ends the indicator and says why.
    s.installing = false;
    s.error = "Install failed: download failed: HTTP status 404";
    view.render(s);
    EXPECT_FALSE(view.installButton()->busy());
    EXPECT_TRUE(view.errorText()->isVisible());
    // The error line shows the error text exactly as the state holds it.
    EXPECT_EQ(view.errorText()->text().toStdString(), *s.error);
}

TEST_F(PrefCopilotViewTest, TheStatusSectionWalksThroughTheSignIn) {
    pc::State s = installed();
    CopilotStore store(s, journal);
    PrefCopilotView view(store.store(), &highlighter);
    view.resize(640, 760);
    view.show();
    // Not signed in, no code yet.
    EXPECT_EQ(view.statusText()->text(), "NotSignedIn");
    EXPECT_FALSE(view.codeBox()->isVisible());
    EXPECT_TRUE(view.signInButton()->isVisible());
    EXPECT_TRUE(view.signInButton()->highlighted());
    EXPECT_TRUE(view.signInButton()->button()->isEnabled());
    EXPECT_FALSE(view.confirmButton()->highlighted());
    EXPECT_FALSE(view.confirmButton()->button()->isEnabled());
    EXPECT_FALSE(view.checkButton()->isVisible());

    // A sign-in response with a user code moves the section to its confirm step: the code box
    // shows the code, and emphasis and enablement pass from sign-in to confirm.
    s.signIn = pc::SignInResponse{
        900, 5, "PromptUserDeviceFlow", "ABCD-1234", "https://github.com/login/device", {}};
    view.render(s);
    EXPECT_TRUE(view.codeBox()->isVisible());
    EXPECT_EQ(view.codeText()->text(), "ABCD-1234");
    EXPECT_FALSE(view.signInButton()->highlighted());
    EXPECT_FALSE(view.signInButton()->button()->isEnabled());
    EXPECT_TRUE(view.confirmButton()->highlighted());
    EXPECT_TRUE(view.confirmButton()->button()->isEnabled());
    settleLayout();
    testing::screenshot(&view, "pref_copilot_device_code");

    // While a status check runs the confirm button hides and the sign-in button shows busy.
    s.checkingStatus = true;
    view.render(s);
    EXPECT_FALSE(view.confirmButton()->isVisible());
    EXPECT_TRUE(view.signInButton()->busy());

    s = installed();
    // A signed-in status with no user name shows a dash in the user box.
    s.status = {SignStatus::OK, std::nullopt};
    view.render(s);
    EXPECT_EQ(view.statusText()->text(), "OK");
    EXPECT_TRUE(view.userBox()->isVisible());
    EXPECT_EQ(view.userText()->text(), "-");
    EXPECT_TRUE(view.checkButton()->isVisible());
    EXPECT_TRUE(view.signOutButton()->isVisible());
    EXPECT_FALSE(view.signInButton()->isVisible());
    EXPECT_FALSE(view.confirmButton()->isVisible());
}

// A server that did not start: the pane says why, offers no sign-in and lets the user check again.
TEST_F(PrefCopilotViewTest, AServerThatDidNotStartShowsWhyAndNoSignIn) {
    pc::State s = installed();
    // serverProblem and error hold the same text; the error line shows it and the status reads Not
    // started instead of a sign-in status.
    s.serverProblem = s.error =
        "The language server did not start: it exited with status 24. Its error output:\n"
        "Node.js 22.13 is required to run GitHub Copilot but found 20.20.2";
    CopilotStore store(s, journal);
    PrefCopilotView view(store.store(), &highlighter);
    view.resize(640, 760);
    view.show();
    EXPECT_TRUE(view.errorText()->isVisible());
    EXPECT_EQ(view.errorText()->text().toStdString(), *s.serverProblem);
    EXPECT_EQ(view.statusText()->text(), "Not started");
    EXPECT_FALSE(view.signInButton()->isVisible());
    EXPECT_FALSE(view.confirmButton()->isVisible());
    EXPECT_FALSE(view.codeBox()->isVisible());
    EXPECT_FALSE(view.userBox()->isVisible());
    ASSERT_TRUE(view.checkButton()->isVisible());
    settleLayout();
    testing::screenshot(&view, "pref_copilot_server_did_not_start");
    // Counting the actions before the click makes the check exact: one click gives one
    // CheckStatus.
    const auto sentBefore = store.actions().size();
    view.checkButton()->button()->click();
    ASSERT_EQ(store.actions().size(), sentBefore + 1);
    EXPECT_EQ(store.actions().back(), pc::Action(pc::act::CheckStatus{}));

    // A server answered: the sign-in is back.
    s.serverProblem.reset();
    // Clearing both fields returns the status to NotSignedIn, since status was never set.
    s.error.reset();
    view.render(s);
    EXPECT_EQ(view.statusText()->text(), "NotSignedIn");
    EXPECT_TRUE(view.signInButton()->isVisible());
    EXPECT_FALSE(view.errorText()->isVisible());
}

TEST_F(PrefCopilotViewTest, ControlsSendTheirActionsAndGuardedButtonsWait) {
    pc::State s = installed();
    // With signIning set, the sign-in button ignores clicks.
    s.signIning = true;
    CopilotStore store(s, journal);
    PrefCopilotView view(store.store(), &highlighter);
    view.resize(640, 760);
    view.show();
    const auto sentBefore = store.actions().size();

    view.enableToggle()->click();
    view.signInButton()->button()->click(); // already signing in: nothing
    view.uninstallButton()->button()->click();
    view.newlineToggle()->click();
    // The plus button adds one to the default size, 12 to 13, as the preview test's first request
    // xcode/swift/12 shows.
    view.fontStepper()->plusButton()->click();
    view.styleButton(pc::SettingStyle::dark)->click();
    // The picked theme goes to LightTheme because the state's style is still light, even though
    // the dark style button was clicked just before.
    emit view.themePicker()->textActivated("atom-one-dark"); // the store still says light
    const std::vector<pc::Action> sent(store.actions().begin() + static_cast<long>(sentBefore),
                                       store.actions().end());
    // Seven clicks give six actions, the guarded sign-in click sending none, in click order.
    EXPECT_EQ(sent,
              (std::vector<pc::Action>{pc::upd::Enable{true}, pc::act::Uninstall{},
                                       pc::upd::RemoveNewline{true}, pc::upd::Theme{pc::theme::FontSize{13}},
                                       pc::upd::Theme{pc::theme::SettingStyle{pc::SettingStyle::dark}},
                                       pc::upd::Theme{pc::theme::LightTheme{"atom-one-dark"}}}));

    s.signIning = false;
    s.status = {SignStatus::OK, "octocat"};
    s.checkingStatus = true;
    CopilotStore signedIn(s, journal);
    PrefCopilotView other(signedIn.store(), &highlighter, nullptr);
    other.show();
    const auto before = signedIn.actions().size();
    other.checkButton()->button()->click(); // a status check is running: nothing
    // Of the two clicks, only sign-out gives an action.
    other.signOutButton()->button()->click();
    EXPECT_EQ(std::vector<pc::Action>(signedIn.actions().begin() + static_cast<long>(before),
                                      signedIn.actions().end()),
              std::vector<pc::Action>{pc::act::SignOut{}});
}

TEST_F(PrefCopilotViewTest, EachAppearanceIsTold) {
    CopilotStore store(installed(), journal);
    PrefCopilotView view(store.store(), &highlighter);
    view.show();
    view.hide();
    view.show();
    // Two shows with a hide between give two ScreenShown entries; neither construction nor the
    // hide adds an entry.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"send prefcopilot::act::ScreenShown",
                                                           "send prefcopilot::act::ScreenShown"}));
}

TEST_F(PrefCopilotViewTest, ThePreviewFollowsTheStyleTheThemeAndTheSize) {
    pc::State s = installed();
    CopilotStore store(s, journal);
    PrefCopilotView view(store.store(), &highlighter);
    view.resize(640, 760);
    view.show();
    // Counting QString characters after UTF-8 decoding pins the sample's length at 176.
    EXPECT_EQ(QString::fromUtf8(PrefCopilotView::kPreviewSample).size(), 176);
    EXPECT_EQ(view.themePicker()->count(), 3);
    EXPECT_EQ(view.themePicker()->currentText(), "xcode");
    EXPECT_TRUE(view.styleButton(pc::SettingStyle::light)->isChecked());
    EXPECT_TRUE(view.previewHighlighted());
    // The first request uses the light default, xcode, with language swift at size 12.
    EXPECT_EQ(highlighter.asked.back(), "xcode/swift/12");
    EXPECT_EQ(view.preview()->palette().color(QPalette::Window), QColor(Qt::white));

    // The dark style switches the picker to the dark theme, the preview to that theme's
    // background, and its font to size 15.
    s.theme.settingStyle = pc::SettingStyle::dark;
    s.theme.fontSize = 15;
    view.render(s);
    EXPECT_EQ(view.themePicker()->currentText(), "atom-one-dark");
    EXPECT_EQ(highlighter.asked.back(), "atom-one-dark/swift/15");
    EXPECT_EQ(view.preview()->palette().color(QPalette::Window), QColor("#282c34"));
    EXPECT_EQ(view.preview()->font().pixelSize(), 15);
    settleLayout();
    testing::screenshot(&view, "pref_copilot_dark_preview");

    // A name the highlighter does not list: no choice, but the preview still asks for it.
    s.theme.darkTheme = "solarized";
    // The picker clears its selection to -1 instead of showing another name, while the highlighter
    // is still asked for solarized.
    view.render(s);
    EXPECT_EQ(view.themePicker()->currentIndex(), -1);
    EXPECT_EQ(highlighter.asked.back(), "solarized/swift/15");

    s.theme.darkTheme = "broken";
    view.render(s);
    EXPECT_FALSE(view.previewHighlighted());
    // When the output has no highlighting the preview falls back to the plain sample.
    EXPECT_EQ(view.preview()->text(), QString::fromUtf8(PrefCopilotView::kPreviewSample));

    // Other changes leave the section alone.
    const auto asked = highlighter.asked.size();
    // Changing enable leaves the theme fields alone, so the highlighter gets no new request.
    s.enable = true;
    view.render(s);
    EXPECT_EQ(highlighter.asked.size(), asked);
}

TEST_F(PrefCopilotViewTest, WithoutAHighlighterThePreviewIsPlain) {
    pc::State s;
    s.theme.fontSize = 18;
    CopilotStore store(s, journal);
    // With no highlighter the picker is empty and the preview shows the plain sample, still in the
    // state's font size, 18.
    PrefCopilotView view(store.store(), nullptr);
    view.show();
    EXPECT_EQ(view.themePicker()->count(), 0);
    EXPECT_FALSE(view.previewHighlighted());
    EXPECT_EQ(view.preview()->text(), QString::fromUtf8(PrefCopilotView::kPreviewSample));
    EXPECT_EQ(view.preview()->font().pixelSize(), 18);
    // Some monospaced families (Noto Sans Mono) are not flagged fixed-pitch by fontconfig: compare advances.
    const QFontMetrics metrics(view.preview()->font());
    EXPECT_EQ(metrics.horizontalAdvance('i'), metrics.horizontalAdvance('W'));
}

} // namespace
} // namespace tw::ui

namespace tw::ui {
namespace {

TEST(PrefCopilotViewLibrary, ThePreviewUsesTheHighlightLibraryAndItsThemes) {
    testing::qtApp();
    QtScheduler main;
    Highlighter library(Highlighter::defaultLibraryFolder(), main);
    // The test fails here if the library cannot be loaded from its default folder.
    ASSERT_TRUE(library.available());
    LibraryCodeHighlighter highlighter(library);
    testing::Journal journal;
    pc::State s;
    s.theme.settingStyle = pc::SettingStyle::dark;
    CopilotStore store(s, journal);
    PrefCopilotView view(store.store(), &highlighter);
    view.resize(640, 760);
    view.show();
    QStringList names;
    for (int i = 0; i < view.themePicker()->count(); ++i)
        names << view.themePicker()->itemText(i);
    EXPECT_TRUE(names.contains("xcode"));
    // The dark style with the default dark theme selects atom-one-dark from the library's list.
    EXPECT_EQ(view.themePicker()->currentText(), "atom-one-dark");
    EXPECT_TRUE(view.previewHighlighted());
    // The preview's background comes from the library's colour for the chosen theme.
    EXPECT_EQ(view.preview()->palette().color(QPalette::Window), library.background("atom-one-dark"));
    EXPECT_TRUE(view.preview()->text().contains("color:")) << view.preview()->text().toStdString();
    settleLayout();
    testing::screenshot(&view, "pref_copilot_library_preview");

    // Without the library there is nothing to choose and the sample is shown plain.
    Highlighter missing("/nonexistent", main);
    // A folder that does not exist gives a highlighter with no themes.
    LibraryCodeHighlighter none(missing);
    // The second view shares the first view's store; only its highlighter differs.
    PrefCopilotView plain(store.store(), &none);
    EXPECT_EQ(plain.themePicker()->count(), 0);
    EXPECT_FALSE(plain.previewHighlighted());
}

} // namespace
} // namespace tw::ui
