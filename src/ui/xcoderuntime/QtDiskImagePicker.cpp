/*
 * Lets the user pick one disk image file with a desktop file dialog, with at most one dialog open
 * at a time. The choice comes back through the callback: nullopt when the dialog is cancelled,
 * otherwise a path.
 */
#include "ui/xcoderuntime/QtDiskImagePicker.h"

#include <QFileDialog>

namespace tw::ui {

void QtDiskImagePicker::chooseDiskImage(std::function<void(std::optional<std::string>)> done) {
    // A second request while the dialog is open only raises it; that request's callback is never
    // called.
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    auto *dialog = new QFileDialog(nullptr, QObject::tr("Choose a runtime disk image"));
    // The dialog deletes itself when closed, which also nulls m_dialog and allows the next
    // request.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QObject::tr("Disk images (*.dmg *.iso *.img *.sparseimage *.sparsebundle)"));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        if (result != QDialog::Accepted) {
            done(std::nullopt);
            return;
        }
        const QStringList files = dialog->selectedFiles();
        // If the dialog is accepted with no selection, the callback gets an empty string, which
        // differs from the nullopt of a cancel.
        done(files.isEmpty() ? std::string() : files.front().toStdString());
    });
    m_dialog = dialog;
    dialog->open();
}

} // namespace tw::ui
