/*
 * Opens top-level windows by id from definitions registered with define, keeping one open window
 * per id in a table of guarded pointers. Opening an id that is already open brings that window to
 * the front instead of making another. Each new window carries its id as a property, so the event
 * filter can drop its table entry and delete it when it is closed. An id with no definition only
 * logs an error. Windows still open when the opener goes are deleted with it.
 */
#include "ui/WindowOpener.h"

#include "support/Logger.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace tw::ui {

namespace {
// Property read back in eventFilter to find a closed window's table entry.
constexpr const char *kIdProperty = "tarnwickWindowId";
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
    // A window destroyed elsewhere leaves a null pointer here, and deleting null does nothing.
    for (auto &[id, window] : m_open)
        delete window.data();
}

void QtWindowOpener::define(const std::string &id, WindowDefinition definition) {
    // Redefining an id replaces its definition; a window already open keeps its content.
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
        // A definition without a view, or whose view returns null, gives an empty window.
        if (QWidget *content = definition->second.view ? definition->second.view() : nullptr)
            layout->addWidget(content);
        window->setWindowTitle(QString::fromStdString(definition->second.title));
        // 320 x 320 unless the content asks for more, centred on the screen.
        window->resize(window->minimumSizeHint().expandedTo(QSize(320, 320)));
        if (QScreen *screen = QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - window->rect().center());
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
        // Erased only if the entry is this very window, so an entry for another window under the
        // same id is left alone.
        if (it != m_open.end() && it->second == watched)
            m_open.erase(it);
        // Deleted later, because the close event is still being delivered to it.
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
    // Null when the id was never opened, has been closed, or its window is already destroyed.
    return it == m_open.end() ? nullptr : it->second.data();
}

} // namespace tw::ui
