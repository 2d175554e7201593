#include "ui/icon/TarnwickIconWindow.h"

#include "QtApp.h"
#include "Screenshot.h"
#include "platform_qt/X11Desktop.h"
#include "testing/TestStore.h"
#include "ui/common/Theme.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

namespace tw::ui {
namespace {

using IconStore = testing::TestStore<icon::State, icon::Action>;

IconStore iconStore() {
    return IconStore(icon::State{},
                     [](icon::State &s, const icon::Action &a) { return icon::reduce(s, a, {}); });
}

const ax::ScreenLayout kScreen{{ax::Rect{0, 0, 1440, 900}}, 0};

TEST(TarnwickIconWindow, NeverTakesFocusOrClicksAndSitsWhereItsFrameSays) {
    testing::qtApp();
    IconStore store = iconStore();
    TarnwickIconWindow window(
        store.store(), [] { return kScreen; }, X11Desktop::instance());
    // Without a compositor first, whether the desktop the test runs on has one or not.
    window.setCompositing(false);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(window.isVisible()); // nothing until the first placement or activation

    // A mark at (500, 100) and 16 high, in placement coordinates: y = 900 - 100 - 16.
    window.setFrame(icon::iconFrame(ax::Point{500, 100}, ax::Size{80, 16}, kScreen));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), QRect(478, 100, 16, 16));
    EXPECT_FALSE(window.isActiveWindow());
    // Only the icon's own pixels are drawn (no compositor offscreen), each of them opaque, and
    // nothing takes clicks.
    ASSERT_TRUE(window.drawnPixels().has_value());
    EXPECT_FALSE(window.drawnPixels()->isEmpty());
    EXPECT_NE(*window.drawnPixels(), QRegion(0, 0, 16, 16));
    EXPECT_TRUE(window.inputPixels().isEmpty());
    const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    for (const QRect &r : *window.drawnPixels())
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                ASSERT_EQ(qAlpha(picture.pixel(x, y)), 255) << x << "," << y;
    window.setCompositing(true); // blended: drawn whole
    EXPECT_FALSE(window.drawnPixels().has_value());
    window.setCompositing(false);

    window.setShown(false);
    EXPECT_FALSE(window.isVisible());
    window.setFrame(icon::iconFrame(ax::Point{600, 200}, ax::Size{80, 20}, kScreen));
    EXPECT_FALSE(window.isVisible()); // moves while hidden, stays hidden
    EXPECT_EQ(window.geometry(), QRect(574, 200, 20, 20));
    window.setShown(true);
    EXPECT_TRUE(window.isVisible());
}

// Counts the X events of some kinds that reach the toolkit, by window.
class XEventCount : public QAbstractNativeEventFilter {
public:
    XEventCount() { qApp->installNativeEventFilter(this); }
    ~XEventCount() override { qApp->removeNativeEventFilter(this); }
    int count(xcb_window_t window, std::uint8_t kind) const {
        const auto it = m_seen.find({window, kind});
        return it == m_seen.end() ? 0 : it->second;
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        const std::uint8_t kind = event->response_type & 0x7f;
        if (kind == XCB_CONFIGURE_NOTIFY)
            ++m_seen[{reinterpret_cast<const xcb_configure_notify_event_t *>(event)->window, kind}];
        else if (kind == XCB_PROPERTY_NOTIFY)
            ++m_seen[{reinterpret_cast<const xcb_property_notify_event_t *>(event)->window, kind}];
        return false;
    }

private:
    std::map<std::pair<xcb_window_t, std::uint8_t>, int> m_seen;
};

// Whether `upper` stands above `lower` among the root window's children (the server's order).
bool stacksAbove(xcb_connection_t *c, xcb_window_t upper, xcb_window_t lower) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
    if (!tree)
        return false;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const auto end = children + xcb_query_tree_children_length(tree.get());
    const auto up = std::find(children, end, upper), low = std::find(children, end, lower);
    return up != end && low != end && up > low;
}

