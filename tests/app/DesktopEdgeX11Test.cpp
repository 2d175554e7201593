// The desktop edge on a real X server, as a user meets it: the application with its stand-in editor
// on a private Xvfb, bare, or (TW_DESKTOP=openbox) with the openbox window manager and the xcompmgr
// compositor. Pixels are read back from the root window, clicks and keys come from xdotool.
#include "app/Application.h"
#include "app/StandInEditorWindow.h"

#include "AppEnvironment.h"
#include "QtApp.h"
#include "XServer.h"
#include "platform_qt/TrayIcon.h"
#include "platform_qt/X11Desktop.h"
#include "ui/common/QtWindowOpener.h"
#include "ui/cursor/CursorCompletionView.h"
#include "ui/cursor/CursorWindow.h"
#include "ui/icon/TarnwickIconWindow.h"

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

namespace tw::app {
namespace {

// The X server of this test program and, on a managed desktop, its window manager and compositor.
// With the dummy video driver and xrandr: TW_DESKTOP=two-monitors, two monitors side by side;
// bottom-aligned, a 1024x768 monitor at +0+312 beside a 1920x1080 primary at +1024+0; docks, the same
// with a dock or panel reserving an edge of each monitor.
std::string desktopMode() {
    const char *mode = std::getenv("TW_DESKTOP");
    return mode ? mode : "";
}
bool twoMonitors() {
    return desktopMode() == "two-monitors";
}
bool withDocks() {
    return desktopMode() == "docks";
}
bool bottomAligned() {
    return desktopMode() == "bottom-aligned" || withDocks();
}

std::unique_ptr<testing::XServer> makeServer() {
    if (twoMonitors())
        return std::make_unique<testing::XServer>(testing::XServer::TwoMonitors{});
    if (bottomAligned())
        return std::make_unique<testing::XServer>(
            std::vector<testing::XServer::Monitor>{{1024, 768, 0, 312, false}, {1920, 1080, 1024, 0, true}});
    return std::make_unique<testing::XServer>();
}

// A dock as a panel program makes it: a window of type dock, reserving an edge with
// _NET_WM_STRUT_PARTIAL (left, right, top, bottom, then each edge's start and end).
struct Dock {
    QRect window;
    std::array<std::uint32_t, 12> strut;
};
// A 60-px dock at the left of the smaller monitor, a 24-px panel at its top, a 30-px panel at the
// bottom of the primary one. What each monitor keeps for windows, in the server's pixels.
const Dock kDocks[] = {
    {QRect(0, 336, 60, 744), {60, 0, 0, 0, 312, 1079, 0, 0, 0, 0, 0, 0}},
    {QRect(0, 312, 1024, 24), {0, 0, 336, 0, 0, 0, 0, 0, 0, 1023, 0, 0}},
    {QRect(1024, 1050, 1920, 30), {0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 1024, 2943}},
};
const QRect kSmallWorkArea(60, 336, 964, 744);
const QRect kPrimaryWorkArea(1024, 0, 1920, 1050);

// The docks' own client: their windows live as long as it does.
struct Docks {
    xcb_connection_t *connection = nullptr;
    bool open(const std::string &display) {
        connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection))
            return false;
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        auto atom = [&](const char *name) {
            auto *r = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
            const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(r);
            return a;
        };
        const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE"), dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        const xcb_atom_t partial = atom("_NET_WM_STRUT_PARTIAL"), strut = atom("_NET_WM_STRUT");
        for (const Dock &d : kDocks) {
            const xcb_window_t w = xcb_generate_id(connection);
            const std::uint32_t values[] = {0x00303a46,
                                            1}; // a dark panel's colour; kept from a window manager
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, w, screen->root, std::int16_t(d.window.x()),
                              std::int16_t(d.window.y()), std::uint16_t(d.window.width()),
                              std::uint16_t(d.window.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, w, type, XCB_ATOM_ATOM, 32, 1, &dock);
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, w, partial, XCB_ATOM_CARDINAL, 32, 12,
                                d.strut.data());
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, w, strut, XCB_ATOM_CARDINAL, 32, 4,
                                d.strut.data());
            xcb_map_window(connection, w);
        }
        auto *sync = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        std::free(sync);
        return true;
    }
    ~Docks() {
        if (connection)
            xcb_disconnect(connection);
    }
};

struct Desktop {
    std::unique_ptr<testing::XServer> server = makeServer();
    testing::XServer &x = *server;
    Docks docks;
    bool managed = false;
    bool compositor = false;
    std::unique_ptr<testing::TempDir> home;
    std::vector<std::unique_ptr<Process>> programs;

    std::unique_ptr<Process> start(const std::string &program, std::vector<std::string> args) {
        ProcessOptions options;
        options.program = program;
        options.arguments = std::move(args);
        auto env = x.environment();
        env["HOME"] = home->path().string();
        options.environment = env;
        auto started = Process::start(std::move(options));
        return started ? std::make_unique<Process>(std::move(*started)) : nullptr;
    }
    std::string mode() const {
        return desktopMode() == "metacity" ? "metacity"
               : twoMonitors()             ? "two_monitors"
               : withDocks()               ? "docks"
               : bottomAligned()           ? "bottom_aligned"
               : !managed                  ? "bare"
               : compositor                ? "openbox_xcompmgr"
                                           : "openbox";
    }
    ~Desktop() {
        for (auto &program : programs) {
            program->terminate();
            if (!program->wait(std::chrono::seconds(5)))
                program->kill();
        }
    }
};
Desktop *desktop = nullptr;

bool waitFor(const std::function<bool()> &condition, int ms = 15000) {
    return QTest::qWaitFor(condition, ms);
}

// The same without sleeping between looks: every event is handled as soon as it comes, so that what
// is measured meanwhile is the program's own time, not the wait's.
bool waitAwake(const std::function<bool()> &condition, int ms = 15000) {
    QDeadlineTimer deadline(ms);
    QTimer tick; // wakes the loop to look at the deadline
    tick.start(5);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::optional<std::string> xdotool(std::vector<std::string> args) {
    return desktop->x.run("xdotool", args);
}

std::uint32_t focusedWindow() {
    auto out = xdotool({"getwindowfocus"});
    return out ? static_cast<std::uint32_t>(std::stoul(*out)) : 0;
}

// Captures are in device pixels; the test places things in the toolkit's.
qreal ratio() {
    return QGuiApplication::primaryScreen()->devicePixelRatio();
}
QRect device(const QRect &r) {
    const qreal k = ratio();
    return QRectF(r.x() * k, r.y() * k, r.width() * k, r.height() * k).toAlignedRect();
}
// The whole desktop from its top-left corner (a primary monitor away from the origin grabs from
// its own corner otherwise).
QImage capture() {
    QScreen *primary = QGuiApplication::primaryScreen();
    const QPoint origin = primary->geometry().topLeft();
    if (origin.isNull())
        return primary->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const QRect all = primary->virtualGeometry();
    return primary->grabWindow(0, -origin.x(), -origin.y(), all.right() + 1, all.bottom() + 1)
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void saveShot(const QImage &screen, QRect around, const std::string &name) {
    QDir().mkpath(TW_BINARY_DIR "/screenshots");
    screen.copy(around.adjusted(-60, -40, 60, 40))
        .save(QString::fromStdString(std::string(TW_BINARY_DIR "/screenshots/desktop_") + desktop->mode() +
                                     "_x" + std::to_string(int(ratio())) + "_" + name + ".png"));
}

// The screen once two captures in a row agree (the server and any compositor are done drawing).
QImage settled() {
    QImage last = capture();
    QImage now;
    waitFor([&] {
        QTest::qWait(50);
        now = capture();
        return std::exchange(last, now) == now;
    });
    return now;
}

bool black(QColor c) {
    return c.red() < 16 && c.green() < 16 && c.blue() < 16;
}

QColor at(const QImage &image, QPoint p) {
    return image.pixelColor(QPointF(p * ratio()).toPoint());
}

// A monitor in the server's pixels: Qt keeps its origin and divides its size by the scale.
QRect pixelsOf(const QScreen *screen) {
    const QRect g = screen->geometry();
    return QRect(g.topLeft(), g.size() * screen->devicePixelRatio());
}

// What windows may take on a monitor (toolkit points), as this test laid the desktop out: the whole
// monitor, less the docks where there are docks.
QRect expectedArea(const QScreen *screen) {
    const QRect pixels = pixelsOf(screen);
    QRect area = pixels;
    if (withDocks())
        area = pixels.contains(kSmallWorkArea) ? kSmallWorkArea : kPrimaryWorkArea;
    const double k = screen->devicePixelRatio();
    const QPoint o = pixels.topLeft();
    return QRect(o + (area.topLeft() - o) / k, area.size() / k);
}

// The top-left corner of a window in the server's pixels, as the server has it.
QPoint serverPosition(WId window) {
    const auto out = xdotool({"getwindowgeometry", "--shell", std::to_string(window)});
    QPoint at(-1, -1);
    if (!out)
        return at;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("X=", 0) == 0)
            at.setX(std::stoi(line.substr(2)));
        else if (line.rfind("Y=", 0) == 0)
            at.setY(std::stoi(line.substr(2)));
    }
    return at;
}

