#include "ui/icon/TarnwickIconWindow.h"

#include "QtApp.h"
#include "Screenshot.h"
#include "platform_qt/X11Desktop.h"
#include "testing/TestStore.h"
#include "ui/common/Theme.h"

#include <QTest>
#include <gtest/gtest.h>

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
