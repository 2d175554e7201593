/*
 * Checks ChatView against the chat's real reducer: a Runtime on a TestScheduler and a ThreadPool,
 * with InstantService answering every question in one piece. The fixture opens a view on a given
 * state, drives it with Qt key and mouse events on the input editor, and settle() waits until
 * answers have reached the store. The cases cover each row's look and side, sending from the
 * input, editing a question, the command and role menus, following a growing answer, focus, and
 * ChatMarkdownView's images, links and highlighting.
 */
#include "ui/ChatView.h"

#include "QtApp.h"
#include "Screenshot.h"
#include "base/Executor.h"
#include "platform_qt/Highlighter.h"
#include "testing/TestScheduler.h"
#include "ui/ChatInputView.h"
#include "ui/ChatToolbarView.h"
#include "ui/Theme.h"

#include <QBuffer>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

#include <chrono>

namespace tw::ui {
namespace {

using Role = chat::Message::Role;
using Status = chat::Message::Status;
namespace bar = chattoolbar;

// Two roles begin with "/review", which the role menu test needs for its filter and its Return;
// deps and every initial state get the same list.
const std::vector<bar::Role> kRoles{{"/explain", "Explain the selected code."},
                                    {"/review", "Review the selected code."},
                                    {"/reviewer", "Review it as a strict reviewer would."}};

// Answers every question at once with one piece.
class InstantService : public chat::ChatService {
public:
    // Returns a fixed token at once, so no question waits on authorization.
    Result<chat::AuthToken, chat::ChatError> fetchAuthToken(std::stop_token) override {
        return chat::AuthToken{"t", 4102444800};
    }
    Result<void, chat::ChatError> chatStream(const chat::Question &q, const chat::AuthToken &,
                                             const std::function<void(const chat::Piece &)> &onPiece,
                                             std::stop_token) override {
        // Records each prompt, then calls onPiece once on the calling thread with "Answer to " and
        // the prompt, which the tests compare messages and counts against.
        asked.push_back(q.prompt);
        onPiece(chat::Piece{7, "A-" + q.id, {chat::Piece::Choices{{"Answer to " + q.prompt, std::nullopt}}}});
        return {};
    }
    std::vector<std::string> asked;
};

// The chat's real reducer over a store the test drives on its own thread.
struct ChatViewFixture : ::testing::Test {
    // Scheduler, pool and service are declared before deps and runtime, so they are built first
    // and destroyed after them.
    testing::TestScheduler scheduler;
    ThreadPool pool;
    InstantService service;
    chat::Deps deps = [this] {
        chat::Deps d;
        d.service = &service;
        // The reducer's clock is fixed.
        d.now = [] { return 1700000000LL; };
        d.toolbar.roles = std::make_shared<const std::vector<bar::Role>>(kRoles);
        return d;
    }();
    std::shared_ptr<Runtime<chat::State, chat::Action>> runtime;
    std::unique_ptr<ChatView> view;

