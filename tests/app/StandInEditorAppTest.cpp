// The application started with its stand-in editor: the command line and the suggestion's
// acceptance edit the window's buffer, as they would edit the real editor's.
#include "app/Application.h"
#include "app/StandInEditorWindow.h"

#include "AppEnvironment.h"
#include "EditorSaving.h"
#include "QtApp.h"
#include "SlowSync.h"
#include "accessibility/AccessibilityApplication.h"
#include "editor/AcceptSuggestionCommand.h"
#include "support/AppGroupClient.h"
#include "ui/DropTesting.h"
#include "ui/icon/TarnwickIconWindow.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace tw::app {
namespace {

class StandInEditorAppTest : public ::testing::Test {
protected:
    StandInEditorAppTest() {
        testing::qtApp();
        app = std::make_unique<Application>(Application::Options{
            .settings = settings, .globalShortcuts = false, .editor = file, .appGroup = &group});
        app->start();
        // The file is read away from the main thread: the window shows once it is read.
        EXPECT_TRUE(QTest::qWaitFor([&] { return app->editorWindow() != nullptr; }, 10000));
    }

    testing::AppEnvironment env;
    testing::TempDir &dir = env.dir;
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::filesystem::path file = dir.write("project/main.swift", "let a = 1\nlet b = a\n");
    AppGroupClient group{dir / "AppGroup.json"};
    std::unique_ptr<Application> app;
};

TEST_F(StandInEditorAppTest, TheCommandLineAndTheAcceptedSuggestionEditTheWindow) {
    StandInEditorWindow *window = app->editorWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->model().app().bundleIdentifier, "com.apple.dt.Xcode");
    // The window in front is the editor in front; the hub watches it from then on.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->iconWindow().isVisible(); }, 10000));
    window->textEdit()->setFocus();
    window->textEdit()->setSelection(4, 4);
    auto &root = app->runtime();
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.state().cursor.position != cursor::Point{}; }, 10000));

    // ":%s/a/x/g" typed into the command line, then Return.
    auto command = [&](cursorcommand::Action a) { app->store().send(cursor::Action(std::move(a))); };
    command(cursorcommand::upd::SetCommand{cursorcommand::Command::parse(":")});
    command(cursorcommand::upd::Input{"%s/a/x/g"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.state().cursor.command.cmdline.pattern == "a"; }, 10000));
    command(cursorcommand::act::Cmdline{cursorvimcmdline::act::Make{}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->plainText() == "let x = 1\nlet b = x\n"; }, 10000));
    EXPECT_EQ(window->model().text(), "let x = 1\nlet b = x\n");
    // The substitution is one step the user can take back.
    window->textEdit()->undo();
    EXPECT_EQ(window->plainText(), "let a = 1\nlet b = a\n");

    // The suggestion's record, then the press of the extension's command, as the panel's accept does.
    editor::Completion completion;
    completion.displayText = "let c = b";
    completion.text = "let c = b";
    completion.position = {1, 9};
    completion.range = {{1, 0}, {1, 9}};
    completion.uuid = "u1";
    group.set(Data{completion.encode()}, editor::AcceptSuggestionCommand::Key::acceptCompletion);
    auto xcode = ax::AccessibilityApplication::activeXcode(*app->desktop(), *app->desktop());
    ASSERT_TRUE(xcode);
    ASSERT_TRUE(xcode->press("Accept Suggestion"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->plainText() == "let a = 1\nlet c = b\n"; }, 10000));
    EXPECT_EQ(window->model().text(), "let a = 1\nlet c = b\n");
    EXPECT_EQ(window->model().selection(), (ax::TextRange{19, 19})); // after the inserted line
    EXPECT_FALSE(group.exist(editor::AcceptSuggestionCommand::Key::acceptCompletion));

    ASSERT_TRUE(testing::saveAndWait(*window));
    EXPECT_EQ(testing::TempDir::read(file), "let a = 1\nlet c = b\n");
}

