/*
 * Tests ShortcutRecorder against a real GlobalShortcuts registry kept in MemorySettings. Each
 * recorder gets its Change callback from writeTo, which logs the requested value in changes and
 * writes it into the registry the way the pane's effect would. So changes tells what the recorder
 * asked for, and stored() tells what the registry holds now. While recording, the registry's grabs
 * stay suspended until a combination is taken or Escape cancels. A combination already bound to
 * another name opens a QMessageBox, and the tests answer it by button role.
 */
#include "ui/preference/ShortcutRecorder.h"

#include "QtApp.h"
#include "Screenshot.h"
#include "features/shared/ShortcutName.h"
#include "platform_qt/GlobalShortcuts.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

// The constructor starts the Qt application before the members build the registry and the tests
// build widgets.
class ShortcutRecorderTest : public ::testing::Test {
protected:
    ShortcutRecorderTest() { testing::qtApp(); }
    MemorySettings settings;
    GlobalShortcuts registry{settings, nullptr};
    // Reads the registry's current value for a name; nullopt means no combination is bound.
    std::optional<KeyboardShortcut> stored(const ShortcutName &n) { return registry.shortcut(n.name); }
    // What the recorder asks for, written to the registry as the pane's effect writes it.
    std::vector<std::optional<KeyboardShortcut>> changes;
    ShortcutRecorder::Change writeTo(const ShortcutName &n) {
        // The lambda captures n by reference, so the ShortcutName passed in must outlive the
        // recorder that holds the callback.
        return [this, &n](std::optional<KeyboardShortcut> shortcut) {
            changes.push_back(shortcut);
            registry.setShortcut(n.name, shortcut);
        };
    }
};

TEST_F(ShortcutRecorderTest, RecordsANewCombinationWhileTheGrabsAreSuspended) {
    ShortcutRecorder recorder(ShortcutName::completionAccept.name, registry,
                              writeTo(ShortcutName::completionAccept));
    recorder.show();
    // Before recording, the text shows the stored combination in the platform's native notation.
    EXPECT_EQ(recorder.text(), QKeySequence(Qt::CTRL | Qt::Key_Return).toString(QKeySequence::NativeText));

    // A click on the field starts recording and suspends the registry, so existing global grabs
    // cannot swallow the keys being recorded.
    QTest::mouseClick(recorder.field(), Qt::LeftButton);
    EXPECT_TRUE(recorder.recording());
    EXPECT_TRUE(registry.suspended());
    testing::saveScreenshot(&recorder, "shortcut_recorder_recording");
    QTest::keyClick(recorder.field(), Qt::Key_Control,
                    Qt::ControlModifier); // a modifier alone: still waiting
    EXPECT_TRUE(recorder.recording());
    // A key with modifiers ends recording, lifts the suspension and calls Change exactly once with
    // the new combination.
    QTest::keyClick(recorder.field(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(recorder.recording());
    EXPECT_FALSE(registry.suspended());
    EXPECT_EQ(changes, (std::vector<std::optional<KeyboardShortcut>>{KeyboardShortcut{40, 4096 | 2048}}));
    EXPECT_EQ(stored(ShortcutName::completionAccept), (KeyboardShortcut{40, 4096 | 2048}));
    EXPECT_EQ(recorder.text(),
              QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K).toString(QKeySequence::NativeText));
    testing::saveScreenshot(&recorder, "shortcut_recorder");
}

TEST_F(ShortcutRecorderTest, EscapeKeepsTheOldOneAndClearingStoresNone) {
    ShortcutRecorder recorder(ShortcutName::copilotChat.name, registry, writeTo(ShortcutName::copilotChat));
    recorder.show();
    recorder.startRecording();
    QTest::keyClick(recorder.field(), Qt::Key_A); // a bare key is not taken
    EXPECT_TRUE(recorder.recording());
    // Escape ends recording without calling Change, so the previously stored combination stays.
    QTest::keyClick(recorder.field(), Qt::Key_Escape);
    EXPECT_FALSE(recorder.recording());
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(stored(ShortcutName::copilotChat), (KeyboardShortcut{8, 4608}));

    // The clear button calls Change with nullopt. The settings then hold false under the
    // GlobalShortcut_ key; the fallback given to getBool is true, so the key must really be
    // written and not merely absent.
    QTest::mouseClick(recorder.clearButton(), Qt::LeftButton);
    EXPECT_EQ(stored(ShortcutName::copilotChat), std::nullopt);
    EXPECT_FALSE(settings.getBool("GlobalShortcut_tarnwick.shortcut.copilot.chat", true));
    // With no combination, the recorder shows the "Record Shortcut" prompt instead of a key
    // sequence.
    EXPECT_EQ(recorder.text(), "Record Shortcut");

    // Reset brings the default back into the recorder.
    registry.reset({ShortcutName::copilotChat.name});
    EXPECT_EQ(recorder.text(),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C).toString(QKeySequence::NativeText));
}

