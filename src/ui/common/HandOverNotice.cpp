/*
 * Turns hand-over failures into warning boxes. reporter() returns a callback that posts each
 * failure to the main scheduler. show() then builds a QMessageBox with a headline and advice for
 * the failure's kind, and, when there is a target, a button that copies it. The box is attached to
 * the active window, or else to the window focused last, which the focusChanged handler keeps
 * track of. A new notice closes the one still open, so at most one is shown.
 */
#include "ui/common/HandOverNotice.h"

#include "base/Scheduler.h"
#include "support/AppInfo.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

namespace tw::ui {

namespace {
QString qs(const std::string &text) {
    return QString::fromStdString(text);
}
// The path of a file address, for telling it.
QString shownTarget(const HandOverFailure &failure) {
    QString target = qs(failure.target);
    if (failure.kind == HandOverFailure::Kind::folder && target.startsWith("file://", Qt::CaseInsensitive))
        target = QUrl(target).toLocalFile();
    return target;
}
} // namespace

HandOverNotices::HandOverNotices(Scheduler &main, QObject *parent) : QObject(parent), m_main(main) {
    // The window the user worked in last, popups (menus) aside: that is where they asked.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (!now)
            return;
        QWidget *window = now->window();
        // Popups and tooltips are skipped, so a menu that had focus never becomes the window a
        // notice attaches to.
        if (window && !(window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip))
            m_lastWindow = window;
    });
}

HandOverReport HandOverNotices::reporter() {
    // The callback can outlive this object. The QPointer makes a failure that arrives after
    // deletion get dropped; the scheduler, captured by address, has to outlive the callback.
    QPointer<HandOverNotices> self(this);
    return [self, main = &m_main](const HandOverFailure &failure) {
        // show() runs as work posted to the main scheduler, never inside the call that reports the
        // failure.
        main->post([self, failure] {
            if (self)
                self->show(failure);
        });
    };
}

QString HandOverNotices::headline(const HandOverFailure &failure) {
    switch (failure.kind) {
    case HandOverFailure::Kind::webPage:
        return tr("The page could not be opened in a browser.");
    case HandOverFailure::Kind::folder:
        return tr("The folder could not be shown.");
    case HandOverFailure::Kind::mail:
        return tr("The mail could not be written.");
    case HandOverFailure::Kind::settingsPage:
        return tr("The settings page could not be opened.");
    }
    return {};
}

QString HandOverNotices::advice(const HandOverFailure &failure) {
    // The reason goes in brackets after the first sentence, and only when one was given.
    const QString why = failure.reason.empty() ? QString() : " (" + qs(failure.reason) + ")";
    const QString target = shownTarget(failure);
    switch (failure.kind) {
    case HandOverFailure::Kind::webPage:
        return tr("No browser took the address") + why + ". " +
               tr("Install a web browser and the xdg-utils package, or copy the address and open it "
                  "yourself:") +
               "\n" + target;
    case HandOverFailure::Kind::folder:
        return tr("No file manager took the folder") + why + ". " +
               tr("Install a file manager and the xdg-utils package, or open the folder yourself:") + "\n" +
               target;
    case HandOverFailure::Kind::mail: {
        QString text = tr("No mail program took the mail") + why + ". " +
                       tr("Install a mail program and the xdg-utils package, or write to") + " " + target +
                       " " + tr("yourself");
        // With attachments, the mail advice ends in "and attach:" followed by one path per line;
        // without them, the sentence just ends with a full stop.
        if (!failure.attachments.empty()) {
            QStringList files;
            for (const auto &f : failure.attachments)
                files << qs(f);
            text += " " + tr("and attach") + ":\n" + files.join("\n");
        } else {
            text += ".";
        }
        return text;
    }
    case HandOverFailure::Kind::settingsPage:
        return tr("This desktop has no such settings page") + why + ". " +
               tr("Open your desktop's own settings and allow the permission there.");
    }
    return {};
}

void HandOverNotices::show(const HandOverFailure &failure) {
    QWidget *parent = QApplication::activeWindow();
    // An active popup does not count, so the last worked-in window is used instead.
    if (!parent || parent->windowType() == Qt::Popup)
        parent = m_lastWindow.data();
    // A window that is hidden by now gets no notice attached; the box then stands on its own.
    if (parent && !parent->isVisible())
        parent = nullptr;
    // An earlier notice still open is closed; with WA_DeleteOnClose, that also deletes it.
    if (m_notice)
        m_notice->close();
    auto *box = new QMessageBox(QMessageBox::Warning, qs(AppInfo::name()), headline(failure), QMessageBox::Ok,
                                parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(advice(failure));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Settings pages get no copy button; folders get "Copy Path", and mail and web pages get "Copy
    // Address".
    if (!failure.target.empty() && failure.kind != HandOverFailure::Kind::settingsPage) {
        const QString copied = shownTarget(failure);
        QPushButton *copy =
            box->addButton(failure.kind == HandOverFailure::Kind::mail     ? tr("Copy Address")
                           : failure.kind == HandOverFailure::Kind::folder ? tr("Copy Path")
                                                                           : tr("Copy Address"),
                           QMessageBox::ActionRole);
        // The copy button leaves the notice open.
        copy->disconnect();
        connect(copy, &QPushButton::clicked, box,
                [copied] { QGuiApplication::clipboard()->setText(copied); });
    }
    m_notice = box;
    // Attached to the window it concerns, which stays usable (the notice is not modal to the
    // application).
    box->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    box->show();
    // Listeners get the box once it is showing.
    emit shown(box);
}

} // namespace tw::ui
