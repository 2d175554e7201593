// The floating icon beside the editor's location mark: a small borderless window that never takes
// focus or clicks, showing the menu icon, which pulses between its colour and the accent colour
// while a completion request runs.
#pragma once

#include "features/icon/IconFollower.h"
#include "features/icon/TarnwickIconFeature.h"
#include "store/Store.h"
#include "ui/common/WindowShape.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <functional>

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
    Store m_store;
    Subscription m_observation;
    QColor m_defaultColor;
    QColor m_color;
    QVariantAnimation *m_pulse;
    bool m_blended = false;
};

class TarnwickIconWindow : public QWidget, public icon::IconWindow {
    Q_OBJECT
public:
    // `screens` gives the layout the frames are placed in.
    TarnwickIconWindow(TarnwickIconView::Store store, std::function<ax::ScreenLayout()> screens);
    // `frame` in window-placement coordinates (origin at the primary screen's bottom-left, y up).
    void setFrame(const ax::Rect &frame) override;
    // Really shown or hidden: without a compositor a transparent window would still cover what is
    // beneath it.
    void setShown(bool shown) override;
    void setEditorWindowShown(bool shown) override;
    TarnwickIconView *view() const { return m_view; }
    // What of the window is drawn, in device pixels (none: all of it, blended by a compositor); it
    // never takes clicks.
    const std::optional<QRegion> &drawnPixels() const { return m_shaper.drawn(); }
    const QRegion &inputPixels() const { return m_shaper.input(); }
    void setCompositing(bool compositing);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void reshape();

    std::function<ax::ScreenLayout()> m_screens;
    TarnwickIconView *m_view;
    WindowShaper m_shaper;
    bool m_reshaping = false;
    bool m_hidden = false; // hidden by the last activation
    bool m_away = false;   // the editor's window is off the screen
    bool m_placed = false; // given a frame once
    bool m_compositing = false;
};

} // namespace tw::ui
