#include "ui/cursor/CursorWindow.h"

#include "platform_qt/X11Desktop.h"

#include "OverlayViewTesting.h"
#include "QtApp.h"
#include "features/shared/ShortcutName.h"
#include "ui/cursor/CaretPlacement.h"
#include "ui/cursor/CursorColorView.h"
#include "ui/cursor/CursorCommandView.h"
#include "ui/cursor/CursorCompletionView.h"
#include "ui/cursor/GlidePath.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QWindow>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <set>

namespace tw::ui {
namespace {

using testing::OverlayViewStore;
using testing::ReleasedShortcuts;

// The primary screen and a second one to its right, lower down, which holds the key window.
const ax::ScreenLayout kScreens{{ax::Rect{0, 0, 1440, 900}, ax::Rect{1440, 100, 1280, 800}}, 1};

void moveTo(OverlayViewStore &store, double x, double y) {
    store.set(cursor::upd::Position{cursor::Point{x, y}});
}

// Every pixel the window draws is opaque: without a compositor a translucent one shows black.
void expectOpaqueWithinShape(CursorWindow &window) {
    ASSERT_TRUE(window.drawnPixels().has_value());
    const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(window.drawnPixels()->isEmpty());
    for (const QRect &r : *window.drawnPixels())
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                ASSERT_EQ(qAlpha(picture.pixel(x, y)), 255) << x << "," << y;
}

// Where the X server has a top-level window (asked on the toolkit's own connection, so after every
// request the program made); none off X11.
std::optional<QPoint> onServer(QWidget &window) {
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c || !X11Desktop::instance() || !window.windowHandle())
        return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window.winId());
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr), &std::free);
    if (!geometry)
        return std::nullopt;
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> root(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, geometry->root, 0, 0), nullptr),
        &std::free);
    return root ? std::optional(QPoint(root->dst_x, root->dst_y)) : std::nullopt;
}

// A glide wakes only where the pixel it shows changes, no closer together than a frame, and is over
// as soon as it shows its end.
TEST(GlidePath, StepsOnlyWhereThePixelChangesAndNoCloserThanAFrame) {
    const std::pair<QPoint, QPoint> ways[] = {
        {{0, 0}, {7, 0}},      // one character along the line
        {{0, 0}, {0, -1}},     // one pixel
        {{100, 40}, {40, 52}}, // back to a line's start, below
        {{0, 0}, {1000, 700}}, // far
    };
    for (const auto &[from, to] : ways) {
        SCOPED_TRACE(std::to_string(to.x()) + "," + std::to_string(to.y()));
        const GlidePath path(from, to, 250);
        EXPECT_EQ(path.at(0), from);
        EXPECT_EQ(path.at(250), to);
        EXPECT_EQ(path.at(400), to);
        const int pixels = std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y()));
        int wakes = 0;
        QPoint shown = from;
        for (int ms = 0; ms < 250 && shown != to;) {
            const int next = path.nextStep(ms, 16);
            EXPECT_GE(next, std::min(ms + 16, 250));
            // The first moment another pixel shows, unless a frame had not passed yet.
            if (next > ms + 16 && next < 250)
                EXPECT_EQ(path.at(next - 1), shown) << next;
            ms = next;
            ++wakes;
            EXPECT_TRUE(path.at(ms) != shown || ms >= 250) << ms;
            shown = path.at(ms);
            // On the way from one end to the other.
            EXPECT_LE(std::abs(shown.x() - from.x()), std::abs(to.x() - from.x()));
            EXPECT_LE(std::abs(shown.y() - from.y()), std::abs(to.y() - from.y()));
        }
        EXPECT_EQ(shown, to);
        EXPECT_LE(wakes, std::min(pixels, 250 / 16 + 1));
    }
}

