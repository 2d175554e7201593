// What the About window and the preferences' About pane show of the application: its name,
// version, build, copyright and links. Apart from both views, which belong to different groups.
#pragma once

#include <functional>
#include <string>

namespace tw::ui {

struct AboutFacts {
    std::string name, version, build, copyright, homePageLink, releaseNotesLink;
    std::function<std::string(const std::string &)> localized;
};

} // namespace tw::ui
