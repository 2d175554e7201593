#include "ui/chat/ChatView.h"

#include "QtApp.h"
#include "Screenshot.h"
#include "base/Executor.h"
#include "base/StringHelpers.h"
#include "features/chat/ChatClient.h"
#include "features/chat/StreamingServer.h"
#include "platform_qt/Highlighter.h"
#include "platform_qt/QtScheduler.h"
#include "testing/LocalServer.h"
#include "testing/TestScheduler.h"
#include "ui/DropTesting.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatKeyShortcutView.h"
#include "ui/chat/ChatToolbarView.h"
#include "ui/common/IndicatorView.h"
#include "ui/common/TextView.h"
#include "ui/common/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTextTable>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace tw::ui {
namespace {

using Role = chat::Message::Role;
using Status = chat::Message::Status;
namespace bar = chattoolbar;

const std::vector<bar::Role> kRoles{{"/explain", "Explain the selected code."},
                                    {"/review", "Review the selected code."},
                                    {"/reviewer", "Review it as a strict reviewer would."}};

// Answers every question at once with one piece, unless a script for its prompt says otherwise: a
// scripted answer may wait until the test opens it, then ends with its pieces and its failure.
class InstantService : public chat::ChatService {
public:
    struct Script {
        std::vector<chat::Piece> pieces;
        std::optional<chat::ChatError> failure;
        bool gated = false;
    };
    Result<chat::AuthToken, chat::ChatError> fetchAuthToken(std::stop_token) override {
        return chat::AuthToken{"t", 4102444800};
    }
    Result<void, chat::ChatError> chatStream(const chat::Question &q, const chat::AuthToken &,
                                             const std::function<void(const chat::Piece &)> &onPiece,
                                             std::stop_token stop) override {
        std::unique_lock lock(m_mutex);
        asked.push_back(q.prompt);
        auto it = scripts.find(q.prompt);
        if (it == scripts.end()) {
            lock.unlock();
            onPiece(
                chat::Piece{7, "A-" + q.id, {chat::Piece::Choices{{"Answer to " + q.prompt, std::nullopt}}}});
            return {};
        }
        m_cv.wait(lock, stop, [&] { return !scripts[q.prompt].gated; });
        const Script script = scripts[q.prompt];
        lock.unlock();
        for (const auto &p : script.pieces)
            onPiece(p);
        if (script.failure)
            return fail(*script.failure);
        return {};
    }
    void open(const std::string &prompt) {
        std::lock_guard lock(m_mutex);
        scripts[prompt].gated = false;
        m_cv.notify_all();
    }
    std::vector<std::string> asked;
    std::map<std::string, Script> scripts; // by prompt; set before the question is asked

private:
    std::mutex m_mutex;
    std::condition_variable_any m_cv;
};

chat::Piece piece(std::string id, std::optional<std::string> content,
                  std::optional<std::string> finish = {}) {
    chat::Piece p{7, std::move(id), {chat::Piece::Choices{{std::move(content), std::nullopt}}}};
    p.choices[0].finishReason = std::move(finish);
    return p;
}

// The views' highlighter, one for the process, as the application has.
Highlighter &highlighter() {
    // Taken apart at exit, its script engine with it (the engine's heap would read as leaked).
    static Highlighter shared(Highlighter::defaultLibraryFolder(), QtScheduler::mainThread());
    return shared;
}

// Opens what it is asked to, in order.
struct RecordingUrls : UrlOpener {
    std::mutex mutex;
    std::vector<std::string> opened;
    void open(const std::string &url) override {
        std::lock_guard lock(mutex);
        opened.push_back(url);
    }
};

// The chat's real reducer over a store the test drives on its own thread.
// Puts the view into a larger window of 1200 x 800 for the scope, and takes it out again at the end.
struct InLargerWindow {
    explicit InLargerWindow(std::unique_ptr<ChatView> &view) : view(view) {
        window.resize(1200, 800);
        view->setParent(&window);
        view->move(0, 0);
        view->show();
        window.show();
    }
    ~InLargerWindow() { view->setParent(nullptr); }
    QWidget window;
    std::unique_ptr<ChatView> &view;
};

chat::Message message(std::string content, Role role, Status status, std::string id);

struct ChatViewFixture : ::testing::Test {
    testing::TestScheduler scheduler;
    ThreadPool pool;
    InstantService service;
    RecordingUrls urls;
    chat::Deps deps = [this] {
        chat::Deps d;
        d.service = &service;
        d.urls = &urls;
        d.now = [] { return 1700000000LL; };
        d.toolbar.roles = std::make_shared<const std::vector<bar::Role>>(kRoles);
        return d;
    }();
    std::shared_ptr<Runtime<chat::State, chat::Action>> runtime;
    std::unique_ptr<ChatView> view;

    void open(chat::State state) {
        testing::qtApp();
        runtime = Runtime<chat::State, chat::Action>::make(
            std::move(state),
            [d = deps](chat::State &s, const chat::Action &a) { return chat::reduce(s, a, d); }, scheduler,
            pool);
        view = std::make_unique<ChatView>(ChatStore::root(runtime), ChatViewDeps{highlighter()});
        view->resize(640, 600);
        view->show();
        QCoreApplication::processEvents();
    }
    // One finished answer.
    void openAnswer(std::string answer) {
        chat::State s = chat::initialState(1, "G", kRoles);
        s.messages.push_back(message(std::move(answer), Role::assistant, Status::success, "A"));
        open(s);
    }
    // A question and its answer, still coming.
    void openAnswering(std::string question, std::string answerSoFar, std::string answerId) {
        chat::State s = chat::initialState(1, "G", kRoles);
        s.messages.push_back(message(std::move(question), Role::user, Status::processing, "Q"));
        auto answer =
            message(std::move(answerSoFar), Role::assistant, Status::processing, std::move(answerId));
        answer.questionId = "Q";
        s.messages.push_back(answer);
        open(s);
    }
    void TearDown() override {
        view.reset();
        if (runtime)
            runtime->cancelAll();
    }
    const chat::State &state() const { return runtime->state(); }
    // Lets running answers finish and their actions reach the store.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((runtime->runningJobs() > 0 || !scheduler.idle()) &&
               std::chrono::steady_clock::now() < deadline) {
            scheduler.runPending();
            scheduler.waitForWork(std::chrono::milliseconds(50));
        }
        scheduler.runPending();
        QCoreApplication::processEvents();
    }
    // Runs the store's queue and the window's events until `done` holds; the bound is generous, as
    // a sanitized build on a loaded machine takes most of a minute over a megabyte's answer.
    bool waitFor(const std::function<bool()> &done) {
        return QTest::qWaitFor(
            [&] {
                scheduler.runPending();
                return done();
            },
            120000);
    }
    // Lets the window draw what the store holds now.
    bool drawn() {
        return waitFor([&] { return !view->renderPending(); });
    }
    TextView *editor() const { return view->input()->editor(); }
    // Empties the question as the user would by deleting it all (the change reaches the store).
    void clear() { editor()->replace(0, editor()->size(), {}); }
    void type(const QString &text) { QTest::keyClicks(editor(), text); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(editor(), k, m); }
};

chat::Message message(std::string content, Role role, Status status, std::string id) {
    return chat::Message{std::move(content), role, 1704164645, std::move(id), status, ""};
}

// The words a view shows, however its lines break.
QString words(const ChatMarkdownView &view) {
    return view.toPlainText().simplified();
}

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
    // It opens at 560 by 556 points; its minimum fits a screen of 800 by 600 points, frame and all.
    EXPECT_EQ(view->sizeHint(), QSize(560, 556));
    EXPECT_LE(view->minimumSize().width(), 784);
    EXPECT_LE(view->minimumSize().height(), 552);
    const auto &rows = view->conversation()->rows();
    ASSERT_EQ(rows.size(), 6u);
    struct Expect {
        const char *avatar;
        bool edit, bubble, indicator, error;
    };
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
    EXPECT_EQ(rows[4]->errorLine()->text(), "The answer broke off: connection reset.");
    testing::saveScreenshot(view.get(), "chat_conversation");
}

