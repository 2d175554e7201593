/*
 * NumberTextField shows an integer read through an IntBinding in the user's locale and writes back
 * what the user submits. DigitalAccumulatorView puts minus and plus buttons on either side of such
 * a field in the caller's layout, and moves the same bound value by a fixed delta. After each
 * change the view calls the field's refresh, so the field shows the new value.
 */
#include "ui/common/DigitalAccumulatorView.h"

#include "ui/common/Icons.h"
#include "ui/common/TextDrops.h"

#include <QBoxLayout>
#include <QLocale>
#include <QToolButton>

#include <climits>

namespace tw::ui {

NumberTextField::NumberTextField(IntBinding value, QWidget *parent)
    : QLineEdit(parent), m_value(std::move(value)) {
    setAlignment(Qt::AlignCenter);
    setFixedWidth(80);
    takeOnlyTextDrops(this);
    connect(this, &QLineEdit::editingFinished, this, &NumberTextField::submit);
    // m_shown remembers what was last displayed, so refresh can tell a change made from outside
    // from a plain redraw.
    m_shown = m_value.get();
    setText(QLocale().toString(m_shown));
}

void NumberTextField::refresh() {
    int value = m_value.get();
    // A value changed from outside takes the keyboard away, so the user is not left typing over a
    // number that no longer holds.
    if (value != m_shown)
        clearFocus();
    m_shown = value;
    setText(QLocale().toString(value));
}

void NumberTextField::submit() {
    bool ok = false;
    // The text is parsed in the user's locale, so group separators are accepted. Text that does
    // not parse leaves the value alone, and refresh puts the old number back.
    int value = QLocale().toInt(text(), &ok);
    if (ok)
        m_value.set(value);
    refresh();
    clearFocus();
}

DigitalAccumulatorView::DigitalAccumulatorView(IntBinding value, int delta, QBoxLayout *into, QObject *parent)
    : QObject(parent), m_value(value), m_delta(delta) {
    // The buttons and the field are parented to the widget that holds the layout; addWidget then
    // places them in order.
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
    // The sum is worked out in long long, so it cannot overflow. At INT_MAX with delta 1, plus
    // does nothing.
    long long next = static_cast<long long>(m_value.get()) + static_cast<long long>(direction) * m_delta;
    if (next < INT_MIN || next > INT_MAX)
        return;
    m_value.set(static_cast<int>(next));
    m_field->refresh();
    m_field->clearFocus();
}

} // namespace tw::ui