TEST(CursorWindow, IsAsLargeAsItsContentAtTheCaretOnWhicheverScreenHoldsIt) {
    testing::qtApp();
    OverlayViewStore store;
    CursorWindow window(
        store.store(), {.animated = false}, [] { return kScreens; }, X11Desktop::instance());
    // Without a compositor first, whether the desktop the test runs on has one or not.
    window.setCompositing(false);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(window.isVisible());

    window.present();
    // Nothing shows before the caret is known: the marker would stand at a place of no meaning.
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.alpha(), 1);

    // The overlay's origin is the main screen's top-left corner: (1440, 0) from the top.
    moveTo(store, 300, 416);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isActiveWindow());
    EXPECT_EQ(window.geometry(), QRect(1740, 415, 8, 3));
    EXPECT_EQ(window.inputPixels(), QRegion(0, 0, 8, 3));
    EXPECT_EQ(window.drawnPixels(), window.inputPixels());
    expectOpaqueWithinShape(window);
    // A caret on the primary screen, left of the main one.
    moveTo(store, -1000, 51);
    EXPECT_EQ(window.geometry(), QRect(440, 50, 8, 3));

    // The command line: a window of its size, cut to its rounded corners, opaque within them.
    store.set(cursor::upd::Status{cursor::Status::command});
    QWidget *command = window.view()->content();
    EXPECT_EQ(window.geometry(), QRect(QPoint(440, 50), command->size()));
    EXPECT_LT(window.width(), 1000);
    EXPECT_FALSE(window.drawnPixels()->contains(QPoint(0, 0)));
    EXPECT_FALSE(window.drawnPixels()->contains(QPoint(window.width() - 1, window.height() - 1)));
    EXPECT_TRUE(window.drawnPixels()->contains(QPoint(window.width() - 1, window.height() / 2)));
    expectOpaqueWithinShape(window);

    // With a compositor: drawn whole (its transparency blended), clicks only within the outline.
    window.setCompositing(true);
    EXPECT_FALSE(window.drawnPixels().has_value());
    EXPECT_FALSE(window.inputPixels().contains(QPoint(0, 0)));
    window.setCompositing(false);
    expectOpaqueWithinShape(window);

    window.dismiss();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.alpha(), 0);
    window.dismiss(); // not opaque: nothing changes
    EXPECT_EQ(window.alpha(), 0);
    window.present();
    EXPECT_TRUE(window.isVisible());
}

TEST(CursorWindow, ShowsNothingWhileNoEditorIsActive) {
    testing::qtApp();
    OverlayViewStore store;
    CursorWindow window(
        store.store(), {.animated = false}, [] { return kScreens; }, X11Desktop::instance());
    bool editorActive = false;
    window.setEditorActive([&] { return editorActive; });
    moveTo(store, 300, 416);
    window.present();
    EXPECT_EQ(window.alpha(), 1);
    EXPECT_FALSE(window.isVisible());
    editorActive = true;
    window.reconsider();
    EXPECT_TRUE(window.isVisible());
    editorActive = false; // the editor went away
    window.reconsider();
    EXPECT_FALSE(window.isVisible());
    window.dismiss();
    editorActive = true;
    window.reconsider(); // dismissed: stays away until presented
    EXPECT_FALSE(window.isVisible());
}

// Another window of this program taking the focus hides the overlay (its marker would stand over
// that window); the editor's window taking it back shows it again.
TEST(CursorWindow, ShowsNothingOverAnotherWindowOfThisProgram) {
    testing::qtApp();
    if (QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "windows are not activated offscreen (the desktop runs of this test are)";
    OverlayViewStore store;
    CursorWindow window(
        store.store(), {.animated = false}, [] { return kScreens; }, X11Desktop::instance());
    QWidget editor, other;
    editor.setWindowTitle("editor");
    other.setWindowTitle("other");
    window.setEditorActive([] { return true; });
    window.setEditorWindow([&] { return &editor; });
    for (QWidget *w : {&editor, &other}) {
        w->resize(200, 100);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    moveTo(store, 300, 416);
    window.present();
    for (auto [focused, shown] :
         {std::pair{&editor, true}, std::pair{&other, false}, std::pair{&editor, true}}) {
        SCOPED_TRACE(focused->windowTitle().toStdString());
        focused->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(focused));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isVisible() == shown; }, 5000));
    }
}

