// The chat input's Send button: a paper plane over "Send" on the accent colour.
#pragma once

#include <QAbstractButton>

namespace tw::ui {

class ChatSendButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChatSendButton(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tw::ui