TEST_F(ChatViewFixture, AQuestionTypedAndSentIsAnsweredAndTheInputEmpties) {
    open(chat::initialState(1, "G", kRoles));
    EXPECT_TRUE(view->input()->hints()->isVisible());
    std::vector<std::string> hints;
    for (auto *h : view->input()->hints()->findChildren<ChatKeyShortcutView *>())
        hints.push_back(h->title());
    EXPECT_EQ(hints, (std::vector<std::string>{"Send", "New line", "Command", "Role"}));
    testing::saveScreenshot(view.get(), "chat_empty");

    key(Qt::Key_Return); // an empty input takes the line break
    EXPECT_EQ(state().editContent, "\n");
    EXPECT_FALSE(view->input()->hints()->isVisible());
    key(Qt::Key_Return); // a blank question is dropped and the key goes nowhere
    EXPECT_EQ(editor()->toPlainText(), "\n");
    clear();
    type("Why");
    key(Qt::Key_Return, Qt::ShiftModifier);
    type("not?");
    EXPECT_EQ(state().editContent, "Why\nnot?");
    key(Qt::Key_Return);
    settle();
    EXPECT_EQ(service.asked, std::vector<std::string>{"Why\nnot?"});
    EXPECT_EQ(editor()->toPlainText(), "");
    ASSERT_EQ(state().messages.size(), 3u);
    EXPECT_EQ(state().messages[2].content, "Answer to Why\nnot?");
    ASSERT_TRUE(drawn());
    EXPECT_EQ(view->conversation()->rows().size(), 3u);
    // The Send button asks whatever the input holds; an empty question is dropped.
    QTest::mouseClick(view->input()->sendButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(service.asked.size(), 1u);
}

TEST_F(ChatViewFixture, TheCaretOfTheEmptyInputIsClearOfTheHints) {
    open(chat::initialState(1, "G", kRoles));
    ASSERT_TRUE(waitFor([&] { return editor()->hasFocus() || !view->isActiveWindow(); }));
    auto *input = view->input();
    const QRect caret(editor()->viewport()->mapTo(input, editor()->cursorRect().topLeft()),
                      editor()->cursorRect().size());
    const auto shortcuts = input->hints()->findChildren<ChatKeyShortcutView *>();
    ASSERT_FALSE(shortcuts.isEmpty());
    const auto caps = shortcuts[0]->findChildren<QLabel *>();
    ASSERT_FALSE(caps.isEmpty());
    const QRect cap(caps[0]->mapTo(input, QPoint(0, 0)), caps[0]->size());
    // A clear gap between them, not only no overlap: a caret right at the cap's edge reads as drawn
    // over it.
    EXPECT_GE(cap.left() - caret.right(), 4)
        << "caret " << caret.x() << "+" << caret.width() << ", cap at " << cap.x();
    testing::saveScreenshot(view.get(), "chat_input_caret");
    // And the hints still begin near the editor's start.
    EXPECT_LT(cap.left() - caret.right(), 12);
}

TEST_F(ChatViewFixture, TheInputWrapsAPastedLongLineKeepsItWholeAndTabMovesOn) {
    open(chat::initialState(1, "G", kRoles));
    ASSERT_TRUE(waitFor([&] { return editor()->hasFocus() || !view->isActiveWindow(); }));
    // A pasted line of a million characters is wrapped at the width, kept whole and sent whole.
    QString line;
    for (int i = 0; i < 100000; ++i)
        line += QStringLiteral("word%1 ").arg(i % 10);
    QGuiApplication::clipboard()->setText(line);
    type("Q: ");
    editor()->paste();
    const std::string expected = ("Q: " + line).toStdString();
    EXPECT_EQ(state().editContent.size(), expected.size());
    EXPECT_TRUE(state().editContent == expected);
    EXPECT_EQ(editor()->position(), editor()->size());
    EXPECT_EQ(editor()->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(editor()->viewport()->rect().contains(editor()->cursorRect()));
    type("!");
    EXPECT_EQ(state().editContent.size(), expected.size() + 1);
    // Tab leaves the question for the next control, and puts nothing into it.
    editor()->setFocus();
    ASSERT_TRUE(waitFor([&] { return editor()->hasFocus() || !view->isActiveWindow(); }));
    if (editor()->hasFocus()) {
        key(Qt::Key_Tab);
        EXPECT_FALSE(editor()->hasFocus());
    }
    EXPECT_EQ(state().editContent.find('\t'), std::string::npos);
}

TEST_F(ChatViewFixture, TheInputTakesDroppedTextAndRefusesAFile) {
    open(chat::initialState(1, "G", kRoles));
    type("in Swift?");
    const auto copyOrMove = Qt::CopyAction | Qt::MoveAction;
    // A file moved from a file manager: refused, so the file manager keeps it.
    const auto file =
        testing::dragAndDrop(editor()->viewport(), *testing::fileDrag("file:///home/u/a.swift\r\n"),
                             copyOrMove, Qt::ShiftModifier);
    EXPECT_FALSE(file.entered);
    EXPECT_FALSE(file.dropped);
    EXPECT_EQ(state().editContent, "in Swift?");
    // Text moved from another program goes in where it is dropped, and into the question.
    const auto text = testing::dragAndDrop(editor()->viewport(), *testing::textDrag("Why sort "), copyOrMove,
                                           Qt::ShiftModifier);
    EXPECT_TRUE(text.dropped);
    EXPECT_EQ(text.action, Qt::MoveAction);
    EXPECT_EQ(state().editContent, "Why sort in Swift?");
}

TEST_F(ChatViewFixture, TheEditButtonPutsTheQuestionBackIntoTheInput) {
    open(conversation());
    // (Over a question typed of the same length: the input takes the state's text, not its size.)
    type("Nothing to ask!");
    auto *row = view->conversation()->rows()[3];
    QTest::mouseClick(row->editButton(), Qt::LeftButton);
    ASSERT_TRUE(state().editMessage);
    EXPECT_EQ(state().editMessage->id, "U2");
    EXPECT_EQ(editor()->toPlainText(), "And in reverse?");
    EXPECT_EQ(editor()->position(), editor()->toPlainText().size());
}

// The chat's own client over HTTP, answering from a service on 127.0.0.1 whose answers the test
// writes as it goes.
struct ChatViewOverHttp : ChatViewFixture {
    tw::testing::StreamingServer server;
    std::unique_ptr<chat::ChatClient> client;

    void openOverHttp() {
        chat::ChatEndpoints endpoints;
        endpoints.githubAPI = endpoints.chatService = server.base();
        client = std::make_unique<chat::ChatClient>(std::make_shared<CurlHttpClient>(), endpoints);
        deps.service = client.get();
        chat::State s = chat::initialState(1, "G", kRoles);
        s.authToken = chat::AuthToken{"tid", 4102444800};
        open(s);
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }
    static std::string event(const std::string &content) {
        return "data: " +
               nlohmann::json{
                   {"created", 9}, {"id", "c1"}, {"choices", {{{"delta", {{"content", content}}}}}}}
                   .dump() +
               "\n\n";
    }
    // The messages a request sent, as role and content.
    static std::vector<std::pair<std::string, std::string>>
    sent(const tw::testing::StreamingServer::Request &r) {
        std::vector<std::pair<std::string, std::string>> messages;
        const nlohmann::json body = nlohmann::json::parse(r.body);
        for (const auto &m : body.at("messages"))
            messages.emplace_back(m.at("role").get<std::string>(), m.at("content").get<std::string>());
        return messages;
    }
};

// ":clear" while an answer streams: the answer comes back with all of it so far as its next text
// arrives, grows from there, and the next question sends it whole.
TEST_F(ChatViewOverHttp, AnAnswerClearedWhileItStreamsGoesWholeWithTheNextQuestion) {
    openOverHttp();
    type("Why?");
    key(Qt::Key_Return);
    ASSERT_TRUE(server.nextRequest());
    const std::string head = "```swift\nlet a = 1\n", tail = "let b = 2\n```\n\nDone.";
    server.write(event(head));
    ASSERT_TRUE(waitFor([&] { return state().messages.size() == 3 && state().messages[2].content == head; }));
    type(":clear");
    key(Qt::Key_Return);
    ASSERT_EQ(state().messages.size(), 1u);
    server.write(event(tail.substr(0, 6)));
    ASSERT_TRUE(waitFor([&] { return state().messages.size() == 2; }));
    EXPECT_EQ(state().messages[1].content, head + tail.substr(0, 6));
    server.write(event(tail.substr(6)));
    server.write("data: [DONE]\n\n");
    server.end();
    ASSERT_TRUE(waitFor([&] { return state().messages[1].status == Status::success; }));
    EXPECT_EQ(state().messages[1].content, head + tail);
    ASSERT_TRUE(drawn());
    EXPECT_EQ(words(*view->conversation()->rows()[1]->bubble()->text()), "let a = 1 let b = 2 Done.");

    type("And then?");
    key(Qt::Key_Return);
    const auto next = server.nextRequest();
    ASSERT_TRUE(next);
    EXPECT_EQ(sent(*next),
              (std::vector<std::pair<std::string, std::string>>{
                  {"system", chat::kSystemPrompt}, {"assistant", head + tail}, {"user", "And then?"}}));
    server.end();
}

// The edit button puts the question into the input with the focus and the caret at its end, though
// the focus was elsewhere (in an answer's text): what is typed then is sent.
TEST_F(ChatViewOverHttp, AnEditedQuestionIsSentAsTyped) {
    openOverHttp();
    type("old wording");
    key(Qt::Key_Return);
    ASSERT_TRUE(server.nextRequest());
    server.write(event("An answer."));
    server.end();
    ASSERT_TRUE(waitFor(
        [&] { return state().messages.size() == 3 && state().messages[2].status == Status::success; }));
    ASSERT_TRUE(drawn());
    ChatMarkdownPage *answer = view->conversation()->rows()[2]->bubble()->text()->pages().front();
    QTest::mouseClick(answer->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(answer->hasFocus());
    QTest::mouseClick(view->conversation()->rows()[1]->editButton(), Qt::LeftButton);
    EXPECT_TRUE(editor()->hasFocus());
    EXPECT_EQ(editor()->position(), editor()->toPlainText().size());
    QWidget *typing = QApplication::focusWidget();
    ASSERT_NE(typing, nullptr);
    QTest::keyClicks(typing, ", edited");
    QTest::keyClick(typing, Qt::Key_Return);
    const auto asked = server.nextRequest();
    ASSERT_TRUE(asked);
    EXPECT_EQ(sent(*asked).back(), (std::pair<std::string, std::string>{"user", "old wording, edited"}));
    EXPECT_EQ(state().messages[1].content, "old wording, edited");
    server.end();
}

TEST_F(ChatViewFixture, ColonOpensTheCommandsAndReturnClearsTheConversation) {
    open(conversation());
    EXPECT_FALSE(view->toolbar()->isVisible());
    type("a:");
    EXPECT_FALSE(view->toolbar()->isVisible()); // ":" after text opens nothing
    clear();
    type(":");
    ASSERT_TRUE(view->toolbar()->isVisible());
    ASSERT_TRUE(view->toolbar()->menu());
    ASSERT_EQ(view->toolbar()->menu()->items().size(), 1u);
    EXPECT_EQ(view->toolbar()->menu()->items()[0]->descriptionLabel()->text(), "Clear Context");
    EXPECT_EQ(view->toolbar()->menu()->selectedId(), ":clear");
    testing::saveScreenshot(view.get(), "chat_commands");
    type("x"); // nothing matches: nothing is drawn
    EXPECT_FALSE(view->toolbar()->menu());
    key(Qt::Key_Backspace);
    ASSERT_TRUE(view->toolbar()->menu());
    key(Qt::Key_Return);
    EXPECT_EQ(state().toolbar.show, bar::Show::none);
    EXPECT_FALSE(view->toolbar()->isVisible());
    EXPECT_EQ(editor()->toPlainText(), "");
    ASSERT_TRUE(drawn());
    EXPECT_EQ(view->conversation()->rows().size(), 1u);
}

TEST_F(ChatViewFixture, SlashOpensTheRolesWhoseSelectionFollowsArrowsAndPointer) {
    open(chat::initialState(1, "G", kRoles));
    type("/");
    auto *menu = view->toolbar()->menu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items().size(), 3u);
    // It opens at its start.
    EXPECT_EQ(menu->selectedId(), "/explain");
    EXPECT_EQ(state().toolbar.selectedId, "/explain");
    testing::saveScreenshot(view.get(), "chat_roles");
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Down); // stays on the last and still tells the store
    EXPECT_EQ(menu->selectedId(), "/reviewer");
    EXPECT_EQ(state().toolbar.selectedId, "/reviewer");
    EXPECT_TRUE(menu->items()[2]->outlined());
    EXPECT_FALSE(menu->items()[0]->outlined());
    // What it highlights is the state's selection, whoever moved it.
    runtime->send(bar::act::Select{"/explain"});
    EXPECT_TRUE(menu->items()[0]->outlined());
    EXPECT_FALSE(menu->items()[2]->outlined());
    runtime->send(bar::act::Select{"/reviewer"});
    key(Qt::Key_Up);
    EXPECT_EQ(state().toolbar.selectedId, "/review");
    key(Qt::Key_Down);
    // Filtering changes the list: the selection jumps to its first entry.
    type("r");
    menu = view->toolbar()->menu();
    ASSERT_EQ(menu->items().size(), 2u);
    EXPECT_EQ(state().toolbar.selectedId, "/review");
    key(Qt::Key_Down);
    EXPECT_EQ(state().toolbar.selectedId, "/reviewer");
    // The pointer selects; leaving keeps the selection.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(menu->items()[0], &enter);
    EXPECT_EQ(state().toolbar.selectedId, "/review");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(menu->items()[0], &leave);
    EXPECT_TRUE(menu->items()[0]->outlined());
    // An entry that the list brings under a pointer at rest (the keys scroll it) is not chosen; it is
    // once the pointer moves over it.
    QCoreApplication::sendEvent(menu->items()[1], &enter);
    EXPECT_EQ(state().toolbar.selectedId, "/review");
    EXPECT_FALSE(menu->items()[1]->outlined());
    QHoverEvent moved(QEvent::HoverMove, QPointF(6, 5), QPointF(6, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(menu->items()[1], &moved);
    EXPECT_EQ(state().toolbar.selectedId, "/reviewer");
    QCoreApplication::sendEvent(menu->items()[1], &leave);
    QEnterEvent back(QPointF(5, 5), QPointF(5, 5), QPointF(7, 5));
    QCoreApplication::sendEvent(menu->items()[0], &back);
    EXPECT_EQ(state().toolbar.selectedId, "/review");
    // Return takes the highlighted role, though "/reviewer" begins with "/review" too.
    key(Qt::Key_Return);
    EXPECT_EQ(editor()->toPlainText(), "Review the selected code.");
    EXPECT_FALSE(view->toolbar()->menu());
}

TEST_F(ChatViewFixture, ClickingAnEntryChoosesIt) {
    open(chat::initialState(1, "G", kRoles));
    type("/");
    auto *menu = view->toolbar()->menu();
    ASSERT_TRUE(menu);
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
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(view->conversation()->atEnd());
    bar->setValue(0);
    auto grown = s.messages.back();
    grown.content += "\n\nand a third one";
    runtime->send(chat::upd::Message{grown});
    ASSERT_TRUE(drawn());
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->conversation()->atEnd());
}

// Following a long answer: the busy indicator at its top, pushed out of view, stops turning (it
// would wake the window at every step) and turns again when scrolled back to; the scroll bar is
// painted only when what it shows changes.
TEST_F(ChatViewFixture, FollowingALongAnswerWakesAndPaintsOnlyWhatChanges) {
    openAnswering("Go on", "Short", "A");
    ASSERT_TRUE(drawn());
    auto indicator = [&] { return view->conversation()->rows().back()->indicator(); };
    EXPECT_TRUE(indicator()->isVisible() && indicator()->animating());
    std::string more;
    for (int i = 0; i < 400; ++i)
        more += "\n\nParagraph " + std::to_string(i) + " of a long answer.";
    runtime->send(chat::upd::Append{"Q", more, "A", 2, Role::assistant});
    ASSERT_TRUE(drawn());
    QCoreApplication::processEvents();
    ASSERT_TRUE(view->conversation()->atEnd());
    EXPECT_FALSE(indicator()->isVisible());
    EXPECT_FALSE(indicator()->animating());
    // Followed at its end, a long answer leaves the scroll bar's handle where it is, as short as it
    // can be: the scroll bar is not painted again as the answer grows.
    struct BarPaints : QObject {
        QScrollBar *bar = nullptr;
        int paints = 0;
        bool eventFilter(QObject *watched, QEvent *event) override {
            paints += watched == bar && event->type() == QEvent::Paint;
            return false;
        }
    } barPaints;
    barPaints.bar = view->conversation()->verticalScrollBar();
    barPaints.bar->installEventFilter(&barPaints);
    const int rendersBefore = view->renders();
    for (int i = 0; i < 10; ++i) {
        runtime->send(chat::upd::Append{"Q", "\n\nOne more paragraph.", "A", 2, Role::assistant});
        ASSERT_TRUE(drawn());
        QCoreApplication::processEvents();
    }
    ASSERT_GT(view->renders(), rendersBefore + 5);
    EXPECT_LE(barPaints.paints, 1);
    barPaints.bar->removeEventFilter(&barPaints);
    view->conversation()->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(indicator()->isVisible() && indicator()->animating());
    runtime->send(chat::upd::Finish{"Q", Status::success, ""});
    ASSERT_TRUE(drawn());
    EXPECT_FALSE(indicator()->isVisible());
}

// A row takes only what was added to its message's end, and the whole message when it changed
// otherwise (a message put in its place, longer or not).
TEST_F(ChatViewFixture, ARowShowsItsMessageHoweverItChanged) {
    chat::State s = chat::initialState(1, "G", kRoles);
    auto answer = message("First words", Role::assistant, Status::processing, "A");
    s.messages.push_back(answer);
    open(s);
    ASSERT_TRUE(drawn());
    struct Step {
        std::string content;
        Status status;
    };
    const std::vector<Step> steps{{"First words and more", Status::processing},
                                  {"Other words, longer than the first ones", Status::processing},
                                  {"Other words, longer than the first ones, finished", Status::success},
                                  {"Short", Status::success}};
    for (const Step &step : steps) {
        answer.content = step.content;
        answer.status = step.status;
        runtime->send(chat::upd::Message{answer});
        ASSERT_TRUE(drawn());
        ChatItemView *row = view->conversation()->rows().back();
        EXPECT_EQ(row->message(), answer);
        EXPECT_EQ(words(*row->bubble()->text()).toStdString(), step.content);
    }
}

TEST_F(ChatViewFixture, KeysOfAnotherWindowAreNotTheChats) {
    open(chat::initialState(1, "G", kRoles));
    type("hello");
    QTextEdit other;
    other.show();
    QTest::keyClick(&other, Qt::Key_Return);
    EXPECT_EQ(other.toPlainText(), "\n");
    EXPECT_TRUE(service.asked.empty());
    EXPECT_EQ(state().editContent, "hello");
}

TEST_F(ChatViewFixture, BubblesGrowWithTheirWrappedLinesAtEveryWidth) {
    chat::State s = chat::initialState(1, "G", kRoles);
    std::string question = "Why";
    for (int i = 0; i < 30; ++i)
        question += " does this long question go on";
    s.messages.push_back(message(question + "?", Role::user, Status::processing, "U1"));
    s.messages.push_back(message(question + ".\n\n" + question + ".\n\n```swift\nlet a = 1\n```\n\nDone.",
                                 Role::assistant, Status::success, "A1"));
    auto failed = message("", Role::assistant, Status::failure, "A2");
    for (int i = 0; i < 20; ++i)
        failed.error += "The chat service could not be reached: connection reset by peer. ";
    s.messages.push_back(failed);
    open(s);
    // The view sits in a larger window and is resized there: a window manager would apply a resize
    // of the window itself later, after the measurements.
    InLargerWindow window(view);
    std::map<int, std::vector<int>> heights; // by view width
    for (int width : {600, 1100}) {
        SCOPED_TRACE(width);
        view->resize(width, 700);
        // A long text is rendered in slices: wait until it is all there and laid out.
        ASSERT_TRUE(waitFor([&] {
            auto *text = view->conversation()->rows()[1]->bubble()->text();
            return !view->renderPending() && text->width() > 0 &&
                   text->height() >= text->heightForWidth(text->width());
        }));
        QCoreApplication::processEvents();
        for (std::size_t i = 1; i <= 2; ++i) {
            auto *row = view->conversation()->rows()[i];
            auto *text = row->bubble()->text();
            // Every wrapped line is shown: the text is as tall as it needs at its width.
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << i;
            EXPECT_GE(row->height(), row->bubble()->geometry().bottom()) << i;
            heights[width].push_back(text->height());
        }
        EXPECT_GT(heights[width][0], 3 * view->fontMetrics().lineSpacing()) << "the question wraps";
        // A long failure wraps within the window instead of widening the conversation.
        auto *error = view->conversation()->rows()[3]->errorLine();
        EXPECT_TRUE(error->isVisible());
        EXPECT_GT(error->height(), 2 * error->fontMetrics().lineSpacing());
        EXPECT_LE(view->conversation()->widget()->width(), view->conversation()->viewport()->width());
    }
    EXPECT_GT(heights[600][0], heights[1100][0]);
    EXPECT_GT(heights[600][1], heights[1100][1]);
    testing::saveScreenshot(view.get(), "chat_wrapped");
}

TEST_F(ChatViewFixture, AStreamingAnswerIsDrawnAtMostOncePerFrame) {
    openAnswering("Count", "", "");
    ASSERT_TRUE(drawn());
    const int before = view->renders();
    std::string whole;
    for (int i = 0; i < 2000; ++i) {
        const std::string piece = i % 40 == 39 ? "\n\n" : std::to_string(i % 10) + " ";
        whole += piece;
        runtime->send(chat::upd::Append{"Q", piece, "A", 2, Role::assistant});
    }
    // However many pieces came, the window drew at most once meanwhile and waits for its frame.
    EXPECT_LE(view->renders() - before, 1);
    runtime->send(chat::upd::Finish{"Q", Status::success, ""});
    ASSERT_TRUE(drawn());
    auto *row = view->conversation()->rows()[2];
    EXPECT_FALSE(row->indicator()->isVisible());
    ChatMarkdownView expected(highlighter());
    expected.setMarkdown(whole, true);
    // Rendered in time slices: a loaded machine needs several.
    ASSERT_TRUE(QTest::qWaitFor([&] { return expected.caughtUp(); }, 60000));
    EXPECT_EQ(words(*row->bubble()->text()), words(expected));
}

// Following a streaming answer moves what is drawn already and draws only what changed: what the
// window shows in the end must be what drawing the conversation anew shows.
TEST_F(ChatViewFixture, FollowingAStreamingAnswerShowsWhatDrawingItAnewShows) {
    chat::State s = chat::initialState(1, "G", kRoles);
    for (int i = 0; i < 3; ++i)
        s.messages.push_back(message("Question " + std::to_string(i) + "\n\nwith a second paragraph",
                                     Role::user, Status::processing, "U" + std::to_string(i)));
    s.messages.push_back(message("Go on", Role::user, Status::processing, "Q"));
    auto answer = message("", Role::assistant, Status::processing, "");
    answer.questionId = "Q";
    s.messages.push_back(answer);
    open(s);
    ASSERT_TRUE(drawn());
    // Once the list scrolls, each frame paints what of the answer's text changed or came into view
    // (what stays in view is moved), and the widgets under the text (its column, the bubble, the
    // row) paint only around it.
    struct PagePaints : QObject {
        ChatMarkdownView *answer = nullptr;
        int paints = 0;
        double pageArea = 0, underArea = 0; // pixels
        bool eventFilter(QObject *watched, QEvent *event) override {
            if (event->type() == QEvent::Paint && answer) {
                const auto &pages = answer->pages();
                double area = 0;
                for (const QRect &r : static_cast<QPaintEvent *>(event)->region())
                    area += double(r.width()) * r.height();
                if (std::find(pages.begin(), pages.end(), watched->parent()) != pages.end()) {
                    ++paints;
                    pageArea += area;
                } else if (watched == answer || watched == answer->parentWidget() ||
                           watched == answer->parentWidget()->parentWidget()) {
                    underArea += area;
                }
            }
            return false;
        }
    } pagePaints;
    qApp->installEventFilter(&pagePaints);
    int rendersBefore = 0;
    for (int i = 0; i < 120; ++i) {
        const std::string piece = i % 12 == 11 ? "\n\n- a point\n- another point\n\n"
                                  : i % 5 == 4 ? "\n\n"
                                               : "word" + std::to_string(i) + " and some more text ";
        runtime->send(chat::upd::Append{"Q", piece, "A", 2, Role::assistant});
        ASSERT_TRUE(drawn());
        if (!pagePaints.answer && view->conversation()->verticalScrollBar()->isVisible()) {
            QCoreApplication::processEvents();
            pagePaints.answer = view->conversation()->rows().back()->bubble()->text();
            rendersBefore = view->renders();
            continue;
        }
        QCoreApplication::processEvents();
    }
    qApp->removeEventFilter(&pagePaints);
    ASSERT_NE(pagePaints.answer, nullptr);
    const int frames = view->renders() - rendersBefore;
    ASSERT_GT(frames, 0);
    const QSize port = view->conversation()->viewport()->size();
    EXPECT_GT(pagePaints.paints, 0);
    EXPECT_LT(pagePaints.pageArea / frames, 0.5 * port.width() * port.height());
    EXPECT_LT(pagePaints.underArea, 0.5 * pagePaints.pageArea);
    runtime->send(chat::upd::Finish{"Q", Status::success, ""});
    ASSERT_TRUE(drawn());
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    ChatConversationView *list = view->conversation();
    ASSERT_GT(list->verticalScrollBar()->maximum(), list->viewport()->height());
    EXPECT_TRUE(list->atEnd());
    QWidget *shown = list->viewport();
    const QPoint at = shown->mapTo(view.get(), QPoint(0, 0));
    const QImage onScreen = view->screen()
                                ->grabWindow(view->winId(), at.x(), at.y(), shown->width(), shown->height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
    const QImage anew = shown->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(onScreen.size(), anew.size());
    int differ = 0;
    for (int y = 0; y < anew.height(); ++y)
        for (int x = 0; x < anew.width(); ++x)
            differ += onScreen.pixel(x, y) != anew.pixel(x, y);
    if (differ > 0) {
        onScreen.save(QStringLiteral(TW_BINARY_DIR "/screenshots/following-on-screen.png"));
        anew.save(QStringLiteral(TW_BINARY_DIR "/screenshots/following-anew.png"));
    }
    EXPECT_EQ(differ, 0);
}

TEST_F(ChatViewFixture, TwoQuestionsInFlightKeepTheirOwnRowsAndAFailureStays) {
    service.scripts["one"] = {
        {}, chat::ChatError{chat::ChatError::Kind::transport, "connection reset"}, true};
    service.scripts["two"] = {{piece("B", "second")}, std::nullopt, true};
    service.scripts["filtered"] = {{piece("F", std::nullopt, "content_filter")}, std::nullopt, false};
    open(chat::initialState(1, "G", kRoles));
    for (std::size_t asked : {1, 2}) {
        type(asked == 1 ? "one" : "two");
        key(Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return view->conversation()->rows().size() == 1 + 2 * asked; }));
    }
    auto rows = [&] { return view->conversation()->rows(); };
    // Each question has its own answer row with its own spinner.
    ASSERT_TRUE(
        waitFor([&] { return rows()[2]->indicator()->isVisible() && rows()[4]->indicator()->isVisible(); }));
    service.open("two");
    ASSERT_TRUE(waitFor([&] { return !rows()[4]->indicator()->isVisible() && !view->renderPending(); }));
    EXPECT_EQ(rows()[4]->bubble()->text()->markdown(), "second");
    EXPECT_TRUE(rows()[2]->indicator()->isVisible()) << "the first answer is still on its way";
    service.open("one");
    ASSERT_TRUE(waitFor([&] { return rows()[2]->errorLine()->isVisible() && !view->renderPending(); }));
    EXPECT_FALSE(rows()[2]->indicator()->isVisible());
    const chat::ChatError reset{chat::ChatError::Kind::transport, "connection reset"};
    EXPECT_EQ(rows()[2]->errorLine()->text().toStdString(), reset.text());
    EXPECT_EQ(rows()[4]->bubble()->text()->markdown(), "second");
    // An answer that brought no text says so, with the service's reason.
    type("filtered");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return rows().size() == 7 && rows()[6]->errorLine()->isVisible(); }));
    // In its bubble, at the full width of the row.
    EXPECT_TRUE(rows()[6]->bubble()->isVisible());
    EXPECT_FALSE(rows()[6]->bubble()->text()->isVisible());
    EXPECT_GT(rows()[6]->bubble()->width(), rows()[6]->width() - 200);
    EXPECT_EQ(rows()[6]->errorLine()->text(), "No answer came back (finish reason: content_filter).");
    // Both failures are still there after more questions.
    EXPECT_TRUE(rows()[2]->errorLine()->isVisible());
    testing::saveScreenshot(view.get(), "chat_failures");
}