TEST(CursorWindow, WithoutAMainScreenNothingShows) {
    testing::qtApp();
    OverlayViewStore store;
    CursorWindow window(
        store.store(), {.animated = false}, [] { return ax::ScreenLayout{}; }, X11Desktop::instance());
    window.present();
    EXPECT_EQ(window.alpha(), 1);
    EXPECT_FALSE(window.isVisible());
}

TEST(CursorWindow, TakesTheKeyboardOnlyWhileTheCommandLineIsOpen) {
    testing::qtApp();
    OverlayViewStore store;
    CursorWindow window(
        store.store(), {.animated = false}, [] { return kScreens; }, X11Desktop::instance());
    moveTo(store, 300, 416);
    window.present();
    auto focusable = [&] { return !(window.windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus); };
    EXPECT_FALSE(window.keyCapable());
    EXPECT_FALSE(focusable());
    store.set(cursor::upd::Status{cursor::Status::command});
    EXPECT_TRUE(window.keyCapable());
    EXPECT_TRUE(focusable());
    store.set(cursor::upd::Status{cursor::Status::color});
    EXPECT_FALSE(window.keyCapable());
    EXPECT_FALSE(focusable());
    EXPECT_TRUE(window.isVisible()); // changing the flag does not hide it
}

TEST(CursorView, EachStatusShowsItsContentOnePointAboveTheCaret) {
    testing::qtApp();
    OverlayViewStore store;
    QWidget *panel = nullptr;
    CursorView::Options options{.completionPanel =
                                    [&](CursorStore, QWidget *parent) {
                                        panel = new QWidget(parent);
                                        panel->resize(120, 60);
                                        return panel;
                                    },
                                .animated = false};
    CursorView view(store.store(), options);
    view.resize(800, 500);
    view.show();
    moveTo(store, 120.4, 200);

    EXPECT_NE(qobject_cast<CursorIdleView *>(view.content()), nullptr);
    EXPECT_EQ(view.content()->geometry(), QRect(120, 199, 8, 3));
    testing::saveScreenshot(&view, "overlay_idle");

    store.set(cursor::upd::Status{cursor::Status::command});
    auto *command = qobject_cast<CursorCommandView *>(view.content());
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(view.content()->pos(), QPoint(120, 199));
    EXPECT_GE(view.content()->width(), CursorCommandInputView::kMaxWidth);
    testing::saveScreenshot(&view, "overlay_command");

    store.set(cursor::upd::Status{cursor::Status::completion});
    EXPECT_EQ(view.content(), panel);
    moveTo(store, 300, 300);
    EXPECT_EQ(panel->geometry(), QRect(300, 299, 120, 60));

    store.set(cursorcolor::Action(cursorcolor::upd::Color{"#FF8800"}));
    store.set(cursor::upd::Status{cursor::Status::color});
    auto *swatch = qobject_cast<CursorColorView *>(view.content());
    ASSERT_NE(swatch, nullptr);
    EXPECT_EQ(swatch->geometry(), QRect(300, 299, 20, 20));
    testing::saveScreenshot(&view, "overlay_color");
    EXPECT_TRUE(store.take().empty());
}

TEST(CursorView, TheContentGlidesToANewCaret) {
    testing::qtApp();
    OverlayViewStore store;
    CursorView view(store.store(), {});
    view.resize(800, 500);
    view.show();
    moveTo(store, 10, 11);
    QWidget *marker = view.content();
    moveTo(store, 400, 301);
    EXPECT_EQ(view.contentTarget().topLeft(), QPoint(400, 300));
    EXPECT_NE(marker->pos(), QPoint(400, 300)); // on its way
    EXPECT_TRUE(QTest::qWaitFor([&] { return marker->pos() == QPoint(400, 300); }, 5000));
    EXPECT_EQ(view.content(), marker);
    // What typing and the arrow keys make glides too: a character along the line, then the start
    // of the next line, each taken up from where the content stands on its way.
    moveTo(store, 408, 301);
    EXPECT_EQ(view.contentTarget().topLeft(), QPoint(408, 300));
    EXPECT_NE(marker->pos(), QPoint(408, 300));
    moveTo(store, 10, 313);
    EXPECT_EQ(view.contentTarget().topLeft(), QPoint(10, 312));
    EXPECT_NE(marker->pos(), QPoint(10, 312));
    EXPECT_TRUE(QTest::qWaitFor([&] { return marker->pos() == QPoint(10, 312); }, 5000));
}

