#include "platform_qt/X11Desktop.h"

#include "support/Logger.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tw {

namespace {

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> Reply<T> reply(T *value) {
    return Reply<T>(value, &std::free);
}

// The screen of $DISPLAY (":0.1" is screen 1); 0 without one.
int defaultScreen() {
    const char *display = std::getenv("DISPLAY");
    const char *dot = display ? std::strrchr(display, '.') : nullptr;
    const char *colon = display ? std::strrchr(display, ':') : nullptr;
    return dot && colon && dot > colon ? std::atoi(dot + 1) : 0;
}

std::vector<xcb_rectangle_t> rectangles(const QRegion &region, qreal ratio) {
    std::vector<xcb_rectangle_t> out;
    for (const QRect &rect : region) {
        const QRect device =
            QRectF(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio, rect.height() * ratio)
                .toAlignedRect();
        out.push_back(xcb_rectangle_t{
            static_cast<std::int16_t>(device.x()), static_cast<std::int16_t>(device.y()),
            static_cast<std::uint16_t>(device.width()), static_cast<std::uint16_t>(device.height())});
    }
    return out;
}

// An edge reserved by a dock, in root coordinates: what it covers, and the side of the root window it
// stands on.
struct Reserved {
    enum Side { left, right, top, bottom } side;
    QRect rect;
};

// The reservations of one window: _NET_WM_STRUT_PARTIAL (left, right, top, bottom, then the start
// and end of each along its edge), or _NET_WM_STRUT (the four widths, each along the whole edge).
std::vector<Reserved> reservations(const std::uint32_t *v, int count, QSize root) {
    std::vector<Reserved> out;
    if (count < 4)
        return out;
    const int w = root.width(), h = root.height();
    auto span = [&](int i, int whole) {
        return count >= 12 ? std::pair<int, int>{int(v[i]), int(v[i + 1])}
                           : std::pair<int, int>{0, whole - 1};
    };
    if (v[0] > 0) {
        const auto [from, to] = span(4, h);
        out.push_back({Reserved::left, QRect(QPoint(0, from), QPoint(int(v[0]) - 1, to))});
    }
    if (v[1] > 0) {
        const auto [from, to] = span(6, h);
        out.push_back({Reserved::right, QRect(QPoint(w - int(v[1]), from), QPoint(w - 1, to))});
    }
    if (v[2] > 0) {
        const auto [from, to] = span(8, w);
        out.push_back({Reserved::top, QRect(QPoint(from, 0), QPoint(to, int(v[2]) - 1))});
    }
    if (v[3] > 0) {
        const auto [from, to] = span(10, w);
        out.push_back({Reserved::bottom, QRect(QPoint(from, h - int(v[3])), QPoint(to, h - 1))});
    }
    return out;
}

// The monitor less what a reservation takes of it. Reservations count from the root window's edges,
// so one for a monitor beside or below another may span that other monitor too: it takes from a
// monitor only where its inner edge falls inside that monitor.
QRect without(QRect area, const QRect &monitor, const Reserved &r) {
    if (!r.rect.intersects(monitor))
        return area;
    switch (r.side) {
    case Reserved::left:
        if (r.rect.right() >= monitor.left() && r.rect.right() < monitor.right())
            area.setLeft(std::max(area.left(), r.rect.right() + 1));
        break;
    case Reserved::right:
        if (r.rect.left() > monitor.left() && r.rect.left() <= monitor.right())
            area.setRight(std::min(area.right(), r.rect.left() - 1));
        break;
    case Reserved::top:
        if (r.rect.bottom() >= monitor.top() && r.rect.bottom() < monitor.bottom())
            area.setTop(std::max(area.top(), r.rect.bottom() + 1));
        break;
    case Reserved::bottom:
        if (r.rect.top() > monitor.top() && r.rect.top() <= monitor.bottom())
            area.setBottom(std::min(area.bottom(), r.rect.top() - 1));
        break;
    }
    return area;
}

} // namespace

