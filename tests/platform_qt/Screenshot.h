// Saves what a widget shows as build/screenshots/<name>.png (or in TW_SCREENSHOTS_DIR when set), so
// the screens can be looked at. The layouts follow what changed first, as the event loop would let
// them: a layout request climbs one level of widgets at a time (each level's request is posted when
// the one inside it is done).
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QWidget>

#include <string>

namespace tw::testing {

inline bool saveScreenshot(QWidget *widget, const std::string &name) {
    for (int level = 0; level < 8; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QString dir = qEnvironmentVariableIsSet("TW_SCREENSHOTS_DIR")
                            ? qEnvironmentVariable("TW_SCREENSHOTS_DIR")
                            : QStringLiteral(TW_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    return widget->grab().save(QString("%1/%2.png").arg(dir, QString::fromStdString(name)));
}

} // namespace tw::testing