// Counts the events of one type a widget gets.
class EventCount : public QObject {
public:
    EventCount(QWidget *widget, QEvent::Type type) : m_type(type) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == m_type)
            ++count;
        return false;
    }

private:
    QEvent::Type m_type;
};

TEST(CursorWindow, AGlideMovesTheWindowAloneAndRepaintsNothingOnItsWay) {
    testing::qtApp();
    for (const cursor::Status status : {cursor::Status::idle, cursor::Status::command}) {
        SCOPED_TRACE(int(status));
        OverlayViewStore store;
        CursorWindow window(
            store.store(), {}, [] { return kScreens; }, X11Desktop::instance());
        window.setCompositing(false);
        window.present();
        store.set(cursor::upd::Status{status});
        moveTo(store, 300, 416); // the first known place: jumped to
        ASSERT_TRUE(window.isVisible());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.view()->growing(); }, 5000));
        QWidget *content = window.view()->content();
        const QPoint from = window.pos();
        EXPECT_EQ(from, QPoint(1740, 415));
        // What was shown is painted before the glide starts.
        window.repaint();
        QCoreApplication::processEvents();
        EventCount contentPaints(content, QEvent::Paint), windowPaints(&window, QEvent::Paint);
        EventCount windowMoves(&window, QEvent::Move);

        moveTo(store, 340, 416);
        const QPoint to(1780, 415);
        ASSERT_TRUE(window.view()->gliding());
        // The content stands at its place in the view at once; what is seen of it glides with the
        // window, which it fills.
        EXPECT_EQ(window.view()->contentTarget().topLeft(), to);
        EXPECT_EQ(content->geometry().topLeft(), to);
        std::set<int> steps;
        const bool arrived = QTest::qWaitFor(
            [&] {
                const QRect shown = window.view()->shownArea();
                if (window.view()->gliding()) {
                    // On X11 the steps move the native window alone, and the toolkit is told where it
                    // stands at the end.
                    const QPoint at = onServer(window).value_or(window.pos());
                    if (!onServer(window))
                        EXPECT_EQ(window.geometry(), shown);
                    EXPECT_EQ(at, shown.topLeft());
                    EXPECT_EQ(window.size(), shown.size());
                    EXPECT_EQ(content->mapTo(&window, QPoint()), QPoint(0, 0));
                    EXPECT_EQ(at.y(), 415);
                    EXPECT_GE(at.x(), from.x());
                    EXPECT_LE(at.x(), to.x());
                    steps.insert(at.x());
                }
                return !window.view()->gliding();
            },
            5000);
        ASSERT_TRUE(arrived);
        EXPECT_EQ(window.pos(), to);
        EXPECT_EQ(onServer(window).value_or(to), to);
        EXPECT_EQ(window.windowHandle()->geometry().topLeft(), to);
        EXPECT_EQ(window.view()->shownArea(), content->geometry());
        EXPECT_EQ(content->mapTo(&window, QPoint()), QPoint(0, 0));
        EXPECT_FALSE(steps.empty());
        // None where the glide began (the view shifts under the content, which stays where it was
        // in the window) and none at its steps.
        EXPECT_EQ(contentPaints.count, 0) << steps.size() << " steps";
        EXPECT_EQ(windowPaints.count, 0) << steps.size() << " steps";
        // On X11 the toolkit hears of the window's place once, at the end.
        if (onServer(window))
            EXPECT_LE(windowMoves.count, 1) << steps.size() << " steps";
        expectOpaqueWithinShape(window);

        // A jump (the editor's window carried the caret) ends a glide on its way: the window stands at
        // the content again.
        moveTo(store, 100, 416);
        ASSERT_TRUE(window.view()->gliding());
        store.set(cursor::upd::Position{cursor::Point{200, 416}, cursor::CaretMove::withWindow});
        EXPECT_FALSE(window.view()->gliding());
        EXPECT_EQ(window.pos(), QPoint(1640, 415));
        EXPECT_EQ(onServer(window).value_or(window.pos()), QPoint(1640, 415));
        EXPECT_EQ(content->mapTo(&window, QPoint()), QPoint(0, 0));
        // Cut short by a jump back to where the toolkit had the window when the glide began: the
        // toolkit sees no move to make, the native window is put there all the same.
        moveTo(store, 100, 416);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return onServer(window).value_or(QPoint()) != QPoint(1640, 415); }, 5000) ||
            !onServer(window));
        store.set(cursor::upd::Position{cursor::Point{200, 416}, cursor::CaretMove::withWindow});
        EXPECT_FALSE(window.view()->gliding());
        EXPECT_EQ(window.pos(), QPoint(1640, 415));
        EXPECT_EQ(onServer(window).value_or(window.pos()), QPoint(1640, 415));
    }
}

