// The update notice: a message box for what the updater's state holds (a manual check under way, a
// newer version, a manual check's outcome). Closing it, by any of its buttons or Escape, tells the
// store; its "Release Notes" asks the store to open them. The outcome of a check takes the place of
// the box that said it was running. Main thread.
#pragma once

#include "features/updater/UpdaterFeature.h"
#include "store/Store.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QMessageBox;

namespace tw::ui {

class UpdateNoticeView : public QObject {
    Q_OBJECT
public:
    using Store = tw::Store<updater::State, updater::Action>;
    // `title` heads every box; `localized` gives each English text in the user's language.
    UpdateNoticeView(Store store, QString title, std::function<std::string(const std::string &)> localized,
                     QObject *parent = nullptr);
    ~UpdateNoticeView() override;

    void render(const updater::State &state);
    // The box shown now, if any.
    QMessageBox *notice() const { return m_box.data(); }

private:
    QString text(const char *english) const;
    QMessageBox *makeBox(const updater::State &state);
    // Takes the box down without telling the store: the state no longer holds it.
    void takeDown();

    Store m_store;
    QString m_title;
    std::function<std::string(const std::string &)> m_localized;
    Subscription m_observation;
    QPointer<QMessageBox> m_box;
    // What the box shows.
    bool m_checking = false;
    std::optional<updater::UpdateNotice> m_notice;
};

} // namespace tw::ui