// Fresh from the start, before the caret has moved once: the command line reads the focused editor,
// and the answers of the completion cycle, however late, leave what the user types alone.
TEST_F(StandInEditorAppTest, TheCommandLineWorksFromTheFirstKeyAndAListNeverClosesIt) {
    StandInEditorWindow *window = app->editorWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->iconWindow().isVisible(); }, 10000));
    window->textEdit()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto focused = window->model().applicationElement().focusedElement();
            return focused && focused->isSourceEditor();
        },
        10000));
    auto &root = app->runtime();
    auto send = [&](cursor::Action a) { app->store().send(std::move(a)); };
    auto command = [&](cursorcommand::Action a) { send(cursor::Action(std::move(a))); };
    auto list = [&](std::vector<cursorcompletion::Completion> completions) {
        send(cursor::Action(
            cursorcompletion::Action(cursorcompletion::upd::Completions{std::move(completions), {}})));
    };

    send(cursor::act::Show{cursor::Show::toggle});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return root.state().cursor.status == cursor::Status::command; }, 10000));
    command(cursorcommand::upd::SetCommand{cursorcommand::Command::parse(":")});
    command(cursorcommand::upd::Input{"%s/a/x/g"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.state().cursor.command.cmdline.pattern == "a"; }, 10000));

    // The held-back empty answer of an earlier edit, then a late list with a suggestion.
    list({});
    cursorcompletion::Completion suggestion;
    suggestion.text = "let c = 3";
    suggestion.displayText = "let c = 3";
    suggestion.uuid = "u1";
    list({suggestion});
    QTest::qWait(0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return root.state().cursor.completion.completions.size() == 1; }, 10000));
    EXPECT_EQ(root.state().cursor.status, cursor::Status::command);
    EXPECT_EQ(root.state().cursor.command.command, cursorcommand::Command::parse(":%s/a/x/g"));
    EXPECT_EQ(root.state().cursor.command.cmdline.pattern, "a");

    command(cursorcommand::act::Cmdline{cursorvimcmdline::act::Make{}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->plainText() == "let x = 1\nlet b = x\n"; }, 10000));
}

// Answers the question the editor asks before giving way to another file with `answer`, once it is
// asked (call it after what asks, which runs first); the question's text is kept in `asked`.
void answerTheQuestion(QMessageBox::StandardButton answer, QString &asked,
                       std::function<void()> whileAsked = {}) {
    QTimer::singleShot(0, [answer, &asked, whileAsked] {
        ASSERT_TRUE(
            QTest::qWaitFor([] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); }));
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (whileAsked)
            whileAsked();
        asked = box->text();
        box->button(answer)->click();
    });
}

