#include "ui/app/AboutWindow.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tw::ui {

AboutWindow::AboutWindow(AboutFacts facts, std::function<void(const std::string &)> openLink, QWidget *parent)
    : QWidget(parent) {
    auto tr = [&facts](const std::string &t) {
        return QString::fromStdString(facts.localized ? facts.localized(t) : t);
    };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(8);

    auto *icon = new QLabel(this);
    icon->setPixmap(appIcon().pixmap(QSize(64, 64)));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    m_name = new QLabel(QString::fromStdString(facts.name), this);
    QFont nameFont = m_name->font();
    nameFont.setPointSizeF(14);
    nameFont.setBold(true);
    m_name->setFont(nameFont);
    m_name->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_name);

    // For example, version "2.1" and build "340" read "Version 2.1 (340)".
    m_version = new QLabel(tr("Version") + " " + QString::fromStdString(facts.version) + " (" +
                               QString::fromStdString(facts.build) + ")",
                           this);
    m_version->setAlignment(Qt::AlignCenter);
    Theme::apply(m_version, Theme::Style::description());
    layout->addWidget(m_version);

    // Two bold links in the small system size, two blanks apart.
    auto link = [](const std::string &href, const QString &text) {
        // Address and text are both HTML-escaped, so a quote or angle bracket in either cannot
        // close the attribute or add markup.
        return QString("<a href=\"%1\" style=\"text-decoration:none\"><b>%2</b></a>")
            .arg(QString::fromStdString(href).toHtmlEscaped(), text.toHtmlEscaped());
    };
    m_credits = new QLabel(link(facts.homePageLink, tr("Home")) + "&nbsp;&nbsp;" +
                               link(facts.releaseNotesLink, tr("Release Notes")),
                           this);
    m_credits->setTextFormat(Qt::RichText);
    m_credits->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_credits->setAlignment(Qt::AlignCenter);
    QFont small = m_credits->font();
    // One point below the label's default size.
    small.setPointSizeF(small.pointSizeF() - 1);
    m_credits->setFont(small);
    connect(m_credits, &QLabel::linkActivated, this, [openLink](const QString &href) {
        // With an empty callback a click does nothing.
        if (openLink)
            openLink(href.toStdString());
    });
    layout->addWidget(m_credits);

    m_copyright = new QLabel(QString::fromStdString(facts.copyright), this);
    m_copyright->setAlignment(Qt::AlignCenter);
    Theme::apply(m_copyright, Theme::Style::description());
    layout->addWidget(m_copyright);
    setMinimumWidth(280);
}

} // namespace tw::ui