TEST_F(ChatViewFixture, TheRolePickerChoosesWhatItHighlightsAndKeepsItInView) {
    std::vector<bar::Role> many;
    for (int i = 0; i < 12; ++i)
        many.push_back({"/role" + std::to_string(i), "Prompt number " + std::to_string(i)});
    many[11].description = "A long prompt that asks for a review of the selected code with an eye on naming, "
                           "errors, threads, memory, tests and everything else a careful reviewer would "
                           "look at before the change goes in.";
    many[10].description = "First line\nSecond line";
    deps.toolbar.roles = std::make_shared<const std::vector<bar::Role>>(many);
    open(chat::initialState(1, "G", many));
    type("/");
    auto *menu = view->toolbar()->menu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items().size(), 12u);
    // It opens at its start: the first role highlighted, in view, and the state knows it from the start.
    EXPECT_EQ(state().toolbar.selectedId, "/role0");
    ASSERT_TRUE(waitFor([&] { return menu->selectedInView(); }));
    QScrollBar *bar = menu->findChild<QScrollArea *>()->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0; })); // the list scrolls: more roles than fit
    EXPECT_EQ(bar->value(), 0);
    // Descriptions take up to two lines, cut with an ellipsis.
    const QStringList cut = menu->items()[11]->descriptionLabel()->shownText().split('\n');
    ASSERT_EQ(cut.size(), 2);
    EXPECT_TRUE(cut[1].endsWith(QChar(0x2026))) << cut[1].toStdString();
    EXPECT_EQ(menu->items()[10]->descriptionLabel()->shownText(), "First line\nSecond line");
    EXPECT_EQ(menu->items()[0]->descriptionLabel()->shownText(), "Prompt number 0");
    EXPECT_GE(menu->items()[11]->descriptionLabel()->height(),
              2 * menu->items()[11]->descriptionLabel()->fontMetrics().lineSpacing());
    testing::saveScreenshot(view.get(), "chat_many_roles");
    for (int i = 0; i < 11; ++i)
        key(Qt::Key_Down);
    EXPECT_EQ(state().toolbar.selectedId, "/role11");
    ASSERT_TRUE(waitFor([&] { return menu->selectedInView(); }));
    for (int i = 0; i < 8; ++i)
        key(Qt::Key_Up);
    EXPECT_EQ(state().toolbar.selectedId, "/role3");
    ASSERT_TRUE(waitFor([&] { return menu->selectedInView(); }));
    key(Qt::Key_Return);
    EXPECT_EQ(editor()->toPlainText(), "Prompt number 3");
    // Opened again, the picker highlights its first entry, and that is what Return chooses.
    clear();
    type("/");
    menu = view->toolbar()->menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->selectedId(), "/role0");
    EXPECT_EQ(state().toolbar.selectedId, "/role0");
    ASSERT_TRUE(waitFor([&] { return menu->selectedInView(); }));
    key(Qt::Key_Return);
    EXPECT_EQ(editor()->toPlainText().toStdString(), many[0].description);
}

