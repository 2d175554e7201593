// The stand-in editor window against its in-memory desktop: the widget and the editor model mirror
// each other, the model answers geometry from the real widget, and files round-trip.
#include "app/StandInEditorWindow.h"

#include "EditorSaving.h"
#include "QtApp.h"
#include "Screenshot.h"
#include "accessibility/AccessibilityApplication.h"
#include "accessibility/GeometryUtils.h"
#include "base/Executor.h"
#include "editor/AcceptSuggestionCommand.h"
#include "platform_qt/QtScheduler.h"
#include "platform_qt/QtScreens.h"
#include "support/AppGroupClient.h"
#include "testing/TempDir.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace tw::app {
namespace {

namespace fs = std::filesystem;

class StandInEditorWindowTest : public ::testing::Test {
protected:
    StandInEditorWindowTest() { testing::qtApp(); }

    std::unique_ptr<StandInEditorWindow> open(const std::optional<fs::path> &file) {
        auto window = std::make_unique<StandInEditorWindow>(desktop, StandInEditorWindow::open(file), group,
                                                            scheduler, commands);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    // Records the editor's notifications as an observer of its process sees them.
    void observe(const ax::XcodeModel &model) {
        observer = *desktop->createObserver(
            model.app().processIdentifier,
            [this](const ax::AXUIElement &, const std::string &name) { seen.push_back(name); }, scheduler);
        ASSERT_TRUE(observer->addNotification(model.editor(), ax::notification::valueChanged));
        ASSERT_TRUE(observer->addNotification(model.editor(), ax::notification::selectedTextChanged));
    }
    bool saw(std::string_view name) const { return std::find(seen.begin(), seen.end(), name) != seen.end(); }

    testing::TempDir dir;
    AppGroupClient group{dir / "AppGroup.json"};
    ThreadPool commands{1};
    QtScheduler scheduler;
    std::shared_ptr<ax::InMemoryAccessibility> desktop = ax::InMemoryAccessibility::create(scheduler);
    std::shared_ptr<ax::AccessibilityObserver> observer;
    std::vector<std::string> seen;
};

TEST_F(StandInEditorWindowTest, TypingAndSelectingInTheWidgetReachTheModelWithNotifications) {
    auto window = open(dir.write("src/main.swift", "let a = 1\n"));
    auto &model = window->model();
    EXPECT_EQ(window->windowTitle(), "main.swift[*]");
    EXPECT_EQ(model.text(), "let a = 1\n");
    EXPECT_EQ(model.window().document(), "file://" + (dir / "src/main.swift").string());
    observe(model);

    // The window in front is the editor in front; the text with the keyboard is its focused element.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(desktop->frontmostApplication(), model.app());
    window->textEdit()->setFocus();
    EXPECT_EQ(model.applicationElement().focusedElement(), model.editor());

    for (const QString &key : {QString("é"), QString("!")}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, key);
        QApplication::sendEvent(window->textEdit(), &press);
    }
    EXPECT_EQ(model.text(), "é!let a = 1\n");
    EXPECT_EQ(model.selection(), (ax::TextRange{2, 2}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return saw(ax::notification::valueChanged); }, 10000));
    EXPECT_TRUE(saw(ax::notification::selectedTextChanged));
    EXPECT_EQ(window->locationLabel()->text(), "Line: 1  Col: 3");

    window->textEdit()->setSelection(2, 5);
    EXPECT_EQ(model.selection(), (ax::TextRange{2, 5}));
    EXPECT_EQ(model.editor().selectedText(), "let");
    EXPECT_EQ(window->locationLabel()->text(), "3 characters");
    testing::saveScreenshot(window.get(), "standin_editor");
}

TEST_F(StandInEditorWindowTest, WritesThroughAccessibilityShowInTheWidgetAsOneUndoStep) {
    auto window = open(dir.write("a.txt", "one\ntwo\nthree\n"));
    auto &model = window->model();
    auto *edit = window->textEdit();
    ASSERT_TRUE(desktop->setAttributeValue(model.editor(), "AXValue", ax::AXValue("one\n2\nthree\n")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->plainText() == "one\n2\nthree\n"; }, 10000));
    ASSERT_TRUE(
        desktop->setAttributeValue(model.editor(), "AXSelectedTextRange", ax::AXValue(ax::AXRange{4, 1})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->selectedText() == "2"; }, 10000));
    EXPECT_EQ(model.selection(), (ax::TextRange{4, 5}));

    // The user undoes the program's edit in one step, and the model follows.
    edit->undo();
    EXPECT_EQ(window->plainText(), "one\ntwo\nthree\n");
    EXPECT_EQ(model.text(), "one\ntwo\nthree\n");
    edit->redo();
    EXPECT_EQ(model.text(), "one\n2\nthree\n");
}

