/*
 * Checks the text converter view against a store that runs the text convert reducer, or one that
 * only records actions. Tests pick functions through the view's menu, toggle the options, type or
 * replace the input, wait for the store to go idle, and then compare the output display, the
 * counts and the option visibility. They also cover worked conversion examples, labels that must
 * not be clipped at large fonts, very large inputs converted off the window thread, an output too
 * large to build, and the rule that the output editor sends no actions.
 */
#include "ui/texttools/TextConvertView.h"

#include "QtApp.h"
#include "ToolViewTesting.h"
#include "testing/TestStore.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

namespace tc = textconvert;
using ConvertStore = testing::TestStore<tc::State, tc::Action>;

// Analytics defaults to null; the pointer is captured by value and a fresh Deps is built for each
// action.
ConvertStore convertStore(Analytics *analytics = nullptr) {
    return ConvertStore(tc::State{}, [analytics](tc::State &s, const tc::Action &a) {
        return tc::reduce(s, a, tc::Deps{analytics});
    });
}

// Picks a function the way a user would, by triggering the menu entry whose text matches; if no
// entry matches, the test fails but keeps running.
void choose(TextConvertView &view, const QString &title) {
    for (QAction *entry : view.functionMenu()->actions())
        if (entry->text() == title) {
            entry->trigger();
            return;
        }
    ADD_FAILURE() << "no function " << title.toStdString();
}

TEST(TextConvertView, FirstShowingConvertsTheInputAndCountsIt) {
    testing::qtApp();
    testing::Journal journal;
    testing::FakeAnalytics analytics(journal);
    ConvertStore store = convertStore(&analytics);
    testing::TestViewWork work;
    TextConvertView view(store.store(), work.work());
    view.resize(640, 420);
    // The output is only filled once the view is shown.
    EXPECT_EQ(view.outputEditor()->shownText(), ""); // until the view is shown
    view.show();
    // These calls check the actions that showing leads to, in order, and the last closure gives
    // the output the state should then hold.
    store.receive(tc::act::ScreenShown{});
    store.receive(tc::upd::Output{});
    store.receive(
        tc::upd::Converted{"116, 101, 120, 116, 32, 99, 111, 110, 118, 101, 114, 116"},
        [](tc::State &s) { s.output = "116, 101, 120, 116, 32, 99, 111, 110, 118, 101, 114, 116"; });
    EXPECT_EQ(journal.entries(),
              std::vector<std::string>{"log screen_view screen_name=show.home.textConvert"});
    EXPECT_EQ(view.inputEditor()->toPlainText(), "text convert");
    EXPECT_EQ(view.outputEditor()->shownText(), "116, 101, 120, 116, 32, 99, 111, 110, 118, 101, 114, 116");
    // Worked counts for "text convert": 12 characters, two words split at the blank, one line, and
    // 12 bytes, since each character is ASCII.
    EXPECT_EQ(view.count("Characters"), "12");
    EXPECT_EQ(view.count("Words"), "2");
    EXPECT_EQ(view.count("Lines"), "1");
    EXPECT_EQ(view.count("Bytes"), "12");
    EXPECT_EQ(view.functionPicker()->text(), "String -> ASCII");
    EXPECT_EQ(view.descriptionLabel()->text(), "Convert text to ASCII code.");
    EXPECT_EQ(view.separatorField()->text(), ", ");
    EXPECT_EQ(view.separatorField()->placeholderText(), "Separator");
    testing::screenshot(&view, "text_convert");

    // Typing recounts and converts again.
    view.inputEditor()->setFocus();
    view.inputEditor()->setSelection(view.inputEditor()->size(), view.inputEditor()->size());
    QTest::keyClicks(view.inputEditor(), " ");
    // The "é" is inserted at the caret by a direct replace, after the typed blank.
    view.inputEditor()->replace(view.inputEditor()->position(), view.inputEditor()->position(),
                                QString::fromUtf8("\xc3\xa9"));
    ASSERT_TRUE(testing::idle(store));
    EXPECT_EQ(store.state().input, "text convert \xc3\xa9");
    EXPECT_EQ(view.count("Words"), "3");
    // "é" takes two UTF-8 bytes, so 13 characters give 15 bytes.
    EXPECT_EQ(view.count("Bytes"), "15");
    // The last code is 233 for "é", so codes are given per character, not per UTF-8 byte.
    EXPECT_TRUE(view.outputEditor()->shownText().endsWith(", 32, 233"));
}