TEST_F(StandInEditorAppTest, ADroppedFileOrALaterStartOpensInTheOneEditorWhichAsksFirstForUnsavedText) {
    const auto b = dir.write("project/b.swift", "let b = 2\n");
    const auto c = dir.write("project/c.swift", "let c = 3\n");
    StandInEditorWindow *first = app->editorWindow();
    ASSERT_TRUE(first);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    auto shows = [&](const std::filesystem::path &file, const QString &text) {
        StandInEditorWindow *window = app->editorWindow();
        return window && window->file() == file && window->plainText() == text;
    };

    // A file dragged from a file manager: opened in the editor's place (unchanged: nothing asked), and
    // the drop answered as a copy, so that the file manager keeps the file.
    const auto dropped = testing::dragAndDrop(first->textEdit()->viewport(),
                                              *testing::fileDrag("file://" + b.string() + "\r\n"),
                                              Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier);
    EXPECT_TRUE(dropped.dropped);
    EXPECT_EQ(dropped.action, Qt::CopyAction);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(b, "let b = 2\n"); }, 10000));
    StandInEditorWindow *second = app->editorWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    // The new window is the editor the application watches.
    second->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto xcode = ax::AccessibilityApplication::activeXcode(*app->desktop(), *app->desktop());
            return xcode && xcode->process().processIdentifier == second->model().app().processIdentifier;
        },
        10000));

    // Unsaved text: a later start's file waits for the user's answer; cancelled, nothing changes.
    QTest::keyClicks(second->textEdit(), "// mine");
    QTest::keyClick(second->textEdit(), Qt::Key_Return);
    QString asked;
    EXPECT_EQ(app->takeRequest({instance::Request::Kind::editor, c}), "");
    // Another start meanwhile is refused (it says so and ends): the editor is not replaced under the
    // question.
    std::string refusal;
    answerTheQuestion(QMessageBox::Cancel, asked, [&] {
        refusal = app->takeRequest({instance::Request::Kind::editor, c});
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 10000));
    QTest::qWait(0);
    EXPECT_EQ(app->editorWindow(), second);
    EXPECT_TRUE(shows(b, "// mine\nlet b = 2\n"));
    EXPECT_NE(refusal.find("a dialog is open"), std::string::npos) << refusal;
    // The same file asked again is the window there, unchanged.
    app->takeRequest({instance::Request::Kind::editor, b});
    app->takeRequest({instance::Request::Kind::show, {}});
    QTest::qWait(0);
    EXPECT_EQ(app->editorWindow(), second);
    // Discarded: the other file opens, and nothing was written to the first.
    asked.clear();
    app->takeRequest({instance::Request::Kind::editor, c});
    answerTheQuestion(QMessageBox::Discard, asked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(c, "let c = 3\n"); }, 10000));
    EXPECT_NE(asked.indexOf("Save the changes"), -1) << asked.toStdString();
    EXPECT_EQ(testing::TempDir::read(b), "let b = 2\n");
    // Saved: the save runs away from the window, and the other file opens once it is over.
    StandInEditorWindow *third = app->editorWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(third));
    QTest::keyClicks(third->textEdit(), "// kept");
    QTest::keyClick(third->textEdit(), Qt::Key_Return);
    asked.clear();
    app->takeRequest({instance::Request::Kind::editor, b});
    answerTheQuestion(QMessageBox::Save, asked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(b, "let b = 2\n"); }, 10000));
    EXPECT_EQ(testing::TempDir::read(c), "// kept\nlet c = 3\n");

    // With the editor closed, a start's `--editor` opens an untitled one.
    app->editorWindow()->close();
    app->takeRequest({instance::Request::Kind::editor, {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->editorWindow() && !app->editorWindow()->file(); }, 10000));
    EXPECT_TRUE(app->editorWindow()->isVisible());
}

// A file on a disk that does not answer (a share whose server went away): reading it holds no window,
// and a file asked for meanwhile opens in its place.
TEST_F(StandInEditorAppTest, AFileOnADiskThatDoesNotAnswerHoldsNoWindowAndALaterOneOpensInstead) {
    const auto stalled = dir.write("share/stalled.swift", "let stalled = 1\n");
    const auto later = dir.write("share/later.swift", "let later = 2\n");
    ASSERT_TRUE(app->editorWindow());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->editorWindow()));
    // Unchanged, the editor gives way without asking.
    std::vector<std::filesystem::path> opened;
    QObject::connect(app.get(), &Application::editorOpened, app.get(),
                     [&](StandInEditorWindow *window) { opened.push_back(window->file().value_or("")); });

    testing::HeldOpens held(stalled.string());
    app->openEditor(stalled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->editorWindow() && app->editorOpening(); }, 10000));
    ASSERT_TRUE(held.waitUntilHeld());
    // The application answers while the file is read: its windows are drawn, the next file is asked.
    bool answered = false;
    QTimer::singleShot(0, app.get(), [&] { answered = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
    EXPECT_TRUE(opened.empty());
    app->openEditor(later);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 10000));
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{later});
    EXPECT_EQ(app->editorWindow()->plainText(), "let later = 2\n");
    EXPECT_FALSE(app->editorOpening());
    // The disk answers at last: what it gave is no longer wanted (and the quit waits for it).
    held.release();
}

} // namespace
} // namespace tw::app
