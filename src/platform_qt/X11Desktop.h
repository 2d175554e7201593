// What the program needs of the X server beyond what the toolkit offers: the shapes of its borderless
// windows (what is drawn and what takes clicks), whether a compositing manager runs, whether a system
// tray host runs, which window
// the window manager calls active, which workspace (EWMH desktop) is shown and holds a window, and the
// monitors with the part of each that docks and panels leave to windows. Everything
// goes through the toolkit's own X connection, so it is ordered with the toolkit's requests for the same
// windows. Off X11 (offscreen tests) there is no instance.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPoint>
#include <QRegion>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWindow;
struct xcb_connection_t;

namespace tw {

// A top-level window of any client as the window manager announces it.
struct X11Window {
    std::uint32_t id = 0;     // 0: no window
    std::optional<pid_t> pid; // _NET_WM_PID, when the client sets it
    std::string instance;     // WM_CLASS, first part
    std::string className;    // WM_CLASS, second part
    std::string title;        // _NET_WM_NAME, else WM_NAME
    bool operator==(const X11Window &) const = default;
};

// A monitor as RandR reports it, in the X server's pixels (root coordinates: origin at the root
// window's top-left corner, y downwards).
struct X11Monitor {
    std::string name;
    QRect pixels;   // the whole monitor
    QRect workArea; // what windows may take: the monitor less the docks' reserved edges
    bool primary = false;
    bool operator==(const X11Monitor &) const = default;
};

class X11Desktop : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // The one of the process, made on first use; null when the application does not run on X11.
    // Main thread.
    static X11Desktop *instance();
    ~X11Desktop() override;

    // A compositing manager owns the screen's _NET_WM_CM_S<n> selection: translucent pixels blend
    // with what is beneath. Without one they are drawn as they are (transparent as black).
    bool compositing() const { return m_compositing; }
    // A system tray host owns the screen's _NET_SYSTEM_TRAY_S<n> selection (told by the server as it
    // changes, so that waiting for one costs nothing while none runs).
    bool trayHost() const { return m_trayHost; }
    // The server tells changes of selection owners (XFixes): compositingChanged() and
    // trayHostChanged() come without being asked for.
    bool watchesSelections() const { return m_xfixesEvent != 0; }
    // The window manager lists _NET_ACTIVE_WINDOW among what it supports and keeps it up to date.
    bool publishesActiveWindow() const { return m_publishesActive; }
    // The window the window manager calls active; id 0 when none is (or none is published).
    X11Window activeWindow() const;
    // Reads a window's identity (pid, class, title).
    X11Window describe(std::uint32_t window) const;
    // The workspace shown now (_NET_CURRENT_DESKTOP); none when the window manager does not say.
    std::optional<std::uint32_t> currentDesktop() const;
    // The workspace a top-level window is on (_NET_WM_DESKTOP, kAllDesktops when on every one);
    // none when the window manager does not say.
    std::optional<std::uint32_t> desktopOf(std::uint32_t window) const;
    static constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
    // The window is on the workspace shown now (also when the window manager tells no workspaces).
    bool onCurrentDesktop(std::uint32_t window) const;

    // The monitors and their work areas as last read (at start, and again after each change the
    // server or a dock announced), the primary first. Each work area is the monitor less the edges
    // that docks reserve (_NET_WM_STRUT_PARTIAL, else _NET_WM_STRUT) where they reach into it; without
    // any dock, the monitor within _NET_WORKAREA when the window manager sets one. Without RandR, the
    // root window as one monitor.
    const std::vector<X11Monitor> &monitors() const { return m_monitors; }
    // Reads the monitors and the docks anew (a dock mapped where no window manager lists it is not
    // announced); monitorsChanged() when they changed.
    void refreshMonitors();

    // Sets what of a top-level window is drawn (`bounding`) and what of it takes pointer input
    // (`input`), in the window's device pixels; no `bounding` leaves all of the window drawn, an
    // empty region means nothing. Creates the native window when it has none yet. False without the
    // shape extension.
    bool setDeviceShape(QWindow *window, const std::optional<QRegion> &bounding, const QRegion &input);