TEST(TextConvertView, ThePickerListsEveryFunctionAndTheOptionsFollowTheChoice) {
    testing::qtApp();
    ConvertStore store = convertStore();
    testing::TestViewWork work;
    TextConvertView view(store.store(), work.work());
    view.show();
    // Actions from showing are set aside so the following checks look only at the picker.
    store.skipReceivedActions();
    QStringList entries;
    for (QAction *entry : view.functionMenu()->actions())
        entries << entry->text();
    EXPECT_EQ(entries,
              (QStringList{"String -> ASCII", "ASCII -> String", "Lower Case", "Upper Case", "Title Case",
                           "Camel Case", "Snake Case", "Pascal Case", "Constant Case"}));
    // The order here fixes the order of the boolean vectors below: hex, upper case, 0x prefix,
    // separator.
    const std::vector<QWidget *> options{view.useHexToggle(), view.useUpperCaseToggle(),
                                         view.use0xPrefixToggle(), view.separatorField()};
    auto shown = [&] {
        std::vector<bool> out;
        for (auto *o : options)
            out.push_back(o->isVisible());
        return out;
    };
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(view.useHexToggle()->text(), "Use Hexadecimal");
    EXPECT_EQ(view.use0xPrefixToggle()->text(), "Use \"0x\" prefix");

    choose(view, "ASCII -> String");
    store.skipReceivedActions();
    // For ASCII -> String the upper case toggle is hidden while the others stay.
    EXPECT_EQ(shown(), (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(view.descriptionLabel()->text(), "Convert ASCII to text code.");

    choose(view, "Snake Case");
    ASSERT_TRUE(testing::idle(store));
    EXPECT_EQ(store.state().selectedFunction, tc::Function::snakeCase);
    // A case function hides every code option and converts the current input straight away.
    EXPECT_EQ(shown(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(view.functionPicker()->text(), "Snake Case");
    EXPECT_EQ(view.outputEditor()->shownText(), "text_convert");
    testing::screenshot(&view, "text_convert_snake_case");
}

TEST(TextConvertView, GivesTheWorkedExamples) {
    testing::qtApp();
    struct Example {
        const char *function;
        const char *input;
        bool hex, upper, prefix;
        const char *separator; // null: leave the default ", "
        const char *output;
    };
    // Worked rules the table pins: hex gives "61" for "a", the prefix is added even to decimal
    // codes, "é" is one code, an empty separator joins the codes with nothing, an empty item
    // between separators is skipped, and "97,98" gives nothing because it does not contain the ",
    // " separator.
    const Example examples[] = {
        {"String -> ASCII", "abc", false, false, false, nullptr, "97, 98, 99"},
        {"String -> ASCII", "abc", true, false, false, nullptr, "61, 62, 63"},
        {"String -> ASCII", "abc", true, false, true, nullptr, "0x61, 0x62, 0x63"},
        {"String -> ASCII", "abc", false, false, true, nullptr, "0x97, 0x98, 0x99"},
        {"String -> ASCII", "\xc3\xa9", true, true, false, nullptr, "E9"},
        {"String -> ASCII", "abc", false, false, false, "", "979899"},
        {"ASCII -> String", "97, 98, 99", false, false, false, nullptr, "abc"},
        {"ASCII -> String", "0x61, 0x62", true, false, true, nullptr, "ab"},
        {"ASCII -> String", "97, , 98", false, false, false, nullptr, "ab"},
        {"ASCII -> String", "97,98", false, false, false, nullptr, ""},
        {"ASCII -> String", "97, 55296, 98", false, false, false, nullptr, "ab"},
        {"Title Case", "hELLO wORLD", false, false, false, nullptr, "Hello World"},
        {"Camel Case", "text convert", false, false, false, nullptr, "textConvert"},
        {"Pascal Case", "text  convert", false, false, false, nullptr, "TextConvert"},
        {"Snake Case", "Text Convert", false, false, false, nullptr, "text_convert"},
        {"Constant Case", "text convert", false, false, false, nullptr, "TEXT_CONVERT"},
    };
    // Each example gets a new store and view, so each toggle starts from its default and one click
    // sets it.
    for (const auto &e : examples) {
        SCOPED_TRACE(std::string(e.function) + " " + e.input);
        ConvertStore store = convertStore();
        testing::TestViewWork work;
        TextConvertView view(store.store(), work.work());
        view.show();
        choose(view, e.function);
        if (e.hex)
            view.useHexToggle()->click();
        if (e.upper)
            view.useUpperCaseToggle()->click();
        if (e.prefix)
            view.use0xPrefixToggle()->click();
        // A null separator keeps the default; an empty string clears the field, which still sends
        // the empty value.
        if (e.separator) {
            view.separatorField()->selectAll();
            QTest::keyClick(view.separatorField(), Qt::Key_Backspace);
            QTest::keyClicks(view.separatorField(), e.separator);
        }
        // The input is set last so the conversion runs with the options already in place.
        view.inputEditor()->replace(0, view.inputEditor()->size(), QString::fromUtf8(e.input));
        ASSERT_TRUE(testing::idle(store));
        EXPECT_EQ(view.outputEditor()->shownText().toStdString(), e.output);
    }
}

// A converter shown at 640 x 420 with its first output in, for the tests that give it more.
class TextConvertViewShown : public ::testing::Test {
protected:
    // Waiting for idle leaves the first output in place before each test starts.
    void SetUp() override {
        view.resize(640, 420);
        view.show();
        ASSERT_TRUE(testing::idle(store));
    }
    bool app = (testing::qtApp(), true);
    ConvertStore store = convertStore();
    testing::TestViewWork work;
    TextConvertView view{store.store(), work.work()};
};

// The counts' labels line up at the widest of them, as wide as their text reads in the font they
// end up with (their style comes when they are first shown; the user can make every font larger).
TEST_F(TextConvertViewShown, TheCountsLabelsShowTheirWholeTextAtAnyFontSize) {
    // A label counts as cut when its contents rect is narrower than the trimmed text's advance in
    // the label's current font; matching is by the "Name:" prefix so only the count labels are
    // checked.
    const auto labelsCut = [&] {
        QStringList cut;
        for (const char *name : {"Characters", "Words", "Lines", "Bytes"}) {
            for (QLabel *label : view.findChildren<QLabel *>()) {
                if (!label->text().startsWith(QString::fromUtf8(name) + ":"))
                    continue;
                if (label->contentsRect().width() <
                    label->fontMetrics().horizontalAdvance(label->text().trimmed()))
                    cut << label->text();
            }
        }
        return cut;
    };
    // Processing events lets the styles and layout applied on first show take effect before
    // measuring.
    QApplication::processEvents();
    EXPECT_EQ(labelsCut().join(" | ").toStdString(), "");
    for (QLabel *label : view.findChildren<QLabel *>()) {
        QFont larger = label->font();
        // Every label is enlarged together, so the count labels must widen to the widest one
        // again.
        larger.setPointSize(28);
        label->setFont(larger);
    }
    QApplication::processEvents();
    EXPECT_EQ(labelsCut().join(" | ").toStdString(), "");
}

TEST_F(TextConvertViewShown, ALargeInputIsCountedAndConvertedAwayFromTheWindow) {
    QString input;
    for (int i = 0; i < 20000; ++i)
        input += "some words\n"; // 220 kB
    view.inputEditor()->replace(0, view.inputEditor()->size(), input);
    // The keystroke's own work is done: the state has the text, the counts and output follow.
    EXPECT_EQ(store.state().input.size(), 220000u);
    ASSERT_TRUE(testing::idle(store));
    EXPECT_EQ(view.count("Lines"), "20000");
    EXPECT_EQ(view.count("Words"), "20001"); // a line break is no blank: "words\nsome" is one word
    EXPECT_EQ(view.count("Bytes"), "220000");

    // The codes make one line of 1.1 MB, shown once its document is ready, in pieces.
    TextDisplay *output = view.outputEditor();
    // The output is built in the background, so the test waits up to 20 seconds for it to finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !output->isBuilding(); }, 20000));
    EXPECT_EQ(output->shownText().toStdString(), store.state().output);
    EXPECT_TRUE(output->shownText().startsWith("115, 111, 109, 101, 32,"));
    // The codes contain no line break, yet the display reports more than 1000 lines.
    EXPECT_GT(output->lineCount(), 1000);
    testing::screenshot(&view, "text_convert_large");
}

TEST_F(TextConvertViewShown, CodesTooLargeToMakeLeaveTheOutputEmptyAndSayWhyUntilTheSeparatorIsShorter) {
    // 100,000 characters, each with a two-digit decimal code.
    const QString input(100'000, 'a');
    view.inputEditor()->replace(0, view.inputEditor()->size(), input);
    ASSERT_TRUE(testing::idle(store));
    EXPECT_FALSE(view.outputNotice()->isVisibleTo(&view));

    // The longest separator the field takes, pasted: 3 GB of codes.
    QGuiApplication::clipboard()->setText(QString(32767, '-'));
    view.separatorField()->setFocus();
    view.separatorField()->selectAll();
    // A paste with Ctrl+V replaces the selected default separator, and the state has the new value
    // before idle.
    QTest::keyClick(view.separatorField(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(store.state().useSeparator.size(), 32767u);
    ASSERT_TRUE(testing::idle(store));
    TextDisplay *output = view.outputEditor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !output->isBuilding(); }, 20000));
    EXPECT_TRUE(view.outputNotice()->isVisibleTo(&view));
    const QString notice = view.outputNotice()->text();
    // Worked size: 100,000 two-byte codes with 99,999 separators of 32,767 bytes come to about
    // 3.28 billion bytes, which the notice reports as 3.1 GB.
    EXPECT_TRUE(notice.startsWith("No output: it would be 3.1 GB, more than the 256 MB"))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains("shorter separator")) << notice.toStdString();
    EXPECT_EQ(output->length(), 0);
    // Refusing the output leaves the input as it was.
    EXPECT_EQ(view.inputEditor()->toPlainText(), input); // the input stays
    testing::screenshot(&view, "text_convert_too_large");

    view.separatorField()->selectAll();
    // Typing over the selection replaces the long separator with a single comma.
    QTest::keyClicks(view.separatorField(), ",");
    ASSERT_TRUE(testing::idle(store));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !output->isBuilding(); }, 20000));
    EXPECT_FALSE(view.outputNotice()->isVisibleTo(&view));
    // Worked length: 100,000 codes of two digits plus 99,999 commas give 299,999.
    EXPECT_EQ(output->length(), 100'000 * 3 - 1);
    EXPECT_TRUE(output->shownText().startsWith("97,97,97"));
}

TEST(TextConvertView, TheOutputIsOnlyForCopyingAndAClearedSeparatorIsSentEmpty) {
    testing::qtApp();
    testing::Journal journal;
    // A recording store is used here so that every action the view sends can be counted.
    testing::RecordingStore<tc::State, tc::Action> store(tc::State{}, journal);
    testing::TestViewWork work;
    TextConvertView view(store.store(), work.work());
    view.show();
    // Remembering this count means later checks only see actions sent after showing.
    const auto sent = store.actions().size(); // the output asked for on showing
    view.outputEditor()->setFocus();
    QTest::keyClicks(view.outputEditor(), "typed");
    EXPECT_TRUE(view.outputEditor()->isReadOnly());
    // The output is read-only, so keys typed into it send nothing.
    EXPECT_EQ(store.actions().size(), sent);

    view.separatorField()->selectAll();
    QTest::keyClick(view.separatorField(), Qt::Key_Backspace);
    ASSERT_EQ(store.actions().size(), sent + 1);
    // Clearing the field sends exactly one action, carrying an empty separator rather than the
    // default.
    EXPECT_EQ(store.actions().back(), tc::Action(tc::upd::UseSeparator{""}));
}

} // namespace
} // namespace tw::ui