TEST_F(ChatViewFixture, ImagesInAnAnswerAreLinksAndNothingIsFetched) {
    testing::LocalServer site;
    site.route("/p.png", 200, "not really a picture");
    const std::string url = site.base() + "/p.png?code=let%20secret";
    chat::State s = chat::initialState(1, "G", kRoles);
    s.messages.push_back(message("Here: ![diagram](" + url + ")", Role::assistant, Status::success, "A"));
    open(s);
    ASSERT_TRUE(drawn());
    view->grab();
    QCoreApplication::processEvents();
    auto *text = view->conversation()->rows()[1]->bubble()->text();
    EXPECT_EQ(words(*text).toStdString(), "Here: diagram (" + url + ")");
    EXPECT_TRUE(site.requests().empty()) << "the picture was fetched";
    // The address opens in the browser when clicked; a link to a file does not.
    emit text->anchorClicked(QUrl("file:///etc/passwd"));
    emit text->anchorClicked(QUrl(QString::fromStdString(url)));
    settle();
    EXPECT_EQ(urls.opened, std::vector<std::string>{url});
    EXPECT_TRUE(site.requests().empty());
}

TEST(ChatMarkdownView, FollowsItsWidth) {
    testing::qtApp();
    ChatMarkdownView text(highlighter());
    text.setMarkdown("  \n**A** fairly long sentence that will need to wrap when the view gets narrow.\n\n");
    EXPECT_EQ(text.markdown().substr(0, 5), "**A**");
    EXPECT_GT(text.heightForWidth(80), text.heightForWidth(800));
    EXPECT_GE(text.sizeHint().width(), 200);
}

// What a reader takes from a message: all of it, copied. (An open code block shows as lines, a
// finished one as a table: their plain texts differ in the line breaks around a table.)
QString readAs(ChatMarkdownView &view) {
    view.selectAll();
    const QString text = view.selectedText();
    view.clearSelection();
    return text;
}

TEST(ChatMarkdownView, AGrowingAnswerShowsWhatItsWholeTextShows) {
    testing::qtApp();
    const std::string answer =
        "Use `sorted()`:\n\n```swift\nlet b = a.sorted()\nlet c = b.reversed()\n```\n\n| Call | Result |\n"
        "|---|---|\n| `sort()` | in place |\n\nThen:\n\n1. one\n2. two\n\n> note\n\n```\nstill open";
    ChatMarkdownView streamed(highlighter());
    streamed.resize(400, 100);
    for (std::size_t at = 1; at <= answer.size(); at += 5) {
        const std::string prefix = answer.substr(0, at);
        streamed.setMarkdown(prefix, false);
        ChatMarkdownView whole(highlighter());
        whole.setMarkdown(prefix, true);
        // Rendered in time slices: a loaded machine may need more than one even for a short text.
        ASSERT_TRUE(QTest::qWaitFor([&] { return streamed.caughtUp() && whole.caughtUp(); }, 60000));
        ASSERT_EQ(readAs(streamed).toStdString(), readAs(whole).toStdString()) << "after " << at << " bytes";
    }
    streamed.setMarkdown(answer, false);
    streamed.setMarkdown(answer, true);
    ChatMarkdownView whole(highlighter());
    whole.setMarkdown(answer, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return streamed.caughtUp() && whole.caughtUp(); }, 60000));
    EXPECT_EQ(streamed.toPlainText(), whole.toPlainText());
    EXPECT_EQ(streamed.heightForWidth(400), whole.heightForWidth(400));
}

// What a plain rich-text view gives for the same Markdown read by Qt's own reader, when all of it is
// selected and copied: the reference the chat's copy is held against.
QString copiedByQt(const std::string &markdown) {
    QTextBrowser reference;
    reference.setMarkdown(QString::fromStdString(markdown));
    reference.selectAll();
    reference.copy();
    return QGuiApplication::clipboard()->text();
}

// The words of a copied text without what the chat's copy adds (list markers and numbers at the
// starts of lines, quote marks) and without the characters a task list shows.
QStringList copiedWords(QString text) {
    static const QRegularExpression marks(QStringLiteral("^(> )*\\s*(- |\\d+\\. )?"),
                                          QRegularExpression::MultilineOption);
    text.remove(marks);
    text.remove(QChar(0x2610)).remove(QChar(0x2611));
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// Copied whole, an answer reads as it is shown: nothing of Qt's own copy is lost or added, and what
// that copy drops is kept (a list's markers and numbers, a quote's marks, a table's rows with their
// cells apart by tabs); code comes whole, long lines joined.
TEST(ChatMarkdownView, CopyingAllOfAnAnswerKeepsWhatRichTextLoses) {
    testing::qtApp();
    struct Case {
        const char *markdown;
        const char *copied;
    };
    const Case cases[] = {
        {"Intro *para* one.\n\nSecond para.", "Intro para one.\n\nSecond para."},
        {"1. first\n2. second\n   - nested a\n   - nested b\n3. third",
         "1. first\n2. second\n   - nested a\n   - nested b\n3. third"},
        {"3. three\n4. four", "3. three\n4. four"},
        {"- [x] done\n- [ ] open", "- \u2611 done\n- \u2610 open"},
        {"> quoted line\n> > deeper\n\n> - a\n> - b", "> quoted line\n\n> > deeper\n\n> - a\n> - b"},
        {"```swift\nlet a = 1\n\n    let b = 2\n```", "let a = 1\n\n    let b = 2"},
        {"Before.\n\n| A | B |\n|---|---|\n| 1 | |\n| `3` | **4** |\n\nAfter.",
         "Before.\n\nA\tB\n1\t\n3\t4\n\nAfter."},
        {"# Title\n\nText with a [link](https://e.x) and a line  \nbreak.",
         "Title\n\nText with a link and a line\nbreak."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.markdown);
        ChatMarkdownView view(highlighter());
        view.resize(500, 400);
        view.setMarkdown(c.markdown);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.caughtUp(); }, 20000));
        view.selectAll();
        view.copy();
        const QString copied = QGuiApplication::clipboard()->text();
        EXPECT_EQ(copied.toStdString(), c.copied);
        EXPECT_EQ(copiedWords(copied), copiedWords(copiedByQt(c.markdown)));
    }
}

