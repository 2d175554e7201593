// The screens as the accessibility bridge reads them: Qt's screens in window-placement
// coordinates (origin at the primary screen's bottom-left corner, y upwards), the primary first.
#pragma once

#include "accessibility/Workspace.h"

#include <QObject>

#include <mutex>

namespace tw {

class QtScreens : public QObject, public ax::Screens {
    Q_OBJECT
public:
    // Main thread; follows screens as they come, go and change.
    explicit QtScreens(QObject *parent = nullptr);
    // Any thread: the layout as last seen on the main thread.
    ax::ScreenLayout screens() const override;
    // The layout of Qt's screens now (main thread).
    static ax::ScreenLayout read();

private:
    void refresh();
    mutable std::mutex m_mutex;
    ax::ScreenLayout m_layout;
};

} // namespace tw
