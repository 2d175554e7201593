#include "ui/common/Theme.h"

#include "ui/common/Icons.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QRandomGenerator>
#include <QResizeEvent>
#include <QToolButton>
#include <QVariantAnimation>

#include <climits>

namespace tw::ui {

QColor Theme::primary() {
    return QApplication::palette().color(QPalette::WindowText);
}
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
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

// Keeps a widget clipped to a rounded rectangle as it resizes.
class CornerClip : public QObject {
public:
    CornerClip(QWidget *w, double radius) : QObject(w), m_radius(radius) {
        w->installEventFilter(this);
        clip(w);
    }
    bool eventFilter(QObject *o, QEvent *e) override {
        if (e->type() == QEvent::Resize)
            clip(static_cast<QWidget *>(o));
        return false;
    }

private:
    void clip(QWidget *w) {
        QPainterPath path;
        path.addRoundedRect(QRectF(w->rect()), m_radius, m_radius);
        w->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    double m_radius;
};

// Draws a rounded outline over its parent, letting the mouse through.
class BorderOverlay : public QWidget {
public:
    BorderOverlay(QWidget *parent, double radius, double width, QColor color)
        : QWidget(parent), m_radius(radius), m_width(width), m_color(color) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        parent->installEventFilter(this);
        setGeometry(parent->rect());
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
        double inset = m_width / 2;
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_radius, m_radius);
    }

private:
    double m_radius, m_width;
    QColor m_color;
};

void capsule(QWidget *w, const QColor &background, const QColor &foreground) {
    setFont(w, 10, false);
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
    if (auto *button = qobject_cast<QToolButton *>(w))
        button->setAutoRaise(false);
}

} // namespace

