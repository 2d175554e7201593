#include "ui/xcoderuntime/ADCDownloadAuthView.h"

#include "ui/common/TextDrops.h"
#include "ui/common/Theme.h"
#include "ui/xcoderuntime/XcodeRuntimesViewSupport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace tw::ui {

ADCDownloadAuthView::ADCDownloadAuthView(Store authStore, QWidget *parent)
    : QWidget(parent), m_store(std::move(authStore)) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel("ADCDownloadAuth", this);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText("GoogleChrome -> Developer Tools -> Application -> Storage -> Cookies");
    m_field->setClearButtonEnabled(false);
    takeOnlyTextDrops(m_field);
    // The placeholder is a long path: in the small size of the tools' controls it is whole in a
    // window 640 wide.
    QFont small = m_field->font();
    small.setPixelSize(11);
    m_field->setFont(small);
    row->setSpacing(4);
    m_get = new QPushButton(tr("Get"), this);
    m_get->setCursor(Qt::PointingHandCursor);
    Theme::apply(m_get, Theme::Style::normal());
    m_help =
        symbolButton("questionmark.circle", Theme::Style::normal(), tr("How to get ADCDownloadAuth"), this);
    row->addWidget(m_label);
    row->addWidget(m_field, 1);
    row->addWidget(m_get);
    row->addWidget(m_help);

    // Every edit, keystroke or paste, sends the field's whole text.
    connect(m_field, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_store.send(adcauth::upd::ADCDownloadAuth{text.toStdString()}); });
    connect(m_get, &QPushButton::clicked, this,
            [this] { m_store.send(adcauth::act::OpenPage{adcauth::Open::ADCDownloadPage}); });
    connect(m_help, &QToolButton::clicked, this,
            [this] { m_store.send(adcauth::act::OpenPage{adcauth::Open::ADCDownloadAuthHelper}); });

    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

void ADCDownloadAuthView::render(const adcauth::State &state) {
    const QString value = QString::fromStdString(state.ADCDownloadAuth);
    // Leaves a field that already shows the value alone, so the cursor stays where it is.
    if (m_field->text() != value)
        m_field->setText(value);
}

} // namespace tw::ui
