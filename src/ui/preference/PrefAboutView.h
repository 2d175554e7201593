// The About pane: the application's icon beside its name, version and build, the links to its
// home page and release notes, and its copyright.
#pragma once

#include "ui/common/AboutFacts.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

class QLabel;

namespace tw::ui {

class PrefAboutView : public QWidget {
    Q_OBJECT
public:
    // `icon` is the application's icon file, when it has one; else the "menu_icon" image stands in.
    // `openLink` gets a clicked link's address (main thread; it must not block).
    PrefAboutView(AboutFacts facts, std::optional<std::filesystem::path> icon,
                  std::function<void(const std::string &)> openLink, QWidget *parent = nullptr);

    QLabel *iconLabel() const { return m_icon; }
    bool showsStandInIcon() const { return m_standIn; }
    QLabel *nameLabel() const { return m_name; }
    QLabel *versionLabel() const { return m_version; }
    QLabel *linksLabel() const { return m_links; }
    QLabel *copyrightLabel() const { return m_copyright; }

private:
    QLabel *m_icon;
    bool m_standIn = false;
    QLabel *m_name;
    QLabel *m_version;
    QLabel *m_links;
    QLabel *m_copyright;
};

} // namespace tw::ui