TEST(CursorView, ANewContentGrowsOutOfTheOldOnesFrame) {
    testing::qtApp();
    OverlayViewStore store;
    CursorView view(store.store(), {});
    view.resize(800, 500);
    view.show();
    moveTo(store, 40, 41);
    store.set(cursorcolor::Action(cursorcolor::upd::Color{"#FF8800"}));
    store.set(cursor::upd::Status{cursor::Status::color});
    ASSERT_TRUE(view.growing());
    auto *swatch = view.content();
    EXPECT_EQ(swatch->geometry(), QRect(40, 40, 20, 20)); // in its place at once, unseen until grown
    EXPECT_FALSE(swatch->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.growing(); }, 5000));
    EXPECT_TRUE(swatch->isVisible());

    // The command line has the keyboard while it grows.
    QSignalSpy areas(&view, &CursorView::contentGeometryChanged);
    store.set(cursor::upd::Status{cursor::Status::command});
    ASSERT_TRUE(view.growing());
    ASSERT_FALSE(areas.isEmpty());
    EXPECT_TRUE(areas.last().at(0).toRect().contains(QRect(40, 40, 20, 20))); // the old frame stays shown
    auto *field = view.content()->findChild<CursorCommandInputView *>();
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.growing(); }, 5000));
    EXPECT_EQ(view.content()->graphicsEffect(), nullptr);
    EXPECT_EQ(areas.last().at(0).toRect(), view.content()->geometry());

    // A caret move ends a growth at once: the content glides from its place.
    store.set(cursor::upd::Status{cursor::Status::idle});
    ASSERT_TRUE(view.growing());
    moveTo(store, 200, 201);
    EXPECT_FALSE(view.growing());
    EXPECT_EQ(view.contentTarget().topLeft(), QPoint(200, 200));
}

TEST(CursorView, EscapeAnywhereGoesIdleAndStillReachesTheFocusedField) {
    testing::qtApp();
    OverlayViewStore store;
    ReleasedShortcuts shortcuts;
    // Escape in other applications' windows, as the desktop-wide watch reports it.
    std::function<void()> escapeElsewhere;
    auto view = std::make_unique<CursorView>(
        store.store(), CursorView::Options{.shortcuts = &shortcuts,
                                           .animated = false,
                                           .escapeAnywhere = [&](std::function<void()> handler) {
                                               escapeElsewhere = std::move(handler);
                                               return Subscription([&] { escapeElsewhere = nullptr; });
                                           }});
    ASSERT_TRUE(escapeElsewhere);
    escapeElsewhere();
    EXPECT_EQ(store.take(), std::vector<cursor::Action>{cursor::act::Show{cursor::Show::idle}});

    // Another window of this program, its field focused.
    QLineEdit field;
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    int escapesSeen = 0;
    struct Counter : QObject {
        int *seen;
        explicit Counter(int *s) : seen(s) {}
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape)
                ++*seen;
            return false;
        }
    } counter(&escapesSeen);
    field.installEventFilter(&counter);

    QTest::keyClick(field.windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(store.take(), std::vector<cursor::Action>{cursor::act::Show{cursor::Show::idle}});
    EXPECT_EQ(escapesSeen, 1);
    // The watch sees that key too: with a window of ours in front it is taken once, above.
    escapeElsewhere();
    EXPECT_TRUE(store.take().empty());

    QTest::keyClick(field.windowHandle(), Qt::Key_A);
    EXPECT_TRUE(store.take().empty());
    EXPECT_EQ(field.text(), "a");

    // The command shortcut acts on its release.
    EXPECT_EQ(shortcuts.release(ShortcutName::command.name), 1);
    EXPECT_EQ(store.take(), std::vector<cursor::Action>{cursor::act::Show{cursor::Show::toggle}});

    view.reset();
    EXPECT_FALSE(escapeElsewhere);
}