class DesktopEdge : public ::testing::Test {
protected:
    void SetUp() override {
        startApp();
        if (HasFatalFailure())
            return;
        // Small enough to stay on the smallest screen here (640 x 512 points at scale 2) as it moves.
        editor->resize(480, 340);
        // On the primary monitor, wherever it stands.
        editor->move(QGuiApplication::primaryScreen()->geometry().topLeft() + QPoint(40, 60));
        editor->activateWindow();
        ASSERT_TRUE(waitFor([&] { return focusedWindow() == editor->winId(); }));
        // The editor in front is the editor the program watches from then on (its icon shows).
        ASSERT_TRUE(waitFor([&] { return app->iconWindow().isVisible(); }));
        editor->textEdit()->setFocus();
        placeCaret(4);
        // The overlay's idle marker stands at the caret.
        ASSERT_TRUE(waitFor([&] {
            auto *o = overlay();
            // Where it glides to, and there already.
            return o && o->isVisible() && o->view()->content() && !o->view()->growing() &&
                   contentOnScreen().topLeft() == caretPoint() - QPoint(0, 1);
        })) << "overlay "
            << (overlay() && overlay()->isVisible() ? "shown" : "not shown") << " with its content at "
            << (overlay() && overlay()->view()->content() ? overlay()->view()->contentTarget().x() : -1)
            << ","
            << (overlay() && overlay()->view()->content() ? overlay()->view()->contentTarget().y() : -1)
            << ", the caret at " << caretPoint().x() << "," << caretPoint().y();
    }
    void TearDown() override { app.reset(); }

    // The application started with its editor, shown but not yet touched.
    void startApp() {
        testing::qtApp();
        // A blinking text caret would differ between two captures.
        QApplication::setCursorFlashTime(0);
        app = std::make_unique<Application>(Application::Options{settings, true, false, file});
        app->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->editorWindow() != nullptr; }, 10000));
        editor = app->editorWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    }

    ui::CursorWindow *overlay() const { return app->cursorWindow(); }
    void placeCaret(int at) { editor->textEdit()->setSelection(at, at); }
    // The bottom-left corner of the caret's line on the screen, where the overlay places its content.
    QPoint caretPoint() const {
        const QRect r = editor->textEdit()->cursorRect();
        return editor->textEdit()->viewport()->mapToGlobal(QPoint(r.left(), r.bottom() + 1));
    }
    // What of the overlay takes clicks, on the screen (device-independent pixels).
    QRegion inputOnScreen() const {
        QRegion out;
        const qreal k = overlay()->devicePixelRatioF();
        for (const QRect &r : overlay()->inputPixels())
            out += QRectF(r.x() / k, r.y() / k, r.width() / k, r.height() / k).toAlignedRect();
        return out.translated(overlay()->geometry().topLeft());
    }
    // The icon stands 6 points left of the location mark's text (not of its wider label).
    bool iconBesideMark() const {
        QLabel *label = editor->locationLabel();
        const int textLeft = label->mapToGlobal(label->contentsRect().topRight()).x() + 1 -
                             label->fontMetrics().horizontalAdvance(label->text());
        const QRect icon = app->iconWindow().geometry();
        return app->iconWindow().isVisible() && icon.right() + 1 + 6 == textLeft;
    }
    bool overlayAtCaret() const {
        return overlay()->isVisible() && !overlay()->view()->growing() &&
               contentOnScreen().topLeft() == caretPoint() - QPoint(0, 1);
    }
    // The content's frame on the screen.
    QRect contentOnScreen() const {
        auto *o = overlay();
        return QRect(o->view()->content()->mapToGlobal(QPoint()), o->view()->content()->size());
    }
    // Beside the content the screen shows what is beneath, never black.
    void expectOnlyTheContentDrawn(const QRect &content, const std::string &name) {
        overlay()->hide();
        const QImage without = settled();
        overlay()->show();
        const QPoint inside = inputOnScreen().boundingRect().center();
        const bool drawn = waitFor([&] { return at(capture(), inside) != at(without, inside); });
        if (!drawn) {
            saveShot(without, device(content), name + "_beneath");
            saveShot(capture(), device(content), name + "_failed");
        }
        ASSERT_TRUE(drawn) << name << ": the content is drawn at " << inside.x() << "," << inside.y()
                           << " content " << content.x() << "," << content.y() << " " << content.width()
                           << "x" << content.height() << " overlay " << overlay()->geometry().x() << ","
                           << overlay()->geometry().y() << " " << overlay()->geometry().width() << "x"
                           << overlay()->geometry().height();
        // One window as large as what it shows (with its shadow), never one as large as a screen.
        EXPECT_LE(overlay()->width(), content.width() + 32) << name;
        EXPECT_LE(overlay()->height(), content.height() + 32) << name;
        EXPECT_LT(overlay()->width() * overlay()->height(),
                  overlay()->screen()->geometry().width() * overlay()->screen()->geometry().height() / 4)
            << name;
        const QImage with = settled();
        saveShot(with, device(content), name);
        // No black pixel in a 3 px ring around the content where the desktop beneath has none.
        const QRect box = device(content);
        std::string blackened;
        auto check = [&](int x, int y) {
            // A shadow darkens dark text a little further; a pixel shown black over a light one is a fault.
            if (black(with.pixelColor(x, y)) && without.pixelColor(x, y).lightness() > 96)
                blackened += " " + std::to_string(x) + "," + std::to_string(y) + "=" +
                             with.pixelColor(x, y).name().toStdString();
        };
        for (int off = 1; off <= 3; ++off) {
            const QRect ring = box.adjusted(-off, -off, off, off);
            for (int x = ring.left(); x <= ring.right(); ++x)
                for (int y : {ring.top(), ring.bottom()})
                    check(x, y);
            for (int y = ring.top() + 1; y < ring.bottom(); ++y)
                for (int x : {ring.left(), ring.right()})
                    check(x, y);
        }
        EXPECT_EQ(blackened, "") << name << " around " << box.x() << "," << box.y() << " " << box.width()
                                 << "x" << box.height();
        // Beyond any shadow, the screen shows what is beneath; without a compositor, right beside.
        std::vector<int> offs{20};
        if (!X11Desktop::instance()->compositing())
            offs.push_back(2);
        for (int off : offs) {
            const QRect ring = box.adjusted(-off, -off, off, off);
            for (const QPoint &p :
                 {ring.topLeft(), ring.topRight(), ring.bottomLeft(), ring.bottomRight(),
                  QPoint(ring.center().x(), ring.top()), QPoint(ring.center().x(), ring.bottom()),
                  QPoint(ring.left(), ring.center().y()), QPoint(ring.right(), ring.center().y())})
                EXPECT_EQ(with.pixelColor(p), without.pixelColor(p))
                    << name << " at " << p.x() << "," << p.y() << " (" << off << " off)";
        }
    }

    testing::AppEnvironment env;
    testing::TempDir &dir = env.dir;
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::filesystem::path file =
        dir.write("project/main.swift", "let tint = \"#FF8800\"\nlet a = 1\nlet b = a\n");
    std::unique_ptr<Application> app;
    StandInEditorWindow *editor = nullptr;
};

// Started with the editor in front and its caret never moved.
class DesktopEdgeAtStart : public DesktopEdge {
protected:
    void SetUp() override { startApp(); }
};

