// Tells the user, in the window where it was asked, that an outside program (the browser, the
// mail program, the file manager, a settings page) could not be handed what they asked for, and
// what they can do instead.
#pragma once

#include "platform_qt/DesktopServices.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

namespace tw {
class Scheduler;
}

namespace tw::ui {

class HandOverNotices : public QObject {
    Q_OBJECT
public:
    // Reports reach the notices through `main`, the main queue, which outlives every reporter.
    explicit HandOverNotices(Scheduler &main, QObject *parent = nullptr);

    // For the desktop services: any thread; the notice shows on the main thread.
    HandOverReport reporter();
    // Shows the notice over the window the user worked in last (a window of its own when none of
    // ours is open). Main thread.
    void show(const HandOverFailure &failure);

    // The notice's texts: a headline, and what happened with what to do.
    static QString headline(const HandOverFailure &failure);
    static QString advice(const HandOverFailure &failure);

    QMessageBox *lastNotice() const { return m_notice.data(); }

signals:
    void shown(QMessageBox *notice);

private:
    Scheduler &m_main;
    QPointer<QWidget> m_lastWindow;
    QPointer<QMessageBox> m_notice;
};

} // namespace tw::ui
