#include "platform_qt/X11Desktop.h"

#include "support/Logger.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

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
    m_netActiveWindow = atom("_NET_ACTIVE_WINDOW");
    m_netSupported = atom("_NET_SUPPORTED");
    m_netWmPid = atom("_NET_WM_PID");
    m_netWmName = atom("_NET_WM_NAME");
    m_utf8String = atom("UTF8_STRING");
    m_netCurrentDesktop = atom("_NET_CURRENT_DESKTOP");
    m_netWmDesktop = atom("_NET_WM_DESKTOP");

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
            xcb_xfixes_select_selection_input(m_connection, m_root, m_cmSelection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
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
    readSupport();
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
    } else if (m_xfixesEvent && type == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
        if (notify->selection == m_cmSelection)
            QMetaObject::invokeMethod(this, &X11Desktop::readCompositing, Qt::QueuedConnection);
    }
    // The toolkit sees every event as well.
    return false;
}

} // namespace tw
