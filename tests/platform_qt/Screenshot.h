// Saves what a widget shows as build/screenshots/<name>.png, so the screens can be looked at.
#pragma once

#include <QDir>
#include <QWidget>

#include <string>

namespace tw::testing {

inline bool saveScreenshot(QWidget *widget, const std::string &name) {
    QDir().mkpath(TW_BINARY_DIR "/screenshots");
    return widget->grab().save(
        QString(TW_BINARY_DIR "/screenshots/%1.png").arg(QString::fromStdString(name)));
}

} // namespace tw::testing
