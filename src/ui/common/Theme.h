// The shared look of panels, rows and buttons: seven styles and the colours they use. The small
// controls the views share have files of their own (IndicatorView, DigitalAccumulatorView,
// FeatureAlignment).
#pragma once

#include <QColor>
#include <QString>

class QWidget;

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

} // namespace tw::ui
