// The caret overlay's root view: one piece of content at the editor's caret, chosen by the overlay's
// status (idle marker, command line, suggestion panel, colour swatch), and the overlay's own keys: the
// command shortcut opens and closes the command line, Escape goes back to the idle marker.
#pragma once

#include "features/cursor/CursorFeature.h"
#include "features/shared/ShortcutRegistry.h"
#include "store/Store.h"
#include "ui/cursor/GlidePath.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPropertyAnimation;
class QTimer;

namespace tw::ui {

using CursorStore = tw::Store<cursor::State, cursor::Action>;

// The short accent bar at the caret, on the bottom edge of its line: 8 wide, 3 high.
class CursorIdleView : public QWidget {
    Q_OBJECT
public:
    explicit CursorIdleView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};

class CursorView : public QWidget {
    Q_OBJECT
public:
    // Makes the suggestion panel as a child of `parent`. The panel places itself within the view
    // (at the caret, or beside the editor's own completion list) from the overlay's state.
    using PanelFactory = std::function<QWidget *(CursorStore store, QWidget *parent)>;
    struct Options {
        // The command shortcut; none listens without it.
        ShortcutRegistry *shortcuts = nullptr;
        // None shows no panel.
        PanelFactory completionPanel;
        // Moves of the caret inside the text glide; off, content jumps at once.
        bool animated = true;
        // Watches Escape pressed in any application (the handle ends the watch); none watches only
        // this program's windows.
        std::function<Subscription(std::function<void()>)> escapeAnywhere;
        // The area content may take on the screen that holds a point (or the one nearest to it), both
        // in this view's coordinates; none: the available area of the Qt screen there, or of the
        // nearest one.
        std::function<QRect(QPoint)> screenArea;
        // The screens, for placing the suggestion panel beside the editor's own completion list;
        // none: no screens.
        std::function<ax::ScreenLayout()> screens;
    };

    // Listens to the command shortcut (key-up) and to Escape (key-down, in any window of this
    // program, passed on unchanged, and in other applications' through `escapeAnywhere`) for as long
    // as it exists. Main thread.
    CursorView(CursorStore store, Options options, QWidget *parent = nullptr);

    void render(const cursor::State &state);
    QWidget *content() const { return m_content; }
    cursor::Status shownStatus() const { return m_shown; }
    // Where the content is headed (its place once a glide ends), in this view's coordinates.
    QRect contentTarget() const;
    // A new content is growing out of the old one's frame (animated views only).
    bool growing() const;
    // What the content takes on the screen now: its frame (where it stands on its way during a
    // glide), with the old one's while it grows out of it.
    QRect shownArea() const;
    // The content is gliding to its place.
    bool gliding() const;
    // Off (the default), a glide moves the content inside this view at every step. On, the content
    // stands at its place at once and only shownArea() glides: the window that shows this view moves
    // to it, so that a step of the glide moves one window and repaints nothing.
    void setGlideShownByWindow(bool on) { m_glideByWindow = on; }
    // Where the content is shown less where it stands in this view: nonzero only during a glide shown
    // by the window.
    QPoint glideOffset() const;

    // Where the overlay's origin (the main screen's top-left corner) lies in this view's coordinates:
    // the view spans the whole desktop so that content at a caret on any screen has a place in it.
    void setOrigin(QPoint origin);
    // Places the content again for the state as it is (the screens or their available areas
    // changed): at once, without a glide.
    void placeAgain();
    QPoint origin() const { return m_origin; }
    // A new content grows out of the old one's frame only while this is on (a grow needs real
    // transparency; without a compositor content appears at once).
    void setGrowth(bool on) { m_growth = on; }

    static constexpr int kGlideMs = 250;
    // A glide's steps come no closer together than a screen's frames.
    static constexpr int kGlideFrameMs = 16;
    static constexpr int kGrowMs = 200;

signals:
    // The area the content takes moved or changed size (also during a glide or a growth).
    void contentGeometryChanged(QRect geometry);
    // A glide reached its end (not when it was stopped on its way).
    void glideEnded();
    // The command line opened (true) or closed (false): it needs the keyboard while it is open.
    void keyboardWanted(bool wanted);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeContent(cursor::Status status);
    void place(const cursor::State &state, bool glide);
    // Where the content's top-left corner goes for a caret at `caret` (the bottom-left corner of
    // its line, in this view's coordinates), inside `area`.
    QPoint placeFor(const cursor::State &state, QPoint caret, const QRect &area);
    QRect areaAt(QPoint point) const;
    void grow(QRect from);
    void finishGrowing();
    // One step of a glide: the content shown at `at`.
    void glideTo(QPoint at);
    // The glide's moment has come: the step it shows then, or its end; the next step is set for
    // when the pixel shown changes.
    void glideStep();
    void stopGlide();

    CursorStore m_store;
    Options m_options;
    Subscription m_observation;
    Subscription m_toggle;
    Subscription m_escapeElsewhere;
    QPointer<QWidget> m_content;
    // The glide under way: its path, its clock, and the timer set for its next step (none while
    // the pixel shown stays the same).
    std::optional<GlidePath> m_glide;
    QElapsedTimer m_glideClock;
    QTimer *m_glideTimer = nullptr;
    // Where the content stands on its way during a glide, in this view's coordinates.
    QPoint m_glideAt;
    bool m_glideByWindow = false;
    // The picture of the new content that grows from the old frame while the content itself waits
    // unseen (transparent, or hidden when it has an effect of its own).
    QPointer<QLabel> m_ghost;
    QPropertyAnimation *m_grow = nullptr;
    QRect m_growFrom;
    bool m_hiddenWhileGrowing = false;
    cursor::Status m_shown = cursor::Status::idle;
    bool m_hasContent = false;
    bool m_growth = true;
    bool m_placing = false;
    // The content stood at a known caret at the last render.
    bool m_placedAtCaret = false;
    QPoint m_origin;
};

} // namespace tw::ui