// Jobs kept until the test runs them: the extension's command "still running".
struct HeldJobs : Executor {
    void execute(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    std::vector<std::function<void()>> jobs;
};

// The extension's command runs away from the window, over the text the window had when it was
// pressed: keys typed meanwhile are typed after its edit; a text changed meanwhile by another program
// is left as it is, and the window says why.
TEST_F(StandInEditorWindowTest, TheExtensionsCommandRunsAwayFromTheWindowAndKeysTypedMeanwhileFollowIt) {
    HeldJobs held;
    StandInEditorWindow window(
        desktop, StandInEditorWindow::open(dir.write("src/main.swift", "let a = 1\nlet b = a\n")), group,
        scheduler, held);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.model().activate();
    window.textEdit()->setFocus();
    auto accept = [&](const std::string &text) {
        editor::Completion completion;
        completion.displayText = completion.text = text;
        completion.range = {{1, 0}, {1, 9}};
        completion.uuid = "u1";
        group.set(Data{completion.encode()}, editor::AcceptSuggestionCommand::Key::acceptCompletion);
        auto xcode = ax::AccessibilityApplication::activeXcode(*desktop, *desktop);
        ASSERT_TRUE(xcode);
        ASSERT_TRUE(xcode->press("Accept Suggestion"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.jobs.size() == 1; }, 10000));
    };
    auto finish = [&] {
        auto job = std::move(held.jobs.front());
        held.jobs.clear();
        job();
    };

    accept("let c = b\nlet d = c");
    QTest::keyClicks(window.textEdit(), "XY");
    QTest::qWait(0);
    EXPECT_EQ(window.plainText(), "let a = 1\nlet b = a\n"); // held
    finish();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.plainText() == "let a = 1\nlet c = b\nlet d = cXY\n"; }, 10000));
    EXPECT_EQ(window.model().text(), window.plainText().toStdString());
    EXPECT_EQ(window.textEdit()->position(), 31); // after what was typed, after the suggestion
    EXPECT_FALSE(group.exist(editor::AcceptSuggestionCommand::Key::acceptCompletion));
    // The suggestion and the keys are two steps: undone one after the other.
    window.textEdit()->undo();
    EXPECT_EQ(window.plainText(), "let a = 1\nlet c = b\nlet d = c\n");

    accept("let e = 5");
    ASSERT_TRUE(desktop->setAttributeValue(window.model().editor(), "AXValue", ax::AXValue("other\n")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.plainText() == "other\n"; }, 10000));
    finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.statusLabel()->text().isEmpty(); }, 10000));
    EXPECT_EQ(window.plainText(), "other\n");
    EXPECT_TRUE(window.statusLabel()->text().contains("not applied"))
        << window.statusLabel()->text().toStdString();
}

// A substitution over a whole file of 5,000 lines (one step holding the two texts): the user takes
// it back and again in one step each, through the keyboard, and the model, the unsaved state, the
// selection and the scroll position follow; a text with carriage returns is kept as written.
TEST_F(StandInEditorWindowTest, AWholeFileSubstitutionIsOneStepTheKeyboardUndoesAndRedoes) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "let alpha" + std::to_string(i) + " = beta + gamma // \xC3\xA9 \xF0\x9F\x98\x80\n";
    auto window = open(dir.write("whole.txt", text));
    auto &model = window->model();
    auto *edit = window->textEdit();
    edit->setFocus();
    edit->setSelection(120000, 120010);
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->value() + 5);
    const int scrolled = edit->verticalScrollBar()->value();
    ASSERT_FALSE(edit->isModified());

    std::string other = text;
    std::replace(other.begin(), other.end(), 'a', 'x');
    ASSERT_TRUE(desktop->setAttributeValue(model.editor(), "AXValue", ax::AXValue(other)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->plainText() == QString::fromStdString(other); }, 10000));
    EXPECT_TRUE(edit->isModified());
    EXPECT_EQ(edit->selectionStart(), 120000);
    EXPECT_EQ(edit->selectionEnd(), 120010);
    EXPECT_EQ(edit->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(model.selection(), (ax::TextRange{120000, 120010}));

    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(window->plainText().toStdString(), text);
    EXPECT_EQ(model.text(), text);
    EXPECT_TRUE(model.content() == window->textEdit()->text());
    EXPECT_FALSE(edit->isModified());
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model.text(), other);
    EXPECT_TRUE(edit->isModified());
    // Typing after it, then taking everything back, step by step.
    QTest::keyClick(edit, Qt::Key_Right);
    QTest::keyClicks(edit, "q");
    EXPECT_EQ(model.text().size(), other.size() + 1);
    edit->undo();
    edit->undo();
    EXPECT_EQ(model.text(), text);

    // A carriage return is kept as written (lines are divided at line feeds only).
    std::string withReturns = other;
    withReturns.replace(0, 1, "\r");
    ASSERT_TRUE(desktop->setAttributeValue(model.editor(), "AXValue", ax::AXValue(withReturns)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->plainText().toStdString() != text; }, 10000));
    EXPECT_EQ(model.text(), withReturns);
    EXPECT_EQ(window->plainText().toStdString(), withReturns);
    edit->undo();
    EXPECT_EQ(model.text(), text);
}

