// Which application the in-memory desktop activates for each active window the window manager names.
#include "app/DesktopActivation.h"

#include "QtApp.h"
#include "accessibility/XcodeModel.h"
#include "accessibility/XcodeQueries.h"
#include "testing/TestScheduler.h"

#include <QDialog>
#include <QWidget>
#include <gtest/gtest.h>

#include <unistd.h>

namespace tw::app {
namespace {

TEST(DesktopActivation, EachWindowActivatesItsApplication) {
    testing::qtApp();
    testing::TestScheduler main;
    auto desktop = ax::InMemoryAccessibility::create(main);
    ax::XcodeModel editorModel(desktop);
    QWidget editor;
    editor.show();
    QDialog overEditor(&editor); // a dialog of the editor's
    overEditor.show();
    QWidget chat; // another window of this program
    chat.show();
    DesktopActivation activation(desktop, "fun.orvenna.Tarnwick", [&] {
        return std::optional<std::pair<QWidget *, pid_t>>{{&editor, editorModel.app().processIdentifier}};
    });
    auto front = [&] { return desktop->frontmostApplication(); };
    auto id = [](QWidget &w) { return static_cast<std::uint32_t>(w.winId()); };

    activation.follow(X11Window{id(editor)});
    EXPECT_TRUE(ax::isXcode(*front()));
    activation.follow(X11Window{id(chat)});
    EXPECT_TRUE(ax::isCurrentApp(*front(), "fun.orvenna.Tarnwick"));
    activation.follow(X11Window{id(overEditor)});
    EXPECT_TRUE(ax::isXcode(*front()));

    // Other clients: one application per process, or per window class without one; never taken for
    // the editor or this program, whatever they call themselves.
    activation.follow(X11Window{0x400001, 4242, "xterm", "XTerm", "shell"});
    const auto xterm = *front();
    EXPECT_EQ(xterm.localizedName, "XTerm");
    EXPECT_FALSE(xterm.bundleIdentifier);
    activation.follow(X11Window{0x400007, 4242, "xterm", "XTerm", "another shell"});
    EXPECT_EQ(front(), xterm);
    activation.follow(X11Window{0x500001, std::nullopt, "Xcode", "com.apple.dt.Xcode", "pretender"});
    EXPECT_NE(front(), xterm);
    EXPECT_FALSE(ax::isXcode(*front()));
    EXPECT_EQ(desktop->runningApplications().size(), 4u); // the editor, this program, two others

    // No active window (the bare desktop): the last application stays in front.
    const auto before = front();
    activation.follow(X11Window{});
    EXPECT_EQ(front(), before);
    // A window of this process that is no window of the toolkit is this program too.
    activation.follow(X11Window{0x600001, ::getpid(), "", "", ""});
    EXPECT_TRUE(ax::isCurrentApp(*front(), "fun.orvenna.Tarnwick"));
}

} // namespace
} // namespace tw::app