// One key never starts two things: a combination another shortcut has is taken only when the user
// says so, and then the other one lets go of it.
TEST_F(ShortcutRecorderTest, ACombinationAnotherShortcutHasIsReplacedOnlyWhenTheUserSaysSo) {
    ShortcutRecorder recorder(ShortcutName::home.name, registry, writeTo(ShortcutName::home));
    recorder.show();
    const KeyboardShortcut chat{8, 4608}; // Ctrl+Shift+C, the chat's
    ASSERT_EQ(stored(ShortcutName::copilotChat), chat);
    // Starts recording, presses the chat's combination and returns the conflict box. Recording and
    // the suspension end as soon as the key is taken, even though the question is still open.
    const auto recordChats = [&] {
        recorder.startRecording();
        QTest::keyClick(recorder.field(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_FALSE(recorder.recording());
        EXPECT_FALSE(registry.suspended());
        return recorder.conflict();
    };

    struct Case {
        const char *answer;
        bool replace;
    };
    // Cancel runs first, so the replace answer is later tested on an unchanged registry; each pass
    // opens the question anew.
    for (const Case c : {Case{"cancel", false}, Case{"replace", true}}) {
        SCOPED_TRACE(c.answer);
        QMessageBox *box = recordChats();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(box->text().contains("ChatGPT")) << box->text().toStdString();
        EXPECT_TRUE(changes.empty()); // nothing is stored while the question is open
        QAbstractButton *answer = nullptr;
        // Picks the answer by button role, not by label, so the check does not depend on the
        // button text.
        for (QAbstractButton *b : box->buttons())
            if (box->buttonRole(b) == (c.replace ? QMessageBox::AcceptRole : QMessageBox::RejectRole))
                answer = b;
        ASSERT_NE(answer, nullptr);
        answer->click();
        QCoreApplication::processEvents();
        if (!c.replace) {
            EXPECT_TRUE(changes.empty());
            EXPECT_EQ(stored(ShortcutName::copilotChat), chat);
            // After cancel, neither shortcut moves and home keeps its default.
            EXPECT_EQ(stored(ShortcutName::home), (KeyboardShortcut{7, 4608}));
        }
    }
    // Across both passes, only the replace answer produced a Change. Home now holds the chat's
    // combination and the chat's own entry is cleared.
    EXPECT_EQ(changes, (std::vector<std::optional<KeyboardShortcut>>{chat}));
    EXPECT_EQ(stored(ShortcutName::home), chat);
    EXPECT_EQ(stored(ShortcutName::copilotChat), std::nullopt);
    EXPECT_EQ(recorder.text(),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C).toString(QKeySequence::NativeText));

    // A default brought back takes its combination from whichever shortcut holds it now.
    registry.reset({ShortcutName::copilotChat.name});
    EXPECT_EQ(stored(ShortcutName::copilotChat), chat);
    // The reset pulled the combination back from home, leaving home with none, so two names never
    // share one combination.
    EXPECT_EQ(stored(ShortcutName::home), std::nullopt);
}

} // namespace
} // namespace tw::ui
