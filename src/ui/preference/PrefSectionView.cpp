/*
 * Makes the pieces the preference panes share, with every fixed text passed through localized()
 * first. Section and row helpers create labels, reparent the caller's widgets into the new
 * container, and place them in nested layouts. Row labels are only registered with a
 * FeatureAlignment; the caller must apply it once every row exists. PrefInfoBox paints its own
 * rounded background under its frame. PrefButton wraps a QPushButton, optionally inside an
 * indicator, and re-emits its click.
 */
#include "ui/preference/PrefSectionView.h"

#include "ui/common/IndicatorView.h"

#include "support/AppInfo.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tw::ui {

QString prefText(const char *english) {
    return QString::fromStdString(localized(english));
}

QLabel *prefSectionHeader(const char *title, QWidget *parent) {
    auto *label = new QLabel(prefText(title), parent);
    Theme::apply(label, Theme::Style::section());
    return label;
}

// `body` is reparented into the box, so the box owns it from here on; the indent is the left
// margin of an inner row layout.
QWidget *prefSection(const char *title, QWidget *body, int indent, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(prefSectionHeader(title, box));
    auto *indented = new QHBoxLayout;
    indented->setContentsMargins(indent, 0, 0, 0);
    body->setParent(box);
    indented->addWidget(body);
    layout->addLayout(indented);
    return box;
}

namespace {
// Shared by row labels and info-box captions; the secondary colour is set through the palette's
// WindowText role.
QLabel *secondaryLabel(const char *title, QWidget *parent) {
    auto *label = new QLabel(prefText(title), parent);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Theme::secondary());
    label->setPalette(p);
    return label;
}
} // namespace

QLabel *prefRowLabel(const char *title, FeatureAlignment &alignment, QWidget *parent) {
    auto *label = secondaryLabel(title, parent);
    // Registration alone does not move the label; the caller's later apply() sets the widths.
    alignment.add(label);
    return label;
}

// The trailing stretch keeps the check box next to its label instead of spreading it across the
// row.
QCheckBox *prefCheckRow(QBoxLayout *rows, const char *label, const char *title, int gap,
                        FeatureAlignment &alignment, QWidget *parent) {
    auto *row = new QHBoxLayout;
    row->addWidget(prefRowLabel(label, alignment, parent));
    row->addSpacing(gap);
    auto *box = new QCheckBox(prefText(title), parent);
    row->addWidget(box);
    row->addStretch(1);
    rows->addLayout(row);
    return box;
}

// A plain frame line is drawn in the palette's foreground colour, so setting WindowText gives it
// the quaternary colour.
QFrame *prefDivider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette p = line->palette();
    p.setColor(QPalette::WindowText, Theme::quaternary());
    line->setPalette(p);
    return line;
}

PrefInfoBox::PrefInfoBox(QWidget *parent) : QFrame(parent) {
    m_content = new QVBoxLayout(this);
    m_content->setContentsMargins(8, 8, 8, 8);
    m_content->setSpacing(4);
}

// `value` and a non-null `extra` are reparented into the box; a null `extra` simply leaves the row
// with two widgets.
void PrefInfoBox::addRow(const char *caption, QWidget *value, QWidget *extra) {
    auto *row = new QHBoxLayout;
    row->addWidget(secondaryLabel(caption, this));
    row->addSpacing(8);
    value->setParent(this);
    row->addWidget(value);
    if (extra) {
        extra->setParent(this);
        row->addWidget(extra);
    }
    row->addStretch(1);
    m_content->addLayout(row);
}

// The rounded fill is painted first, then QFrame paints its frame on top of it.
void PrefInfoBox::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::quaternary();
    fill.setAlphaF(fill.alphaF() * 0.5);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 5, 5);
    p.fillPath(path, fill);
    QFrame::paintEvent(event);
}

// With a positive length the button is handed to a ShowIndicator, and that indicator goes into the
// layout in the button's place.
PrefButton::PrefButton(const char *title, bool highlighted, double indicatorLength, QWidget *parent)
    : QWidget(parent), m_highlighted(highlighted) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(prefText(title), this);
    m_button->setCursor(Qt::PointingHandCursor);
    Theme::apply(m_button, highlighted ? Theme::Style::highlight() : Theme::Style::normal());
    if (indicatorLength > 0) {
        m_indicator = new ShowIndicator(m_button, indicatorLength, this);
        layout->addWidget(m_indicator);
    } else {
        layout->addWidget(m_button);
    }
    // Re-emitting the button's click lets callers connect to the PrefButton whatever it wraps.
    connect(m_button, &QPushButton::clicked, this, &PrefButton::clicked);
}

// An unchanged value returns early, so the style is not applied again.
void PrefButton::setHighlighted(bool highlighted) {
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    Theme::apply(m_button, highlighted ? Theme::Style::highlight() : Theme::Style::normal());
}

// Without an indicator this does nothing, and busy() keeps returning false.
void PrefButton::setBusy(bool busy) {
    if (m_indicator && m_indicator->showIndicator() != busy)
        m_indicator->setShowIndicator(busy);
}

bool PrefButton::busy() const {
    return m_indicator && m_indicator->showIndicator();
}

void setCheckedQuietly(QAbstractButton *box, bool on) {
    if (box->isChecked() == on)
        return;
    // QSignalBlocker lets signals through again when it goes out of scope at the end of this
    // function.
    QSignalBlocker block(box);
    box->setChecked(on);
}

} // namespace tw::ui