// The caret is read when the editor comes forward: the idle marker shows at the caret without any
// caret move, and never at the overlay's origin (the main screen's top-left corner) before.
TEST_F(DesktopEdgeAtStart, TheMarkerStandsAtTheCaretBeforeTheCaretMoves) {
    QRect atOrigin;
    const bool atCaret = waitAwake([&] {
        auto *o = overlay();
        if (!o || !o->isVisible() || !o->view()->content())
            return false;
        const QRect content = contentOnScreen();
        if ((content.topLeft() - o->view()->mapToGlobal(o->view()->origin())).manhattanLength() <= 2)
            atOrigin = content;
        return !o->view()->gliding() && content.topLeft() == caretPoint() - QPoint(0, 1);
    });
    const QPoint caret = caretPoint();
    EXPECT_TRUE(atCaret) << "the caret at " << caret.x() << "," << caret.y() << ", the overlay "
                         << (overlay() && overlay()->isVisible() ? "shown" : "not shown");
    EXPECT_TRUE(atOrigin.isNull()) << "the marker showed at " << atOrigin.x() << "," << atOrigin.y();
}

TEST_F(DesktopEdge, OnlyTheContentIsDrawnAndClicksBesideTheCaretReachTheEditor) {
    // The window is shaped to the marker's own pixels: nothing else of it takes a click.
    const QRect marker = contentOnScreen();
    const QRegion input = inputOnScreen();
    EXPECT_FALSE(input.isEmpty());
    EXPECT_TRUE(marker.contains(input.boundingRect()));
    expectOnlyTheContentDrawn(marker, "idle");

    // Two characters right of the caret, in the middle of its line: the click reaches the editor.
    const QRect beside = editor->textEdit()->cursorRect(6);
    const QPoint at = editor->textEdit()->viewport()->mapToGlobal(beside.center());
    const QPoint pointer = QPointF(at * ratio()).toPoint(); // the X server's pixels
    ASSERT_TRUE(
        xdotool({"mousemove", std::to_string(pointer.x()), std::to_string(pointer.y()), "click", "1"}));
    EXPECT_TRUE(waitFor([&] { return editor->textEdit()->position() == 6; }))
        << "caret at " << editor->textEdit()->position() << " under the pointer "
        << xdotool({"getmouselocation"}).value_or("?") << " overlay " << overlay()->winId() << " editor "
        << editor->winId() << " clicked at " << at.x() << "," << at.y();

    // The colour swatch of the literal at the caret.
    placeCaret(14);
    ASSERT_TRUE(waitFor([&] { return app->runtime().state().cursor.status == cursor::Status::color; }));
    ASSERT_TRUE(waitFor([&] {
        return overlay()->view()->content() && overlay()->view()->shownStatus() == cursor::Status::color &&
               !overlay()->view()->growing();
    }));
    expectOnlyTheContentDrawn(contentOnScreen(), "color");

    // The suggestion panel with the sign-in error.
    placeCaret(editor->plainText().size() - 1);
    ASSERT_TRUE(waitFor([&] { return app->runtime().state().cursor.status == cursor::Status::idle; }));
    cursorcompletion::Completion suggestion;
    suggestion.text = "let c = b + a";
    suggestion.displayText = suggestion.text;
    suggestion.uuid = "u1";
    app->store().send(
        cursor::Action(cursorcompletion::Action(cursorcompletion::upd::Completions{{suggestion}})));
    ASSERT_TRUE(waitFor([&] { return overlay()->view()->shownStatus() == cursor::Status::completion; }));
    app->store().send(cursor::Action(cursorcompletion::Action(
        cursorcompletion::upd::ServerState{cursorcompletion::ServerState::notSignedIn})));
    ASSERT_TRUE(waitFor([&] {
        auto *panel = qobject_cast<ui::CursorCompletionView *>(overlay()->view()->content());
        return panel && panel->statusView()->errorView()->isVisible();
    }));
    ASSERT_TRUE(waitFor([&] { return !overlay()->inputPixels().isEmpty(); }));
    expectOnlyTheContentDrawn(inputOnScreen().boundingRect(), "completion");
}

TEST_F(DesktopEdge, TheOverlayAndTheIconFollowTheEditorsWindow) {
    auto iconBesideTheMark = [&] { return iconBesideMark(); };
    auto overlayAtTheCaret = [&] { return overlayAtCaret(); };
    EXPECT_TRUE(waitFor(iconBesideTheMark))
        << "icon at " << app->iconWindow().geometry().x() << " " << app->iconWindow().geometry().width()
        << " label text at "
        << editor->locationLabel()->mapToGlobal(editor->locationLabel()->contentsRect().topRight()).x() + 1 -
               editor->locationLabel()->fontMetrics().horizontalAdvance(editor->locationLabel()->text())
        << " model's mark at " << editor->model().geometry().markFrame.x << " "
        << editor->model().geometry().markFrame.width << " label "
        << editor->locationLabel()->text().toStdString() << " window " << editor->geometry().x() << ","
        << editor->geometry().width();
    EXPECT_TRUE(waitFor(overlayAtTheCaret));

    editor->move(editor->x() + 60, editor->y() + 40);
    EXPECT_TRUE(waitFor(overlayAtTheCaret))
        << "moved: overlay at " << contentOnScreen().x() << "," << contentOnScreen().y() << ", caret at "
        << caretPoint().x() << "," << caretPoint().y();
    EXPECT_TRUE(waitFor(iconBesideTheMark)) << "moved: icon at " << app->iconWindow().geometry().x();

    editor->resize(editor->width() + 50, editor->height() + 30);
    EXPECT_TRUE(waitFor(iconBesideTheMark)) << "resized: icon at " << app->iconWindow().geometry().x();
    EXPECT_TRUE(waitFor(overlayAtTheCaret));
    saveShot(settled(), device(editor->frameGeometry()), "follows_editor");

    if (!desktop->managed)
        return; // minimising needs a window manager
    ASSERT_TRUE(xdotool({"windowminimize", std::to_string(editor->winId())}));
    EXPECT_TRUE(waitFor([&] { return !overlay()->isVisible() && !app->iconWindow().isVisible(); }));
    editor->showNormal();
    editor->activateWindow();
    EXPECT_TRUE(waitFor(overlayAtTheCaret)) << "restored";
    EXPECT_TRUE(waitFor(iconBesideTheMark)) << "restored";
}

// When the editor's window moved (its move event, as the program heard it) and when the overlay's
// content and the icon stood again at the caret and beside the location mark; every place the
// overlay's window took meanwhile.
struct FollowClock : QObject {
    FollowClock(QWidget *editor, QWidget *overlay, QWidget *icon, std::function<bool()> overlayPlaced,
                std::function<bool()> iconPlaced)
        : editor(editor), overlay(overlay), icon(icon), overlayPlaced(std::move(overlayPlaced)),
          iconPlaced(std::move(iconPlaced)) {
        clock.start();
        qApp->installEventFilter(this);
    }
    ~FollowClock() override { qApp->removeEventFilter(this); }
    void restart() {
        moved = overlayAt = iconAt = -1;
        overlayPlaces.clear();
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Move || !(watched == editor || watched == overlay || watched == icon))
            return false;
        if (watched == editor && moved < 0)
            moved = now();
        if (watched == overlay)
            overlayPlaces.push_back(overlay->pos());
        look();
        return false;
    }
    // Whether the overlay and the icon are at their places now; the first time each is, told.
    void look() {
        if (moved < 0)
            return;
        if (overlayAt < 0 && overlayPlaced())
            overlayAt = now();
        if (iconAt < 0 && iconPlaced())
            iconAt = now();
    }
    double now() const { return clock.nsecsElapsed() / 1e6; }
    QWidget *editor, *overlay, *icon;
    std::function<bool()> overlayPlaced, iconPlaced;
    QElapsedTimer clock;
    double moved = -1, overlayAt = -1, iconAt = -1; // ms
    std::vector<QPoint> overlayPlaces;
};

struct Lags {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    std::string summary() const {
        if (ms.empty())
            return "none";
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        std::ostringstream out;
        out.precision(1);
        out << std::fixed << "median " << sorted[sorted.size() / 2] << " ms, max " << sorted.back()
            << " ms over " << sorted.size();
        return out.str();
    }
};