X11Desktop *X11Desktop::instance() {
    static X11Desktop *desktop = nullptr;
    if (desktop || !qGuiApp)
        return desktop;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return nullptr;
    qRegisterMetaType<tw::X11Window>();
    // Lives as long as the application object.
    desktop = new X11Desktop(x11->connection());
    desktop->setParent(qGuiApp);
    QObject::connect(desktop, &QObject::destroyed, [] { desktop = nullptr; });
    return desktop;
}

X11Desktop::X11Desktop(xcb_connection_t *connection) : m_connection(connection) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int n = defaultScreen(); n > 0 && screens.rem > 1; --n)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    m_cmSelection = atom(("_NET_WM_CM_S" + std::to_string(defaultScreen())).c_str());
    m_traySelection = atom(("_NET_SYSTEM_TRAY_S" + std::to_string(defaultScreen())).c_str());
    m_netActiveWindow = atom("_NET_ACTIVE_WINDOW");
    m_netSupported = atom("_NET_SUPPORTED");
    m_netWmPid = atom("_NET_WM_PID");
    m_netWmName = atom("_NET_WM_NAME");
    m_utf8String = atom("UTF8_STRING");
    m_netCurrentDesktop = atom("_NET_CURRENT_DESKTOP");
    m_netWmDesktop = atom("_NET_WM_DESKTOP");
    m_netWorkarea = atom("_NET_WORKAREA");
    m_netClientList = atom("_NET_CLIENT_LIST");
    m_netWmStrut = atom("_NET_WM_STRUT");
    m_netWmStrutPartial = atom("_NET_WM_STRUT_PARTIAL");

    if (const auto *shape = xcb_get_extension_data(m_connection, &xcb_shape_id); shape && shape->present) {
        auto version = reply(
            xcb_shape_query_version_reply(m_connection, xcb_shape_query_version(m_connection), nullptr));
        // Input shapes came with version 1.1.
        m_shape = version && (version->major_version > 1 || version->minor_version >= 1);
    }
    if (const auto *xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
        xfixes && xfixes->present) {
        auto version = reply(xcb_xfixes_query_version_reply(
            m_connection,
            xcb_xfixes_query_version(m_connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        if (version) {
            m_xfixesEvent = xfixes->first_event;
            // Who owns the compositor's and the tray host's selections, told as it changes.
            for (std::uint32_t selection : {m_cmSelection, m_traySelection})
                xcb_xfixes_select_selection_input(
                    m_connection, m_root, selection,
                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    }
    if (const auto *randr = xcb_get_extension_data(m_connection, &xcb_randr_id); randr && randr->present) {
        auto version = reply(xcb_randr_query_version_reply(
            m_connection, xcb_randr_query_version(m_connection, 1, 5), nullptr));
        if (version) {
            m_randrEvent = randr->first_event;
            m_randrMonitors = version->major_version > 1 || version->minor_version >= 5;
            // The same selection as the toolkit's own on this connection (the mask is per client).
            xcb_randr_select_input(m_connection, m_root,
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY);
        }
    }
    // The root's property changes tell when the active window changes (the toolkit usually asks for
    // them already; the mask is per client, so ours is only widened).
    auto attributes = reply(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, m_root), nullptr));
    if (attributes && !(attributes->your_event_mask & XCB_EVENT_MASK_PROPERTY_CHANGE)) {
        const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    }
    xcb_flush(m_connection);
    readCompositing();
    readTrayHost();
    readSupport();
    readMonitors();
    qGuiApp->installNativeEventFilter(this);
}

X11Desktop::~X11Desktop() {
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

std::uint32_t X11Desktop::atom(const char *name) const {
    auto answer = reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return answer ? answer->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

void X11Desktop::readCompositing() {
    auto owner = reply(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_cmSelection), nullptr));
    const bool compositing = owner && owner->owner != XCB_NONE;
    if (compositing == m_compositing)
        return;
    m_compositing = compositing;
    TW_INFO(compositing ? "a compositing manager runs: overlays may cast shadows"
                        : "no compositing manager runs: overlays are drawn without shadows");
    emit compositingChanged(compositing);
}

void X11Desktop::readTrayHost() {
    auto owner = reply(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_traySelection), nullptr));
    const bool running = owner && owner->owner != XCB_NONE;
    if (running == m_trayHost)
        return;
    m_trayHost = running;
    emit trayHostChanged(running);
}

