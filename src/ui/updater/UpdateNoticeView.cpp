/*
 * Shows a message box that follows the updater state: a running check, or the outcome of a check.
 * render compares the state with m_checking and m_notice, which record what the box shows, and
 * rebuilds the box only when they differ. When the user closes the box, its finished signal sends
 * DismissNotice to the store. takeDown removes a box without telling the store, for use when the
 * state itself has moved on.
 */
#include "ui/updater/UpdateNoticeView.h"

#include <QMessageBox>
#include <QPushButton>

namespace tw::ui {

namespace up = updater;

UpdateNoticeView::UpdateNoticeView(Store store, QString title,
                                   std::function<std::string(const std::string &)> localized, QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_title(std::move(title)),
      m_localized(std::move(localized)) {
    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

UpdateNoticeView::~UpdateNoticeView() {
    takeDown();
}

QString UpdateNoticeView::text(const char *english) const {
    // Without a localization function, the English text is used as it is.
    return QString::fromStdString(m_localized ? m_localized(english) : std::string(english));
}

void UpdateNoticeView::takeDown() {
    // The QPointer is null once the box has been deleted, so only a live box is taken down. m_box
    // is cleared and the box disconnected first, so the finished handler cannot send DismissNotice
    // for this close.
    if (QMessageBox *box = m_box.data()) {
        m_box = nullptr;
        box->disconnect(this);
        box->close();
        box->deleteLater();
    }
}

void UpdateNoticeView::render(const up::State &state) {
    const bool same = state.checking == m_checking && state.notice == m_notice;
    // Returns when the state matches what is recorded, and either a box is already up or the state
    // has nothing to show.
    if (same && (m_box || (!state.checking && !state.notice)))
        return;
    // A check's outcome stands where the box that said it was running stood.
    const bool replacing = m_box && m_checking && !state.checking && state.notice;
    const QPoint place = replacing ? m_box->pos() : QPoint();
    takeDown();
    m_checking = state.checking;
    m_notice = state.notice;
    if (!state.checking && !state.notice)
        return;
    QMessageBox *box = makeBox(state);
    // The box deletes itself once closed, which also clears the QPointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (replacing)
        box->move(place);
    connect(box, &QDialog::finished, this, [this, box] {
        // Every close emits finished; a box that has already been replaced no longer equals m_box
        // and is ignored.
        if (m_box != box)
            return;
        m_box = nullptr;
        m_store.send(up::act::DismissNotice{});
    });
    m_box = box;
    // open() shows the box window-modal and returns at once, without blocking like exec() would.
    box->open();
}

QMessageBox *UpdateNoticeView::makeBox(const up::State &state) {
    // The checking box's only button is Cancel; pressing it closes the box, and finished then
    // sends DismissNotice.
    if (state.checking)
        return new QMessageBox(QMessageBox::Information, m_title, text("Checking for updates..."),
                               QMessageBox::Cancel);
    const up::UpdateNotice &notice = *state.notice;
    // An outcome counts as failed only when no update is available and an error text is present.
    const bool failed = !notice.available && !notice.error.empty();
    QString message;
    if (notice.available)
        message = m_title + " " + QString::fromStdString(notice.version) + " " + text("is available.");
    else if (failed)
        message = text("The update check failed:") + " " + QString::fromStdString(notice.error);
    else
        message = text("You are using the newest version.");
    auto *box = new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information, m_title, message,
                                QMessageBox::Ok);
    if (failed)
        box->setInformativeText(
            text("Check the network connection, then try again with Check for Updates in the menu."));
    if (notice.available && !notice.releaseNotesURL.empty()) {
        QPushButton *notes = box->addButton(text("Release Notes"), QMessageBox::ActionRole);
        // The notes are asked for while the notice is still there, and then it closes.
        notes->disconnect();
        connect(notes, &QPushButton::clicked, box, [this, box] {
            m_store.send(up::act::OpenReleaseNotes{});
            box->accept();
        });
    }
    return box;
}

} // namespace tw::ui
