// The shared look of panels, rows and buttons (Theme), and the small controls every feature view
// uses: the activity indicator, the size reader, the integer stepper and the label alignment.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QObject>
#include <QSize>
#include <QWidget>

#include <functional>
#include <vector>

class QBoxLayout;
class QLabel;
class QToolButton;
class QVariantAnimation;

namespace tw::ui {

class Theme {
public:
    struct Style {
        enum class Kind { corner, border, normal, highlight, section, title, description };
        Kind kind = Kind::normal;
        double radius = 0; // corner, border
        double width = 0;  // border
        QColor color;      // border

        static Style corner(double radius) { return {Kind::corner, radius, 0, {}}; }
        static Style border(double radius, double width, QColor color) {
            return {Kind::border, radius, width, color};
        }
        static Style normal() { return {Kind::normal}; }
        static Style highlight() { return {Kind::highlight}; }
        static Style section() { return {Kind::section}; }
        static Style title() { return {Kind::title}; }
        static Style description() { return {Kind::description}; }
    };

    // Styles `widget` (main thread). corner: clips it to a rounded rectangle; border: draws a
    // rounded outline over it without clipping; normal/highlight: the capsule button look (font 10,
    // padding 5 and 8, on a faint or an accent capsule; a disabled one, of either style, is drawn
    // in faded text on the faintest capsule); section: font 12 bold; title: font 14, primary colour,
    // not bold; description: font 10, secondary colour.
    static void apply(QWidget *widget, const Style &style);

    // The colours the styles use, from the application's palette.
    static QColor primary();
    static QColor secondary();
    static QColor quaternary();
    static QColor quinary();
    static QColor accent();
    // The text and symbols of a disabled control.
    static QColor disabledForeground();
    // A colour as a style sheet writes it: "rgba(r,g,b,a)".
    static QString styleSheetColor(const QColor &color);
};

// A spinner of `count` rings in the accent colour, each with its own arc and speed, turning for as
// long as it is shown. Fills the square that fits in its rectangle.
class IndicatorView : public QWidget {
    Q_OBJECT
public:
    IndicatorView(unsigned count, double width, double spacing, QWidget *parent = nullptr);
    unsigned count() const { return static_cast<unsigned>(m_rings.size()); }
    // The radius of ring `index` in an indicator `side` wide (0 is the outermost).
    static double ringRadius(double side, double width, double spacing, unsigned index);
    bool animating() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    struct Ring {
        int startDegrees;
        int endDegrees;
        double degreesRotating = 0;
        QVariantAnimation *animation = nullptr;
    };
    double m_width, m_spacing;
    std::vector<Ring> m_rings;
};

// Shows `content`, or in its place a `length` x `length` indicator of three rings while the flag is
// on; the hidden content takes no room.
class ShowIndicator : public QWidget {
    Q_OBJECT
public:
    ShowIndicator(QWidget *content, double length, QWidget *parent = nullptr);
    void setShowIndicator(bool show);
    bool showIndicator() const { return m_show; }
    QWidget *content() const { return m_content; }
    IndicatorView *indicator() const { return m_indicator; }

private:
    QWidget *m_content;
    IndicatorView *m_indicator;
    bool m_show = false;
};

// Reports a widget's laid-out size whenever it changes, and only then.
class SizeReader : public QObject {
    Q_OBJECT
public:
    SizeReader(QWidget *target, std::function<void(QSize)> onSize);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void(QSize)> m_onSize;
    QSize m_last{-1, -1};
};

// A two-way binding to an integer held elsewhere (a store's state, a setting).
struct IntBinding {
    std::function<int()> get;
    std::function<void(int)> set;
};

// A centred integer field 80 wide in the user's number format. Submitting sets the value and gives
// up the keyboard; so does any change of the value from outside (refresh()).
class NumberTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit NumberTextField(IntBinding value, QWidget *parent = nullptr);
    // Shows the bound value; when it changed, the field gives up the keyboard.
    void refresh();

private:
    void submit();
    IntBinding m_value;
    int m_shown = 0;
};

// minus button, NumberTextField, plus button, added straight into the caller's layout. A step that
// would leave the integer range is not applied.
class DigitalAccumulatorView : public QObject {
    Q_OBJECT
public:
    DigitalAccumulatorView(IntBinding value, int delta, QBoxLayout *into, QObject *parent = nullptr);
    QToolButton *minusButton() const { return m_minus; }
    QToolButton *plusButton() const { return m_plus; }
    NumberTextField *field() const { return m_field; }
    void step(int direction);

private:
    IntBinding m_value;
    int m_delta;
    QToolButton *m_minus;
    NumberTextField *m_field;
    QToolButton *m_plus;
};

// Lines labelled rows up on one vertical line: every label added gets the width of the widest and
// ends its text there.
class FeatureAlignment {
public:
    void add(QLabel *label);
    void apply();

private:
    std::vector<QLabel *> m_labels;
};

} // namespace tw::ui