// The editor tells the icon's place again after most keys: the icon is raised above a window
// raised over it, and the toolkit hears nothing of that raise (each notice of it would cost the
// toolkit round trips to the server).
TEST(TarnwickIconWindow, IsRaisedAgainAtEachPlacementWithoutTheToolkitHearingOfIt) {
    testing::qtApp();
    X11Desktop *x11 = X11Desktop::instance();
    auto *native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !native)
        GTEST_SKIP() << "needs an X server";
    xcb_connection_t *c = native->connection();
    IconStore store = iconStore();
    TarnwickIconWindow icon(
        store.store(), [] { return kScreen; }, x11);
    const ax::Rect frame = icon::iconFrame(ax::Point{500, 100}, ax::Size{80, 16}, kScreen);
    icon.setFrame(frame);
    ASSERT_TRUE(icon.isVisible());
    QWidget other(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    other.setGeometry(470, 90, 40, 40);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.raise();
    const auto iconId = static_cast<xcb_window_t>(icon.winId());
    const auto otherId = static_cast<xcb_window_t>(other.winId());
    ASSERT_TRUE(stacksAbove(c, otherId, iconId));

    XEventCount events;
    for (int i = 0; i < 3; ++i) {
        icon.setFrame(frame); // the same place, told again
        EXPECT_TRUE(stacksAbove(c, iconId, otherId));
        other.raise();
    }
    icon.setFrame(frame);
    EXPECT_TRUE(stacksAbove(c, iconId, otherId));
    // Whatever the server told of the raises has reached the toolkit once a later notice of the
    // other window has.
    other.setWindowTitle("after the raises");
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.count(otherId, XCB_PROPERTY_NOTIFY) > 0; }, 5000));
    EXPECT_EQ(events.count(iconId, XCB_CONFIGURE_NOTIFY), 0);
    EXPECT_GT(events.count(otherId, XCB_CONFIGURE_NOTIFY), 0); // the toolkit's own raises are heard
    EXPECT_EQ(icon.geometry(), QRect(478, 100, 16, 16));
}

TEST(TarnwickIconView, PulsesWhileACompletionRunsAndSettlesAfter) {
    testing::qtApp();
    IconStore store = iconStore();
    TarnwickIconView view(store.store(), Qt::black);
    view.resize(64, 64);
    view.show();
    EXPECT_FALSE(view.pulsing());
    EXPECT_EQ(view.color(), QColor(Qt::black));
    testing::saveScreenshot(&view, "floating_icon");

    store.send(icon::act::InProgress{true}, [](icon::State &s) { s.inProgress = true; });
    EXPECT_TRUE(view.pulsing());
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.color() != QColor(Qt::black); }, 5000));

    store.send(icon::act::InProgress{false}, [](icon::State &s) { s.inProgress = false; });
    EXPECT_FALSE(view.pulsing());
    EXPECT_EQ(view.color(), QColor(Qt::black));
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The colours the view shows where its icon is drawn (unblended, every such pixel is opaque).
std::set<QRgb> shownColours(TarnwickIconView &view) {
    const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage drawn = view.picture(view.size(), 1);
    std::set<QRgb> colours;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (qAlpha(drawn.pixel(x, y)) == 255)
                colours.insert(shown.pixel(x, y));
    return colours;
}

TEST(TarnwickIconView, RepaintsOnlyWhenItsColourChanges) {
    testing::qtApp();
    IconStore store = iconStore();
    TarnwickIconView view(store.store(), QColor(Qt::black));
    view.resize(64, 64);
    view.show();
    PaintCounter counter(&view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::sendPostedEvents();
    const int settled = counter.paints;

    // Notices that leave the icon's colour as it is (the editor's keys bring many) paint nothing.
    for (int i = 0; i < 3; ++i)
        store.send(icon::act::InProgress{false});
    view.setBlended(false); // as it was
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, settled);
    EXPECT_EQ(shownColours(view), std::set<QRgb>{qRgb(0, 0, 0)});

    // A pulse paints each new colour, with the picture made for it (not the one kept from before).
    store.send(icon::act::InProgress{true}, [](icon::State &s) { s.inProgress = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > settled; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.color() != QColor(Qt::black); }, 5000));
    EXPECT_NE(shownColours(view), std::set<QRgb>{qRgb(0, 0, 0)});
    store.send(icon::act::InProgress{false}, [](icon::State &s) { s.inProgress = false; });
    EXPECT_EQ(shownColours(view), std::set<QRgb>{qRgb(0, 0, 0)});
}

} // namespace
} // namespace tw::ui