    // Moves a top-level window of this program to `pixels` (root coordinates), and with `raise` above
    // its siblings, with one request to the server, flushed; the toolkit is neither asked nor told,
    // so a step of a glide costs no more. From the first such move until endQuietMoves(), the server
    // keeps the window's structure notices (ConfigureNotify, MapNotify, UnmapNotify) from this
    // program, so that no step comes back through the toolkit either. Meanwhile the toolkit's
    // geometry of the window is the one before: it must not show, hide, move or resize the window
    // until the moves end. One window at a time. False without a native window.
    bool moveQuietly(QWindow *window, QPoint pixels, bool raise = false);
    // The window's structure notices come again; before that, still unheard, it is moved to
    // `placeAt` (where the toolkit already has it) and raised, as asked. The toolkit otherwise still
    // holds the geometry it had before the moves: the caller tells it where the window is now. False
    // (and nothing done) when no quiet move is under way.
    bool endQuietMoves(QWindow *window, std::optional<QPoint> placeAt = std::nullopt, bool raise = false);
    // Raises a top-level window of this program above its siblings with its structure notices held
    // back for that request alone (flushed, no round trip): the toolkit would otherwise answer the
    // notice of a restack that moved nothing with round trips of its own. False without a native
    // window.
    bool raiseQuietly(QWindow *window);

signals:
    void compositingChanged(bool compositing);
    // A tray host started (true) or ended (false).
    void trayHostChanged(bool running);
    // The active window changed (or the window manager started or stopped publishing it).
    void activeWindowChanged(const tw::X11Window &window);
    // Another workspace is shown, or one of this program's windows went to another workspace.
    void desktopsChanged();
    // A monitor came, went, moved, was rotated or changed its resolution, or a dock reserved another
    // edge: monitors() holds the new ones.
    void monitorsChanged();

protected:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    explicit X11Desktop(xcb_connection_t *connection);
    std::uint32_t atom(const char *name) const;
    void readCompositing();
    void readTrayHost();
    void readSupport();
    void announceActive();
    void announceDesktops();
    void announceMonitors();
    void readMonitors();
    // The top-level windows that may reserve screen edges, watched for changes of their reservations.
    std::vector<std::uint32_t> topLevelWindows();
    // Calls `announce` once the events that have arrived are handled, unless `pending` says it will.
    void announceOnce(bool &pending, std::function<void()> announce);
    std::optional<std::uint32_t> cardinal(std::uint32_t window, std::uint32_t property) const;
    // The events the toolkit selected on a window of this program, read once for it (a round trip).
    std::optional<std::uint32_t> selectedEvents(std::uint32_t window);

    xcb_connection_t *m_connection;
    std::uint32_t m_root = 0;
    std::uint32_t m_cmSelection = 0;
    std::uint32_t m_traySelection = 0;
    std::uint32_t m_netActiveWindow = 0;
    std::uint32_t m_netSupported = 0;
    std::uint32_t m_netWmPid = 0;
    std::uint32_t m_netWmName = 0;
    std::uint32_t m_utf8String = 0;
    std::uint32_t m_netCurrentDesktop = 0;
    std::uint32_t m_netWmDesktop = 0;
    std::uint32_t m_netWorkarea = 0;
    std::uint32_t m_netClientList = 0;
    std::uint32_t m_netWmStrut = 0;
    std::uint32_t m_netWmStrutPartial = 0;
    std::uint8_t m_xfixesEvent = 0; // first event code of XFixes; 0 without it
    std::uint8_t m_randrEvent = 0;  // first event code of RandR; 0 without it
    bool m_randrMonitors = false;   // RandR 1.5: monitors as the server lists them
    std::vector<X11Monitor> m_monitors;
    bool m_monitorsPending = false;
    bool m_shape = false;
    bool m_compositing = false;
    bool m_trayHost = false;
    bool m_publishesActive = false;
    bool m_activePending = false;
    bool m_desktopsPending = false;
    // The window last moved quietly (one at a time: the overlay's), the events this program selects on
    // it, and whether its structure notices are held back now.
    std::uint32_t m_quietWindow = 0;
    std::uint32_t m_quietMask = 0;
    bool m_quietNow = false;
    // The events selected on the windows moved or raised quietly, by window.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_selectedEvents;
};

} // namespace tw

Q_DECLARE_METATYPE(tw::X11Window)
