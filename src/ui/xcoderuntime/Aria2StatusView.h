// The download tool's status row: "aria2c Ready", or an "Install" button with a refresh button (on
// a system with its own way to install it, that command with a "Copy" button in place of "Install");
// a note on where downloads go; and the two sheets that explain a failed installation.
#pragma once

#include "features/xcoderuntime/Aria2StatusFeature.h"
#include "store/Store.h"
#include "ui/common/ToolView.h"

#include <QPointer>

#include <QDialog>
class QLabel;
class QPushButton;
class QToolButton;

namespace tw::ui {

class ShowIndicator;

class Aria2StatusView : public ToolView {
    Q_OBJECT
public:
    using Store = tw::Store<aria2status::State, aria2status::Action>;
    explicit Aria2StatusView(Store aria2Store, QWidget *parent = nullptr);
    ~Aria2StatusView() override;

    void render(const aria2status::State &state);

    QWidget *dot() const { return m_dot; }
    QLabel *readyLabel() const { return m_ready; }
    QPushButton *installButton() const { return m_install; }
    ShowIndicator *installIndicator() const { return m_installIndicator; }
    QLabel *firstLabel() const { return m_first; }
    QToolButton *refreshButton() const { return m_refresh; }
    // The system's own installation command and its copy button (hidden where Homebrew is the way).
    QLabel *adviceLabel() const { return m_advice; }
    QPushButton *copyButton() const { return m_copy; }
    QLabel *noteLabel() const { return m_note; }
    // The sheet shown now (null when none).
    QDialog *brewSheet() const { return m_brewSheet; }
    QDialog *aria2Sheet() const { return m_aria2Sheet; }

protected:
    void appeared() override;

private:
    QDialog *makeSheet(const QString &message, bool withCommand, const QString &actionTitle,
                       std::function<void()> action, aria2status::Action onClose);
    void syncSheet(QPointer<QDialog> &sheet, bool shown, const std::function<QDialog *()> &make);

    Store m_store;
    Subscription m_observation;
    QWidget *m_dot;
    QLabel *m_ready;
    QWidget *m_notReady;
    QPushButton *m_install;
    ShowIndicator *m_installIndicator;
    QLabel *m_first;
    QToolButton *m_refresh;
    QLabel *m_advice;
    QPushButton *m_copy;
    QLabel *m_note;
    QPointer<QDialog> m_brewSheet;
    QPointer<QDialog> m_aria2Sheet;
    bool m_installedShown = false, m_renderedOnce = false;
    bool m_installingShown = false;
    std::string m_commandShown;
};

} // namespace tw::ui