TEST(ChatMarkdownView, CodeBlocksAreHighlightedInTheCodeTheme) {
    testing::qtApp();
    if (!highlighter().available())
        GTEST_SKIP() << "no highlight.js here";
    const std::string light =
        ChatCodeTheme(highlighter(), false).highlightedBlock("let a = b < c // note", "swift");
    EXPECT_NE(light.find("<span style="), std::string::npos) << light;
    EXPECT_NE(light.find("background-color:" + highlighter().background("github").name().toStdString()),
              std::string::npos);
    EXPECT_NE(light.find("b &lt; "), std::string::npos) << light;
    const std::string unknown =
        ChatCodeTheme(highlighter(), true).highlightedBlock("<b>", "no-such-language");
    EXPECT_NE(unknown.find("&lt;b&gt;"), std::string::npos);
}

QString withoutSpace(QString text) {
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

int longestBlock(const ChatMarkdownView &view) {
    int longest = 0;
    for (const auto *page : view.pages())
        for (QTextBlock b = page->document()->begin(); b.isValid(); b = b.next())
            longest = std::max(longest, b.length() - 1);
    return longest;
}

// Whether every page's text fits its width.
bool fits(const ChatMarkdownView &view) {
    for (const auto *page : view.pages())
        if (page->document()->size().width() > page->viewport()->width() + 1)
            return false;
    return true;
}

// Hostile shapes streamed in frame-sized pieces: the document takes in each character a bounded
// number of times (the work is in step with what arrives, not with what is open), no block grows
// past what a frame can lay out, and the end shows what the whole answer shows.
TEST(ChatMarkdownView, AnyShapeStreamsInStepWithItsSize) {
    testing::qtApp();
    std::string longLine(256 * 1024, 'x');
    for (std::size_t i = 997; i < longLine.size(); i += 997)
        longLine[i] = 'y';
    std::string code = "Code:\n\n```swift\n";
    for (int i = 0; code.size() < 256 * 1024; ++i)
        code += "let value" + std::to_string(i) + " = compute(" + std::to_string(i) + ")\n";
    const std::string openCode = code; // never closed
    code += "```\n\nAfter.";
    std::string table = "| n | square | note |\n|--:|:--|---|\n";
    for (int i = 0; i < 2000; ++i)
        table +=
            "| " + std::to_string(i) + " | " + std::to_string(i * i) + " | row " + std::to_string(i) + " |\n";
    std::string deep;
    for (int i = 0; i < 50; ++i)
        deep += std::string(2 * i, ' ') + "- level " + std::to_string(i) + "\n";
    std::string manyLines;
    for (int i = 0; manyLines.size() < 128 * 1024; ++i)
        manyLines += "line " + std::to_string(i) + " of one long paragraph\n";
    const std::pair<const char *, std::string> shapes[] = {
        {"one long line", longLine}, {"a long code block", code}, {"an open code block", openCode},
        {"a long table", table},     {"a deep list", deep},       {"a long paragraph", manyLines},
    };
    for (const auto &[name, answer] : shapes) {
        SCOPED_TRACE(name);
        ChatMarkdownView streamed(highlighter());
        streamed.resize(600, 400);
        streamed.show();
        constexpr std::size_t kPiece = 1024; // about what a frame brings at 30 KB/s
        for (std::size_t at = kPiece; at < answer.size() + kPiece; at += kPiece) {
            streamed.setMarkdown(answer.substr(0, std::min(at, answer.size())), false);
            ASSERT_TRUE(QTest::qWaitFor([&] { return streamed.caughtUp(); }, 60000));
            ASSERT_LE(longestBlock(streamed), 2000) << at;
        }
        streamed.setMarkdown(answer, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return streamed.caughtUp(); }, 60000));
        long long size = 0;
        for (const auto *page : streamed.pages())
            size += page->document()->characterCount();
        EXPECT_LE(streamed.charactersTakenIn(), 8 * size + 20000)
            << "characters taken in for " << size << " shown";
        ChatMarkdownView whole(highlighter());
        whole.setMarkdown(answer, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return whole.caughtUp(); }, 60000));
        EXPECT_EQ(withoutSpace(streamed.toPlainText()), withoutSpace(whole.toPlainText()));
        EXPECT_LE(longestBlock(whole), 2000);
        // Nothing runs off the right edge: deep lists cap their indent, code and long lines wrap.
        QCoreApplication::processEvents();
        EXPECT_TRUE(fits(streamed));
    }
}

// An open code block long enough to be shown as written takes what arrived in one edit: its page
// is laid out once per step, not once per line (a step of a few hundred lines held the window).
TEST(ChatMarkdownView, AnOpenCodeBlockTakesEachStepInOneEdit) {
    testing::qtApp();
    std::string answer = "```swift\n";
    auto addLines = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            answer += "let value" + std::to_string(i) + " = compute(" + std::to_string(i) + ")\n";
    };
    addLines(0, 100);
    ChatMarkdownView view(highlighter());
    view.resize(600, 400);
    view.show();
    view.setMarkdown(answer, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.caughtUp(); }, 20000));
    ASSERT_FALSE(view.pages().empty());
    ChatMarkdownPage *page = view.pages().back();
    ASSERT_TRUE(page->provisionalCode());
    int edits = 0;
    QObject::connect(page->document(), &QTextDocument::contentsChange, page, [&] { ++edits; });
    addLines(100, 250); // about 5 KB: one step
    view.setMarkdown(answer, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.caughtUp(); }, 20000));
    EXPECT_LE(edits, 2);
    EXPECT_TRUE(page->toPlainText().contains("let value248 = compute(248)"));
}

// The open end at the answer's end is shown again only when it shows something else: text that
// adds nothing to it (blanks, a line break) takes nothing in, and what it shows stays as a whole
// rendering shows it.
TEST(ChatMarkdownView, AnOpenEndIsShownAgainOnlyWhenItChanged) {
    testing::qtApp();
    ChatMarkdownView view(highlighter());
    view.resize(500, 400);
    view.show();
    std::string answer = "An open **paragraph** with `code`";
    view.setMarkdown(answer, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.caughtUp(); }, 20000));
    const long long taken = view.charactersTakenIn();
    for (const char *blank : {" ", "  ", "\n"}) {
        answer += blank;
        view.setMarkdown(answer, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.caughtUp(); }, 20000));
        EXPECT_EQ(view.charactersTakenIn(), taken) << "after " << answer.size() << " bytes";
    }
    // More text: shown anew, as a whole rendering shows it.
    answer += "and more.\n\n```\nlet open = 1\n";
    view.setMarkdown(answer, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.caughtUp(); }, 20000));
    EXPECT_GT(view.charactersTakenIn(), taken);
    ChatMarkdownView whole(highlighter());
    whole.setMarkdown(answer, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return whole.caughtUp(); }, 20000));
    EXPECT_EQ(readAs(view).toStdString(), readAs(whole).toStdString());
    view.setMarkdown(answer, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.caughtUp(); }, 20000));
    EXPECT_EQ(view.toPlainText(), whole.toPlainText());
}

// An open code block is shown as plain lines that are only added to (no table put in anew at each
// step), and still reads at every byte as the whole text shown at once: its last line shows while
// it is open, and a line that closes the block never shows as code, nor does one that only begins
// like it stay hidden.
TEST(ChatMarkdownView, AnOpenCodeBlockIsAddedToAndReadsAsTheWholeText) {
    testing::qtApp();
    struct Case {
        std::string answer;
        const char *fence; // the character of its fence
    };
    const Case cases[] = {
        {"Sort it:\n\n```swift\nlet b = a.sorted()\n``\n  ```x\nlet c = 1\n```\n\nDone.", "`"},
        {"~~~~\n```\nlet a = \"\u00e9\u4e2d\"\n~~~\n~~~~~  \nAfter.", "~"},
    };
    for (const auto &[answer, fence] : cases) {
        SCOPED_TRACE(answer);
        const QRegularExpression mayClose(QStringLiteral("\n {0,3}[%1]+[ \t]*$").arg(fence));
        ChatMarkdownView streamed(highlighter());
        streamed.resize(400, 300);
        for (std::size_t at = 1; at <= answer.size(); ++at) {
            // (A text cut inside a character is not a text to show whole.)
            if (at < answer.size() && (static_cast<unsigned char>(answer[at]) & 0xC0) == 0x80)
                continue;
            const std::string prefix = answer.substr(0, at);
            streamed.setMarkdown(prefix, false);
            ASSERT_TRUE(QTest::qWaitFor([&] { return streamed.caughtUp(); }, 60000));
            const ChatMarkdownPage *page = streamed.pages().back();
            // Inside the open block, a last line that may yet close it is not shown: the whole text
            // shown at once without it.
            std::string shown = prefix;
            if (page->provisionalCode() && mayClose.match(QString::fromStdString(prefix)).hasMatch())
                shown.erase(shown.rfind('\n') + 1);
            ChatMarkdownView whole(highlighter());
            whole.setMarkdown(shown, true);
            ASSERT_TRUE(QTest::qWaitFor([&] { return whole.caughtUp(); }, 60000));
            ASSERT_EQ(readAs(streamed).toStdString(), readAs(whole).toStdString())
                << "after " << at << " bytes";
            if (page->provisionalCode()) {
                EXPECT_EQ(page->tables(), 0) << "after " << at << " bytes";
            }
        }
        streamed.setMarkdown(answer, true);
        ChatMarkdownView whole(highlighter());
        whole.setMarkdown(answer, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return streamed.caughtUp() && whole.caughtUp(); }, 60000));
        EXPECT_EQ(streamed.toPlainText(), whole.toPlainText());
        EXPECT_EQ(streamed.pages().back()->tables(), 1) << "the finished block takes its colours as a table";
    }
}

TEST(ChatMarkdownView, WideCodeWrapsWithMarksAndIsCopiedWhole) {
    testing::qtApp();
    const std::string line = "let sum = values.map { $0 * factor }.filter { $0 > threshold }.reduce(0, +) "
                             "// and a comment that goes on well past the right edge of the bubble";
    std::string longLine(5000, 'z');
    // Finished, and still open (shown as written, its lines sharing blocks).
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "finished" : "open");
        ChatMarkdownView view(highlighter());
        view.resize(400, 300);
        view.setMarkdown("```swift\n" + line + "\n" + longLine + "\nshort\n" + (complete ? "```" : "\n"),
                         complete);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.caughtUp(); }, 20000));
        view.show();
        QCoreApplication::processEvents();
        ASSERT_EQ(view.pages().size(), 1u);
        auto *page = view.pages()[0];
        EXPECT_TRUE(fits(view)) << "nothing is cut";
        testing::saveScreenshot(&view, complete ? "chat_wide_code" : "chat_wide_open_code");
        QTextBlock first = page->document()->begin();
        while (first.isValid() && !first.text().startsWith("let sum"))
            first = first.next();
        ASSERT_TRUE(first.isValid());
        EXPECT_GT(first.layout()->lineCount(), 1) << "the long line wraps";
        page->selectAll();
        page->copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text().trimmed().toStdString(),
                  line + "\n" + longLine + "\nshort");
    }
}