// Moved, dragged in 30 steps (through the window manager's title bar where one runs) and sent to
// another workspace: the overlay and the icon stand at their places again within a frame of each
// move, jumping there (no place in between), and are away while the window is on another workspace.
TEST_F(DesktopEdge, TheOverlayAndTheIconKeepUpWithTheEditorsWindowAndLeaveWithItsWorkspace) {
    ASSERT_TRUE(waitFor([&] { return overlayAtCaret() && iconBesideMark(); }));
    FollowClock follow(
        editor, overlay(), &app->iconWindow(), [&] { return overlayAtCaret(); },
        [&] { return iconBesideMark(); });
    Lags overlayLags, iconLags;
    int steps = 0;
    auto step = [&](const std::function<void()> &move, const std::string &what) {
        const QPoint before = editor->pos();
        const QPoint overlayBefore = overlay()->pos();
        follow.restart();
        move();
        if (!waitAwake([&] { return editor->pos() != before; }, 3000))
            return; // a drag's first steps may stay within the window manager's threshold
        ++steps;
        ASSERT_TRUE(waitAwake([&] {
            follow.look();
            return overlayAtCaret() && iconBesideMark();
        })) << what
            << " step " << steps;
        // Its window moves with the content: straight from the old place to the new one.
        const QPoint after = overlay()->pos();
        for (const QPoint &p : follow.overlayPlaces)
            EXPECT_TRUE(p == overlayBefore || p == after)
                << what << " step " << steps << ": the overlay passed " << p.x() << "," << p.y()
                << " between " << overlayBefore.x() << "," << overlayBefore.y() << " and " << after.x() << ","
                << after.y();
        EXPECT_FALSE(overlay()->view()->gliding());
        if (follow.moved >= 0 && follow.overlayAt >= 0)
            overlayLags.add(follow.overlayAt - follow.moved);
        if (follow.moved >= 0 && follow.iconAt >= 0)
            iconLags.add(follow.iconAt - follow.moved);
    };
    step([&] { editor->move(editor->x() + 40, editor->y() + 30); }, "moved");
    const int pixels = int(ratio());
    if (desktop->managed) {
        // The title bar, held with the pointer and dragged.
        const QRect frame = editor->frameGeometry();
        const QPoint grip((frame.left() + frame.right()) / 2, frame.top() + (editor->y() - frame.top()) / 2);
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(grip.x() * pixels),
                             std::to_string(grip.y() * pixels), "mousedown", "1"}));
        for (int i = 0; i < 30; ++i)
            step(
                [&] {
                    xdotool({"mousemove_relative", "--", std::to_string(2 * pixels), std::to_string(pixels)});
                },
                "dragged");
        ASSERT_TRUE(xdotool({"mouseup", "1"}));
    } else {
        for (int i = 0; i < 30; ++i)
            step([&] { editor->move(editor->x() + 2, editor->y() + 1); }, "dragged");
    }
    EXPECT_GE(steps, 25);
    std::printf("FIGURE %s x%d window follow: overlay %s; icon %s\n", desktop->mode().c_str(), int(ratio()),
                overlayLags.summary().c_str(), iconLags.summary().c_str());

    if (!desktop->managed)
        return; // workspaces need a window manager
    const std::string id = std::to_string(editor->winId());
    auto away = [&] { return !overlay()->isVisible() && !app->iconWindow().isVisible(); };
    auto back = [&] { return overlayAtCaret() && iconBesideMark(); };
    QElapsedTimer clock;
    // Sent to the second workspace: gone from the first, which stays shown.
    clock.start();
    ASSERT_TRUE(xdotool({"set_desktop_for_window", id, "1"}));
    EXPECT_TRUE(waitAwake(away)) << "sent to another workspace";
    const double gone = clock.nsecsElapsed() / 1e6;
    saveShot(settled(), QRect(QPoint(0, 0), device(QGuiApplication::primaryScreen()->geometry()).size()),
             "workspace_left");
    // That workspace shown: back at the caret.
    clock.restart();
    ASSERT_TRUE(xdotool({"set_desktop", "1"}));
    editor->activateWindow();
    EXPECT_TRUE(waitAwake(back)) << "its workspace shown";
    const double returned = clock.nsecsElapsed() / 1e6;
    // The first workspace shown again, the editor left on the second.
    ASSERT_TRUE(xdotool({"set_desktop", "0"}));
    EXPECT_TRUE(waitFor(away)) << "another workspace shown";
    ASSERT_TRUE(xdotool({"set_desktop_for_window", id, "0"}));
    editor->activateWindow();
    EXPECT_TRUE(waitFor(back)) << "brought back";
    std::printf("FIGURE %s x%d workspace: away after %.1f ms, back after %.1f ms (from the request)\n",
                desktop->mode().c_str(), int(ratio()), gone, returned);
}

