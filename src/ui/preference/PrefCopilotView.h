// The Copilot pane: the Service section (enable switch, the `node` found, install state with the
// install, update and uninstall buttons), the Status section (GitHub sign-in, shown while the
// language server is installed), the Settings section (trailing newlines) and the Theme section
// (font size, light and dark themes, and a live preview).
#pragma once

#include "features/preference/PrefCopilotFeature.h"
#include "store/Store.h"
#include "ui/common/DigitalAccumulatorView.h"
#include "ui/common/ToolView.h"
#include "ui/preference/CodeHighlighter.h"
#include "ui/preference/PrefSectionView.h"

#include <QStringList>

#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QScrollArea;

namespace tw::ui {

class PrefCopilotView : public ToolView {
    Q_OBJECT
public:
    using Store = tw::Store<prefcopilot::State, prefcopilot::Action>;
    // The preview's code: nine lines of Swift, 176 characters, no final line feed.
    static const char *const kPreviewSample;

    // `highlighter` (null when none could be made) outlives it.
    PrefCopilotView(Store store, CodeHighlighter *highlighter, QWidget *parent = nullptr);
    ~PrefCopilotView() override;

    void render(const prefcopilot::State &state);

    // What tests look at.
    QCheckBox *enableToggle() const { return m_enable; }
    QLabel *nodePath() const { return m_nodePath; }
    PrefButton *nodeCheckButton() const { return m_nodeCheck; }
    QLabel *stepText() const { return m_stepText; }
    QWidget *versionBox() const { return m_versionBox; }
    QLabel *versionText() const { return m_versionText; }
    QLabel *newBadge() const { return m_newBadge; }
    QLabel *runtimeText() const { return m_runtimeText; }
    PrefButton *updateButton() const { return m_update; }
    PrefButton *uninstallButton() const { return m_uninstall; }
    PrefButton *installButton() const { return m_install; }
    QLabel *errorText() const { return m_error; }
    QWidget *statusSection() const { return m_statusSection; }
    QLabel *statusText() const { return m_statusText; }
    QWidget *userBox() const { return m_userBox; }
    QLabel *userText() const { return m_userText; }
    QWidget *codeBox() const { return m_codeBox; }
    QLabel *codeText() const { return m_codeText; }
    PrefButton *checkButton() const { return m_check; }
    PrefButton *signOutButton() const { return m_signOut; }
    PrefButton *signInButton() const { return m_signIn; }
    PrefButton *confirmButton() const { return m_confirm; }
    QCheckBox *newlineToggle() const { return m_newline; }
    class DigitalAccumulatorView *fontStepper() const {
        return m_fontStepper;
    }
    QPushButton *styleButton(prefcopilot::SettingStyle style) const;
    QComboBox *themePicker() const { return m_themePicker; }
    QLabel *preview() const { return m_preview; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // Whether the preview shows the sample highlighted (not plain).
    bool previewHighlighted() const { return m_previewHighlighted; }

    // The install step as the State row names it.
    static QString stepTitle(prefcopilot::InstallStep step);

protected:
    void appeared() override;

private:
    QWidget *buildService();
    QWidget *buildStatus();
    QWidget *buildSettings();
    QWidget *buildTheme();
    void renderTheme(const prefcopilot::State &state);

    Store m_store;
    CodeHighlighter *m_highlighter;
    Subscription m_observation;
    QScrollArea *m_scroll = nullptr;

    QCheckBox *m_enable = nullptr;
    QLabel *m_nodePath = nullptr;
    std::optional<bool> m_nodeFound; // which style the node row has
    PrefButton *m_nodeCheck = nullptr;
    QLabel *m_stepText = nullptr;
    QWidget *m_versionBox = nullptr;
    QLabel *m_versionText = nullptr;
    QLabel *m_newBadge = nullptr;
    QLabel *m_runtimeText = nullptr;
    PrefButton *m_update = nullptr;
    PrefButton *m_uninstall = nullptr;
    PrefButton *m_install = nullptr;
    QLabel *m_error = nullptr;

    QWidget *m_statusSection = nullptr;
    QLabel *m_statusText = nullptr;
    QWidget *m_userBox = nullptr;
    QLabel *m_userText = nullptr;
    QWidget *m_codeBox = nullptr;
    QLabel *m_codeText = nullptr;
    PrefButton *m_check = nullptr;
    PrefButton *m_signOut = nullptr;
    PrefButton *m_signIn = nullptr;
    PrefButton *m_confirm = nullptr;

    QCheckBox *m_newline = nullptr;
    class DigitalAccumulatorView *m_fontStepper = nullptr;
    QButtonGroup *m_styles = nullptr;
    QComboBox *m_themePicker = nullptr;
    QLabel *m_preview = nullptr;
    QScrollArea *m_previewScroll = nullptr;
    bool m_previewHighlighted = false;
    // What the Theme section shows now, so a change elsewhere does not redraw it.
    std::optional<prefcopilot::Theme> m_shownTheme;
};

} // namespace tw::ui