TEST_F(StandInEditorWindowTest, AnswersGeometryInAccessibilityCoordinatesFromTheRealWidget) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "line " + std::to_string(i) + "\n";
    auto window = open(dir.write("long.txt", text));
    auto &model = window->model();
    auto *edit = window->textEdit();
    window->move(40, 60);
    edit->verticalScrollBar()->setValue(120);

    // The caret's box at line 130, column 2, mapped back the way the overlay maps it.
    const qsizetype caret = edit->lineStart(130) + 2;
    edit->setSelection(caret, caret);
    const QRect expected(edit->viewport()->mapToGlobal(edit->cursorRect().topLeft()),
                         edit->cursorRect().size());
    auto near = [&] {
        auto bounds = model.editor().parameterizedAttribute<ax::Rect>(ax::kBoundsForRange,
                                                                      ax::AXValue(ax::AXRange{caret, 0}));
        if (!bounds)
            return false;
        const ax::Point p = ax::GeometryUtils::flipPoint({bounds->x, bounds->y}, QtScreens::read());
        return std::abs(p.x - expected.x()) <= 1 && std::abs(p.y - expected.y()) <= 1 &&
               std::abs(bounds->height - expected.height()) <= 1;
    };
    EXPECT_TRUE(QTest::qWaitFor(near, 10000));
    const QPoint viewport = edit->viewport()->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(model.editor().position(), (ax::Point{double(viewport.x()), double(viewport.y())}));
    // The location mark's bounds are those of its text, at the right end of the wider label.
    QLabel *label = window->locationLabel();
    const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
    const QPoint textRight = label->mapToGlobal(label->contentsRect().topRight());
    const auto mark = model.locationMark().position();
    const auto markSize = model.locationMark().size();
    ASSERT_TRUE(mark && markSize);
    EXPECT_EQ(mark->x, double(textRight.x() + 1 - textWidth));
    EXPECT_EQ(markSize->width, double(textWidth));
    EXPECT_LE(markSize->height, double(label->height()));
    EXPECT_GE(mark->y, double(label->mapToGlobal(QPoint()).y()));

    // The scroll bar reads and moves as the fraction scrolled.
    QScrollBar *scroll = edit->verticalScrollBar();
    EXPECT_DOUBLE_EQ(model.verticalScrollBar().doubleValue(), 120.0 / scroll->maximum());
    ASSERT_TRUE(model.verticalScrollBar().setAttribute("AXValue", ax::AXValue(1.0)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->value() == scroll->maximum(); }, 10000));
}

