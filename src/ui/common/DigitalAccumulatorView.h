// The integer stepper: a minus button, a number field and a plus button over an integer held
// elsewhere.
#pragma once

#include <QLineEdit>
#include <QObject>

#include <functional>

class QBoxLayout;
class QToolButton;

namespace tw::ui {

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

} // namespace tw::ui
