// The one application object Qt needs in a test program, made on first use on the main thread.
#pragma once

#include <QApplication>

namespace tw::testing {

inline QApplication &qtApp() {
    static int argc = 1;
    static char name[] = "tests";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

} // namespace tw::testing
