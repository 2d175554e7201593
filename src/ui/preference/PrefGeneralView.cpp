/*
 * Builds the General pane as an Options section and a Permission section split by a divider. Each
 * control sends one action to the scoped store, and render copies the store's state back into the
 * controls. render sets the check boxes through setCheckedQuietly, so drawing the state never
 * sends an action back to the store. For example, with trusted false the badge reads "Denied",
 * Request shows, Settings hides and the extension button is highlighted.
 */
#include "ui/preference/PrefGeneralView.h"
#include "ui/common/FeatureAlignment.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tw::ui {

namespace pg = prefgeneral;

PrefGeneralView::PrefGeneralView(Store store, QWidget *parent) : ToolView(parent), m_store(std::move(store)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16 + 11, 11, 16 + 11, 11);
    column->addWidget(optionsSection());
    column->addWidget(prefDivider(this));
    column->addWidget(permissionSection());
    column->addStretch(1);
    // Each change the store reports is drawn again from the whole current state, not from the
    // change alone.
    m_observation = m_store.observe([this] { render(m_store.state()); });
    // The first render is done here directly rather than waiting for the observer, so the controls
    // start out matching the state.
    render(m_store.state());
}

PrefGeneralView::~PrefGeneralView() {
    takeDown();
}

QWidget *PrefGeneralView::optionsSection() {
    auto *body = new QWidget;
    auto *rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    // One alignment is shared by both option rows so "Start" and "Update" line up; it must be
    // applied only after both rows exist.
    FeatureAlignment alignment;
    m_launch = prefCheckRow(rows, "Start", "Launch at login", 16, alignment, body);
    connect(m_launch, &QCheckBox::toggled, this,
            [this](bool on) { m_store.send(pg::act::SetLaunchAtLogin{on}); });

    m_autoCheck = prefCheckRow(rows, "Update", "Auto check update for Tarnwick", 16, alignment, body);
    connect(m_autoCheck, &QCheckBox::toggled, this,
            [this](bool on) { m_store.send(pg::act::ToggleAutoCheck{on}); });
    alignment.apply();
    return prefSection("Options", body, 20, this);
}

QWidget *PrefGeneralView::permissionSection() {
    auto *body = new QWidget;
    auto *rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    auto *accessibility = new QHBoxLayout;
    FeatureAlignment labels; // each row keeps its own label width
    auto *label = prefRowLabel("Accessibility", labels, body);
    accessibility->addWidget(label);
    accessibility->addSpacing(8);
    m_badge = new QLabel(body);
    QFont f = m_badge->font();
    f.setPixelSize(10);
    f.setBold(true);
    m_badge->setFont(f);
    // The badge uses the same half-alpha quaternary fill that PrefInfoBox paints behind its
    // content.
    QColor fill = Theme::quaternary();
    fill.setAlphaF(fill.alphaF() * 0.5);
    // The style sheet takes the colour as separate components; alphaF is a fraction from 0 to 1,
    // as rgba() expects.
    m_badge->setStyleSheet(
        QString("QLabel { padding: 5px 10px; border-radius: 5px; background: rgba(%1,%2,%3,%4); }")
            .arg(fill.red())
            .arg(fill.green())
            .arg(fill.blue())
            .arg(fill.alphaF()));
    accessibility->addWidget(m_badge);
    accessibility->addStretch(1);
    accessibility->addSpacing(16);
    // Settings and Request sit in the same place: render shows Settings only when trusted and
    // Request only when not, so exactly one is visible.
    m_accessibilitySettings = new PrefButton("Settings", false, 0, body);
    m_request = new PrefButton("Request", true, 0, body);
    accessibility->addWidget(m_accessibilitySettings);
    accessibility->addWidget(m_request);
    rows->addLayout(accessibility);
    connect(m_accessibilitySettings, &PrefButton::clicked, this,
            [this] { m_store.send(pg::act::OpenSetting{pg::Open::accessibilitySetting}); });
    // The system shows its own request.
    connect(m_request, &PrefButton::clicked, this, [this] { m_store.send(pg::act::RequestTrust{}); });

    // The extension row has no badge; the stretch pushes its button to the right edge, where the
    // buttons above it sit.
    auto *extension = new QHBoxLayout;
    FeatureAlignment own;
    extension->addWidget(prefRowLabel("Extension", own, body));
    extension->addSpacing(8);
    extension->addStretch(1);
    extension->addSpacing(16);
    m_extensionSettings = new PrefButton("Settings", false, 0, body);
    extension->addWidget(m_extensionSettings);
    rows->addLayout(extension);
    connect(m_extensionSettings, &PrefButton::clicked, this,
            [this] { m_store.send(pg::act::OpenSetting{pg::Open::extensionSetting}); });
    return prefSection("Permission", body, 20, this);
}

void PrefGeneralView::appeared() {
    // The login item and the trust are read again: a change made elsewhere shows on each showing.
    m_store.send(pg::act::ScreenShown{});
}

void PrefGeneralView::render(const pg::State &state) {
    setCheckedQuietly(m_autoCheck, state.autoCheckUpdate);
    setCheckedQuietly(m_launch, state.launchAtLogin);
    const bool trusted = state.trusted;
    m_badge->setText(trusted ? prefText("Granted") : prefText("Denied"));
    m_accessibilitySettings->setVisible(trusted);
    m_request->setVisible(!trusted);
    // While Accessibility is not trusted, the extension's Settings button is drawn highlighted.
    m_extensionSettings->setHighlighted(!trusted);
}

} // namespace tw::ui
