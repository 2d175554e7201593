// The colour swatch the caret overlay shows while the caret stands in a hexadecimal colour literal:
// a 20-point square of that colour with a soft shadow, changing smoothly from one colour to the next.
#pragma once

#include "ui/cursor/CursorView.h"

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace tw::ui {

class CursorColorView : public QWidget {
    Q_OBJECT
public:
    explicit CursorColorView(CursorStore store, QWidget *parent = nullptr);
    void render(const cursor::State &state);
    // The colour drawn now (mid-change while animating).
    QColor color() const { return m_color; }
    // The colour of the literal, where a change is headed.
    QColor target() const { return m_target; }

    static constexpr int kSide = 20;
    static constexpr int kChangeMs = 250;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    CursorStore m_store;
    Subscription m_observation;
    QVariantAnimation *m_change;
    std::string m_literal;
    QColor m_color{Qt::transparent};
    QColor m_target{Qt::transparent};
};

} // namespace tw::ui
