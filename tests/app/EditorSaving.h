// Saving the stand-in editor's buffer from a test: the save runs away from the window, and the test
// runs the event loop until it has ended.
#pragma once

#include "app/StandInEditorWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

namespace tw::testing {

using SaveResult = app::StandInEditorWindow::SaveResult;

// Waits (at most a minute) for the result `start` hands to its callback.
template <class Start> SaveResult waitForSave(Start start) {
    std::optional<SaveResult> result;
    start([&result](const SaveResult &ended) { result = ended; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 60000))
        return fail(app::StandInEditorWindow::SaveError{app::StandInEditorWindow::SaveError::Kind::failed,
                                                        "the save never ended"});
    return *result;
}

inline SaveResult saveAndWait(
    app::StandInEditorWindow &window,
    app::StandInEditorWindow::IfChangedOnDisk changed = app::StandInEditorWindow::IfChangedOnDisk::refuse) {
    return waitForSave([&](auto done) { window.save(changed, done); });
}

// As the user's Control+S: when the window asks whether to write over a file changed on disk,
// `answer` is clicked (none: the test fails, it was not to ask), and `asked` gets the question.
inline SaveResult saveAskingAndWait(app::StandInEditorWindow &window,
                                    std::optional<QMessageBox::StandardButton> answer = std::nullopt,
                                    QString *asked = nullptr) {
    return waitForSave([&](auto done) {
        window.saveAsking(done);
        QTimer::singleShot(0, [&window, answer, asked] {
            // The question, if any, comes once the file was looked at away from the window.
            QMessageBox *box = nullptr;
            (void)QTest::qWaitFor([&] {
                box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                return box || !window.saving();
            });
            if (!box)
                return;
            if (asked)
                *asked = box->text();
            if (!answer)
                ADD_FAILURE() << "asked: " << box->text().toStdString();
            box->button(answer.value_or(QMessageBox::Cancel))->click();
        });
    });
}

} // namespace tw::testing