TEST_F(StandInEditorWindowTest, SavesInPlaceKeepingLineEndingsAndNeverOverwritesWhatItCouldNotRead) {
    const fs::path file = dir.write("crlf.txt", "a\r\nb\r\n");
    {
        auto window = open(file);
        EXPECT_EQ(window->model().text(), "a\nb\n");
        QTest::keyClicks(window->textEdit(), "x");
        EXPECT_TRUE(window->isWindowModified());
        ASSERT_TRUE(testing::saveAndWait(*window));
        EXPECT_FALSE(window->isWindowModified());
        EXPECT_EQ(testing::TempDir::read(file), "xa\r\nb\r\n");
    }
    {
        // A missing file starts empty and is created on saving.
        auto window = open(dir / "new.swift");
        QTest::keyClicks(window->textEdit(), "let");
        ASSERT_TRUE(testing::saveAndWait(*window));
        EXPECT_EQ(testing::TempDir::read(dir / "new.swift"), "let");
    }
    const fs::path latin1 = dir.write("latin1.txt", "caf\xe9\n");
    auto window = open(latin1);
    EXPECT_FALSE(window->openError().empty());
    EXPECT_TRUE(window->textEdit()->isReadOnly());
    EXPECT_FALSE(testing::saveAndWait(*window));
    EXPECT_EQ(testing::TempDir::read(latin1), "caf\xe9\n");
}

TEST_F(StandInEditorWindowTest, EndedWithUnsavedTextItKeepsItBesideTheFileAndOffersItAtTheNextOpening) {
    const fs::path file = dir.write("main.swift", "let a = 1\n");
    for (const char *typed : {"first ", "second "}) {
        auto window = open(file);
        QTest::keyClicks(window->textEdit(), typed);
        const fs::path copy = window->keepRecoveryCopy();
        // Closing asks nothing once the program is being ended.
        EXPECT_TRUE(window->close());
        EXPECT_EQ(testing::TempDir::read(copy), std::string(typed) + "let a = 1\n");
    }
    // Never over the file, never over an earlier copy.
    EXPECT_EQ(testing::TempDir::read(file), "let a = 1\n");
    const auto copies = StandInEditorWindow::recoveryCopies(file);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(std::set<fs::path>(copies.begin(), copies.end()),
              (std::set<fs::path>{file.string() + ".recovery", file.string() + ".recovery.1"}));

    // Nothing unsaved: nothing kept.
    {
        auto window = open(dir.write("clean.swift", "x"));
        EXPECT_TRUE(window->keepRecoveryCopy().empty());
        EXPECT_TRUE(StandInEditorWindow::recoveryCopies(dir / "clean.swift").empty());
    }

    // The next opening tells; restoring puts the text in the buffer as an unsaved change.
    auto window = open(file);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->recoveryNotice() && window->recoveryNotice()->isVisible(); }));
    ASSERT_TRUE(window->restoreRecoveryCopy(copies.front()));
    EXPECT_EQ(window->plainText(), "second let a = 1\n");
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_FALSE(fs::exists(copies.front()));
    EXPECT_EQ(testing::TempDir::read(file), "let a = 1\n");
}

} // namespace
} // namespace tw::app

namespace tw::app {
namespace {

// Substitution after substitution over a 93 kB file: the history keeps only what fits its budget
// (older steps go, the newest can always be taken back), and the text, the selection and the
// unsaved state are never touched by that.
TEST_F(StandInEditorWindowTest, TheUndoHistoryStaysWithinItsBudgetAndLosesNoText) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "let value" + std::to_string(i) + " = a + b * c // a line of forty-odd\n";
    auto window = open(dir.write("big.txt", text));
    auto &model = window->model();
    auto *edit = window->textEdit();
    std::string other = text;
    std::replace(other.begin(), other.end(), 'a', 'x');
    std::size_t most = 0;
    for (int i = 0; i < 80; ++i) {
        const std::string &now = i % 2 ? text : other;
        ASSERT_TRUE(desktop->setAttributeValue(model.editor(), "AXValue", ax::AXValue(now)));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window->plainText() == QString::fromStdString(now); }, 10000));
        EXPECT_LE(window->undoBytes(), std::max(StandInEditorWindow::kUndoBudget, 3 * 2 * now.size()));
        most = std::max(most, window->undoBytes());
    }
    EXPECT_GT(most, StandInEditorWindow::kUndoBudget / 2); // the budget was reached, and held
    ASSERT_TRUE(
        desktop->setAttributeValue(model.editor(), "AXSelectedTextRange", ax::AXValue(ax::AXRange{40, 5})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->selectionStart() == 40; }, 10000));
    EXPECT_TRUE(edit->isModified());
    // The last substitution is taken back, and then the one before it.
    edit->undo();
    EXPECT_EQ(model.text(), other);
    edit->undo();
    EXPECT_EQ(model.text(), text);
    edit->redo();
    edit->redo();
    EXPECT_EQ(model.text(), text); // back where it was
    EXPECT_EQ(window->plainText().toStdString(), text);
}

} // namespace
} // namespace tw::app
