// The floating icon beside the editor's location mark: a small borderless window that never takes
// focus or clicks, showing the icon (TarnwickIconView).
#pragma once

#include "features/icon/IconFollower.h"
#include "ui/common/WindowShape.h"
#include "ui/icon/TarnwickIconView.h"

#include <QWidget>

#include <functional>

namespace tw {
class X11Desktop;
}

namespace tw::ui {

class TarnwickIconWindow : public QWidget, public icon::IconWindow {
    Q_OBJECT
public:
    // `screens` gives the layout the frames are placed in; `x11` (none off X11) says whether a
    // compositor blends the window and shapes it.
    TarnwickIconWindow(TarnwickIconView::Store store, std::function<ax::ScreenLayout()> screens,
                       X11Desktop *x11);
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
    // Above its siblings, when shown.
    void raiseAbove();

    std::function<ax::ScreenLayout()> m_screens;
    TarnwickIconView *m_view;
    WindowShaper m_shaper;
    X11Desktop *m_x11 = nullptr;
    bool m_reshaping = false;
    bool m_hidden = false; // hidden by the last activation
    bool m_away = false;   // the editor's window is off the screen
    bool m_placed = false; // given a frame once
    bool m_compositing = false;
};

} // namespace tw::ui