void X11Desktop::readSupport() {
    auto supported = reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, m_netSupported, XCB_ATOM_ATOM, 0, 4096),
        nullptr));
    bool publishes = false;
    if (supported && supported->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(supported.get()));
        const int count = xcb_get_property_value_length(supported.get()) / 4;
        for (int i = 0; i < count && !publishes; ++i)
            publishes = atoms[i] == m_netActiveWindow;
    }
    if (publishes == m_publishesActive)
        return;
    m_publishesActive = publishes;
    announceActive();
}

X11Window X11Desktop::activeWindow() const {
    if (!m_publishesActive)
        return {};
    auto active = reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, m_netActiveWindow, XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    if (!active || active->format != 32 || xcb_get_property_value_length(active.get()) < 4)
        return {};
    return describe(*static_cast<const xcb_window_t *>(xcb_get_property_value(active.get())));
}

X11Window X11Desktop::describe(std::uint32_t window) const {
    X11Window out;
    out.id = window;
    if (window == XCB_NONE)
        return out;
    auto read = [this, window](xcb_atom_t property, xcb_atom_t type, std::uint32_t longs) {
        return reply(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, longs), nullptr));
    };
    auto text = [](const Reply<xcb_get_property_reply_t> &value) {
        if (!value || value->format != 8)
            return std::string();
        return std::string(static_cast<const char *>(xcb_get_property_value(value.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
    };
    if (auto pid = read(m_netWmPid, XCB_ATOM_CARDINAL, 1);
        pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
        out.pid = static_cast<pid_t>(*static_cast<const std::uint32_t *>(xcb_get_property_value(pid.get())));
    // "instance\0class\0"
    const std::string wmClass = text(read(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256));
    const auto split = wmClass.find('\0');
    out.instance = wmClass.substr(0, split);
    if (split != std::string::npos) {
        out.className = wmClass.substr(split + 1);
        if (auto end = out.className.find('\0'); end != std::string::npos)
            out.className.resize(end);
    }
    out.title = text(read(m_netWmName, m_utf8String, 256));
    if (out.title.empty())
        out.title = text(read(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 256));
    return out;
}

std::optional<std::uint32_t> X11Desktop::cardinal(std::uint32_t window, std::uint32_t property) const {
    auto value = reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!value || value->format != 32 || xcb_get_property_value_length(value.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t *>(xcb_get_property_value(value.get()));
}

std::optional<std::uint32_t> X11Desktop::currentDesktop() const {
    return cardinal(m_root, m_netCurrentDesktop);
}

std::optional<std::uint32_t> X11Desktop::desktopOf(std::uint32_t window) const {
    return window == XCB_NONE ? std::nullopt : cardinal(window, m_netWmDesktop);
}

bool X11Desktop::onCurrentDesktop(std::uint32_t window) const {
    const auto current = currentDesktop();
    const auto on = desktopOf(window);
    return !current || !on || *on == kAllDesktops || *on == *current;
}

void X11Desktop::announceOnce(bool &pending, std::function<void()> announce) {
    // Several property changes in a row (a switch of workspaces changes a few at once) make one
    // announcement, read after they have all arrived.
    if (pending)
        return;
    pending = true;
    QMetaObject::invokeMethod(
        this,
        [&pending, announce = std::move(announce)] {
            pending = false;
            announce();
        },
        Qt::QueuedConnection);
}

void X11Desktop::announceDesktops() {
    announceOnce(m_desktopsPending, [this] { emit desktopsChanged(); });
}

void X11Desktop::announceActive() {
    announceOnce(m_activePending, [this] { emit activeWindowChanged(activeWindow()); });
}

void X11Desktop::refreshMonitors() {
    const auto before = m_monitors;
    readMonitors();
    if (m_monitors != before)
        emit monitorsChanged();
}

void X11Desktop::announceMonitors() {
    announceOnce(m_monitorsPending, [this] { refreshMonitors(); });
}

std::vector<std::uint32_t> X11Desktop::topLevelWindows() {
    std::vector<std::uint32_t> windows;
    // The window manager's clients (a reparenting one keeps them below its frames) and the root's own
    // children (docks it does not frame, or every window where no window manager runs).
    auto clients = reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, m_netClientList, XCB_ATOM_WINDOW, 0, 4096),
        nullptr));
    if (clients && clients->format == 32) {
        const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(clients.get()));
        windows.assign(ids, ids + xcb_get_property_value_length(clients.get()) / 4);
    }
    if (auto tree =
            reply(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr))) {
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        windows.insert(windows.end(), children, children + xcb_query_tree_children_length(tree.get()));
    }
    std::sort(windows.begin(), windows.end());
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    return windows;
}

