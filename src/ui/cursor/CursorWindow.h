// The caret overlay's window: borderless and above other windows, as large as the one piece of
// content it shows at the editor's caret (idle marker, command line, suggestion panel, colour swatch,
// with the room a shadow needs), on whichever screen holds the caret. The overlay's root view lies
// inside it as a view over the whole desktop, shifted so that its content is what the window shows;
// the window moves and resizes with the content. With a compositing manager it is drawn with real
// transparency; without one it is cut to the content's rounded outline at the device pixel ratio and
// painted opaque inside it. Clicks are taken only within the outline. It takes the keyboard only while
// the command line is open, and shows nothing while no editor is active, while its window is away
// (minimised, or on another workspace), or before the editor's caret is known.
#pragma once

#include "accessibility/Workspace.h"
#include "ui/common/WindowShape.h"
#include "ui/cursor/CursorView.h"

#include <QColor>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tw {
class X11Desktop;
}

namespace tw::ui {

// The rounded outline a piece of overlay content fills, in its own coordinates, and the colour it
// fills it with (painted under it where no compositor blends its edges).
struct ContentOutline {
    QPainterPath path;
    QColor fill;
};
ContentOutline contentOutline(QWidget *content);

class CursorWindow : public QWidget, public cursor::OverlayWindow {
    Q_OBJECT
public:
    // `screens` gives the layout the main screen (the overlay's origin) is taken from, and the screens
    // content is kept inside (the available area of the one holding the caret) unless `options` says
    // otherwise. `desktop`, when the program runs on X11, tells whether a compositor blends the
    // window's translucent pixels (it outlives the window); none: drawn as without one. Not shown
    // until present(). Main thread.
    CursorWindow(CursorStore store, CursorView::Options options, std::function<ax::ScreenLayout()> screens,
                 X11Desktop *desktop = nullptr);
    ~CursorWindow() override;

    // Opaque and in front, at its content, without taking the keyboard; but unseen while no editor
    // is active (see setEditorActive).
    void present() override;
    // When opaque: transparent, and really hidden. Keeps its frame.
    void dismiss() override;
    // This program came forward for the command line: in front, with the keyboard.
    void activate();
    // Tells whether an editor is active (or this program, after the editor): nothing of the overlay
    // shows while it says no. None: always shown when presented.
    void setEditorActive(std::function<bool()> editorActive) { m_editorActive = std::move(editorActive); }
    // The editor's window, when this program shows it (none when it does not): another window of
    // this program in front hides the overlay (its marker would stand over that window), the
    // editor's or a popup's does not. Followed as the focus moves.
    void setEditorWindow(std::function<QWidget *()> editorWindow) {
        m_editorWindow = std::move(editorWindow);
    }
    // Shows or hides the presented window anew after what setEditorActive reports changed.
    void reconsider();
    // The screens or their available areas changed: the content is placed again inside the caret's
    // screen, at once.
    void screensChanged();
    // Whether a compositing manager blends the window's transparent pixels (on X11 it follows the
    // desktop by itself; offscreen it is off).
    void setCompositing(bool compositing);
    bool compositing() const { return m_compositing; }

    double alpha() const { return m_alpha; }
    bool keyCapable() const { return m_keyCapable; }
    CursorView *view() const { return m_view; }
    // What of the window is drawn (none: all of it, blended by the compositor) and what takes clicks,
    // in the window's device pixels.
    const std::optional<QRegion> &drawnPixels() const { return m_shaper.drawn(); }
    const QRegion &inputPixels() const { return m_shaper.input(); }
    // The content's outline in the window's coordinates.
    QPainterPath outline() const;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setKeyCapable(bool capable);
    // The glide's steps moved the native window alone: ends that, raised first when `raise` says
    // (true when it was), before the toolkit is told where the window stands (`area`).
    bool endQuietMoves(const QRect &area, bool raise = false);
    // Moves and sizes the window to the content and shapes it; shows or hides it as it should be.
    void follow();
    void followOnce();
    // The window's device pixels inside the content's outline.
    QRegion contentPixels();
    bool wanted() const;
    // Another window of this program has the focus: not the overlay's, the editor's, or a popup's.
    bool otherWindowInFront() const;

    CursorStore m_store;
    Subscription m_observation;
    std::function<ax::ScreenLayout()> m_screens;
    std::function<bool()> m_editorActive;
    std::function<QWidget *()> m_editorWindow;
    bool m_editorWindowShown = true;
    bool m_caretKnown = false;
    CursorView *m_view;
    WindowShaper m_shaper;
    QRect m_area;     // what of the view the window shows, in the view's coordinates
    QRegion m_opaque; // device pixels painted opaque under the content (without a compositor)
    // The device pixels inside the content's outline, in the content's own device coordinates, and
    // what they were found for (the content, its outline's frame, the ratio).
    QPointer<QWidget> m_pixelsOf;
    QRect m_pixelsKey;
    qreal m_pixelsRatio = 0;
    QRegion m_contentPixels;
    QPointer<QWidget> m_followed; // the content the window was last made to hold
    bool m_following = false;
    bool m_followAgain = false;
    bool m_hasScreen = false;
    bool m_raisedInGlide = false; // raised since the glide under way began
    X11Desktop *m_desktop = nullptr;
    // A glide's steps move the native window on the X server alone (m_quietAt, in the server's
    // pixels); the toolkit's geometry of the window is the one before them until they end.
    bool m_quiet = false;
    QPoint m_quietAt;
    bool m_glideStep = false; // following a step of the glide under way
    bool m_compositing = false;
    double m_alpha = 0;
    bool m_keyCapable = false;
    bool m_activationPending = false; // asked to take the keyboard before it was shown or could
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
