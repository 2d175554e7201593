// The floating icon's picture: the menu icon, which pulses between its colour and the accent colour
// while a completion request runs.
#pragma once

#include "features/icon/TarnwickIconFeature.h"
#include "store/Store.h"

#include <QColor>
#include <QImage>
#include <QWidget>

class QVariantAnimation;

namespace tw::ui {

class TarnwickIconView : public QWidget {
    Q_OBJECT
public:
    using Store = tw::Store<icon::State, icon::Action>;
    // `defaultColor` is the icon's colour when idle.
    TarnwickIconView(Store store, QColor defaultColor, QWidget *parent = nullptr);
    void render(const icon::State &state);
    QColor color() const { return m_color; }
    QColor defaultColor() const { return m_defaultColor; }
    bool pulsing() const;
    // The icon as it is painted at `ratio`, in device pixels. Unblended (no compositor), every pixel
    // is either opaque or transparent: the symbol's soft edge would otherwise be shown darkened.
    QImage picture(QSize size, qreal ratio) const;
    void setBlended(bool blended);
    // One swing from the default colour to the accent colour and back lasts this long.
    static constexpr int kPulseMs = 600;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void setColor(const QColor &color);

    Store m_store;
    Subscription m_observation;
    QColor m_defaultColor;
    QColor m_color;
    QVariantAnimation *m_pulse;
    bool m_blended = false;
    // The picture last painted, and what it was made for.
    QImage m_shown;
    QSize m_shownSize;
    qreal m_shownRatio = 0;
    QColor m_shownColor;
    bool m_shownBlended = false;
};

} // namespace tw::ui
