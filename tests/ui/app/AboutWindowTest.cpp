#include "ui/app/AboutWindow.h"

#include "QtApp.h"
#include "Screenshot.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

TEST(AboutWindow, ShowsNameVersionBuildLinksAndCopyright) {
    testing::qtApp();
    AboutFacts facts{"Tarnwick",
                     "1.0.0",
                     "7",
                     "Copyright © 2026 Orvenna. All rights reserved.",
                     "https://tarnwick.orvenna.fun",
                     "https://tarnwick.orvenna.fun/release_note/",
                     {}};
    std::vector<std::string> opened;
    AboutWindow about(facts, [&](const std::string &url) { opened.push_back(url); });
    about.show();
    EXPECT_EQ(about.nameLabel()->text(), "Tarnwick");
    // The version and the build number are joined into one label as "Version 1.0.0 (7)".
    EXPECT_EQ(about.versionLabel()->text(), "Version 1.0.0 (7)");
    EXPECT_EQ(about.copyrightLabel()->text(), "Copyright © 2026 Orvenna. All rights reserved.");
    QString credits = about.creditsLabel()->text();
    EXPECT_TRUE(credits.contains("href=\"https://tarnwick.orvenna.fun\""));
    EXPECT_TRUE(credits.contains("<b>Home</b>"));
    EXPECT_TRUE(credits.contains("<b>Release Notes</b>"));
    EXPECT_LT(credits.indexOf("Home"), credits.indexOf("Release Notes"));

    // Emitting linkActivated directly stands in for a click on the link, with no mouse needed.
    emit about.creditsLabel()->linkActivated("https://tarnwick.orvenna.fun/release_note/");
    EXPECT_EQ(opened, std::vector<std::string>{"https://tarnwick.orvenna.fun/release_note/"});
    testing::saveScreenshot(&about, "about_window");
}

} // namespace
} // namespace tw::ui