void X11Desktop::readMonitors() {
    auto geometry =
        reply(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_root), nullptr));
    const QSize root = geometry ? QSize(geometry->width, geometry->height) : QSize();
    std::vector<X11Monitor> monitors;
    if (m_randrMonitors) {
        auto listed = reply(xcb_randr_get_monitors_reply(
            m_connection, xcb_randr_get_monitors(m_connection, m_root, 1), nullptr));
        if (listed) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(listed.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                X11Monitor m;
                m.pixels = QRect(it.data->x, it.data->y, it.data->width, it.data->height);
                m.primary = it.data->primary;
                auto name = reply(xcb_get_atom_name_reply(
                    m_connection, xcb_get_atom_name(m_connection, it.data->name), nullptr));
                if (name)
                    m.name.assign(xcb_get_atom_name_name(name.get()),
                                  std::size_t(xcb_get_atom_name_name_length(name.get())));
                if (!m.pixels.isEmpty())
                    monitors.push_back(std::move(m));
            }
        }
    }
    if (monitors.empty() && !root.isEmpty())
        monitors.push_back(X11Monitor{"root", QRect(QPoint(0, 0), root), QRect(), true});
    std::stable_partition(monitors.begin(), monitors.end(), [](const X11Monitor &m) { return m.primary; });

    // The docks' reservations, asked for all windows at once.
    const std::vector<std::uint32_t> windows = topLevelWindows();
    struct Asked {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t partial, whole;
    };
    std::vector<Asked> asked;
    asked.reserve(windows.size());
    for (std::uint32_t w : windows)
        asked.push_back({xcb_get_window_attributes(m_connection, w),
                         xcb_get_property(m_connection, 0, w, m_netWmStrutPartial, XCB_ATOM_CARDINAL, 0, 12),
                         xcb_get_property(m_connection, 0, w, m_netWmStrut, XCB_ATOM_CARDINAL, 0, 4)});
    std::vector<Reserved> reserved;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        auto attributes = reply(xcb_get_window_attributes_reply(m_connection, asked[i].attributes, nullptr));
        auto partial = reply(xcb_get_property_reply(m_connection, asked[i].partial, nullptr));
        auto whole = reply(xcb_get_property_reply(m_connection, asked[i].whole, nullptr));
        if (!attributes)
            continue; // gone meanwhile
        // A change of its reservation is heard from then on (our mask on it is only widened).
        if (!(attributes->your_event_mask & XCB_EVENT_MASK_PROPERTY_CHANGE)) {
            const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_connection, windows[i], XCB_CW_EVENT_MASK, &mask);
        }
        if (attributes->map_state == XCB_MAP_STATE_UNMAPPED)
            continue;
        const auto *value = partial && partial->format == 32 ? partial.get()
                            : whole && whole->format == 32   ? whole.get()
                                                             : nullptr;
        if (!value)
            continue;
        const auto found = reservations(static_cast<const std::uint32_t *>(xcb_get_property_value(value)),
                                        xcb_get_property_value_length(value) / 4, root);
        reserved.insert(reserved.end(), found.begin(), found.end());
    }
    xcb_flush(m_connection);
    // Where no dock says what it takes, the window manager's one work area of the current workspace.
    std::optional<QRect> workarea;
    if (reserved.empty()) {
        auto areas = reply(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, m_root, m_netWorkarea, XCB_ATOM_CARDINAL, 0, 4 * 64), nullptr));
        if (areas && areas->format == 32 && xcb_get_property_value_length(areas.get()) >= 16) {
            const auto *v = static_cast<const std::uint32_t *>(xcb_get_property_value(areas.get()));
            const std::uint32_t count = std::uint32_t(xcb_get_property_value_length(areas.get()) / 16);
            const std::uint32_t desktop = std::min(currentDesktop().value_or(0), count - 1);
            workarea = QRect(int(v[desktop * 4]), int(v[desktop * 4 + 1]), int(v[desktop * 4 + 2]),
                             int(v[desktop * 4 + 3]));
        }
    }
    for (X11Monitor &m : monitors) {
        m.workArea = m.pixels;
        for (const Reserved &r : reserved)
            m.workArea = without(m.workArea, m.pixels, r);
        if (workarea && workarea->intersects(m.pixels))
            m.workArea = m.workArea & *workarea;
        if (m.workArea.isEmpty())
            m.workArea = m.pixels;
    }
    if (monitors != m_monitors) {
        std::string told;
        for (const X11Monitor &m : monitors)
            told += " " + m.name + " " + std::to_string(m.pixels.width()) + "x" +
                    std::to_string(m.pixels.height()) + "+" + std::to_string(m.pixels.x()) + "+" +
                    std::to_string(m.pixels.y()) + " (windows " + std::to_string(m.workArea.width()) + "x" +
                    std::to_string(m.workArea.height()) + "+" + std::to_string(m.workArea.x()) + "+" +
                    std::to_string(m.workArea.y()) + ")";
        TW_INFO("monitors:" + told);
    }
    m_monitors = std::move(monitors);
}