    // The reducer captures a copy of deps; processing events after show() lets the view lay itself
    // out before a test measures it.
    void open(chat::State state) {
        testing::qtApp();
        runtime = Runtime<chat::State, chat::Action>::make(
            std::move(state),
            [d = deps](chat::State &s, const chat::Action &a) { return chat::reduce(s, a, d); }, scheduler,
            pool);
        view = std::make_unique<ChatView>(ChatStore::root(runtime));
        view->resize(640, 600);
        view->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        view.reset();
        // runtime stays null when open() was never called; the view goes before the effects are
        // cancelled.
        if (runtime)
            runtime->cancelAll();
    }
    const chat::State &state() const { return runtime->state(); }
    // Lets running answers finish and their actions reach the store.
    void settle() {
        // Loops for at most 20 real seconds while pool jobs run or the scheduler holds work or
        // live timers; waitForWork returns early when work is posted. The final runPending and
        // processEvents bring the last actions into the store and the view.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((runtime->runningJobs() > 0 || !scheduler.idle()) &&
               std::chrono::steady_clock::now() < deadline) {
            scheduler.runPending();
            scheduler.waitForWork(std::chrono::milliseconds(50));
        }
        scheduler.runPending();
        QCoreApplication::processEvents();
    }
    QTextEdit *editor() const { return view->input()->editor(); }
    void type(const QString &text) { QTest::keyClicks(editor(), text); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(editor(), k, m); }
};

// Every message gets the same timestamp, so every row's date line expects one text.
chat::Message message(std::string content, Role role, Status status, std::string id) {
    return chat::Message{std::move(content), role, 1704164645, std::move(id), status, ""};
}

// Five messages after the initial state's own row give six rows: a finished answer with a code
// block and a table, a failed one carrying an error, and an empty answer still processing, which
// shows only its indicator.
chat::State conversation() {
    chat::State s = chat::initialState(1704164645, "G", kRoles);
    s.messages.push_back(message("How do I sort an array?", Role::user, Status::processing, "U1"));
    s.messages.push_back(
        message("Use `sorted()`:\n\n```swift\nlet b = a.sorted()\n```\n\n| Call | Result |\n|---|---|\n"
                "| `sort()` | in place |\n| `sorted()` | a copy |",
                Role::assistant, Status::success, "A1"));
    s.messages.push_back(message("And in reverse?", Role::user, Status::processing, "U2"));
    auto failed = message("Use `sorted(by: >)`", Role::assistant, Status::failure, "A2");
    failed.error = "The answer broke off: connection reset.";
    s.messages.push_back(failed);
    s.messages.push_back(message("", Role::assistant, Status::processing, ""));
    return s;
}

TEST_F(ChatViewFixture, EachRoleHasItsSideItsImagesAndItsControls) {
    open(conversation());
    EXPECT_EQ(view->minimumSize(), QSize(560, 556));
    const auto &rows = view->conversation()->rows();
    ASSERT_EQ(rows.size(), 6u);
    struct Expect {
        const char *avatar;
        bool edit, bubble, indicator, error;
    };
    // One line per row in order; only user rows get the person avatar and an edit button.
    const Expect expected[] = {
        {"chatgpt", false, true, false, false}, {"person.crop.circle", true, true, false, false},
        {"chatgpt", false, true, false, false}, {"person.crop.circle", true, true, false, false},
        {"chatgpt", false, true, false, true},  {"chatgpt", false, false, true, false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto *row = rows[i];
        EXPECT_EQ(row->avatar()->property("symbol").toString().toStdString(), expected[i].avatar);
        EXPECT_EQ(row->editButton() != nullptr, expected[i].edit);
        EXPECT_EQ(row->bubble()->isVisible(), expected[i].bubble);
        EXPECT_EQ(row->indicator() && row->indicator()->isVisible(), expected[i].indicator);
        EXPECT_EQ(row->errorLine()->isVisible(), expected[i].error);
        EXPECT_EQ(row->dateLine()->text(), "2024-01-02 03:04:05 +0000");
    }
    // The user's messages keep to the right with 80 points clear on the left; answers the other way.
    const int width = rows[1]->width();
    const QRect userBubble = rows[1]->bubble()->geometry();
    EXPECT_GT(userBubble.right(), width - 40);
    const QRect answerBubble = rows[2]->bubble()->geometry();
    EXPECT_LT(answerBubble.left(), 40);
    EXPECT_LE(answerBubble.right(), width - 80);
    // The failed answer's row shows its error text.
    EXPECT_EQ(rows[4]->errorLine()->text(), "The answer broke off: connection reset.");
    testing::saveScreenshot(view.get(), "chat_conversation");
}

TEST_F(ChatViewFixture, AQuestionTypedAndSentIsAnsweredAndTheInputEmpties) {
    // The initial state only: the empty input shows four key hints.
    open(chat::initialState(1, "G", kRoles));
    EXPECT_TRUE(view->input()->hints()->isVisible());
    std::vector<std::string> hints;
    for (auto *h : view->input()->hints()->findChildren<ChatKeyShortcutView *>())
        hints.push_back(h->title());
    EXPECT_EQ(hints, (std::vector<std::string>{"Send", "New line", "Command", "Role"}));
    testing::saveScreenshot(view.get(), "chat_empty");

    key(Qt::Key_Return); // an empty input takes the line break
    EXPECT_EQ(state().editContent, "\n");
    // Hints show only while the input is empty.
    EXPECT_FALSE(view->input()->hints()->isVisible());
    key(Qt::Key_Return); // a blank question is dropped and the key goes nowhere
    EXPECT_EQ(editor()->toPlainText(), "\n");
    editor()->clear();
    type("Why");
    // Shift+Return adds a line instead of sending.
    key(Qt::Key_Return, Qt::ShiftModifier);
    type("not?");
    EXPECT_EQ(state().editContent, "Why\nnot?");
    key(Qt::Key_Return);
    // Return sent the question; settle() waits for the answer, giving three messages with the
    // initial one.
    settle();
    EXPECT_EQ(service.asked, std::vector<std::string>{"Why\nnot?"});
    EXPECT_EQ(editor()->toPlainText(), "");
    ASSERT_EQ(state().messages.size(), 3u);
    EXPECT_EQ(state().messages[2].content, "Answer to Why\nnot?");
    EXPECT_EQ(view->conversation()->rows().size(), 3u);
    // The Send button asks whatever the input holds; an empty question is dropped.
    QTest::mouseClick(view->input()->sendButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(service.asked.size(), 1u);
}

TEST_F(ChatViewFixture, TheEditButtonPutsTheQuestionBackIntoTheInput) {
    open(conversation());
    // Row 3 is the question "U2": the initial row, U1 and A1 come before it.
    auto *row = view->conversation()->rows()[3];
    QTest::mouseClick(row->editButton(), Qt::LeftButton);
    ASSERT_TRUE(state().editMessage);
    EXPECT_EQ(state().editMessage->id, "U2");
    EXPECT_EQ(editor()->toPlainText(), "And in reverse?");
    // The cursor lands after the last character.
    EXPECT_EQ(editor()->textCursor().position(), editor()->toPlainText().size());
}

TEST_F(ChatViewFixture, ColonOpensTheCommandsAndReturnClearsTheConversation) {
    open(conversation());
    EXPECT_FALSE(view->toolbar()->isVisible());
    type("a:");
    EXPECT_FALSE(view->toolbar()->isVisible()); // ":" after text opens nothing
    editor()->clear();
    type(":");
    ASSERT_TRUE(view->toolbar()->isVisible());
    ASSERT_TRUE(view->toolbar()->menu());
    // The only command is ":clear", selected at once.
    ASSERT_EQ(view->toolbar()->menu()->items().size(), 1u);
    EXPECT_EQ(view->toolbar()->menu()->items()[0]->descriptionLabel()->text(), "Clear Context");
    EXPECT_EQ(view->toolbar()->menu()->selectedId(), ":clear");
    testing::saveScreenshot(view.get(), "chat_commands");
    type("x"); // nothing matches: nothing is drawn
    EXPECT_FALSE(view->toolbar()->menu());
    // Backspace back to ":" brings the menu back.
    key(Qt::Key_Backspace);
    ASSERT_TRUE(view->toolbar()->menu());
    // Return runs the selected command: the menu closes, the input empties and only the initial
    // row is left.
    key(Qt::Key_Return);
    EXPECT_EQ(state().toolbar.show, bar::Show::none);
    EXPECT_FALSE(view->toolbar()->isVisible());
    EXPECT_EQ(editor()->toPlainText(), "");
    EXPECT_EQ(view->conversation()->rows().size(), 1u);
}

TEST_F(ChatViewFixture, SlashOpensTheRolesWhoseSelectionFollowsArrowsAndPointer) {
    open(chat::initialState(1, "G", kRoles));
    type("/");
    auto *menu = view->toolbar()->menu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items().size(), 3u);
    // The selection starts on the last entry.
    EXPECT_EQ(menu->selectedId(), "/reviewer");
    testing::saveScreenshot(view.get(), "chat_roles");
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    key(Qt::Key_Up); // stays on the first and still tells the store
    EXPECT_EQ(menu->selectedId(), "/explain");
    EXPECT_EQ(state().toolbar.selectedId, "/explain");
    EXPECT_TRUE(menu->items()[0]->outlined());
    EXPECT_FALSE(menu->items()[2]->outlined());
    key(Qt::Key_Down);
    // Down then moves one entry, to "/review".
    EXPECT_EQ(state().toolbar.selectedId, "/review");
    // Filtering changes the list: the selection jumps to its last entry.
    type("r");
    // The input now holds "/r", which leaves "/review" and "/reviewer".
    menu = view->toolbar()->menu();
    ASSERT_EQ(menu->items().size(), 2u);
    EXPECT_EQ(state().toolbar.selectedId, "/reviewer");
    // The pointer selects; leaving keeps the selection.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(menu->items()[0], &enter);
    EXPECT_EQ(state().toolbar.selectedId, "/review");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(menu->items()[0], &leave);
    EXPECT_TRUE(menu->items()[0]->outlined());
    // Return takes the last listed role that the selection begins: "/reviewer" begins with "/review".
    key(Qt::Key_Return);
    EXPECT_EQ(editor()->toPlainText(), "Review it as a strict reviewer would.");
    EXPECT_FALSE(view->toolbar()->menu());
}

TEST_F(ChatViewFixture, ClickingAnEntryChoosesIt) {
    open(chat::initialState(1, "G", kRoles));
    type("/");
    auto *menu = view->toolbar()->menu();
    ASSERT_TRUE(menu);
    // A click on the first entry puts that role's text into the input, as Return does.
    QTest::mouseClick(menu->items()[0], Qt::LeftButton);
    EXPECT_EQ(editor()->toPlainText(), "Explain the selected code.");
}

TEST_F(ChatViewFixture, AGrowingAnswerKeepsTheConversationAtItsEnd) {
    chat::State s = chat::initialState(1, "G", kRoles);
    for (int i = 0; i < 12; ++i)
        s.messages.push_back(message("Question " + std::to_string(i) + "\n\nwith a second paragraph",
                                     Role::user, Status::processing, "U" + std::to_string(i)));
    open(s);
    QCoreApplication::processEvents();
    auto *bar = view->conversation()->verticalScrollBar();
    // Twelve two-paragraph questions overflow the 600-high view, so there is something to scroll.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(view->conversation()->atEnd());
    // Scrolled to the top, the view still returns to its end when the last message grows through
    // upd::Message.
    bar->setValue(0);
    auto grown = s.messages.back();
    grown.content += "\n\nand a third one";
    runtime->send(chat::upd::Message{grown});
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->conversation()->atEnd());
}

TEST_F(ChatViewFixture, KeysOfAnotherWindowAreNotTheChats) {
    open(chat::initialState(1, "G", kRoles));
    type("hello");
    // Return in another focused editor goes into that editor alone: nothing is asked and the
    // chat's text stays.
    QTextEdit other;
    other.show();
    QTest::keyClick(&other, Qt::Key_Return);
    EXPECT_EQ(other.toPlainText(), "\n");
    EXPECT_TRUE(service.asked.empty());
    EXPECT_EQ(state().editContent, "hello");
}

TEST(ChatMarkdownView, FollowsItsWidthAndFetchesNothingByItself) {
    testing::qtApp();
    ChatMarkdownView text;
    // The leading blank line is dropped, as the markdown() check shows; two pictures appear before
    // any loader is set.
    text.setMarkdown("  \n**A** fairly long sentence that will need to wrap when the view gets narrow.\n\n"
                     "![pic](https://images.example/p.png) ![local](file:///etc/hosts)\n");
    EXPECT_EQ(text.markdown().substr(0, 5), "**A**");
    // A narrower width needs more height, since the sentence wraps.
    EXPECT_GT(text.heightForWidth(80), text.heightForWidth(800));
    EXPECT_GE(text.sizeHint().width(), text.heightForWidth(800) > 0 ? 200 : 0);
    std::vector<std::string> loads, opened;
    // The loader answers at once with a 600-wide PNG, wider than the view, to see it scaled.
    text.setImageLoader([&](const std::string &url, std::function<void(QByteArray)> done) {
        loads.push_back(url);
        QImage image(600, 10, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        done(png);
    });
    text.setLinkOpener([&](const std::string &url) { opened.push_back(url); });
    text.setMarkdown("![pic](https://images.example/p.png) [site](https://example.com)");
    text.resize(300, text.heightForWidth(300));
    const int withoutImage = text.heightForWidth(300);
    // By the first paint the one picture has been asked for, once.
    text.grab();
    EXPECT_EQ(loads, std::vector<std::string>{"https://images.example/p.png"});
    QCoreApplication::processEvents();
    text.grab();
    // The picture is in, scaled down to the view's widest.
    EXPECT_GT(text.heightForWidth(300), withoutImage);
    // Drawing again loads nothing new.
    EXPECT_EQ(loads.size(), 1u);
    emit text.anchorClicked(QUrl("https://example.com"));
    // Only the https link reaches the opener; the file URL is dropped.
    emit text.anchorClicked(QUrl("file:///etc/passwd"));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com"});
}

TEST(ChatMarkdownView, CodeBlocksAreHighlightedInTheCodeTheme) {
    testing::qtApp();
    // The case needs the Highlighter, and skips where it is not available.
    if (!Highlighter::shared().available())
        GTEST_SKIP() << "no highlight.js here";
    // false asks for the light style, checked by the github background colour; the code's "<"
    // comes out escaped.
    const std::string light = ChatMarkdownView::highlightedCodeBlock("let a = b < c // note", "swift", false);
    EXPECT_NE(light.find("<span style="), std::string::npos) << light;
    EXPECT_NE(
        light.find("background-color:" + Highlighter::shared().background("github").name().toStdString()),
        std::string::npos);
    EXPECT_NE(light.find("b &lt; "), std::string::npos) << light;
    // A language the highlighter does not know still gets its text escaped.
    const std::string unknown = ChatMarkdownView::highlightedCodeBlock("<b>", "no-such-language", true);
    EXPECT_NE(unknown.find("&lt;b&gt;"), std::string::npos);
}

} // namespace
} // namespace tw::ui