TEST_F(ChatViewFixture, CodeTakesItsColoursWhenItComesIntoView) {
    testing::qtApp();
    if (!highlighter().available())
        GTEST_SKIP() << "no highlight.js here";
    std::string answer = "```swift\nlet first = 1\n```\n\n";
    for (int i = 0; i < 150; ++i)
        answer += "Paragraph " + std::to_string(i) + " between the two blocks of code.\n\n";
    answer += "```swift\nlet last = 2\n```";
    openAnswer(answer);
    ASSERT_TRUE(drawn());
    auto *text = view->conversation()->rows()[1]->bubble()->text();
    // At the end of the conversation only the last block is in view, and only it is coloured.
    ASSERT_TRUE(waitFor([&] { return text->colouredCodeBlocks() == 1; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(text->colouredCodeBlocks(), 1);
    view->conversation()->verticalScrollBar()->setValue(0);
    ASSERT_TRUE(waitFor([&] { return text->colouredCodeBlocks() == 2; }));
}

TEST_F(ChatViewFixture, CodeThatOnlyPassesThroughTheViewIsNotColoured) {
    testing::qtApp();
    if (!highlighter().available())
        GTEST_SKIP() << "no highlight.js here";
    // A block of code about every view, and one at the end.
    std::string answer;
    for (int block = 0; block < 30; ++block) {
        answer += "```swift\nlet value" + std::to_string(block) + " = " + std::to_string(block) + "\n```\n\n";
        for (int i = 0; i < 20; ++i)
            answer += "Paragraph " + std::to_string(i) + " between two blocks of code.\n\n";
    }
    answer += "```swift\nlet last = true\n```";
    openAnswer(answer);
    ASSERT_TRUE(drawn());
    auto *text = view->conversation()->rows()[1]->bubble()->text();
    ASSERT_TRUE(waitFor([&] { return text->colouredCodeBlocks() == 1; }));
    // Waits until no page waits to see what stays in view, and what was asked of the highlighter
    // came back.
    auto settled = [&] {
        const auto pages = text->pages();
        if (!waitFor([&] {
                return std::none_of(pages.begin(), pages.end(),
                                    [](auto *page) { return page->colourPending(); });
            }))
            return false;
        highlighter().html("let a = 1", "swift", "github", 12); // after every job before it
        QCoreApplication::sendPostedEvents();
        return true;
    };
    // The list runs from its start to its end a view at a time, as it does following a fast answer.
    auto *bar = view->conversation()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 20 * bar->pageStep());
    bar->setValue(0);
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] { bar->setValue(bar->value() + bar->pageStep()); });
    step.start(50);
    ASSERT_TRUE(waitFor([&] { return bar->value() == bar->maximum(); }));
    step.stop();
    ASSERT_TRUE(settled());
    EXPECT_EQ(text->colouredCodeBlocks(), 1) << "code that only passed by was coloured";
    // Where the list rests, its code takes its colours.
    bar->setValue(0);
    ASSERT_TRUE(waitFor([&] { return text->colouredCodeBlocks() == 2; }));
}

TEST_F(ChatViewFixture, ALongAnswerKeepsItsLastLineInViewAcrossWidths) {
    std::string answer = "```swift\n";
    for (int i = 0; answer.size() < 40 * 1024; ++i)
        answer += "let line" + std::to_string(i) + " = \"" + std::string(i % 90, 'w') + "\"\n";
    answer += "let theLastLine = true\n```";
    openAnswer(answer);
    InLargerWindow window(view);
    for (int width : {600, 1100, 600}) {
        SCOPED_TRACE(width);
        view->resize(width, 700);
        auto *text = view->conversation()->rows()[1]->bubble()->text();
        // Exactly as tall as its text at its width, and the last line is reachable.
        ASSERT_TRUE(waitFor([&] {
            if (view->renderPending() || text->width() <= 0)
                return false;
            for (auto *page : text->pages())
                if (page->height() != static_cast<int>(std::ceil(page->document()->size().height())))
                    return false;
            return true;
        }));
        QCoreApplication::processEvents();
        auto *bar = view->conversation()->verticalScrollBar();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        auto *page = text->pages().back();
        QTextBlock last = page->document()->lastBlock();
        while (last.isValid() && !last.text().contains("theLastLine"))
            last = last.previous();
        ASSERT_TRUE(last.isValid());
        const QRectF box = page->document()->documentLayout()->blockBoundingRect(last);
        const QPoint bottom = page->mapTo(view->conversation()->viewport(), box.bottomLeft().toPoint());
        EXPECT_LE(bottom.y(), view->conversation()->viewport()->height());
        EXPECT_GE(bottom.y(), 0);
    }
}

TEST_F(ChatViewFixture, AThousandExchangesBuildOnlyTheRowsNearTheView) {
    chat::State s = chat::initialState(1, "G", kRoles);
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        s.messages.push_back(message("Question " + n + ": how do I sort this array in reverse order?",
                                     Role::user, Status::success, "U" + n));
        s.messages.push_back(message("Answer " + n +
                                         ": call `sorted(by: >)`, which returns a **new** array.\n\n"
                                         "Or `reverse()` it in place.",
                                     Role::assistant, Status::success, "A" + n));
    }
    open(s);
    ASSERT_TRUE(drawn());
    auto *list = view->conversation();
    auto *bar = list->verticalScrollBar();
    const std::size_t last = s.messages.size() - 1;
    auto built = [&] {
        const auto rows = list->rows();
        return std::count_if(rows.begin(), rows.end(), [](auto *row) { return row != nullptr; });
    };
    // Whether message `i` has its row, shown whole within the view.
    auto inView = [&](std::size_t i) {
        ChatItemView *row = list->rows()[i];
        if (!row || !row->isVisible())
            return false;
        const QRect box(row->mapTo(list->viewport(), QPoint()), row->size());
        return box.top() >= 0 && box.bottom() < list->viewport()->height() && row->height() > 0;
    };
    ASSERT_TRUE(waitFor([&] { return list->atEnd() && inView(last); }));
    EXPECT_LT(built(), 60);
    const int estimatedEnd = bar->maximum();

    // Jumped into the middle, what is at the top stays there while the rows around it settle.
    bar->setValue(bar->maximum() / 2);
    QCoreApplication::processEvents();
    const std::vector<ChatItemView *> rows = list->rows();
    std::size_t top = 0;
    while (top < rows.size() && !(rows[top] && rows[top]->geometry().bottom() >= bar->value()))
        ++top;
    ASSERT_LT(top, rows.size());
    const int offset = rows[top]->y() - bar->value();
    ASSERT_TRUE(drawn());
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(list->rows()[top], rows[top]);
    EXPECT_EQ(rows[top]->y() - bar->value(), offset);

    // To the start a view at a time and back: rows come as they near the view and go behind it.
    const int page = list->viewport()->height();
    std::size_t mostBuilt = 0;
    for (int value = bar->value(); value > 0; value -= page) {
        bar->setValue(value);
        QCoreApplication::processEvents();
        mostBuilt = std::max<std::size_t>(mostBuilt, built());
    }
    bar->setValue(0);
    ASSERT_TRUE(drawn());
    EXPECT_TRUE(inView(0));
    EXPECT_EQ(list->rows()[last], nullptr) << "the end's rows were dropped";
    EXPECT_LT(mostBuilt, 60u);
    for (int value = 0; value < bar->maximum(); value += page) {
        bar->setValue(value);
        QCoreApplication::processEvents();
    }
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitFor([&] { return list->atEnd() && inView(last); }));
    EXPECT_EQ(list->rows()[0], nullptr);
    // Every row was laid out on the way: the scroll bar now holds their true heights, which the
    // estimates were close to.
    EXPECT_NEAR(bar->maximum(), estimatedEnd, estimatedEnd / 4);
    EXPECT_EQ(list->widget()->height(), list->rowRect(last).bottom() + 1 + 16);
}

TEST_F(ChatViewFixture, ALongAnswerThatComesAtOnceIsBuiltAndShownToItsEnd) {
    std::string answer;
    for (int i = 0; answer.size() < 64 * 1024; ++i)
        answer += "Paragraph " + std::to_string(i) + " of a long answer that came in one piece.\n\n";
    answer += "The last words.";
    service.scripts["long"] = {{piece("L", answer)}, std::nullopt, false};
    open(chat::initialState(1, "G", kRoles));
    type("long");
    key(Qt::Key_Return);
    auto *list = view->conversation();
    ASSERT_TRUE(
        waitFor([&] { return list->rows().size() == 3 && state().messages.back().content == answer; }));
    ASSERT_TRUE(waitFor([&] {
        ChatItemView *row = list->rows().back();
        return row && !view->renderPending() && list->atEnd() &&
               row->bubble()->text()->toPlainText().endsWith("The last words.");
    }));
    ChatItemView *row = list->rows().back();
    const QRect box(row->mapTo(list->viewport(), QPoint()), row->size());
    EXPECT_LE(box.bottom(), list->viewport()->height());
    EXPECT_GE(box.bottom(), list->viewport()->height() / 2);
}