bool X11Desktop::setDeviceShape(QWindow *window, const std::optional<QRegion> &bounding,
                                const QRegion &input) {
    if (!m_shape || !window)
        return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (bounding) {
        const auto rects = rectangles(*bounding, 1);
        xcb_shape_rectangles(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                             XCB_CLIP_ORDERING_UNSORTED, id, 0, 0, static_cast<std::uint32_t>(rects.size()),
                             rects.data());
    } else {
        xcb_shape_mask(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id, 0, 0, XCB_NONE);
    }
    const auto rects = rectangles(input, 1);
    xcb_shape_rectangles(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id,
                         0, 0, static_cast<std::uint32_t>(rects.size()), rects.data());
    xcb_flush(m_connection);
    return true;
}

namespace {
// What a window's own requests are kept from telling this program while they are quiet: where it
// stands and how it is stacked (structure notices), and the size hints the toolkit writes as it is
// told the window's geometry (property notices; an override-redirect window has no others).
constexpr std::uint32_t kUnheard = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
} // namespace

std::optional<std::uint32_t> X11Desktop::selectedEvents(std::uint32_t window) {
    for (const auto &[id, mask] : m_selectedEvents)
        if (id == window)
            return mask;
    const auto cookie = xcb_get_window_attributes(m_connection, window);
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
        xcb_get_window_attributes_reply(m_connection, cookie, nullptr), &std::free);
    if (!reply)
        return std::nullopt;
    // A window made anew has another id; the few this program moves are kept.
    if (m_selectedEvents.size() >= 8)
        m_selectedEvents.erase(m_selectedEvents.begin());
    m_selectedEvents.emplace_back(window, reply->your_event_mask);
    return reply->your_event_mask;
}

