/*
 * Builds the General preferences page from two titled sections: options (launch at login,
 * automatic update checks) and permissions (accessibility status with its buttons, and extension
 * settings). The launch box talks to the login item directly, while the update box sends its
 * change to the store. render refreshes the checkboxes from the store and the login item, and the
 * permission rows from the trust check. It runs on every store change, at construction and
 * whenever the page appears.
 */
#include "ui/PrefGeneralView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tw::ui {

namespace pg = prefgeneral;

namespace {
// Puts a section header above a widget that holds `rows`, with the rows indented `indent` pixels
// from the left; the rows layout belongs to that inner widget.
QWidget *titled(const char *title, QLayout *rows, int indent, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(prefSectionHeader(title, box));
    auto *indented = new QWidget(box);
    indented->setLayout(rows);
    rows->setContentsMargins(indent, 0, 0, 0);
    layout->addWidget(indented);
    return box;
}
} // namespace

PrefGeneralView::PrefGeneralView(Store store, LoginItem *loginItem, TrustCheck trusted, Analytics *analytics,
                                 QWidget *parent)
    : ToolView(parent), m_store(std::move(store)), m_loginItem(loginItem), m_trusted(std::move(trusted)),
      m_analytics(analytics) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16 + 11, 11, 16 + 11, 11);
    column->addWidget(optionsSection());
    column->addWidget(prefDivider(this));
    column->addWidget(permissionSection());
    column->addStretch(1);
    // Renders once right after subscribing, so the first state shows without waiting for a change.
    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

PrefGeneralView::~PrefGeneralView() {
    takeDown();
}

QWidget *PrefGeneralView::optionsSection() {
    auto *rows = new QVBoxLayout;
    // One alignment object is handed to both the Start and the Update labels and applied once both
    // rows exist, so the two labels line up.
    FeatureAlignment alignment;
    auto *start = new QHBoxLayout;
    start->addWidget(prefRowLabel("Start", alignment, this));
    start->addSpacing(16);
    m_launch = new QCheckBox(prefText("Launch at login"), this);
    start->addWidget(m_launch);
    start->addStretch(1);
    rows->addLayout(start);
    // Bound to the login item itself, not to the store.
    connect(m_launch, &QCheckBox::toggled, this, [this](bool on) {
        if (m_loginItem)
            m_loginItem->setEnabled(on);
    });

    auto *update = new QHBoxLayout;
    update->addWidget(prefRowLabel("Update", alignment, this));
    update->addSpacing(16);
    m_autoCheck = new QCheckBox(prefText("Auto check update for Tarnwick"), this);
    update->addWidget(m_autoCheck);
    update->addStretch(1);
    rows->addLayout(update);
    // The store takes the new value; the next render writes it back to the box.
    connect(m_autoCheck, &QCheckBox::toggled, this,
            [this](bool on) { m_store.send(pg::act::ToggleAutoCheck{on}); });
    alignment.apply();
    return titled("Options", rows, 20, this);
}

QWidget *PrefGeneralView::permissionSection() {
    auto *rows = new QVBoxLayout;
    auto *accessibility = new QHBoxLayout;
    FeatureAlignment labels; // each row keeps its own label width
    auto *label = prefRowLabel("Accessibility", labels, this);
    accessibility->addWidget(label);
    accessibility->addSpacing(8);
    m_badge = new QLabel(this);
    QFont f = m_badge->font();
    f.setPixelSize(10);
    f.setBold(true);
    m_badge->setFont(f);
    QColor fill = Theme::quaternary();
    // Halves the theme colour's own opacity for the badge fill, so its rgba() carries the reduced
    // alpha.
    fill.setAlphaF(fill.alphaF() * 0.5);
    m_badge->setStyleSheet(
        QString("QLabel { padding: 5px 10px; border-radius: 5px; background: rgba(%1,%2,%3,%4); }")
            .arg(fill.red())
            .arg(fill.green())
            .arg(fill.blue())
            .arg(fill.alphaF()));
    accessibility->addWidget(m_badge);
    accessibility->addStretch(1);
    // The stretch pushes the buttons to the right edge, and the spacing keeps them at least 16
    // pixels from the badge.
    accessibility->addSpacing(16);
    m_accessibilitySettings = new PrefButton("Settings", false, 0, this);
    m_request = new PrefButton("Request", true, 0, this);
    accessibility->addWidget(m_accessibilitySettings);
    accessibility->addWidget(m_request);
    rows->addLayout(accessibility);
    connect(m_accessibilitySettings, &PrefButton::clicked, this,
            [this] { m_store.send(pg::act::OpenSetting{pg::Open::accessibilitySetting}); });
    // Asks the system to show its own request; the store hears nothing of it.
    connect(m_request, &PrefButton::clicked, this, [this] {
        if (m_trusted)
            m_trusted(true);
    });

    auto *extension = new QHBoxLayout;
    FeatureAlignment own;
    extension->addWidget(prefRowLabel("Extension", own, this));
    extension->addSpacing(8);
    extension->addStretch(1);
    extension->addSpacing(16);
    m_extensionSettings = new PrefButton("Settings", false, 0, this);
    extension->addWidget(m_extensionSettings);
    rows->addLayout(extension);
    connect(m_extensionSettings, &PrefButton::clicked, this,
            [this] { m_store.send(pg::act::OpenSetting{pg::Open::extensionSetting}); });
    return titled("Permission", rows, 20, this);
}

void PrefGeneralView::appeared() {
    if (m_analytics)
        m_analytics->log(AnalyticsEvent::show(AnalyticsEvent::Screen::preferencesGeneral));
    render(m_store.state());
}

void PrefGeneralView::render(const pg::State &state) {
    setCheckedQuietly(m_autoCheck, state.autoCheckUpdate);
    // With no login item, the launch box is left as it is.
    if (m_loginItem)
        setCheckedQuietly(m_launch, m_loginItem->isEnabled());
    renderPermissions();
}

void PrefGeneralView::renderPermissions() {
    // Read each time the section is drawn, so a change made elsewhere shows on the next one.
    const bool trusted = m_trusted && m_trusted(false);
    m_badge->setText(trusted ? prefText("Granted") : prefText("Denied"));
    // Granted shows only the Settings button. Denied shows Request instead and highlights the
    // extension's Settings button.
    m_accessibilitySettings->setVisible(trusted);
    m_request->setVisible(!trusted);
    m_extensionSettings->setHighlighted(!trusted);
}

} // namespace tw::ui