// The command line over an editor of 40 lines: the caret's line stays in sight, and so do the lines
// the command acts on when they lie below it, as long as the screen has the room.
TEST(CursorView, TheCommandLineLeavesTheLinesItActsOnInSight) {
    testing::qtApp();
    using cursorcommand::Command;
    using cursorvimsearch::Direction;
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
    QWidget scene;
    scene.resize(560, 420);
    auto *editor = new QPlainTextEdit(&scene);
    editor->setGeometry(scene.rect());
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    QString text;
    for (int i = 1; i <= 40; ++i)
        text += QString("let value%1 = %1 * factor + offset // a line of the file\n").arg(i);
    editor->setPlainText(text);
    scene.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene));

    // The substitution's range runs on past where the command started.
    cursorcommand::State substitution;
    substitution.command = Command::cmdline("%s/let/var/g");
    substitution.cmdline.range = vim::TextRange{0, text.size()};
    substitution.cmdline.origin = cursorvimcmdline::Origin{vim::TextRange{40, 40}, std::nullopt};
    substitution.cmdline.preview = "let";
    substitution.cmdline.replacement = "var";
    cursorcommand::State currentLine = substitution;
    currentLine.cmdline.range = vim::TextRange{0, 20};
    cursorcommand::State down, up;
    down.command = Command::search(Direction::down("factor"));
    up.command = Command::search(Direction::up("factor"));
    const struct Case {
        const char *name;
        int line;   // the caret's line, counted from the first one shown
        int column; // -1: the first right of the scene's middle
        cursorcommand::State command;
        bool above; // the command line over the caret's line
    } cases[] = {
        {"no_mode", 8, 4, {}, false},
        {"search_down", 8, 4, down, true},
        {"search_up", 8, 4, up, false},
        {"substitution_on_the_rest", 8, 4, substitution, true},
        {"substitution_on_the_line", 8, 4, currentLine, false},
        {"no_room_below", -2, 4, {}, true},
        {"search_down_no_room_above", 0, 4, down, false},
        {"far_right", 5, -1, {}, false},
    };
    const int shown = editor->viewport()->height() / editor->fontMetrics().lineSpacing();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTextCursor cursor(editor->document()->findBlockByNumber(c.line >= 0 ? c.line : shown + c.line));
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, std::max(0, c.column));
        editor->setTextCursor(cursor);
        while (c.column < 0 && editor->cursorRect().left() < scene.width() / 2) {
            cursor.movePosition(QTextCursor::Right);
            editor->setTextCursor(cursor);
        }
        const QRect caretLine(editor->viewport()->mapTo(&scene, editor->cursorRect().topLeft()),
                              editor->cursorRect().size());
        ASSERT_TRUE(scene.rect().contains(caretLine));
        cursor::State state;
        state.status = cursor::Status::command;
        state.position = {double(caretLine.left()), double(caretLine.bottom() + 1),
                          double(caretLine.height())};
        state.command = c.command;
        testing::TestScheduler scheduler;
        ThreadPool pool;
        auto runtime = Runtime<cursor::State, cursor::Action>::make(
            state, [](cursor::State &, const cursor::Action &) { return Effect<cursor::Action>::none(); },
            scheduler, pool);
        // The view lies over the editor as the overlay lies over the desktop; the scene stands for the
        // screen's available area.
        CursorView view(CursorStore::root(runtime),
                        {.animated = false, .screenArea = [&](QPoint) { return scene.rect(); }});
        view.setParent(&scene);
        view.setGeometry(scene.rect());
        view.show();
        QCoreApplication::processEvents();
        const QRect box = view.content()->geometry();
        EXPECT_TRUE(scene.rect().contains(box)) << box.x() << "," << box.y() << " " << box.width();
        EXPECT_FALSE(box.intersects(caretLine.adjusted(0, 1, 0, -1)));
        EXPECT_EQ(box.bottom() < caretLine.top(), c.above) << box.y() << " caret line " << caretLine.y();
        if (!c.above) {
            EXPECT_EQ(box.top(), caretLine.bottom()); // 1 point above the caret point
        }
        if (c.column < 0)
            EXPECT_EQ(box.right(), scene.rect().right());
        else
            EXPECT_EQ(box.left(), caretLine.left());
        testing::saveScreenshot(&scene,
                                std::string("overlay_command_place_x") + scale.toStdString() + "_" + c.name);
    }
}

