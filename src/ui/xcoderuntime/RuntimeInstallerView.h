// The Runtime tab: a switch between adding a local disk image and downloading from Apple, the panel
// of the chosen mode, and the installed runtimes with a delete button on each. Also the desktop's
// file chooser for disk images.
#pragma once

#include "features/xcoderuntime/XcodeRuntimesFeature.h"
#include "store/Store.h"
#include "ui/common/ToolView.h"

#include <vector>

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tw::ui {

class ADCDownloadAuthView;
class Aria2StatusView;
class DownloadProgress;
class ShowIndicator;

// A downloadable runtime: platform, title, progress and the button its state calls for.
class RemoteRuntimeRow : public QWidget {
    Q_OBJECT
public:
    explicit RemoteRuntimeRow(const xcoderuntime::Runtime &runtime, QWidget *parent = nullptr);
    void render(const xcoderuntime::Runtime &runtime);
    QString title() const;
    DownloadProgress *progress() const { return m_progress; }
    QToolButton *downloadButton() const { return m_download; }
    QToolButton *cancelButton() const { return m_cancel; }
    ShowIndicator *busy() const { return m_busy; }

signals:
    void download();
    void cancel();

private:
    QLabel *m_title;
    DownloadProgress *m_progress;
    QToolButton *m_download;
    QToolButton *m_cancel;
    ShowIndicator *m_busy;
};

// An installed runtime: platform, title, size, last use, identifier and the delete button.
class InstalledRuntimeRow : public QWidget {
    Q_OBJECT
public:
    explicit InstalledRuntimeRow(const xcoderuntime::Runtime &runtime, QWidget *parent = nullptr);
    QString title() const;
    QString facts() const; // size, last use and identifier, as shown
    QToolButton *deleteButton() const { return m_delete; }

signals:
    void remove();

private:
    QLabel *m_title;
    std::vector<QLabel *> m_facts;
    QToolButton *m_delete;
};

class RuntimeInstallerView : public ToolView {
    Q_OBJECT
public:
    using Store = tw::Store<xcoderuntimes::State, xcoderuntimes::Action>;
    // Over the whole screen's store.
    explicit RuntimeInstallerView(Store runtimeStore, QWidget *parent = nullptr);

    void render(const runtimeinstaller::State &state);

    QPushButton *localModeButton() const { return m_local; }
    QPushButton *remoteModeButton() const { return m_remote; }
    // Local panel.
    QLabel *hintLabel() const { return m_hint; }
    QLabel *localErrorLabel() const { return m_localError; }
    QToolButton *chooseButton() const { return m_choose; }
    QLabel *pathLabel() const { return m_path; }
    QToolButton *clearButton() const { return m_clear; }
    QPushButton *installButton() const { return m_install; }
    ShowIndicator *installIndicator() const { return m_installIndicator; }
    // Remote panel.
    QLabel *emptyLabel() const { return m_empty; }
    Aria2StatusView *aria2View() const { return m_aria2; }
    ADCDownloadAuthView *cookieView() const { return m_cookie; }
    std::vector<RemoteRuntimeRow *> remoteRows() const { return m_remoteRows; }
    // The dividers between downloadable rows.
    int remoteDividers() const { return m_remoteDividerCount; }
    std::vector<InstalledRuntimeRow *> installedRows() const { return m_installedRows; }
    // The line under "Installed" while no runtime is listed.
    QLabel *installedNote() const { return m_installedNote; }
    // Why the last delete failed; hidden when it did not.
    QLabel *deleteErrorLabel() const { return m_deleteError; }
    // The scrolling page that holds all of the above.
    QScrollArea *page() const { return m_page; }

protected:
    void appeared() override;

private:
    // The widget tree, section by section, and what the controls send.
    QHBoxLayout *buildModePicker(QWidget *content);
    QWidget *buildLocalPanel();
    QWidget *buildRemotePanel(Store &runtimeStore);
    QWidget *buildInstalled(QWidget *content);
    void connectControls();
    void showRemote(const std::vector<xcoderuntime::Runtime> &runtimes);
    void showInstalled(const std::vector<xcoderuntime::Runtime> &runtimes, bool xcrunMissing);

    tw::Store<runtimeinstaller::State, runtimeinstaller::Action> m_store;
    Subscription m_observation;
    runtimeinstaller::State m_shown; // the buttons act on what the user sees
    QScrollArea *m_page;
    QPushButton *m_local, *m_remote;
    QStackedWidget *m_panels;
    QWidget *m_localPanel;
    QLabel *m_hint, *m_localError, *m_path;
    QToolButton *m_choose, *m_clear;
    QWidget *m_chosen;
    QPushButton *m_install;
    ShowIndicator *m_installIndicator;
    QLabel *m_empty;
    QWidget *m_remoteContent;
    Aria2StatusView *m_aria2;
    ADCDownloadAuthView *m_cookie;
    QLabel *m_remoteError;
    QWidget *m_remoteList;
    QVBoxLayout *m_remoteLayout;
    std::vector<RemoteRuntimeRow *> m_remoteRows;
    std::vector<std::string> m_remoteIds;
    int m_remoteDividerCount = 0;
    QVBoxLayout *m_installedLayout;
    QLabel *m_installedNote;
    QLabel *m_deleteError;
    std::vector<InstalledRuntimeRow *> m_installedRows;
    std::vector<xcoderuntime::Runtime> m_installedShown;
    bool m_installedBuilt = false;
    bool m_xcrunMissingShown = false;
};

} // namespace tw::ui