// The caret at each edge and corner of each monitor, with each content the overlay shows: all of it
// on the caret's monitor, at its own place where that fits; the icon on a monitor too.
TEST_F(DesktopEdge, EveryContentStaysOnTheCaretsMonitor) {
    if (desktop->managed)
        GTEST_SKIP() << "a window manager keeps the editor's title bar on the screen";
    const int plain = 4, literal = 14; // caret places in the first line: in a word, in "#FF8800"
    const cursor::Status statuses[] = {cursor::Status::idle, cursor::Status::command,
                                       cursor::Status::completion, cursor::Status::color};
    auto name = [](cursor::Status s) {
        static const char *const names[] = {"idle", "command", "completion", "color"};
        return names[int(s)];
    };
    auto goIdle = [&] {
        app->store().send(cursor::Action(cursor::act::Show{cursor::Show::idle}));
        return waitFor([&] { return app->runtime().state().cursor.status == cursor::Status::idle; });
    };
    // What of the content is seen, on the screen.
    auto seen = [&] {
        QWidget *content = overlay()->view()->content();
        if (auto *panel = qobject_cast<ui::CursorCompletionView *>(content))
            return QRect(panel->box()->mapToGlobal(QPoint()), panel->box()->size());
        return QRect(content->mapToGlobal(QPoint()), content->size());
    };
    int cases = 0, atOwnPlace = 0, unplaceable = 0;
    std::string failures;
    bool gapBetweenScreens = false;
    for (QScreen *a : QGuiApplication::screens())
        for (QScreen *b : QGuiApplication::screens())
            gapBetweenScreens =
                gapBetweenScreens || (a != b && a->geometry().right() + 1 < b->geometry().left() &&
                                      a->geometry().top() == b->geometry().top());
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect area = expectedArea(screen);
        const int line = editor->textEdit()->cursorRect().height();
        const int midX = (area.left() + area.right()) / 2, midY = (area.top() + area.bottom()) / 2;
        const std::pair<const char *, QPoint> places[] = {
            {"top_left", {area.left(), area.top() + line}},      {"top", {midX, area.top() + line}},
            {"top_right", {area.right(), area.top() + line}},    {"right", {area.right(), midY}},
            {"bottom_right", {area.right(), area.bottom() + 1}}, {"bottom", {midX, area.bottom() + 1}},
            {"bottom_left", {area.left(), area.bottom() + 1}},   {"left", {area.left(), midY}},
        };
        for (const auto &[where, target] : places) {
            for (cursor::Status status : statuses) {
                SCOPED_TRACE(std::string(screen->name().toStdString()) + " " + where + " " + name(status));
                ASSERT_TRUE(goIdle());
                // The window moved so that the caret stands at the place.
                placeCaret(status == cursor::Status::color ? literal : plain);
                ASSERT_TRUE(
                    waitFor([&] { return app->runtime().state().cursor.status == cursor::Status::idle; }));
                editor->move(editor->pos() + (target - caretPoint()));
                // The caret where the editor tells it is (its accessibility), and that is where it stands.
                auto told = [&] {
                    const auto &p = app->runtime().state().cursor.position;
                    return QPoint(int(std::lround(p.x)), int(std::lround(p.y))) +
                               overlay()->view()->origin() ==
                           target;
                };
                if (!waitFor([&] { return caretPoint() == target && told(); }, 1500)) {
                    // With one scale for all screens, Qt keeps each screen's origin where the X server
                    // has it: the screens' points leave a gap between them, and a window across it
                    // cannot stand where asked, nor its text tell where it is (its points on either
                    // side of the gap count from different origins). Only such windows may be missed.
                    EXPECT_TRUE(gapBetweenScreens)
                        << "caret at " << caretPoint().x() << "," << caretPoint().y() << ", the editor at "
                        << editor->x() << "," << editor->y();
                    ++unplaceable;
                    continue;
                }
                switch (status) {
                case cursor::Status::idle:
                    break;
                case cursor::Status::command:
                    app->store().send(cursor::Action(cursor::act::Show{cursor::Show::toggle}));
                    break;
                case cursor::Status::completion: {
                    cursorcompletion::Completion suggestion;
                    suggestion.text = "let c = b + a";
                    suggestion.displayText = suggestion.text;
                    suggestion.uuid = "edge" + std::to_string(cases);
                    app->store().send(cursor::Action(
                        cursorcompletion::Action(cursorcompletion::upd::Completions{{suggestion}})));
                    break;
                }
                case cursor::Status::color:
                    break; // the literal at the caret shows its swatch
                }
                // The caret's new place has reached the overlay, and its content stands still there.
                ASSERT_TRUE(waitFor([&] {
                    const auto &p = app->runtime().state().cursor.position;
                    return QPoint(int(std::lround(p.x)), int(std::lround(p.y))) +
                                   overlay()->view()->origin() ==
                               target &&
                           overlay()->view()->shownStatus() == status && overlay()->isVisible() &&
                           !overlay()->view()->growing() && !overlay()->view()->gliding();
                })) << "position "
                    << app->runtime().state().cursor.position.x << ","
                    << app->runtime().state().cursor.position.y << " origin "
                    << overlay()->view()->origin().x() << "," << overlay()->view()->origin().y() << " target "
                    << target.x() << "," << target.y() << " model caret origin "
                    << editor->model().geometry().textOrigin.x << ","
                    << editor->model().geometry().textOrigin.y << " shown "
                    << int(overlay()->view()->shownStatus()) << " visible " << overlay()->isVisible();
                QCoreApplication::processEvents();
                ++cases;
                const QRect box = seen();
                const QRect own(target - QPoint(0, 1), box.size());
                if (!area.contains(box))
                    failures += std::string("\n  ") + screen->name().toStdString() + " " + where + " " +
                                name(status) + ": " + std::to_string(box.x()) + "," +
                                std::to_string(box.y()) + " " + std::to_string(box.width()) + "x" +
                                std::to_string(box.height()) + " outside " + std::to_string(area.x()) + "," +
                                std::to_string(area.y()) + " " + std::to_string(area.width()) + "x" +
                                std::to_string(area.height());
                if (area.contains(own)) {
                    EXPECT_EQ(box.topLeft(), own.topLeft()) << "its own place fits";
                    ++atOwnPlace;
                } else {
                    // Moved: never over the caret's own point.
                    EXPECT_FALSE(box.contains(target - QPoint(0, line / 2)));
                }
                // The icon stands on a monitor as well.
                const QRect icon = app->iconWindow().geometry();
                bool iconOnAMonitor = false;
                for (QScreen *s : QGuiApplication::screens())
                    iconOnAMonitor = iconOnAMonitor || expectedArea(s).contains(icon);
                EXPECT_TRUE(!app->iconWindow().isVisible() || iconOnAMonitor)
                    << "icon " << icon.x() << "," << icon.y() << " " << icon.width() << "x" << icon.height();
                if (status != cursor::Status::idle || std::string(where) == "bottom_right")
                    saveShot(settled(), device(area),
                             std::string("edge_") + screen->name().toStdString() + "_" + where + "_" +
                                 name(status));
            }
        }
    }
    EXPECT_EQ(failures, "");
    EXPECT_EQ(cases + unplaceable, 8 * 4 * int(QGuiApplication::screens().size()));
    std::printf("FIGURE %s x%d caret places: %d cases on %d monitor(s), %d at their own place, %s; %d not "
                "placeable across the screens' gap\n",
                desktop->mode().c_str(), int(ratio()), cases, int(QGuiApplication::screens().size()),
                atOwnPlace, failures.empty() ? "all inside the caret's monitor" : "some outside",
                unplaceable);
}

TEST_F(DesktopEdge, OnTheSecondMonitorEverythingShowsAtItsCaret) {
    QScreen *second = nullptr;
    for (QScreen *screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            second = screen;
    if (!second)
        GTEST_SKIP() << "one monitor";
    editor->move(second->geometry().topLeft() + QPoint(100, 120));
    editor->activateWindow();
    ASSERT_TRUE(waitFor([&] { return focusedWindow() == editor->winId(); }));
    placeCaret(5);
    EXPECT_TRUE(waitFor([&] { return overlayAtCaret(); }))
        << "overlay at " << contentOnScreen().x() << "," << contentOnScreen().y() << ", caret at "
        << caretPoint().x() << "," << caretPoint().y();
    EXPECT_TRUE(waitFor([&] { return iconBesideMark(); })) << "icon at " << app->iconWindow().geometry().x();
    EXPECT_TRUE(second->geometry().contains(overlay()->geometry()));
    EXPECT_TRUE(second->geometry().contains(app->iconWindow().geometry()));
    saveShot(settled(), device(editor->frameGeometry()), "second_monitor_idle");

    ASSERT_TRUE(xdotool({"key", "ctrl+semicolon"}));
    ASSERT_TRUE(waitFor([&] { return overlay()->view()->shownStatus() == cursor::Status::command; }));
    EXPECT_TRUE(waitFor([&] { return overlayAtCaret(); }));
    EXPECT_TRUE(second->geometry().contains(overlay()->geometry()));
    saveShot(settled(), device(editor->frameGeometry()), "second_monitor_command");
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitFor([&] { return app->runtime().state().cursor.status == cursor::Status::idle; }));

    cursorcompletion::Completion suggestion;
    suggestion.text = "let c = b + a";
    suggestion.displayText = suggestion.text;
    suggestion.uuid = "u2";
    app->store().send(
        cursor::Action(cursorcompletion::Action(cursorcompletion::upd::Completions{{suggestion}})));
    ASSERT_TRUE(waitFor([&] { return overlay()->view()->shownStatus() == cursor::Status::completion; }));
    EXPECT_TRUE(waitFor([&] {
        auto *panel = qobject_cast<ui::CursorCompletionView *>(overlay()->view()->content());
        return panel && overlay()->isVisible() &&
               QRect(panel->box()->mapToGlobal(QPoint()), panel->box()->size()).topLeft() ==
                   caretPoint() - QPoint(0, 1);
    }));
    EXPECT_TRUE(second->geometry().intersects(overlay()->geometry()));
    EXPECT_GE(overlay()->geometry().x(), second->geometry().x());
    saveShot(settled(), device(editor->frameGeometry()), "second_monitor_completion");
}

TEST_F(DesktopEdge, ACompositorStartedOrStoppedWhileRunningIsFollowedAtTheNextFrame) {
    if (!desktop->managed || desktop->compositor)
        GTEST_SKIP() << "started on a desktop with a window manager and no compositor";
    X11Desktop *x11 = X11Desktop::instance();
    ASSERT_FALSE(x11->compositing());
    ASSERT_TRUE(overlay()->drawnPixels().has_value()); // cut to its outline
    auto compositor = desktop->start("xcompmgr", {});
    ASSERT_TRUE(compositor);
    ASSERT_TRUE(waitFor([&] { return overlay()->compositing(); }));
    EXPECT_FALSE(overlay()->drawnPixels().has_value()); // drawn whole, blended
    expectOnlyTheContentDrawn(contentOnScreen(), "idle_compositor_started");
    compositor->terminate();
    compositor->wait(std::chrono::seconds(5));
    ASSERT_TRUE(waitFor([&] { return !overlay()->compositing(); }));
    EXPECT_TRUE(overlay()->drawnPixels().has_value());
    expectOnlyTheContentDrawn(contentOnScreen(), "idle_compositor_stopped");
}