TEST_F(ChatViewFixture, ResizingALongAnswerLaysOutThePagesInViewFirstAndTheRestLater) {
    std::string answer;
    for (int i = 0; answer.size() < 256 * 1024; ++i) {
        answer += "Paragraph " + std::to_string(i) + " of a long answer";
        for (int more = 0; more < 8 + i % 3; ++more)
            answer += ", which goes on and on";
        answer += " until it wraps at any width.\n\n";
    }
    answer += "The last words.";
    openAnswer(answer);
    auto *list = view->conversation();
    auto *text = list->rows()[1]->bubble()->text();
    auto exact = [&] {
        for (auto *page : text->pages()) {
            if (page->shelved()) { // put away far out of view: nothing laid out
                continue;
            }
            if (page->widthPending() || page->width() != page->document()->textWidth() ||
                page->height() != static_cast<int>(std::ceil(page->document()->size().height()))) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(waitFor([&] { return !view->renderPending() && list->atEnd() && exact(); }));
    ASSERT_GT(text->pages().size(), 4u);
    view->resize(1000, 600);
    QCoreApplication::processEvents();
    std::size_t pending = 0;
    for (auto *page : text->pages()) {
        const QRect box(page->mapTo(list->viewport(), QPoint()), page->size());
        if (box.intersects(list->viewport()->rect())) {
            EXPECT_FALSE(page->widthPending()) << "a page in view shows its text at its width at once";
        }
        // Put away far out of view, a page lays nothing out at all.
        pending += page->widthPending() || page->shelved();
    }
    EXPECT_GT(pending, 0u) << "the pages out of view follow later";
    ASSERT_TRUE(waitFor([&] { return !view->renderPending() && exact(); }));
    EXPECT_TRUE(list->atEnd());
    EXPECT_TRUE(text->toPlainText().endsWith("The last words."));
}

TEST_F(ChatViewFixture, PagesFarOutOfViewLetGoOfTheirTextAndTakeItBackAsTallAsTheyWere) {
    std::string answer;
    for (int i = 0; answer.size() < 400 * 1024; ++i) {
        answer += "Paragraph " + std::to_string(i) +
                  " with `code`, **bold** and a [link](https://example.com/" + std::to_string(i) +
                  "), which goes on until it wraps.\n\n";
        if (i % 7 == 0)
            answer += "```cpp\nint value" + std::to_string(i) + " = 2;\n```\n\n| a | b |\n|---|---|\n| " +
                      std::to_string(i) + " | x |\n\n- one\n- two\n\n";
    }
    answer += "The last words.";
    openAnswer(answer);
    auto *list = view->conversation();
    auto *text = list->rows()[1]->bubble()->text();
    auto inView = [&](ChatMarkdownPage *page) {
        return QRect(page->mapTo(list->viewport(), QPoint()), page->size())
            .intersects(list->viewport()->rect());
    };
    auto shelved = [&] {
        std::vector<ChatMarkdownPage *> away;
        for (auto *page : text->pages())
            if (page->shelved())
                away.push_back(page);
        return away;
    };
    ASSERT_TRUE(waitFor([&] { return !view->renderPending() && list->atEnd() && !shelved().empty(); }));
    std::map<ChatMarkdownPage *, int> heights;
    for (auto *page : text->pages())
        heights[page] = page->height();
    for (auto *page : shelved()) {
        EXPECT_FALSE(inView(page));
        EXPECT_LE(page->document()->characterCount(), 1) << "its text and layouts are gone";
    }
    const ChatMarkdownPage *first = text->pages().front();
    ASSERT_TRUE(first->shelved());

    // Back at the start: the pages in view are built again at the height they kept meanwhile.
    list->verticalScrollBar()->setValue(0);
    ASSERT_TRUE(waitFor([&] {
        for (auto *page : text->pages())
            if (inView(page) && page->shelved())
                return false;
        return true;
    }));
    EXPECT_TRUE(first->toPlainText().startsWith("Paragraph 0 with code, bold and a link"));
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    for (auto *page : text->pages()) {
        if (!inView(page))
            continue;
        EXPECT_EQ(page->height(), heights[page]);
        EXPECT_EQ(static_cast<int>(std::ceil(page->document()->size().height())), heights[page]);
    }
    // The end, far away now, lets go in its turn.
    EXPECT_TRUE(waitFor([&] { return text->pages()[text->pages().size() - 2]->shelved(); }));

    if (highlighter().available()) {
        // Code that took its colours has them again at once when its page is built again.
        auto colouredTables = [](const ChatMarkdownPage *page) {
            int coloured = 0;
            for (QTextFrame *frame : page->document()->rootFrame()->childFrames()) {
                auto *table = qobject_cast<QTextTable *>(frame);
                if (!table || table->format().border() != 0) {
                    continue;
                }
                std::set<QRgb> inks;
                for (QTextBlock b = table->cellAt(0, 0).firstCursorPosition().block();
                     b.isValid() && b.position() < table->lastPosition(); b = b.next()) {
                    for (auto it = b.begin(); !it.atEnd(); ++it) {
                        inks.insert(it.fragment().charFormat().foreground().color().rgba());
                    }
                }
                coloured += inks.size() > 1;
            }
            return coloured;
        };
        ASSERT_TRUE(waitFor([&] { return colouredTables(first) > 0; }));
        const int coloured = colouredTables(first);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        ASSERT_TRUE(waitFor([&] { return first->shelved(); }));
        list->verticalScrollBar()->setValue(0);
        ASSERT_TRUE(waitFor([&] { return !first->shelved(); }));
        // Checked as soon as the page is back, before the highlighter could colour anything anew
        // (it waits for a page to stay in view); more blocks than counted may have taken their
        // colours while the page was shown the first time.
        EXPECT_GE(colouredTables(first), coloured);
    }

    // All of it, brought back, is what the same answer shows in a view that keeps every page.
    ChatMarkdownView whole(highlighter());
    whole.resize(text->width(), 100);
    whole.setMarkdown(answer, true);
    ASSERT_TRUE(waitFor([&] { return whole.caughtUp(); }));
    EXPECT_EQ(text->toPlainText(), whole.toPlainText());
    EXPECT_TRUE(shelved().empty());
}

// An answer of the usual kinds of blocks (prose, lists, code, tables), about `bytes` long.
std::string mixedAnswer(std::size_t bytes, int *tables = nullptr) {
    std::string out;
    int n = 1;
    for (; out.size() < bytes; ++n) {
        const std::string i = std::to_string(n);
        out += "## Step " + i + "\n\nTo sort the array in place, call `sort()`; to keep it, use `sorted()` " +
               "which returns a **new** array. See [the guide](https://example.com/" + i + ").\n\n" +
               "1. Pick the order\n2. Call `sort(by:)`\n   - with a closure\n3. Check the result\n\n" +
               "> Mind the cost of copying large arrays.\n\n```swift\nstruct Item" + i + " {\n";
        for (int line = 0; line < 8; ++line)
            out += "    let items" + std::to_string(line) + " = list.filter { $0.size > " +
                   std::to_string(line) + " }\n";
        out += "}\n```\n\n| Call | Result | Cost |\n|:--|:--|--:|\n| `sort()` | in place | n log n |\n"
               "| `sorted()` | a copy | n more |\n\n";
    }
    if (tables)
        *tables = n - 1;
    return out + "The last words.";
}

// However long the answer and however many of its pages are put away, Select All and Copy in it
// take all of it: what a view that keeps every page copies, and every word of it.
TEST_F(ChatViewFixture, SelectAllAndCopyInALongAnswerTakeAllOfIt) {
    for (const std::size_t size : {300u * 1024u, 1024u * 1024u}) {
        SCOPED_TRACE(size);
        int tables = 0;
        const std::string answer = mixedAnswer(size, &tables);
        openAnswer(answer);
        auto *list = view->conversation();
        auto *text = list->rows()[1]->bubble()->text();
        ASSERT_TRUE(waitFor([&] {
            return !view->renderPending() && list->atEnd() &&
                   std::any_of(text->pages().begin(), text->pages().end(),
                               [](const ChatMarkdownPage *page) { return page->shelved(); });
        }));
        ChatMarkdownPage *page = text->pages().back();
        QTest::mouseClick(page->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
        QTest::keyClick(page, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(page, Qt::Key_C, Qt::ControlModifier);
        const QString copied = QGuiApplication::clipboard()->text();
        EXPECT_TRUE(copied.startsWith("Step 1\n\nTo sort the array")) << copied.left(40).toStdString();
        EXPECT_TRUE(copied.endsWith("\tn more\n\nThe last words."));
        EXPECT_EQ(copied.count(u'\t'), 6 * tables);
        EXPECT_EQ(copied.count(QStringLiteral("\n2. Call sort(by:)\n   - with a closure\n3. Check")), tables);

        ChatMarkdownView whole(highlighter());
        whole.resize(text->width(), 100);
        whole.setMarkdown(answer);
        ASSERT_TRUE(waitFor([&] { return whole.caughtUp(); }));
        whole.selectAll();
        EXPECT_TRUE(copied == whole.selectedText());
        // Qt's reader takes a long text's tables in time that grows with the text: it reads the
        // answer a few steps at a time.
        QStringList reference;
        for (std::size_t at = 0; at < answer.size();) {
            std::size_t end = answer.find("\n## ", at + 16 * 1024);
            end = end == std::string::npos ? answer.size() : end + 1;
            reference += copiedWords(copiedByQt(answer.substr(at, end - at)));
            at = end;
        }
        EXPECT_TRUE(copiedWords(copied) == reference);
    }
}

// A double click as a mouse makes it: a click, then a press that is also a double click, then its
// release.
void doubleClick(QWidget *widget, QPoint at) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QTest::mousePress(widget, Qt::LeftButton, {}, at);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// Where the pointer is, in `widget`'s coordinates, when it is `below` pixels under the list's view.
QPoint underTheList(ChatConversationView *list, QWidget *widget, int below) {
    return widget->mapFromGlobal(
        list->viewport()->mapToGlobal(QPoint(100, list->viewport()->height() + below)));
}

// A drag selects across the pages of a long answer: held below the list, it scrolls the list; the
// wheel moves it too while the button is held; what the drag covered is copied whole.
TEST_F(ChatViewFixture, ADragSelectsAcrossPagesAndScrollsTheListAtItsEdge) {
    openAnswer(mixedAnswer(200 * 1024));
    auto *list = view->conversation();
    auto *bar = list->verticalScrollBar();
    auto *text = list->rows()[1]->bubble()->text();
    ASSERT_TRUE(waitFor([&] { return !view->renderPending() && list->atEnd(); }));
    bar->setValue(0);
    ChatMarkdownPage *first = text->pages().front();
    ASSERT_TRUE(waitFor([&] { return !first->shelved() && !view->renderPending(); }));
    const QRectF heading = first->document()->documentLayout()->blockBoundingRect(first->document()->begin());
    QTest::mousePress(first->viewport(), Qt::LeftButton, {}, heading.topLeft().toPoint() + QPoint(1, 4));
    // Held far below the list, it scrolls fast, past the first page.
    QTest::mouseMove(first->viewport(), underTheList(list, first->viewport(), 400));
    const auto rowTop = list->rowRect(1).top();
    ASSERT_TRUE(waitFor([&] { return bar->value() > rowTop + first->height() + list->viewport()->height(); }))
        << "the list scrolls while the drag is held";
    // Back within the list, it stays; the wheel moves it on.
    QTest::mouseMove(first->viewport(),
                     underTheList(list, first->viewport(), -list->viewport()->height() / 2));
    const int before = bar->value();
    const QPoint end = underTheList(list, first->viewport(), -list->viewport()->height() / 2);
    QWheelEvent wheel(end, first->viewport()->mapToGlobal(end), QPoint(), QPoint(0, -120), Qt::LeftButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(first->viewport(), &wheel);
    EXPECT_GT(bar->value(), before);
    QTest::mouseRelease(first->viewport(), Qt::LeftButton, {}, end);

    // Every page between the two ends shows its part, and the copy is all of it from the start.
    std::size_t selectedPages = 0;
    for (auto *page : text->pages())
        selectedPages += !page->shelved() && page->textCursor().hasSelection();
    EXPECT_GE(selectedPages, 2u);
    QTest::keyClick(first, Qt::Key_C, Qt::ControlModifier);
    const QString dragged = QGuiApplication::clipboard()->text();
    text->selectAll();
    const QString all = text->selectedText();
    EXPECT_TRUE(dragged.startsWith("Step 1\n\nTo sort")) << dragged.left(30).toStdString();
    EXPECT_TRUE(all.startsWith(dragged));
    EXPECT_GT(dragged.size(), first->toPlainText().size());
}

// A row holding a selection is kept however far the list scrolls from it, and copies it; a new
// selection elsewhere ends it, and the row is let go of.
TEST_F(ChatViewFixture, ASelectionFarOutOfViewIsKeptUntilAnotherBegins) {
    chat::State s = chat::initialState(1, "G", kRoles);
    s.messages.push_back(message("The first answer, selected.", Role::assistant, Status::success, "A1"));
    s.messages.push_back(message(mixedAnswer(200 * 1024), Role::assistant, Status::success, "A2"));
    open(s);
    auto *list = view->conversation();
    auto *bar = list->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return !view->renderPending() && list->atEnd(); }));
    bar->setValue(0);
    ASSERT_TRUE(waitFor([&] { return list->rows()[1] != nullptr && !view->renderPending(); }));
    ChatMarkdownPage *page = list->rows()[1]->bubble()->text()->pages().front();
    doubleClick(page->viewport(), QPoint(4, 4));
    EXPECT_EQ(page->textCursor().selectedText(), "The");
    QTest::keyClick(page, Qt::Key_A, Qt::ControlModifier);
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitFor([&] { return !view->renderPending() && list->atEnd(); }));
    ASSERT_NE(list->rows()[1], nullptr) << "kept while it holds a selection";
    EXPECT_TRUE(page->textCursor().hasSelection());
    QTest::keyClick(page, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "The first answer, selected.");

    ChatMarkdownPage *last = list->rows()[2]->bubble()->text()->pages().back();
    doubleClick(last->viewport(), QPoint(4, 4));
    EXPECT_TRUE(last->textCursor().hasSelection());
    EXPECT_FALSE(page->textCursor().hasSelection());
    bar->setValue(bar->maximum() - 1);
    EXPECT_TRUE(waitFor([&] { return list->rows()[1] == nullptr; }));
}

TEST_F(ChatViewFixture, ClosingTheWindowAndClearingStopTheRendering) {
    std::string answer;
    for (int i = 0; answer.size() < 1024 * 1024; ++i)
        answer += "Paragraph " + std::to_string(i) + " with `code` and **bold** words in it.\n\n";
    openAnswer(answer);
    auto *text = view->conversation()->rows()[1]->bubble()->text();
    ASSERT_FALSE(text->caughtUp()) << "a megabyte takes several frames";
    view->hide();
    const long long characters = text->charactersTakenIn();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(text->charactersTakenIn(), characters) << "rendering went on behind a closed window";
    view->show();
    ASSERT_TRUE(waitFor([&] { return text->charactersTakenIn() > characters; }));
    // Clearing drops the answer with whatever of it was still to render.
    type(":");
    type("clear");
    key(Qt::Key_Return);
    ASSERT_TRUE(drawn());
    EXPECT_EQ(view->conversation()->rows().size(), 1u);
}

// Copying while an answer streams, over HTTP into the real window: Select All and Copy take the
// answer received so far, every page of it, and a selection that reached the end grows with the
// answer, so that Copy later takes what came since.
TEST_F(ChatViewOverHttp, SelectAllAndCopyWhileAnAnswerStreamsTakeTheAnswerSoFar) {
    openOverHttp();
    type("Explain");
    key(Qt::Key_Return);
    ASSERT_TRUE(server.nextRequest());
    const std::string answer = mixedAnswer(120 * 1024);
    // Two parts that end between blocks, each sent in pieces.
    const std::size_t half = answer.find("## Step", answer.size() / 2);
    auto send = [&](std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += 4096)
            server.write(event(answer.substr(at, std::min<std::size_t>(4096, to - at))));
        ASSERT_TRUE(waitFor(
            [&] { return state().messages.size() == 3 && state().messages[2].content.size() == to; }));
        ASSERT_TRUE(drawn());
    };
    auto copiedSoFar = [&](std::size_t size) {
        ChatMarkdownView whole(highlighter());
        whole.resize(400, 100);
        whole.setMarkdown(answer.substr(0, size), false);
        EXPECT_TRUE(waitFor([&] { return whole.caughtUp(); }));
        whole.selectAll();
        return whole.selectedText();
    };
    send(0, half);
    ChatMarkdownView *text = view->conversation()->rows()[2]->bubble()->text();
    ASSERT_GT(text->pages().size(), 1u);
    ChatMarkdownPage *page = text->pages().back();
    QTest::mouseClick(page->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::keyClick(page, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(page, Qt::Key_C, Qt::ControlModifier);
    QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith("Step 1\n\nTo sort the array")) << copied.left(40).toStdString();
    EXPECT_TRUE(copiedWords(copied) == copiedWords(copiedSoFar(half)));

    // More comes: the selection takes it.
    send(half, answer.size());
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_C, Qt::ControlModifier);
    copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.endsWith("The last words.")) << copied.right(40).toStdString();
    EXPECT_TRUE(copiedWords(copied) == copiedWords(copiedSoFar(answer.size())));
    server.end();
}

