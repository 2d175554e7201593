/*
 * Checks the common UI's styling helpers and small widgets by building them in throwaway windows
 * and reading back fonts, palettes, style sheets, masks, grabbed pixels and bound values. Every
 * test that builds widgets starts the application first, then builds, shows and inspects, and
 * several save a screenshot at the end. The capsule test compares rendered colours with a
 * tolerance through two helpers: one samples a fill, the other measures closeness. Other tests
 * drive a stepper bound to a local integer and line up labels through an alignment group.
 */
#include "ui/common/Theme.h"

#include "QtApp.h"
#include "Screenshot.h"
#include "ui/common/DigitalAccumulatorView.h"
#include "ui/common/FeatureAlignment.h"
#include "ui/common/IndicatorView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <climits>

namespace tw::ui {
namespace {

TEST(Theme, StylesSetFontsColoursAndShapes) {
    testing::qtApp();
    QWidget panel;
    auto *layout = new QVBoxLayout(&panel);
    auto *section = new QLabel("Section", &panel);
    auto *title = new QLabel("Title", &panel);
    auto *description = new QLabel("Description", &panel);
    auto *normal = new QPushButton("Reset", &panel);
    auto *highlight = new QPushButton("Install", &panel);
    auto *framed = new QLabel("Framed", &panel);
    for (QWidget *w :
         std::initializer_list<QWidget *>{section, title, description, normal, highlight, framed})
        layout->addWidget(w);
    // Each style is applied to its own widget, and the checks below read back only what it leaves
    // there: bold and pixel size of the font, the palette's text colour, fragments of the style
    // sheet and, for the corner style, a mask.
    Theme::apply(section, Theme::Style::section());
    Theme::apply(title, Theme::Style::title());
    Theme::apply(description, Theme::Style::description());
    Theme::apply(normal, Theme::Style::normal());
    Theme::apply(highlight, Theme::Style::highlight());
    Theme::apply(framed, Theme::Style::border(6, 1, Qt::red));
    // On the 240 by 240 panel the mask must leave out the corner pixel (0, 0) and keep the centre
    // (120, 120).
    Theme::apply(&panel, Theme::Style::corner(10));
    panel.resize(240, 240);
    panel.show();

    EXPECT_TRUE(section->font().bold());
    EXPECT_EQ(section->font().pixelSize(), 12);
    EXPECT_FALSE(title->font().bold());
    EXPECT_EQ(title->font().pixelSize(), 14);
    EXPECT_EQ(description->font().pixelSize(), 10);
    EXPECT_EQ(description->palette().color(QPalette::WindowText), Theme::secondary());
    EXPECT_EQ(normal->font().pixelSize(), 10);
    EXPECT_TRUE(normal->styleSheet().contains("padding: 5px 8px"));
    EXPECT_TRUE(highlight->styleSheet().contains("rgba(255,255,255"));
    EXPECT_FALSE(panel.mask().isEmpty()); // clipped to its rounded rectangle
    EXPECT_FALSE(panel.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(panel.mask().contains(QPoint(120, 120)));
    testing::saveScreenshot(&panel, "theme_styles");
}

// The fill just inside a capsule's top padding.
QColor fillOf(QWidget *w) {
    const QImage image = w->grab().toImage();
    return image.pixelColor(image.width() / 2, 2);
}

// Alpha is ignored and each of red, green and blue must differ by less than 8: (250, 0, 0) and
// (243, 0, 0) are near, (250, 0, 0) and (242, 0, 0) are not.
bool near(const QColor &a, const QColor &b) {
    return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 &&
           std::abs(a.blue() - b.blue()) < 8;
}

TEST(Theme, DisabledCapsulesLookDisabledInBothStyles) {
    testing::qtApp();
    QWidget panel;
    auto *layout = new QVBoxLayout(&panel);
    QPushButton *buttons[4];
    for (int i = 0; i < 4; ++i) {
        buttons[i] = new QPushButton("Install", &panel);
        // Odd indices get the highlight style, so buttons 0 and 2 are normal and 1 and 3 are
        // highlight, which is how they are named below.
        Theme::apply(buttons[i], i % 2 ? Theme::Style::highlight() : Theme::Style::normal());
        layout->addWidget(buttons[i]);
    }
    auto *normal = buttons[0], *highlight = buttons[1], *offNormal = buttons[2], *offHighlight = buttons[3];
    offNormal->setEnabled(false);
    offHighlight->setEnabled(false);
    panel.show();

    EXPECT_TRUE(near(fillOf(highlight), Theme::accent()));
    EXPECT_FALSE(near(fillOf(offHighlight), Theme::accent()));
    // Both styles look the same when disabled, and unlike the enabled normal capsule.
    EXPECT_TRUE(near(fillOf(offHighlight), fillOf(offNormal)));
    // An exact comparison: any difference at all in the sampled pixel passes.
    EXPECT_FALSE(fillOf(offNormal) == fillOf(normal));
    // The text is faded too: its darkest ink (over white) is much lighter than the enabled one's.
    auto ink = [](QWidget *w) {
        const QImage image = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                // A pixel's ink is its alpha times its darkness, scaled back to 0 to 255. Opaque
                // black gives 255, black at alpha 128 gives 128, and white gives 0.
                most = std::max(most, qAlpha(p) * (255 - qGray(p)) / 255);
            }
        return most;
    };
    // Being lighter is not enough: the disabled text must be more than 60 lighter than the enabled
    // text.
    EXPECT_LT(ink(offNormal) + 60, ink(normal));
    testing::saveScreenshot(&panel, "theme_disabled_capsules");
}

TEST(ShowIndicator, ShowsOnlyASquareIndicatorOfThreeRingsWhileOn) {
    testing::qtApp();
    auto *content = new QLabel("Content");
    // The 16 passed here is the indicator's side, checked as a 16 by 16 size once it shows.
    ShowIndicator wrapper(content, 16);
    wrapper.show();
    EXPECT_TRUE(content->isVisible());
    EXPECT_FALSE(wrapper.indicator()->isVisible());

    wrapper.setShowIndicator(true);
    EXPECT_FALSE(content->isVisible()); // hidden widgets take no room in the layout
    EXPECT_TRUE(wrapper.indicator()->isVisible());
    EXPECT_EQ(wrapper.indicator()->size(), QSize(16, 16));
    EXPECT_EQ(wrapper.indicator()->count(), 3u);
    EXPECT_TRUE(wrapper.indicator()->animating());
    testing::saveScreenshot(&wrapper, "show_indicator");

    wrapper.setShowIndicator(false);
    EXPECT_TRUE(content->isVisible());
    EXPECT_FALSE(wrapper.indicator()->animating());
}

TEST(IndicatorView, RingsStepInwardByWidthAndSpacing) {
    // Each ring lies 3 inside the one before, the width 1 plus the spacing 2. The outer ring is at
    // 9.5: half of 20, less half the width.
    EXPECT_DOUBLE_EQ(IndicatorView::ringRadius(20, 1, 2, 0), 9.5);
    EXPECT_DOUBLE_EQ(IndicatorView::ringRadius(20, 1, 2, 1), 6.5);
    EXPECT_DOUBLE_EQ(IndicatorView::ringRadius(20, 1, 2, 2), 3.5);
}

TEST(DigitalAccumulatorView, StepsTheBoundValueAndTakesTheFocusFromTheField) {
    testing::qtApp();
    QWidget row;
    auto *layout = new QHBoxLayout(&row);
    int value = 12;
    // The binding reads and writes the local value through these two lambdas, so the test checks
    // the value directly after each click.
    IntBinding binding{[&] { return value; }, [&](int v) { value = v; }};
    DigitalAccumulatorView stepper(binding, 1, layout);
    row.show();
    row.activateWindow();
    stepper.field()->setFocus();
    EXPECT_EQ(layout->count(), 3); // three siblings in the caller's own row
    EXPECT_EQ(stepper.field()->text(), "12");
    EXPECT_EQ(stepper.field()->width(), 80);

    QTest::mouseClick(stepper.plusButton(), Qt::LeftButton);
    EXPECT_EQ(value, 13);
    EXPECT_EQ(stepper.field()->text(), "13");
    // Focus was given to the field before the click, so the plus button must have taken it away.
    EXPECT_FALSE(stepper.field()->hasFocus());
    QTest::mouseClick(stepper.minusButton(), Qt::LeftButton);
    QTest::mouseClick(stepper.minusButton(), Qt::LeftButton);
    EXPECT_EQ(value, 11);

    stepper.field()->setText("40");
    // The signal is emitted by hand, so no focus change or Return is needed. Text that is not a
    // number leaves the value at 40, and the field shows 40 again.
    emit stepper.field()->editingFinished();
    EXPECT_EQ(value, 40);
    stepper.field()->setText("not a number");
    emit stepper.field()->editingFinished();
    EXPECT_EQ(value, 40);
    EXPECT_EQ(stepper.field()->text(), "40");
    testing::saveScreenshot(&row, "digital_accumulator");

    value = INT_MAX;
    stepper.step(1); // would leave the integer range: not applied
    EXPECT_EQ(value, INT_MAX);
}

TEST(FeatureAlignment, LabelsEndOnOneLine) {
    testing::qtApp();
    QWidget form;
    auto *layout = new QVBoxLayout(&form);
    auto *shortLabel = new QLabel("Home", &form);
    auto *longLabel = new QLabel("Select Previous", &form);
    layout->addWidget(shortLabel);
    layout->addWidget(longLabel);
    FeatureAlignment alignment;
    alignment.add(shortLabel);
    alignment.add(longLabel);
    // Called after both labels are added. It gives them one width and right alignment, so their
    // texts end at the same place.
    alignment.apply();
    EXPECT_EQ(shortLabel->width(), longLabel->width());
    EXPECT_TRUE(shortLabel->alignment() & Qt::AlignRight);
}

} // namespace
} // namespace tw::ui
