// The caret overlay's window: borderless, transparent and above other windows, covering the main
// screen, with the overlay's root view as its content. Only the pixels the content paints are part
// of the window: they alone are drawn and take clicks, so clicks beside the content reach what lies
// beneath. It takes the keyboard only while the command line is open, and shows nothing while no
// editor is active.
#pragma once

#include "accessibility/Workspace.h"
#include "ui/CursorView.h"
#include "ui/WindowShape.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tw::ui {

class CursorWindow : public QWidget, public cursor::OverlayWindow {
    Q_OBJECT
public:
    // `screens` gives the layout the main screen is taken from. Not shown until present(). Main thread.
    CursorWindow(CursorStore store, CursorView::Options options, std::function<ax::ScreenLayout()> screens);

    // Opaque, over the whole main screen (the zero rectangle without one), in front, without taking
    // the keyboard; but unseen while no editor is active (see setEditorActive).
    void present() override;
    // When opaque: transparent, and really hidden, since without a compositor a transparent window
    // would still cover what lies beneath. Keeps its frame.
    void dismiss() override;
    // This program came forward for the command line: in front, with the keyboard.
    void activate();
    // Tells whether an editor is active (or this program, after the editor): nothing of the overlay
    // shows while it says no. None: always shown when presented.
    void setEditorActive(std::function<bool()> editorActive) { m_editorActive = std::move(editorActive); }
    // Shows or hides the presented window anew after what setEditorActive reports changed.
    void reconsider();

    double alpha() const { return m_alpha; }
    bool keyCapable() const { return m_keyCapable; }
    CursorView *view() const { return m_view; }
    // What of the window is drawn, and what takes clicks, in its own coordinates.
    const QRegion &drawnRegion() const { return m_shaper.drawn(); }
    const QRegion &inputRegion() const { return m_shaper.input(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setKeyCapable(bool capable);
    void reshape(QRect area);
    void reshapeNow(QRect area);
    void reshapeLater();

    std::function<ax::ScreenLayout()> m_screens;
    std::function<bool()> m_editorActive;
    CursorView *m_view;
    WindowShaper m_shaper;
    // The last content shaped, where it was, and what it painted there: a content that only moved
    // keeps its shape.
    QPointer<QWidget> m_shapedContent;
    QRect m_shapedArea;
    QRegion m_painted;
    // The content that was shaped again once the event loop had laid it out.
    QPointer<QWidget> m_settled;
    bool m_shapedGrowing = false;
    bool m_reshapeQueued = false;
    bool m_reshaping = false;
    bool m_reshapeAgain = false;
    double m_alpha = 0;
    bool m_keyCapable = false;
};

// The one overlay window of the program, made at its first use (the start-up's show) and kept for the
// life of the program; the coordinator reaches it through this.
class LazyCursorWindow : public cursor::OverlayWindow {
public:
    explicit LazyCursorWindow(std::function<std::unique_ptr<CursorWindow>()> make)
        : m_make(std::move(make)) {}
    void present() override { window().present(); }
    void dismiss() override { window().dismiss(); }
    // Makes the window when there is none yet.
    CursorWindow &window();
    // None until the first use.
    CursorWindow *existing() const { return m_window.get(); }

private:
    std::function<std::unique_ptr<CursorWindow>()> m_make;
    std::unique_ptr<CursorWindow> m_window;
};

} // namespace tw::ui