// A new user's tour: a suggestion rejected, the command line (substitution, search), a colour, the
// chat and two tool windows; the desktop never turns black.
TEST_F(DesktopEdge, TheTourLeavesTheDesktopAsItWas) {
    auto blackShare = [&](const QImage &screen, const QRect &area) {
        const QRect box = device(area).intersected(screen.rect());
        int count = 0;
        for (int y = box.top(); y <= box.bottom(); y += 2)
            for (int x = box.left(); x <= box.right(); x += 2)
                count += black(screen.pixelColor(x, y));
        return double(count) / std::max(1, (box.width() / 2) * (box.height() / 2));
    };
    const QRect text(editor->textEdit()->viewport()->mapToGlobal(QPoint()),
                     editor->textEdit()->viewport()->size());
    const double before = blackShare(settled(), text);

    // A suggestion, rejected with its key.
    cursorcompletion::Completion suggestion;
    suggestion.text = "let c = b + a";
    suggestion.displayText = suggestion.text;
    suggestion.uuid = "t1";
    app->store().send(
        cursor::Action(cursorcompletion::Action(cursorcompletion::upd::Completions{{suggestion}})));
    ASSERT_TRUE(waitFor([&] { return overlay()->view()->shownStatus() == cursor::Status::completion; }));
    ASSERT_TRUE(waitFor([&] {
        auto *panel = qobject_cast<ui::CursorCompletionView *>(overlay()->view()->content());
        return panel && panel->listening();
    }));
    ASSERT_TRUE(xdotool({"key", "ctrl+BackSpace"})); // tells the server; the panel stays
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitFor([&] { return app->runtime().state().cursor.status == cursor::Status::idle; }));
    // Escape gives the keys back to the editor through the window manager, which may take its time
    // on a loaded machine: the next step starts once it has.
    ASSERT_TRUE(waitFor([&] { return focusedWindow() == editor->winId(); }));
    // The command line: a substitution, then a search.
    ASSERT_TRUE(xdotool({"key", "ctrl+semicolon"}));
    ASSERT_TRUE(waitFor([&] { return focusedWindow() == overlay()->winId(); }));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", ":%s/let/var/g"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitFor([&] { return editor->plainText().contains("var a = 1"); }));
    ASSERT_TRUE(waitFor([&] { return focusedWindow() == editor->winId(); }));
    ASSERT_TRUE(xdotool({"key", "ctrl+semicolon"}));
    ASSERT_TRUE(waitFor([&] { return focusedWindow() == overlay()->winId(); }));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "/var"}));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitFor([&] { return app->runtime().state().cursor.status == cursor::Status::idle; }));
    ASSERT_TRUE(waitFor([&] { return focusedWindow() == editor->winId(); }));
    // A colour.
    placeCaret(14);
    ASSERT_TRUE(waitFor([&] { return app->runtime().state().cursor.status == cursor::Status::color; }));
    // The chat, and two tool windows.
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+c"}));
    for (const char *window : {"menu.xcode.runtime", "menu.clean"})
        app->windows().openWindow(window);
    // Another window of this program in front: nothing of the overlay stands over it.
    EXPECT_TRUE(waitFor([&] {
        QWindow *focus = QGuiApplication::focusWindow();
        return focus && focus != editor->windowHandle() && !overlay()->isVisible();
    })) << "focus on "
        << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->title().toStdString() : "none")
        << ", overlay " << (overlay()->isVisible() ? "shown" : "hidden");
    saveShot(settled(), QRect(QPoint(0, 0), device(QGuiApplication::primaryScreen()->geometry()).size()),
             "tour");
    // Back in the editor: its text is drawn as before, not black.
    editor->activateWindow();
    ASSERT_TRUE(waitFor([&] { return focusedWindow() == editor->winId(); }));
    editor->raise();
    const QImage after = settled();
    EXPECT_LT(blackShare(after, text), before + 0.02) << "black share " << before << " before";
    saveShot(after, device(editor->frameGeometry()), "tour_editor_after");
}

TEST_F(DesktopEdge, EscapeAndReturnOnTheCommandLineGiveTheKeysBackToTheEditor) {
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Return");
        ASSERT_TRUE(xdotool({"key", "ctrl+semicolon"}));
        ASSERT_TRUE(waitFor([&] { return overlay()->view()->shownStatus() == cursor::Status::command; }));
        ASSERT_TRUE(waitFor([&] { return focusedWindow() == overlay()->winId(); }))
            << "the command line has the keys";
        if (escape) {
            // The whole command line is drawn, not only what it showed as it grew.
            ASSERT_TRUE(waitFor([&] {
                return !overlay()->view()->growing() && inputOnScreen().boundingRect() == contentOnScreen();
            }));
            saveShot(settled(), device(contentOnScreen()), "command");
            ASSERT_TRUE(xdotool({"key", "Escape"}));
        } else {
            ASSERT_TRUE(xdotool({"type", "--delay", "30", ":%s/let/var/g"}));
            ASSERT_TRUE(xdotool({"key", "Return"}));
            ASSERT_TRUE(waitFor([&] { return editor->plainText().contains("var a = 1"); }))
                << "input " << app->runtime().state().cursor.command.input << " pattern "
                << app->runtime().state().cursor.command.cmdline.pattern << " text "
                << editor->plainText().toStdString();
        }
        ASSERT_TRUE(waitFor([&] { return app->runtime().state().cursor.status == cursor::Status::idle; }));
        EXPECT_TRUE(waitFor([&] { return focusedWindow() == editor->winId(); }))
            << "focus on " << focusedWindow() << ", the editor is " << editor->winId();
        // The next keystroke lands in the editor.
        const QString before = editor->plainText();
        ASSERT_TRUE(xdotool({"type", escape ? "Z" : "Q"}));
        EXPECT_TRUE(waitFor([&] { return editor->plainText().size() == before.size() + 1; }))
            << editor->plainText().toStdString();
    }
}

TEST_F(DesktopEdge, AnotherApplicationsWindowHidesTheOverlayAndTheIcon) {
    if (!desktop->managed)
        GTEST_SKIP() << "without a window manager no active window is published";
    ASSERT_TRUE(waitFor([&] { return app->iconWindow().isVisible(); }));
    auto other = desktop->start("xmessage", {"-name", "other", "another application"});
    ASSERT_TRUE(other);
    std::string id;
    ASSERT_TRUE(waitFor([&] {
        auto found = xdotool({"search", "--onlyvisible", "--class", "Xmessage"});
        if (found)
            id = found->substr(0, found->find('\n'));
        return found.has_value();
    }));
    ASSERT_TRUE(xdotool({"windowactivate", id}));
    EXPECT_TRUE(waitFor([&] { return !overlay()->isVisible() && !app->iconWindow().isVisible(); }));

    // Back in the editor, both come back.
    editor->activateWindow();
    EXPECT_TRUE(waitFor([&] { return overlay()->isVisible() && app->iconWindow().isVisible(); }));
    other->terminate();
    other->wait(std::chrono::seconds(5));
}

TEST_F(DesktopEdge, AMinimisedWindowOpenedAgainIsRestoredRaisedAndActive) {
    app->windows().openWindow("menu.home");
    QWidget *home = app->windows().window("menu.home");
    ASSERT_TRUE(home);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(home));
    if (desktop->managed) {
        ASSERT_TRUE(xdotool({"windowminimize", std::to_string(home->winId())}));
        ASSERT_TRUE(waitFor([&] { return home->isMinimized() && !home->windowHandle()->isExposed(); }));
    } else {
        home->showMinimized();
    }
    editor->activateWindow();
    ASSERT_TRUE(waitFor([&] { return focusedWindow() == editor->winId(); }));
    app->windows().openWindow("menu.home");
    EXPECT_TRUE(waitFor([&] { return !home->isMinimized() && home->windowHandle()->isExposed(); }));
    EXPECT_TRUE(waitFor([&] { return focusedWindow() == home->winId(); }));
}