// At the real screen's bottom right corner, the command line stays within the screen's area.
TEST(CursorWindow, TheCommandLineStaysOnTheScreen) {
    testing::qtApp();
    OverlayViewStore store;
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect frame = screen->geometry(), area = screen->availableGeometry();
    const ax::ScreenLayout layout{
        {ax::Rect{double(frame.x()), 0, double(frame.width()), double(frame.height())}}, 0};
    CursorWindow window(
        store.store(), {.animated = false}, [&] { return layout; }, X11Desktop::instance());
    window.present();
    store.set(cursor::upd::Position{cursor::Point{double(area.right() - 20), double(area.bottom() - 2), 16}});
    store.set(cursor::upd::Status{cursor::Status::command});
    EXPECT_TRUE(area.contains(window.geometry())) << window.x() << "," << window.y();
    EXPECT_LT(window.geometry().bottom(), area.bottom() - 2 - 16); // over the caret's line
}

TEST(CaretPlacement, ItsOwnPlaceWhenItFitsElseMovedJustEnough) {
    const QRect first(0, 0, 800, 600), second(800, 0, 1280, 1024);
    struct Case {
        const char *name;
        QRect area;
        QPoint caret; // the bottom-left corner of a 16-point line
        QSize box;
        bool preferOver;
        QPoint at;
    } cases[] = {
        {"middle", first, {100, 300}, {200, 50}, false, {100, 299}},
        {"bottom: over the line", first, {100, 600}, {200, 50}, false, {100, 534}},
        {"right edge: to the left", first, {700, 300}, {200, 50}, false, {600, 299}},
        {"bottom right corner", first, {790, 600}, {200, 50}, false, {600, 534}},
        {"top left corner", first, {0, 16}, {200, 50}, false, {0, 15}},
        {"too tall for either side: the larger one, inside",
         first,
         {100, 300},
         {200, 400},
         false,
         {100, 200}},
        {"over the line by choice", first, {100, 300}, {200, 50}, true, {100, 234}},
        {"over by choice, no room there", first, {100, 30}, {200, 50}, true, {100, 29}},
        {"second screen, its left edge", second, {805, 500}, {400, 50}, false, {805, 499}},
        {"second screen, bottom right", second, {2079, 1024}, {400, 50}, false, {1680, 958}},
        {"wider than the screen: its left edge", first, {300, 300}, {900, 50}, false, {0, 299}},
        {"no screen limits nothing", QRect(), {5000, 5000}, {200, 50}, false, {5000, 4999}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(placeAtCaret(CaretLine{c.caret, 16}, c.box, c.area, c.preferOver), c.at) << c.name;
    EXPECT_EQ(roomAtCaret(CaretLine{{100, 300}, 16}, first), QSize(800, 301));
    EXPECT_EQ(roomAtCaret(CaretLine{{100, 580}, 16}, first), QSize(800, 564));
}

// Two screens side by side, as the overlay's view sees them: the suggestion panel stays on the one
// that holds the caret, beside the editor's list on the list's screen, and no taller than its room.
TEST(CursorView, TheSuggestionPanelStaysOnTheCaretsScreenWithinItsRoom) {
    testing::qtApp();
    OverlayViewStore store;
    const QRect first(0, 0, 1440, 900), second(1440, 0, 1280, 800);
    const ax::ScreenLayout layout{{ax::Rect{0, 0, 1440, 900}, ax::Rect{1440, 100, 1280, 800}}, 0};
    CursorView view(store.store(), {.completionPanel = completionPanelFactory({nullptr, {}, {}}),
                                    .animated = false,
                                    .screenArea = [&](QPoint p) { return p.x() < 1440 ? first : second; },
                                    .screens = [&] { return layout; }});
    view.resize(2720, 900);
    cursorcompletion::Completion suggestion;
    suggestion.text = "let answer = compute(value, with: options, and: more) // a line of some length";
    suggestion.displayText = suggestion.text;
    suggestion.uuid = "u";
    store.set(cursor::upd::Position{cursor::Point{1430, 500, 16}});
    store.set(cursorcompletion::Action(cursorcompletion::upd::Completions{{suggestion}}));
    store.set(cursor::upd::Status{cursor::Status::completion});
    auto *panel = qobject_cast<CursorCompletionView *>(view.content());
    ASSERT_TRUE(panel);
    QCoreApplication::processEvents();
    auto box = [&] { return panel->boxGeometry(); };
    // At the first screen's right edge: moved left, level with the caret.
    EXPECT_TRUE(first.contains(box())) << box().x() << "," << box().y() << " " << box().width();
    EXPECT_EQ(box().top(), 499);
    // At the second screen's bottom: over the caret's line.
    store.set(cursor::upd::Position{cursor::Point{1500, 800, 16}});
    EXPECT_TRUE(second.contains(box())) << box().x() << "," << box().y();
    EXPECT_EQ(box().bottom(), 800 - 16 - 1);
    EXPECT_EQ(box().left(), 1500);
    // The editor's list near the second screen's left edge: the panel right of it, on that screen.
    store.set(cursorcompletion::Action(cursorcompletion::upd::SysRect{ax::Rect{1460, 300, 200, 150}}));
    EXPECT_EQ(box().topLeft(), QPoint(1660 + 2, 300)) << box().x() << "," << box().y();
    store.set(cursorcompletion::Action(cursorcompletion::upd::SysRect{ax::Rect{}}));
    // A suggestion taller than the screen: the panel keeps within the room it is given.
    suggestion.text.clear();
    for (int i = 0; i < 200; ++i)
        suggestion.text += "line " + std::to_string(i) + "\n";
    suggestion.displayText = suggestion.text;
    suggestion.uuid = "tall";
    store.set(cursor::upd::Position{cursor::Point{1500, 400, 16}});
    store.set(cursorcompletion::Action(cursorcompletion::upd::Completions{{suggestion}}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(second.contains(box())) << box().y() << " " << box().height();
}

TEST(CursorColorView, ShowsTheLiteralsColourAndChangesSmoothly) {
    testing::qtApp();
    OverlayViewStore store;
    store.set(cursorcolor::Action(cursorcolor::upd::Color{"#FF8800"}));
    CursorColorView swatch(store.store());
    EXPECT_EQ(swatch.size(), QSize(20, 20));
    EXPECT_EQ(swatch.color(), QColor(255, 136, 0)); // drawn first with the colour just found
    swatch.show();
    testing::saveScreenshot(&swatch, "overlay_color_swatch");

    store.set(cursorcolor::Action(cursorcolor::upd::Color{"0X11223344"}));
    EXPECT_EQ(swatch.target(), QColor(0x11, 0x22, 0x33, 68));
    EXPECT_NE(swatch.color(), swatch.target());
    EXPECT_TRUE(QTest::qWaitFor([&] { return swatch.color() == swatch.target(); }, 5000));
}

} // namespace
} // namespace tw::ui
