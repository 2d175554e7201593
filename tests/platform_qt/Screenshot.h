// Saves what a widget shows as build/screenshots/<name>.png (or in TW_SCREENSHOTS_DIR when set), so
// the screens can be looked at.
#pragma once

#include <QDir>
#include <QWidget>

#include <string>

namespace tw::testing {

inline bool saveScreenshot(QWidget *widget, const std::string &name) {
    const QString dir = qEnvironmentVariableIsSet("TW_SCREENSHOTS_DIR")
                            ? qEnvironmentVariable("TW_SCREENSHOTS_DIR")
                            : QStringLiteral(TW_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    return widget->grab().save(QString("%1/%2.png").arg(dir, QString::fromStdString(name)));
}

} // namespace tw::testing
