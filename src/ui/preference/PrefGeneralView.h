// The General pane: the Options section (launch at login, automatic update checks) and the
// Permission section (Accessibility trust and the editor extension, with the ways to their
// settings).
#pragma once

#include "features/preference/PrefGeneralFeature.h"
#include "store/Store.h"
#include "ui/common/ToolView.h"
#include "ui/preference/PrefSectionView.h"

class QCheckBox;

namespace tw::ui {

class PrefGeneralView : public ToolView {
    Q_OBJECT
public:
    using Store = tw::Store<prefgeneral::State, prefgeneral::Action>;

    explicit PrefGeneralView(Store store, QWidget *parent = nullptr);
    ~PrefGeneralView() override;

    void render(const prefgeneral::State &state);

    QCheckBox *launchAtLoginSwitch() const { return m_launch; }
    QCheckBox *autoCheckSwitch() const { return m_autoCheck; }
    QLabel *trustBadge() const { return m_badge; }
    PrefButton *accessibilitySettingsButton() const { return m_accessibilitySettings; }
    PrefButton *requestButton() const { return m_request; }
    PrefButton *extensionSettingsButton() const { return m_extensionSettings; }

protected:
    void appeared() override;

private:
    QWidget *optionsSection();
    QWidget *permissionSection();

    Store m_store;
    Subscription m_observation;
    QCheckBox *m_launch = nullptr;
    QCheckBox *m_autoCheck = nullptr;
    QLabel *m_badge = nullptr;
    PrefButton *m_accessibilitySettings = nullptr;
    PrefButton *m_request = nullptr;
    PrefButton *m_extensionSettings = nullptr;
};

} // namespace tw::ui