void Theme::apply(QWidget *w, const Style &style) {
    switch (style.kind) {
    case Style::Kind::corner:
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

IndicatorView::IndicatorView(unsigned count, double width, double spacing, QWidget *parent)
    : QWidget(parent), m_width(width), m_spacing(spacing) {
    auto *random = QRandomGenerator::global();
    for (unsigned i = 0; i < count; ++i) {
        Ring ring{random->bounded(0, 46), 120 + random->bounded(0, 151)};
        // The default animation lasts 0.35 s; each ring runs at 0.2 to 0.6 of that speed.
        double speed = 0.2 + random->generateDouble() * 0.4;
        ring.animation = new QVariantAnimation(this);
        ring.animation->setStartValue(0.0);
        ring.animation->setEndValue(360.0);
        ring.animation->setDuration(static_cast<int>(350 / speed));
        ring.animation->setLoopCount(-1);
        ring.animation->setEasingCurve(QEasingCurve::Linear);
        m_rings.push_back(ring);
    }
    for (std::size_t i = 0; i < m_rings.size(); ++i)
        connect(m_rings[i].animation, &QVariantAnimation::valueChanged, this, [this, i](const QVariant &v) {
            m_rings[i].degreesRotating = v.toDouble();
            update();
        });
}

double IndicatorView::ringRadius(double side, double width, double spacing, unsigned index) {
    return side / 2 - width / 2 - (spacing + width) * index;
}

bool IndicatorView::animating() const {
    for (const auto &r : m_rings)
        if (r.animation->state() != QAbstractAnimation::Running)
            return false;
    return !m_rings.empty();
}

void IndicatorView::showEvent(QShowEvent *) {
    for (auto &r : m_rings)
        r.animation->start();
}

void IndicatorView::hideEvent(QHideEvent *) {
    for (auto &r : m_rings)
        r.animation->stop();
}

void IndicatorView::paintEvent(QPaintEvent *) {
    double side = std::min(width(), height());
    QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(square, 5, 5);
    p.setClipPath(clip);
    QPen pen(Theme::accent(), m_width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    QPointF centre = square.center();
    for (unsigned i = 0; i < m_rings.size(); ++i) {
        const Ring &ring = m_rings[i];
        double r = ringRadius(side, m_width, m_spacing, i);
        if (r <= 0)
            continue;
        p.save();
        p.translate(centre);
        p.rotate(ring.degreesRotating);
        // Clockwise on screen from the start angle to the end angle.
        p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), -ring.startDegrees * 16,
                  -(ring.endDegrees - ring.startDegrees) * 16);
        p.restore();
    }
}

ShowIndicator::ShowIndicator(QWidget *content, double length, QWidget *parent)
    : QWidget(parent), m_content(content), m_indicator(new IndicatorView(3, 1, 2, this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(this);
    layout->addWidget(content);
    m_indicator->setFixedSize(static_cast<int>(length), static_cast<int>(length));
    layout->addWidget(m_indicator, 0, Qt::AlignCenter);
    m_indicator->hide();
}

void ShowIndicator::setShowIndicator(bool show) {
    m_show = show;
    m_content->setVisible(!show);
    m_indicator->setVisible(show);
}

SizeReader::SizeReader(QWidget *target, std::function<void(QSize)> onSize)
    : QObject(target), m_onSize(std::move(onSize)) {
    target->installEventFilter(this);
}

bool SizeReader::eventFilter(QObject *, QEvent *event) {
    if (event->type() == QEvent::Resize) {
        QSize size = static_cast<QResizeEvent *>(event)->size();
        if (size != m_last) {
            m_last = size;
            if (m_onSize)
                m_onSize(size);
        }
    }
    return false;
}

NumberTextField::NumberTextField(IntBinding value, QWidget *parent)
    : QLineEdit(parent), m_value(std::move(value)) {
    setAlignment(Qt::AlignCenter);
    setFixedWidth(80);
    connect(this, &QLineEdit::editingFinished, this, &NumberTextField::submit);
    m_shown = m_value.get();
    setText(QLocale().toString(m_shown));
}

void NumberTextField::refresh() {
    int value = m_value.get();
    if (value != m_shown)
        clearFocus();
    m_shown = value;
    setText(QLocale().toString(value));
}

void NumberTextField::submit() {
    bool ok = false;
    int value = QLocale().toInt(text(), &ok);
    if (ok)
        m_value.set(value);
    refresh();
    clearFocus();
}

DigitalAccumulatorView::DigitalAccumulatorView(IntBinding value, int delta, QBoxLayout *into, QObject *parent)
    : QObject(parent), m_value(value), m_delta(delta) {
    QWidget *owner = into->parentWidget();
    m_minus = new QToolButton(owner);
    m_minus->setIcon(themedIcon("minus"));
    m_minus->setAccessibleName("minus");
    m_field = new NumberTextField(value, owner);
    m_plus = new QToolButton(owner);
    m_plus->setIcon(themedIcon("plus"));
    m_plus->setAccessibleName("plus");
    into->addWidget(m_minus);
    into->addWidget(m_field);
    into->addWidget(m_plus);
    connect(m_minus, &QToolButton::clicked, this, [this] { step(-1); });
    connect(m_plus, &QToolButton::clicked, this, [this] { step(1); });
}

void DigitalAccumulatorView::step(int direction) {
    long long next = static_cast<long long>(m_value.get()) + static_cast<long long>(direction) * m_delta;
    if (next < INT_MIN || next > INT_MAX)
        return;
    m_value.set(static_cast<int>(next));
    m_field->refresh();
    m_field->clearFocus();
}

void FeatureAlignment::add(QLabel *label) {
    m_labels.push_back(label);
}

namespace {
// Keeps a group of aligned labels as wide as the widest of them now reads: a label's font can
// change after the group is made (its style is applied when it is first polished, or the user picks
// another font size), and a width fixed from the font it had then would cut its text.
class AlignedLabels : public QObject {
public:
    AlignedLabels(std::vector<QLabel *> labels, QObject *parent) : QObject(parent) {
        for (auto *l : labels) {
            m_labels.emplace_back(l);
            l->installEventFilter(this);
        }
        align();
    }

    void align() {
        int widest = 0;
        for (const auto &l : m_labels) {
            if (!l)
                continue;
            // What the text needs in the label's font now (a label's size hint follows its text
            // and font, not the fixed width given last).
            widest = std::max(widest, l->sizeHint().width());
        }
        for (const auto &l : m_labels) {
            if (!l)
                continue;
            if (l->width() != widest || l->minimumWidth() != widest)
                l->setFixedWidth(widest);
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Polish:
            // After the label has handled it, with its new font.
            QMetaObject::invokeMethod(this, [this] { align(); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::vector<QPointer<QLabel>> m_labels;
};
} // namespace

void FeatureAlignment::apply() {
    if (m_labels.empty())
        return;
    new AlignedLabels(m_labels, m_labels.front());
}

} // namespace tw::ui