// A paragraph longer than the longest block rendered is shown as written, once: its copy holds each
// of its words once, however the stream cut it, and so does the answer's history.
TEST_F(ChatViewOverHttp, AParagraphOverTheLongestRenderedBlockIsHeldAndCopiedOnce) {
    openOverHttp();
    type("Write");
    key(Qt::Key_Return);
    ASSERT_TRUE(server.nextRequest());
    std::string paragraph;
    for (int i = 0; i < 12000; ++i)
        paragraph += "word" + std::to_string(i) + (i % 12 == 11 ? "\n" : " ");
    ASSERT_GT(paragraph.size(), 64u * 1024u);
    // A heading ends it at once; short paragraphs follow.
    std::string after = "# Heading\n\n";
    for (int i = 0; i < 20; ++i)
        after += "After " + std::to_string(i) + ".\n\n";
    const std::string answer = "Intro.\n\n" + paragraph + after + "Done.";
    for (std::size_t at = 0; at < answer.size(); at += 3000)
        server.write(event(answer.substr(at, 3000)));
    server.write("data: [DONE]\n\n");
    server.end();
    ASSERT_TRUE(waitFor(
        [&] { return state().messages.size() == 3 && state().messages[2].status == Status::success; }));
    ASSERT_TRUE(drawn());
    ChatMarkdownView *text = view->conversation()->rows()[2]->bubble()->text();
    text->selectAll();
    const QStringList words = copiedWords(text->selectedText());
    ASSERT_EQ(words.size(), 1 + 12000 + 1 + 2 * 20 + 1);
    EXPECT_EQ(words.front(), "Intro.");
    EXPECT_EQ(words[1], "word0");
    EXPECT_EQ(words[12000], "word11999");
    EXPECT_EQ(words[12001], "Heading");
    EXPECT_EQ(words.back(), "Done.");
    EXPECT_EQ(copiedWords(text->toPlainText()), words);

    // Raw HTML: a <div> block on one long line, then a paragraph of bold marks on another, both
    // over the threshold: each shows as written, once.
    type("Again");
    key(Qt::Key_Return);
    ASSERT_TRUE(server.nextRequest());
    std::string html = "<div>";
    for (int i = 0; i < 3000; ++i)
        html += "<span class=\"k\">value" + std::to_string(i) + "</span> ";
    html += "</div>\n\n";
    for (int i = 0; i < 10000; ++i)
        html += "<b>b</b>";
    for (std::size_t at = 0; at < html.size(); at += 3000)
        server.write(event(html.substr(at, 3000)));
    server.write("data: [DONE]\n\n");
    server.end();
    ASSERT_TRUE(waitFor(
        [&] { return state().messages.size() == 5 && state().messages[4].status == Status::success; }));
    ASSERT_TRUE(drawn());
    ChatMarkdownView *raw = view->conversation()->rows()[4]->bubble()->text();
    raw->selectAll();
    EXPECT_TRUE(copiedWords(raw->selectedText()) == copiedWords(QString::fromStdString(html)));
}

// Once the focus went to another part of the conversation (its scroll bar takes it when clicked),
// Copy still copies the selection, and Select All selects the answer.
TEST_F(ChatViewFixture, CopyWorksWhereverTheFocusIsInTheConversation) {
    openAnswer(mixedAnswer(40 * 1024));
    ASSERT_TRUE(drawn());
    auto *list = view->conversation();
    ChatMarkdownView *text = list->rows()[1]->bubble()->text();
    ChatMarkdownPage *page = text->pages().front();
    QTest::mouseClick(page->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::keyClick(page, Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(text->hasSelection());
    QScrollBar *bar = list->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 2));
    bar->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(bar->hasFocus());
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(bar, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text->selectedText());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith("The last words."));

    text->clearSelection();
    QTest::keyClick(bar, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(bar, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("Step 1\n\nTo sort the array"));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith("The last words."));
}

// A link whose definition comes later in the answer (as READMEs have them) is a link once the
// definition has come, at the latest when the answer ends, and in the answer shown anew; one
// defined before it is used in a later block is a link as it comes.
TEST(ChatMarkdownView, ReferenceLinksResolveOnceTheirDefinitionsHaveCome) {
    testing::qtApp();
    const std::string answer = "See [the guide][g] and [the manual].\n\nMore text.\n\n"
                               "[the manual]: https://example.com/m\n\nThen [the manual][] again.\n\n"
                               "[g]: https://example.com/g \"Guide\"\n";
    auto links = [](const ChatMarkdownView &view) {
        QStringList found;
        for (const auto *page : view.pages())
            for (QTextBlock block = page->document()->begin(); block.isValid(); block = block.next())
                for (auto it = block.begin(); !it.atEnd(); ++it)
                    if (it.fragment().charFormat().isAnchor())
                        found << it.fragment().charFormat().anchorHref() + " " + it.fragment().text();
        return found;
    };
    ChatMarkdownView streamed(highlighter());
    streamed.resize(500, 400);
    for (std::size_t at = 0; at < answer.size(); at += 7) {
        streamed.setMarkdown(answer.substr(0, at + 7), false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return streamed.caughtUp(); }, 20000));
    }
    // Before the answer ends: the one defined before its later use is a link there.
    EXPECT_TRUE(links(streamed).contains("https://example.com/m the manual"))
        << links(streamed).join(", ").toStdString();
    streamed.setMarkdown(answer, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return streamed.caughtUp(); }, 20000));
    const QStringList expected{"https://example.com/g the guide", "https://example.com/m the manual",
                               "https://example.com/m the manual"};
    EXPECT_EQ(links(streamed), expected);
    EXPECT_EQ(words(streamed), "See the guide and the manual. More text. Then the manual again.");

    ChatMarkdownView reopened(highlighter());
    reopened.resize(500, 400);
    reopened.setMarkdown(answer, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reopened.caughtUp(); }, 20000));
    EXPECT_EQ(links(reopened), expected);
    EXPECT_EQ(words(reopened), words(streamed));
}

// An answer that passes the text cap ends at once with the cap's message, though the service goes on
// writing; the conversation keeps its text up to the cap, and the row shows its front (within
// chat::kMostShownBytes, cut at a line's end) with a note of the rest, as the message says: what is
// shown is that front, and a copy of all of it holds every word kept, in order.
TEST_F(ChatViewOverHttp, AnAnswerOverTheCapEndsWithItsMessageAndShowsItsFront) {
    openOverHttp();
    type("Everything");
    key(Qt::Key_Return);
    ASSERT_TRUE(server.nextRequest());
    std::string piece;
    for (int line = 0; piece.size() < 60000; ++line)
        piece += "Line " + std::to_string(line) + " of a long answer.\n\n";
    const std::size_t pieces = chat::kMaxAnswerTextBytes / piece.size() + 1;
    for (std::size_t i = 0; i < pieces; ++i)
        server.write(event(piece));
    // The body does not end: the answer ends at the cap.
    ASSERT_TRUE(waitFor(
        [&] { return state().messages.size() == 3 && state().messages[2].status == Status::failure; }));
    const chat::Message &answer = state().messages[2];
    EXPECT_EQ(answer.error,
              "The answer broke off: the answer holds more than 32 MB of text, the most an "
              "answer may hold. Only its first 4 MB are shown; a copy holds all that was kept.");
    EXPECT_EQ(answer.content.size(), (pieces - 1) * piece.size());
    bool done = false;
    for (int i = 0; i < 30 && !done; ++i)
        done = drawn();
    ASSERT_TRUE(done);
    ChatItemView *row = view->conversation()->rows()[2];
    ChatMarkdownView *text = row->bubble()->text();
    const std::string front = answer.content.substr(0, chat::shownPrefixSize(answer.content));
    EXPECT_LE(front.size(), chat::kMostShownBytes);
    EXPECT_GT(front.size(), chat::kMostShownBytes - piece.size());
    EXPECT_EQ(text->markdown(), trimmingWhitespaceAndNewlines(front));
    // The text is held once by the conversation: the view keeps a copy of the front it shows only.
    EXPECT_LE(text->textHeld(), chat::kMostShownBytes);
    EXPECT_TRUE(text->restNote().startsWith("Only the first 4.0 MB of this answer's 3"))
        << text->restNote().toStdString();
    text->selectAll();
    const QStringList copied = copiedWords(text->selectedText());
    const QStringList written = copiedWords(QString::fromStdString(answer.content));
    EXPECT_EQ(copied.size(), written.size());
    EXPECT_TRUE(copied == written);
    server.end();
}

} // namespace
} // namespace tw::ui