// The editor's window across two monitors: the overlay's content stands at the caret on either
// monitor, whichever monitor the toolkit counts the window on, at any scale. Compared in the server's
// pixels, where the window and the overlay really are.
TEST_F(DesktopEdge, WithTheEditorAcrossTwoMonitorsTheContentStandsAtTheCaret) {
    if (QGuiApplication::screens().size() < 2 || desktop->managed)
        GTEST_SKIP() << "two monitors without a window manager";
    // Two monitors side by side; the boundary between them, in pixels.
    QScreen *left = QGuiApplication::screens()[0], *right = QGuiApplication::screens()[1];
    if (pixelsOf(left).x() > pixelsOf(right).x())
        std::swap(left, right);
    const int boundary = pixelsOf(right).x();
    // A first line long enough to cross the boundary wherever the window stands.
    editor->textEdit()->replace(0, 0, QString(60, QLatin1Char('x')) + " ");
    const int k = int(ratio());
    const QRect line = editor->textEdit()->cursorRect(0);
    const int column = int(std::lround(editor->textEdit()->cursorRect(1).left() - line.left())) * k;
    const QPoint textInWindow = editor->textEdit()->viewport()->mapTo(editor, QPoint(line.left(), 0)) * k;
    auto caretPixels = [&] {
        const QRect r = editor->textEdit()->cursorRect();
        return serverPosition(editor->winId()) +
               editor->textEdit()->viewport()->mapTo(editor, QPoint(r.left(), r.bottom() + 1)) * k;
    };
    auto contentPixels = [&] {
        return serverPosition(overlay()->winId()) +
               overlay()->view()->content()->mapTo(overlay(), QPoint()) * k;
    };
    int places = 0, right_ = 0;
    std::string failures;
    // The window mostly on the right monitor, then mostly on the left one; the caret 5 columns left
    // of the boundary and 5 columns right of it.
    for (int windowAt :
         {boundary - textInWindow.x() - 12 * column, boundary - editor->width() * k + 14 * column}) {
        // Below the top of both monitors.
        const int windowTop = std::max(pixelsOf(left).y(), pixelsOf(right).y()) + 100;
        ASSERT_TRUE(xdotool({"windowmove", std::to_string(editor->winId()), std::to_string(windowAt),
                             std::to_string(windowTop)}));
        ASSERT_TRUE(waitFor([&] { return serverPosition(editor->winId()).x() == windowAt; }));
        const int boundaryColumn = (boundary - windowAt - textInWindow.x()) / column;
        for (int caret : {boundaryColumn - 5, boundaryColumn + 5}) {
            for (cursor::Status status : {cursor::Status::idle, cursor::Status::command}) {
                app->store().send(cursor::Action(cursor::act::Show{cursor::Show::idle}));
                ASSERT_TRUE(
                    waitFor([&] { return app->runtime().state().cursor.status == cursor::Status::idle; }));
                placeCaret(caret);
                if (status == cursor::Status::command)
                    app->store().send(cursor::Action(cursor::act::Show{cursor::Show::toggle}));
                ++places;
                const QPoint at = caretPixels();
                const QRect monitor = pixelsOf(at.x() < boundary ? left : right);
                // Its own place (1 point above the caret point), or, where that runs past the
                // monitor's right edge, moved left just enough.
                const bool placed = waitFor(
                    [&] {
                        auto *o = overlay();
                        if (!o->isVisible() || !o->view()->content() || o->view()->growing() ||
                            o->view()->gliding() || o->view()->shownStatus() != status)
                            return false;
                        QPoint own = caretPixels() - QPoint(0, k);
                        own.setX(std::min(own.x(), monitor.right() + 1 - o->view()->content()->width() * k));
                        const QPoint d = contentPixels() - own;
                        return std::abs(d.x()) <= 1 && std::abs(d.y()) <= 1;
                    },
                    5000);
                const QPoint content = overlay()->view()->content() ? contentPixels() : QPoint(-1, -1);
                // All of the overlay on the caret's monitor.
                const QRect window(serverPosition(overlay()->winId()), overlay()->size() * k);
                if (placed && monitor.contains(window)) {
                    ++right_;
                } else {
                    failures +=
                        "\n  window at " + std::to_string(windowAt) + ", caret " + std::to_string(caret) +
                        (status == cursor::Status::idle ? " idle" : " command") + ": caret at " +
                        std::to_string(at.x()) + "," + std::to_string(at.y()) + ", content at " +
                        std::to_string(content.x()) + "," + std::to_string(content.y()) + ", its window " +
                        std::to_string(window.x()) + "," + std::to_string(window.y()) + " " +
                        std::to_string(window.width()) + "x" + std::to_string(window.height());
                }
            }
        }
        saveShot(settled(), QRect(QPoint(windowAt / k, windowTop / k - 100), editor->size() + QSize(0, 200)),
                 "across_" + std::to_string(windowAt));
    }
    EXPECT_EQ(failures, "");
    std::printf("FIGURE %s x%d editor across two monitors: %d of %d caret places right\n",
                desktop->mode().c_str(), k, right_, places);
}

// The monitor under the shown content changes its resolution, then turns to portrait: the content
// and the icon are placed again inside the caret's monitor (the nearest one), whole, without a key.
TEST_F(DesktopEdge, WhenTheScreensChangeTheContentAndTheIconArePlacedAgain) {
    if (!(twoMonitors() || bottomAligned()) || withDocks() || desktop->managed || ratio() != 1)
        GTEST_SKIP() << "monitors of the dummy driver at scale 1, without docks or a window manager";
    const std::string output = QGuiApplication::primaryScreen()->name().toStdString();
    const QRect before = QGuiApplication::primaryScreen()->geometry();
    // The caret near the primary monitor's bottom-right corner, the suggestion panel shown.
    const QPoint target(before.right() - 200, before.bottom() - 80);
    placeCaret(4);
    editor->move(editor->pos() + (target - caretPoint()));
    ASSERT_TRUE(waitFor([&] { return overlayAtCaret() && caretPoint() == target; }));
    cursorcompletion::Completion suggestion;
    suggestion.text = "let c = b + a\nlet d = c * 2\nlet e = d - 1";
    suggestion.displayText = suggestion.text;
    suggestion.uuid = "screens";
    app->store().send(
        cursor::Action(cursorcompletion::Action(cursorcompletion::upd::Completions{{suggestion}})));
    ASSERT_TRUE(waitFor([&] { return overlay()->view()->shownStatus() == cursor::Status::completion; }));
    auto seen = [&] {
        auto *panel = qobject_cast<ui::CursorCompletionView *>(overlay()->view()->content());
        return panel ? QRect(panel->box()->mapToGlobal(QPoint()), panel->box()->size()) : QRect();
    };
    // The monitor nearest to the caret, and whether the panel and the icon stand whole inside it.
    // The monitors as the server has them (the toolkit may not follow every change of them).
    auto monitors = [&] {
        std::vector<QRect> out;
        std::istringstream lines(desktop->x.run("xrandr", {"--listmonitors"}).value_or(""));
        for (std::string line; std::getline(lines, line);) {
            int w, h, x, y, mw, mh;
            const auto at = line.find_first_of("0123456789", line.find(' ', line.find(':') + 2));
            if (at != std::string::npos &&
                std::sscanf(line.c_str() + at, "%d/%dx%d/%d+%d+%d", &w, &mw, &h, &mh, &x, &y) == 6)
                out.emplace_back(x, y, w, h);
        }
        return out;
    };
    // The monitor nearest to the caret, and whether the panel and the icon stand whole inside it.
    auto inside = [&] {
        if (!overlay()->isVisible() || overlay()->view()->growing())
            return false;
        const QPoint caret = caretPoint() - QPoint(0, 1);
        const std::vector<QRect> all = monitors();
        std::optional<QRect> best;
        int distance = 0;
        for (const QRect &g : all) {
            const int dx = std::max({g.left() - caret.x(), 0, caret.x() - g.right()});
            const int dy = std::max({g.top() - caret.y(), 0, caret.y() - g.bottom()});
            if (!best || dx * dx + dy * dy < distance) {
                best = g;
                distance = dx * dx + dy * dy;
            }
        }
        bool iconOnAMonitor = !app->iconWindow().isVisible();
        for (const QRect &g : all)
            iconOnAMonitor = iconOnAMonitor || g.contains(app->iconWindow().geometry());
        return best && best->contains(seen()) && iconOnAMonitor;
    };
    ASSERT_TRUE(waitFor(inside));
    struct Change {
        const char *name;
        QSize size;
    };
    int checked = 0, right_ = 0;
    for (const Change &change :
         {Change{"800x600", {800, 600}}, Change{"portrait", {768, 1024}}, Change{"back", before.size()}}) {
        SCOPED_TRACE(change.name);
        ASSERT_TRUE(desktop->x.setMode(output, change.size.width(), change.size.height()));
        const std::string mode =
            std::to_string(change.size.width()) + "x" + std::to_string(change.size.height());
        ASSERT_TRUE(desktop->x.run("xrandr", {"--output", output, "--mode", mode}));
        ASSERT_TRUE(waitFor([&] {
            for (const QRect &g : monitors())
                if (g.size() == change.size)
                    return true;
            return false;
        }));
        ++checked;
        const bool placed = waitFor(inside, 5000);
        right_ += placed;
        EXPECT_TRUE(placed) << "panel " << seen().x() << "," << seen().y() << " " << seen().width() << "x"
                            << seen().height() << ", icon " << app->iconWindow().geometry().x() << ","
                            << app->iconWindow().geometry().y();
        saveShot(settled(), device(seen().united(app->iconWindow().geometry())),
                 std::string("screens_") + change.name);
    }
    std::printf("FIGURE %s x%d screens changed while shown: %d of %d placed again inside\n",
                desktop->mode().c_str(), int(ratio()), right_, checked);
}

