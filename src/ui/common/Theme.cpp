/*
 * Derives every colour from the application palette's text and highlight colours, varying only
 * alpha, and gives widgets one of seven looks. `apply` picks the look from the style's kind.
 * Corner and border looks attach a helper object as a child of the widget, so it lives as long as
 * the widget does. Each helper filters the widget's resize events to re-shape itself. The capsule
 * looks are set through a style sheet, and the text looks through font and palette.
 */
#include "ui/common/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QResizeEvent>
#include <QToolButton>
#include <QWidget>

namespace tw::ui {

QColor Theme::primary() {
    return QApplication::palette().color(QPalette::WindowText);
}
// Each derived colour keeps primary's red, green and blue and changes only alpha, so it follows a
// light or dark palette.
QColor Theme::secondary() {
    QColor c = primary();
    c.setAlphaF(0.55);
    return c;
}
QColor Theme::quaternary() {
    QColor c = primary();
    c.setAlphaF(0.1);
    return c;
}
QColor Theme::quinary() {
    QColor c = primary();
    c.setAlphaF(0.05);
    return c;
}
QString Theme::styleSheetColor(const QColor &c) {
    // Qt gives alpha as 0 to 1, as a style sheet's rgba expects; white at secondary gives
    // "rgba(255,255,255,0.55)".
    return QString("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}
QColor Theme::accent() {
    return QApplication::palette().color(QPalette::Highlight);
}
QColor Theme::disabledForeground() {
    QColor c = primary();
    c.setAlphaF(0.3);
    return c;
}

namespace {

// Sizes are the design's points, one pixel each at normal density.
void setFont(QWidget *w, int pixels, bool bold) {
    QFont f = w->font();
    f.setPixelSize(pixels);
    f.setBold(bold);
    w->setFont(f);
}

void setForeground(QWidget *w, const QColor &c) {
    QPalette p = w->palette();
    // All three text roles are set so that labels, editors and buttons alike take the colour.
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

// Keeps a widget clipped to a rounded rectangle as it resizes.
class CornerClip : public QObject {
public:
    // Clips at once, so the widget is already shaped on its first show before any resize arrives.
    CornerClip(QWidget *w, double radius) : QObject(w), m_radius(radius) {
        w->installEventFilter(this);
        clip(w);
    }
    bool eventFilter(QObject *o, QEvent *e) override {
        if (e->type() == QEvent::Resize)
            clip(static_cast<QWidget *>(o));
        // Returning false lets the resize still reach the widget.
        return false;
    }

private:
    void clip(QWidget *w) {
        QPainterPath path;
        path.addRoundedRect(QRectF(w->rect()), m_radius, m_radius);
        // The mask is a region of whole pixels made from the polygon, so the rounded edge is
        // stepped, not antialiased.
        w->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    double m_radius;
};

// Draws a rounded outline over its parent, letting the mouse through.
class BorderOverlay : public QWidget {
public:
    BorderOverlay(QWidget *parent, double radius, double width, QColor color)
        : QWidget(parent), m_radius(radius), m_width(width), m_color(color) {
        // Clicks pass through to the parent's content beneath, and no background is filled, so
        // only the outline covers the parent.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        parent->installEventFilter(this);
        setGeometry(parent->rect());
        // Raised above siblings created earlier; it is raised again on each resize so that
        // children added later do not hide it.
        raise();
        show();
    }
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        return false;
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(m_color, m_width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        // A pen is centred on its path, so insetting by half the width keeps the whole stroke
        // inside; width 2 insets 1 on each side.
        double inset = m_width / 2;
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_radius, m_radius);
    }

private:
    double m_radius, m_width;
    QColor m_color;
};

void capsule(QWidget *w, const QColor &background, const QColor &foreground) {
    setFont(w, 10, false);
    // Adds the 5 px top and bottom padding to the line height; a radius of height/2 makes fully
    // round ends, e.g. line height 13 gives 23 and radius 11.
    int height = QFontMetrics(w->font()).height() + 10;
    w->setFixedHeight(height);
    // A disabled capsule must not look pressable: faded text on the faintest fill, in both styles.
    w->setStyleSheet(QString("QAbstractButton, QLabel { padding: 5px 8px; border: none; border-radius: %1px; "
                             "background: %2; color: %3; } "
                             "QAbstractButton:disabled, QLabel:disabled { background: %4; color: %5; }")
                         .arg(height / 2)
                         .arg(Theme::styleSheetColor(background), Theme::styleSheetColor(foreground),
                              Theme::styleSheetColor(Theme::quinary()),
                              Theme::styleSheetColor(Theme::disabledForeground())));
    // An auto-raise tool button draws flat until hovered, which would hide the capsule fill.
    if (auto *button = qobject_cast<QToolButton *>(w))
        button->setAutoRaise(false);
}

} // namespace

void Theme::apply(QWidget *w, const Style &style) {
    switch (style.kind) {
    case Style::Kind::corner:
        // The helpers are children of `w`, so they are deleted with it.
        new CornerClip(w, style.radius);
        break;
    case Style::Kind::border:
        new BorderOverlay(w, style.radius, style.width, style.color);
        break;
    case Style::Kind::normal:
        capsule(w, quaternary(), primary());
        break;
    case Style::Kind::highlight:
        capsule(w, accent(), Qt::white);
        break;
    case Style::Kind::section:
        setFont(w, 12, true);
        break;
    case Style::Kind::title:
        setFont(w, 14, false);
        setForeground(w, primary());
        break;
    case Style::Kind::description:
        setFont(w, 10, false);
        setForeground(w, secondary());
        break;
    }
}

} // namespace tw::ui
