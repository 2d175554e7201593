// The download cookie's row: a label, the field the user pastes the cookie into, a "Get" button
// that opens Apple's download page and a help button.
#pragma once

#include "features/xcoderuntime/ADCDownloadAuthFeature.h"
#include "store/Store.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tw::ui {

class ADCDownloadAuthView : public QWidget {
    Q_OBJECT
public:
    using Store = tw::Store<adcauth::State, adcauth::Action>;
    explicit ADCDownloadAuthView(Store authStore, QWidget *parent = nullptr);

    void render(const adcauth::State &state);

    QLabel *label() const { return m_label; }
    QLineEdit *field() const { return m_field; }
    QPushButton *getButton() const { return m_get; }
    QToolButton *helpButton() const { return m_help; }

private:
    Store m_store;
    Subscription m_observation;
    QLabel *m_label;
    QLineEdit *m_field;
    QPushButton *m_get;
    QToolButton *m_help;
};

} // namespace tw::ui