bool X11Desktop::moveQuietly(QWindow *window, QPoint pixels, bool raise) {
    if (!window || !window->handle())
        return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (m_quietWindow != id) {
        // The events the toolkit selected on the window, given back where the moves end.
        const auto mask = selectedEvents(id);
        if (!mask)
            return false;
        if (m_quietNow)
            xcb_change_window_attributes(m_connection, m_quietWindow, XCB_CW_EVENT_MASK, &m_quietMask);
        m_quietWindow = id;
        m_quietMask = *mask;
        m_quietNow = false;
    }
    if (!m_quietNow) {
        const std::uint32_t without = m_quietMask & ~kUnheard;
        xcb_change_window_attributes(m_connection, id, XCB_CW_EVENT_MASK, &without);
        m_quietNow = true;
    }
    const std::uint32_t at[] = {static_cast<std::uint32_t>(pixels.x()),
                                static_cast<std::uint32_t>(pixels.y()), XCB_STACK_MODE_ABOVE};
    xcb_configure_window(
        m_connection, id,
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | (raise ? XCB_CONFIG_WINDOW_STACK_MODE : 0), at);
    xcb_flush(m_connection);
    return true;
}

bool X11Desktop::endQuietMoves(QWindow *window, std::optional<QPoint> placeAt, bool raise) {
    if (!window || !window->handle() || !m_quietNow)
        return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (id != m_quietWindow)
        return false;
    m_quietNow = false;
    // The last move and the raise still unheard: the toolkit has the window where it is put now.
    if (placeAt || raise) {
        const std::uint32_t values[] = {static_cast<std::uint32_t>(placeAt.value_or(QPoint()).x()),
                                        static_cast<std::uint32_t>(placeAt.value_or(QPoint()).y()),
                                        XCB_STACK_MODE_ABOVE};
        const std::uint32_t stack[] = {XCB_STACK_MODE_ABOVE};
        if (placeAt)
            xcb_configure_window(m_connection, id,
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                     (raise ? XCB_CONFIG_WINDOW_STACK_MODE : 0),
                                 values);
        else
            xcb_configure_window(m_connection, id, XCB_CONFIG_WINDOW_STACK_MODE, stack);
    }
    xcb_change_window_attributes(m_connection, id, XCB_CW_EVENT_MASK, &m_quietMask);
    xcb_flush(m_connection);
    return true;
}

bool X11Desktop::raiseQuietly(QWindow *window) {
    if (!window || !window->handle())
        return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const std::uint32_t stack[] = {XCB_STACK_MODE_ABOVE};
    if (m_quietNow && id == m_quietWindow) {
        xcb_configure_window(m_connection, id, XCB_CONFIG_WINDOW_STACK_MODE, stack);
        xcb_flush(m_connection);
        return true;
    }
    const auto mask = selectedEvents(id);
    if (!mask)
        return false;
    const std::uint32_t without = *mask & ~kUnheard;
    xcb_change_window_attributes(m_connection, id, XCB_CW_EVENT_MASK, &without);
    xcb_configure_window(m_connection, id, XCB_CONFIG_WINDOW_STACK_MODE, stack);
    xcb_change_window_attributes(m_connection, id, XCB_CW_EVENT_MASK, &*mask);
    xcb_flush(m_connection);
    return true;
}

bool X11Desktop::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_PROPERTY_NOTIFY) {
        const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (change->window == m_root && change->atom == m_netActiveWindow && m_publishesActive)
            announceActive();
        else if (change->window == m_root && change->atom == m_netSupported)
            QMetaObject::invokeMethod(this, &X11Desktop::readSupport, Qt::QueuedConnection);
        else if ((change->window == m_root && change->atom == m_netCurrentDesktop) ||
                 change->atom == m_netWmDesktop)
            announceDesktops();
        if ((change->window == m_root && (change->atom == m_netWorkarea || change->atom == m_netClientList ||
                                          change->atom == m_netCurrentDesktop)) ||
            change->atom == m_netWmStrutPartial || change->atom == m_netWmStrut)
            announceMonitors();
    } else if (m_randrEvent && (type == m_randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                type == m_randrEvent + XCB_RANDR_NOTIFY)) {
        announceMonitors();
    } else if (m_xfixesEvent && type == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
        if (notify->selection == m_cmSelection)
            QMetaObject::invokeMethod(this, &X11Desktop::readCompositing, Qt::QueuedConnection);
        else if (notify->selection == m_traySelection)
            QMetaObject::invokeMethod(this, &X11Desktop::readTrayHost, Qt::QueuedConnection);
    }
    // The toolkit sees every event as well.
    return false;
}

} // namespace tw
