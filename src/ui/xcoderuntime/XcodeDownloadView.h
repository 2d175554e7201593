// The Xcode tab's releases: the release menu with its notes and download buttons, the details of
// the chosen release, and the progress of its download with a cancel or reveal button.
#pragma once

#include "features/xcoderuntime/XcodeDownloadFeature.h"
#include "store/Store.h"
#include "ui/common/ToolView.h"

#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tw::ui {

class DownloadProgress;
class ShowIndicator;

class XcodeDownloadView : public ToolView {
    Q_OBJECT
public:
    using Store = tw::Store<xcodedownload::State, xcodedownload::Action>;
    explicit XcodeDownloadView(Store xcodeStore, QWidget *parent = nullptr);

    void render(const xcodedownload::State &state);

    // The selection row.
    QComboBox *releaseMenu() const { return m_menu; }
    QPushButton *releaseNotesButton() const { return m_notes; }
    QLabel *fetchErrorLabel() const { return m_fetchError; }
    QToolButton *downloadButton() const { return m_download; }
    ShowIndicator *downloadIndicator() const { return m_downloadIndicator; }
    // The details: each section's title and its rows as "title: value", in order (empty when no
    // release is selected).
    QStringList details() const;
    QWidget *detailsView() const { return m_info; }
    // The progress.
    QWidget *progressView() const { return m_progressRow; }
    DownloadProgress *progress() const { return m_progress; }
    QToolButton *cancelButton() const { return m_cancel; }
    QToolButton *revealButton() const { return m_reveal; }
    // The line shown in place of the list while there is none: loading, or nothing could be loaded.
    QLabel *listNote() const { return m_listNote; }
    QPushButton *retryButton() const { return m_retry; }

protected:
    void appeared() override;

private:
    void showMenu(const xcodedownload::State &state);
    void showDetails(const std::optional<xcodedownload::XcodeInfo> &selected);
    void showProgress(const std::optional<xcodedownload::XcodeInfo> &selected);

    Store m_store;
    Subscription m_observation;
    QComboBox *m_menu;
    QPushButton *m_notes;
    QLabel *m_fetchError;
    QToolButton *m_download;
    ShowIndicator *m_downloadIndicator;
    QWidget *m_info;
    QVBoxLayout *m_infoLayout;
    QWidget *m_progressRow;
    DownloadProgress *m_progress;
    QFrame *m_divider;
    QToolButton *m_cancel;
    QToolButton *m_reveal;
    QLabel *m_listNote;
    QPushButton *m_retry;
    bool m_fetchSeen = false; // a fetch of the list has run while this view was there
    // The state shown; the buttons act on what the user sees.
    xcodedownload::State m_shown;
    // What is shown, so that the menu and the details are rebuilt only when it changes.
    std::vector<std::string> m_menuNames;
    std::optional<xcodedownload::XcodeInfo> m_detailsOf;
    bool m_detailsBuilt = false;
};

} // namespace tw::ui
