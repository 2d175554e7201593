// The General pane: the Options section (launch at login, automatic update checks) and the
// Permission section (Accessibility trust and the editor extension, with the ways to their
// settings).
#pragma once

#include "features/preference/PrefGeneralFeature.h"
#include "features/shared/AnalyticsEvent.h"
#include "store/Store.h"
#include "ui/common/ToolViewSupport.h"
#include "ui/preference/PrefSectionView.h"

#include <functional>

class QCheckBox;

namespace tw::ui {

class PrefGeneralView : public ToolView {
    Q_OBJECT
public:
    using Store = tw::Store<prefgeneral::State, prefgeneral::Action>;
    // Whether this program is trusted for Accessibility; with `prompt` the system may ask the user.
    using TrustCheck = std::function<bool(bool prompt)>;

    // `loginItem` backs the "Launch at login" switch directly; it and `analytics` may be null and
    // outlive the view.
    PrefGeneralView(Store store, LoginItem *loginItem, TrustCheck trusted, Analytics *analytics,
                    QWidget *parent = nullptr);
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
    void renderPermissions();

    Store m_store;
    LoginItem *m_loginItem;
    TrustCheck m_trusted;
    Analytics *m_analytics;
    Subscription m_observation;
    QCheckBox *m_launch = nullptr;
    QCheckBox *m_autoCheck = nullptr;
    QLabel *m_badge = nullptr;
    PrefButton *m_accessibilitySettings = nullptr;
    PrefButton *m_request = nullptr;
    PrefButton *m_extensionSettings = nullptr;
};

} // namespace tw::ui
