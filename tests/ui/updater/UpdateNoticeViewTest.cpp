// The update notice over a store that only writes down what reaches it: what each state shows, and
// what the user's clicks send.
#include "ui/updater/UpdateNoticeView.h"

#include "QtApp.h"
#include "ToolViewTesting.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

namespace up = updater;

// Looks a button up by its shown text and returns null when none matches, so callers either assert
// it is non-null before clicking or compare it with null to test that a button is absent.
QAbstractButton *button(QMessageBox *box, const QString &text) {
    for (QAbstractButton *b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The view starts over an empty state and a store that only records what is sent, so tests drive
// it through render() and nothing it sends changes what it shows. The text function hands each
// string back unchanged, which is why the expected texts are plain English.
struct UpdateNoticeViewTest : ::testing::Test {
    QApplication &app = testing::qtApp();
    testing::Journal journal;
    testing::RecordingStore<up::State, up::Action> store{up::State{}, journal};
    UpdateNoticeView view{store.store(), "Tarnwick", [](const std::string &s) { return s; }};

    // checking() and told() build the two non-empty states the view tells apart: a check still
    // running, and a finished check carrying its notice.
    static up::State checking() {
        up::State s;
        s.checking = true;
        return s;
    }
    static up::State told(up::UpdateNotice notice) {
        up::State s;
        s.notice = std::move(notice);
        return s;
    }
};

TEST_F(UpdateNoticeViewTest, EachStateShowsItsBoxAndTheOutcomeTakesTheCheckingOnesPlace) {
    // Before any render there is no box at all.
    EXPECT_EQ(view.notice(), nullptr);
    view.render(checking());
    ASSERT_NE(view.notice(), nullptr);
    EXPECT_EQ(view.notice()->text(), "Checking for updates...");
    ASSERT_NE(button(view.notice(), "Cancel"), nullptr);
    // The box is moved off its opening spot so that the loop below can tell whether each outcome
    // box takes over that exact position.
    view.notice()->move(120, 90);
    const QPoint place = view.notice()->pos();

    // Each case pairs a notice with the expected main text, icon and presence of a Release Notes
    // button. The informative text is expected to be filled only for the Warning case. Among these
    // notices only the one carrying a notes link gets the button.
    struct Case {
        up::UpdateNotice notice;
        QString text;
        QMessageBox::Icon icon;
        bool notes;
    };
    const std::vector<Case> cases{
        {{true, "9.9.9", "https://example.test/notes", true, ""},
         "Tarnwick 9.9.9 is available.",
         QMessageBox::Information,
         true},
        {{true, "9.9.9", "", false, ""}, "Tarnwick 9.9.9 is available.", QMessageBox::Information, false},
        {{false, "1.0.0", "", true, ""},
         "You are using the newest version.",
         QMessageBox::Information,
         false},
        {{false, "", "", true, "update feed answered 500"},
         "The update check failed: update feed answered 500",
         QMessageBox::Warning,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Every case starts again from a checking box placed at the same spot, so the outcome has
        // to replace it in place and not open a box of its own elsewhere.
        view.render(checking());
        view.notice()->move(place);
        view.render(told(c.notice));
        ASSERT_NE(view.notice(), nullptr);
        EXPECT_EQ(view.notice()->text(), c.text);
        EXPECT_EQ(view.notice()->icon(), c.icon);
        EXPECT_EQ(button(view.notice(), "Release Notes") != nullptr, c.notes);
        EXPECT_EQ(view.notice()->informativeText().isEmpty(), c.icon != QMessageBox::Warning);
        EXPECT_EQ(view.notice()->pos(), place);
    }
    // Taken down by the state, the box tells the store nothing.
    view.render(up::State{});
    // Queued events run before the checks, so a DismissNotice sent late by the closing box would
    // still show up in actions().
    QCoreApplication::processEvents();
    EXPECT_EQ(view.notice(), nullptr);
    EXPECT_TRUE(store.actions().empty());
}

// Over a store that holds what the box shows, as the application's does while it is open.
TEST_F(UpdateNoticeViewTest, ClosingTellsTheStoreAndReleaseNotesAreAskedForWhileTheNoticeIsThere) {
    // Each state gets its own journal, store and view, built with the state already held, so the
    // box exists straight after construction without any render call.
    for (const up::State &state :
         {checking(), told({true, "9.9.9", "https://example.test/notes", false, ""})}) {
        testing::Journal own;
        testing::RecordingStore<up::State, up::Action> holding{state, own};
        UpdateNoticeView shown{holding.store(), "Tarnwick", [](const std::string &s) { return s; }};
        ASSERT_NE(shown.notice(), nullptr);
        // Cancel on the checking box only dismisses it. Release Notes on the outcome box both asks
        // for the notes and closes the box, in that order.
        QTest::mouseClick(button(shown.notice(), state.checking ? "Cancel" : "Release Notes"),
                          Qt::LeftButton);
        const std::vector<up::Action> expected =
            state.checking ? std::vector<up::Action>{up::act::DismissNotice{}}
                           : std::vector<up::Action>{up::act::OpenReleaseNotes{}, up::act::DismissNotice{}};
        EXPECT_EQ(holding.actions(), expected);
    }
}

} // namespace
} // namespace tw::ui