// Another workspace shown and then the editor's again, with the command line open: the command line
// and the icon go with the editor's window and come back with it, every time, without a key or a move.
TEST_F(DesktopEdge, TheCommandLineAndTheIconComeBackAfterAWorkspaceRoundTrip) {
    if (!desktop->managed)
        GTEST_SKIP() << "workspaces need a window manager";
    ASSERT_TRUE(xdotool({"key", "ctrl+semicolon"}));
    ASSERT_TRUE(waitFor([&] { return overlay()->view()->shownStatus() == cursor::Status::command; }));
    ASSERT_TRUE(waitFor([&] { return focusedWindow() == overlay()->winId(); }));
    auto away = [&] { return !overlay()->isVisible() && !app->iconWindow().isVisible(); };
    auto back = [&] {
        return overlay()->view()->shownStatus() == cursor::Status::command && overlayAtCaret() &&
               iconBesideMark();
    };
    const std::string id = std::to_string(editor->winId());
    // Odd trips: another workspace shown, then the editor's. Even trips: the editor's window sent to
    // another workspace, that one shown, and the window brought back with it.
    const int trips = 10;
    int cameBack = 0;
    std::string failures;
    for (int trip = 1; trip <= trips; ++trip) {
        const bool sent = trip % 2 == 0;
        ASSERT_TRUE(sent ? xdotool({"set_desktop_for_window", id, "1"}) : xdotool({"set_desktop", "1"}));
        if (!waitFor(away, 5000)) {
            failures += "\n  trip " + std::to_string(trip) + ": still shown on the other workspace";
            continue;
        }
        if (sent) {
            ASSERT_TRUE(xdotool({"set_desktop", "1"}));
            ASSERT_TRUE(waitFor(back, 5000)) << "trip " << trip << ": on the workspace it was sent to";
            ASSERT_TRUE(xdotool({"set_desktop_for_window", id, "0"}));
        }
        ASSERT_TRUE(xdotool({"set_desktop", "0"}));
        if (waitFor(back, 5000)) {
            ++cameBack;
        } else {
            failures += "\n  trip " + std::to_string(trip) + ": overlay " +
                        (overlay()->isVisible() ? "shown" : "hidden") + " (" +
                        std::to_string(int(overlay()->view()->shownStatus())) + "), icon " +
                        (app->iconWindow().isVisible() ? "shown" : "hidden") + ", focus on " +
                        std::to_string(focusedWindow()) + ", active " +
                        std::to_string(X11Desktop::instance()->activeWindow().id) + ", editor " +
                        std::to_string(editor->winId()) + ", overlay " + std::to_string(overlay()->winId());
            // The next trip starts from the editor in front.
            editor->activateWindow();
            waitFor(back, 5000);
        }
    }
    EXPECT_EQ(failures, "");
    std::printf("FIGURE %s x%d workspace round trips with the command line open: %d of %d came back\n",
                desktop->mode().c_str(), int(ratio()), cameBack, trips);
}

// A window opens inside what the docks leave of the monitor under the pointer.
TEST_F(DesktopEdge, AWindowOpensInsideWhatTheDocksLeave) {
    if (!withDocks())
        GTEST_SKIP() << "no docks";
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect area = expectedArea(screen);
        const QPoint middle = pixelsOf(screen).center();
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(middle.x()), std::to_string(middle.y())}));
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::screenAt(QCursor::pos()) == screen; }));
        app->windows().openWindow("menu.home");
        QWidget *home = app->windows().window("menu.home");
        ASSERT_TRUE(home);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(home));
        EXPECT_TRUE(area.contains(home->frameGeometry()))
            << screen->name().toStdString() << ": home at " << home->frameGeometry().x() << ","
            << home->frameGeometry().y() << " " << home->frameGeometry().width() << "x"
            << home->frameGeometry().height() << ", the docks leave " << area.x() << "," << area.y() << " "
            << area.width() << "x" << area.height();
        home->close();
        ASSERT_TRUE(waitFor([&] { return !app->windows().window("menu.home"); }));
    }
}

TEST(DesktopEdgeTray, TheItemShowsWhenTheTrayHostStartsAfterTheApplication) {
    testing::qtApp();
    testing::AppEnvironment env;
    Application app(Application::Options{std::make_shared<MemorySettings>(), false, false, std::nullopt});
    app.start();
    ASSERT_TRUE(waitFor([&] { return app.launched(); }));
    EXPECT_FALSE(app.tray().inTray());
    // Nothing of the overlay shows without an editor: no marker at the screen's corner.
    const QImage screen = capture();
    EXPECT_TRUE(!app.cursorWindow() || !app.cursorWindow()->isVisible());
    EXPECT_EQ(screen.pixelColor(2, 1), screen.pixelColor(200, 200));

    auto trayer = desktop->start("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                            "--width", "120", "--height", "24"});
    ASSERT_TRUE(trayer);
    EXPECT_TRUE(waitFor([&] { return app.tray().inTray(); }, 20000));
    trayer->terminate();
    trayer->wait(std::chrono::seconds(5));
}

} // namespace
} // namespace tw::app

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tw::app::Desktop x;
    if (!x.x.ok()) {
        std::fprintf(stderr, "%s\n", x.x.error().c_str());
        return 1;
    }
    tw::app::desktop = &x;
    x.home = std::make_unique<tw::testing::TempDir>();
    const char *mode = std::getenv("TW_DESKTOP");
    // "openbox": a window manager and a compositor; "openbox-alone": the window manager only.
    // "metacity": that window manager as it starts by default (it composites by itself).
    x.managed = mode && (std::string(mode) == "openbox" || std::string(mode) == "openbox-alone" ||
                         std::string(mode) == "metacity");
    x.compositor = mode && std::string(mode) == "openbox";
    ::setenv("DISPLAY", x.x.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (x.managed) {
        std::vector<std::pair<std::string, std::vector<std::string>>> programs{
            std::string(mode) == "metacity"
                ? std::pair<std::string, std::vector<std::string>>{"metacity", {"--sm-disable"}}
                : std::pair<std::string, std::vector<std::string>>{"openbox", {"--sm-disable"}}};
        if (x.compositor)
            programs.push_back({"xcompmgr", {}});
        for (const auto &[program, args] : programs) {
            auto started = x.start(program, args);
            if (!started) {
                std::fprintf(stderr, "%s cannot be started\n", program.c_str());
                return 1;
            }
            x.programs.push_back(std::move(started));
        }
    }
    if (tw::app::withDocks() && !x.docks.open(x.x.display())) {
        std::fprintf(stderr, "the docks cannot be made\n");
        return 1;
    }
    tw::testing::qtApp();
    tw::X11Desktop *x11 = tw::X11Desktop::instance();
    if (!x11) {
        std::fprintf(stderr, "not on X11\n");
        return 1;
    }
    const bool metacity = mode && std::string(mode) == "metacity";
    if (x.managed &&
        !QTest::qWaitFor(
            [&] { return x11->publishesActiveWindow() && (metacity || x11->compositing() == x.compositor); },
            20000)) {
        std::fprintf(stderr, "the window manager (and the compositor) did not come up\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
