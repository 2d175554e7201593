#include "ui/common/QtWindowOpener.h"

#include "platform_qt/QtScreens.h"
#include "support/Logger.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeySequence>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace tw::ui {

namespace {
constexpr const char *kIdProperty = "tarnwickWindowId";
// Room left for the window manager's frame until the real one is known: a title bar above, thin
// borders around.
constexpr int kFrameAllowanceTop = 40;
constexpr int kFrameAllowanceSide = 8;

// The frame around the client area: the real one once the window is shown, else an allowance.
QMargins frameOf(const QWidget *window) {
    if (window->isVisible()) {
        const QRect frame = window->frameGeometry(), inner = window->geometry();
        if (frame != inner)
            return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom()};
    }
    // Nothing frames the windows of the offscreen platform.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return {};
    return {kFrameAllowanceSide, kFrameAllowanceTop, kFrameAllowanceSide, kFrameAllowanceSide};
}

// Once the window manager has framed the new window (its frame is known a moment after it is
// shown), the window is centred again with the real frame, inside the screen's available area.
class KeepOnScreen : public QObject {
public:
    explicit KeepOnScreen(QWidget *window) : QObject(window), m_window(window) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            m_timer = startTimer(25);
        }
        return false;
    }

protected:
    void timerEvent(QTimerEvent *) override {
        // Without a window manager no frame ever comes: a second is long enough to wait for one.
        const bool framed = m_window->frameGeometry() != m_window->geometry();
        if (!framed && ++m_ticks < 40)
            return;
        killTimer(m_timer);
        fitToScreen(m_window, m_window->size(), true);
        deleteLater();
    }

private:
    QWidget *m_window;
    int m_timer = 0;
    int m_ticks = 0;
};
} // namespace

QScreen *screenForNewWindow() {
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

void fitToScreen(QWidget *window, QSize wanted, bool centre) {
    QScreen *screen = window->isVisible() && window->screen() ? window->screen() : screenForNewWindow();
    if (!screen) {
        window->resize(wanted);
        return;
    }
    // The same area the overlay and the icon keep to: the docks' reservations as X tells them.
    const QRect area = QtScreens::availableGeometry(screen);
    const QMargins frame = frameOf(window);
    const QSize room(std::max(1, area.width() - frame.left() - frame.right()),
                     std::max(1, area.height() - frame.top() - frame.bottom()));
    // A minimum larger than the screen would win over the size: the content scrolls instead.
    window->setMinimumSize(window->minimumSize().boundedTo(room));
    const QSize size = wanted.boundedTo(room);
    window->resize(size);
    const QSize outer(size.width() + frame.left() + frame.right(),
                      size.height() + frame.top() + frame.bottom());
    QPoint corner;
    if (window->isVisible() && !centre) {
        // A shown window stays where it is as far as the screen allows.
        corner = window->frameGeometry().topLeft();
    } else {
        corner =
            area.topLeft() + QPoint((area.width() - outer.width()) / 2, (area.height() - outer.height()) / 2);
    }
    corner.setX(std::clamp(corner.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
    corner.setY(std::clamp(corner.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
    // move() places the frame's corner of a top-level window.
    if (corner != window->pos())
        window->move(corner);
}

void bringToFront(QWidget *window) {
    // A minimised window is restored first: showing and raising alone leave it minimised.
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

QtWindowOpener::QtWindowOpener(QObject *parent)
    : QObject(parent),
      m_quit([] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); }) {}

QtWindowOpener::~QtWindowOpener() {
    for (auto &[id, window] : m_open)
        delete window.data();
}

void QtWindowOpener::define(const std::string &id, WindowDefinition definition) {
    m_definitions[id] = std::move(definition);
}

void QtWindowOpener::openWindow(const std::string &id) {
    QWidget *window = this->window(id);
    bool created = false;
    if (!window) {
        auto definition = m_definitions.find(id);
        if (definition == m_definitions.end()) {
            TW_ERROR("no window is known as " + id);
            return;
        }
        window = new QWidget(nullptr, Qt::Window);
        window->setProperty(kIdProperty, QString::fromStdString(id));
        window->setObjectName(QString::fromStdString(id));
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The content scrolls when its minimum size is more than the screen holds (a large scale
        // factor or font on a small screen); otherwise the scroll area is not seen.
        auto *scroll = new QScrollArea(window);
        scroll->setObjectName("windowScroll");
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->viewport()->setAutoFillBackground(false);
        layout->addWidget(scroll);
        QSize wanted(320, 320);
        if (QWidget *content = definition->second.view ? definition->second.view() : nullptr) {
            scroll->setWidget(content);
            content->setAutoFillBackground(false);
            // 320 x 320 unless the content asks for more: its minimum, or the size it prefers to open at.
            QSize asked = content->minimumSizeHint().expandedTo(content->minimumSize());
            if (content->layout())
                asked = asked.expandedTo(content->layout()->minimumSize());
            wanted = wanted.expandedTo(asked).expandedTo(content->sizeHint());
        }
        window->setWindowTitle(QString::fromStdString(definition->second.title));
        fitToScreen(window, wanted, true);
        new KeepOnScreen(window);
        // Ctrl+W closes any feature window; Escape closes the dialog-like ones.
        QList<QKeySequence> closeKeys = QKeySequence::keyBindings(QKeySequence::Close);
        if (!closeKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_W)))
            closeKeys.prepend(QKeySequence(Qt::CTRL | Qt::Key_W));
        for (const QKeySequence &keys : closeKeys) {
            auto *close = new QShortcut(keys, window);
            close->setContext(Qt::WindowShortcut);
            connect(close, &QShortcut::activated, window, &QWidget::close);
        }
        if (definition->second.dialogLike) {
            auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
            escape->setContext(Qt::WindowShortcut);
            connect(escape, &QShortcut::activated, window, &QWidget::close);
        }
        window->installEventFilter(this);
        m_open[id] = window;
        ++m_created;
        created = true;
    }
    bringToFront(window);
    TW_INFO("window " + id + (created ? " opened" : " brought to front"));
    emit windowOpened(QString::fromStdString(id), created);
}

bool QtWindowOpener::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Close) {
        // The window leaves the table when the user closes it; the feature's state stays in the
        // store, so opening it again shows the same state in a new window.
        auto id = watched->property(kIdProperty).toString().toStdString();
        auto it = m_open.find(id);
        if (it != m_open.end() && it->second == watched)
            m_open.erase(it);
        static_cast<QWidget *>(watched)->deleteLater();
    }
    return false;
}

void QtWindowOpener::quit() {
    if (m_quit)
        m_quit();
}

QWidget *QtWindowOpener::window(const std::string &id) const {
    auto it = m_open.find(id);
    return it == m_open.end() ? nullptr : it->second.data();
}

} // namespace tw::ui
