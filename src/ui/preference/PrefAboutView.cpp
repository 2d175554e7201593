#include "ui/preference/PrefAboutView.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace tw::ui {

PrefAboutView::PrefAboutView(AboutFacts facts, std::optional<std::filesystem::path> icon,
                             std::function<void(const std::string &)> openLink, QWidget *parent)
    : QWidget(parent) {
    // Falls back to the text unchanged when no localizer is set.
    auto tr = [&facts](const std::string &t) {
        return QString::fromStdString(facts.localized ? facts.localized(t) : t);
    };
    auto *row = new QHBoxLayout(this);
    row->addStretch(1);

    m_icon = new QLabel(this);
    QPixmap pixmap;
    if (icon)
        pixmap.load(QString::fromStdString(icon->string()));
    // Both a missing path and a file that fails to load fall back to the tinted symbol, and
    // m_standIn records that the fallback is shown.
    if (pixmap.isNull()) {
        m_standIn = true;
        pixmap = tintedSymbol("menu_icon", 64, Theme::primary());
    }
    m_icon->setPixmap(pixmap);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addSpacing(16);

    auto *column = new QVBoxLayout;
    column->setAlignment(Qt::AlignCenter);
    m_name = new QLabel(QString::fromStdString(facts.name), this);
    m_name->setTextFormat(Qt::PlainText);
    QFont large = m_name->font();
    large.setPixelSize(26);
    large.setBold(true);
    m_name->setFont(large);
    m_name->setContentsMargins(0, 0, 0, 4);
    m_name->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_name);

    m_version = new QLabel(QString::fromStdString("v" + facts.version + "(" + facts.build + ")"), this);
    m_version->setTextFormat(Qt::PlainText);
    m_version->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_version);

    // The address and the text are both HTML-escaped, so characters such as a quote or "<" cannot
    // break the rich-text anchor.
    auto link = [](const std::string &href, const QString &text) {
        return QString("<a href=\"%1\"><b>%2</b></a>")
            .arg(QString::fromStdString(href).toHtmlEscaped(), text.toHtmlEscaped());
    };
    m_links = new QLabel(link(facts.homePageLink, tr("Home")) + "&nbsp;&nbsp;" +
                             link(facts.releaseNotesLink, tr("Release Notes")),
                         this);
    m_links->setTextFormat(Qt::RichText);
    m_links->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_links->setContentsMargins(0, 4, 0, 4);
    m_links->setAlignment(Qt::AlignHCenter);
    // The activated address is handed on as written, and nothing happens when no opener was given.
    connect(m_links, &QLabel::linkActivated, this, [openLink](const QString &href) {
        if (openLink)
            openLink(href.toStdString());
    });
    column->addWidget(m_links);

    m_copyright = new QLabel(QString::fromStdString(facts.copyright), this);
    m_copyright->setTextFormat(Qt::PlainText);
    m_copyright->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_copyright);
    row->addLayout(column);
    row->addStretch(1);
}

} // namespace tw::ui
