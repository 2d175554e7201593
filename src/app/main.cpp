// The tarnwick executable: a tray (menu-bar) application with no window until the user opens one.
#include "app/Application.h"
#include "support/AppInfo.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(tw::AppInfo::name()));
    QApplication::setApplicationVersion(QString::fromStdString(tw::AppInfo::version()));
    // Closing the last window leaves the menu-bar item running.
    QApplication::setQuitOnLastWindowClosed(false);
    tw::app::Application application({});
    application.start();
    QApplication::exec();
    return 0;
}
