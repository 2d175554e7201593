// The About window: the application's icon, name, version and build, the links to its home page
// and release notes, and its copyright.
#pragma once

#include "ui/common/AboutFacts.h"

#include <QWidget>

#include <functional>
#include <string>

class QLabel;

namespace tw::ui {

class AboutWindow : public QWidget {
    Q_OBJECT
public:
    // `openLink` gets the address of a clicked link (main thread; it must not block).
    AboutWindow(AboutFacts facts, std::function<void(const std::string &)> openLink,
                QWidget *parent = nullptr);
    QLabel *nameLabel() const { return m_name; }
    QLabel *versionLabel() const { return m_version; }
    QLabel *creditsLabel() const { return m_credits; }
    QLabel *copyrightLabel() const { return m_copyright; }

private:
    QLabel *m_name;
    QLabel *m_version;
    QLabel *m_credits;
    QLabel *m_copyright;
};

} // namespace tw::ui
