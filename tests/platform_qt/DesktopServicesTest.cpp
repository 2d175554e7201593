#include "platform_qt/DesktopServices.h"

#include "StandIn.h"
#include "testing/DurableFaults.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using testing::StandIn;
using testing::TempDir;

TEST(DesktopServices, EmailHandsSubjectBodyAttachmentAndRecipientToXdgEmail) {
    TempDir dir;
    StandIn email(dir, "xdg-email");
    XdgEmailComposer composer;
    std::string body = "line one\n\n\nApp version: v1.0.0(1)\n";
    // The body keeps its blank lines and the attachment path keeps its space, because each must
    // pass through unchanged as a single argument.
    EXPECT_TRUE(composer.compose("Tarnwick Feedback", {"support@example.org"}, body, {"/tmp/x y.log"}));
    auto runs = email.runs();
    ASSERT_EQ(runs.size(), 1u);
    // The expected order is --utf8, then subject, body and each attachment as option pairs, with
    // the recipients last.
    EXPECT_EQ(runs[0], (std::vector<std::string>{"--utf8", "--subject", "Tarnwick Feedback", "--body", body,
                                                 "--attach", "/tmp/x y.log", "support@example.org"}));
}

TEST(DesktopServices, AFailingOrMissingProgramReportsFalse) {
    TempDir dir;
    StandIn email(dir, "xdg-email", 3);
    EXPECT_FALSE(XdgEmailComposer().compose("s", {"a@b.c"}, "b", {}));
    EXPECT_EQ(email.runs().size(), 1u);
    // PATH now names only the TempDir, which holds no program of that name, so the launch cannot
    // start and reports false.
    testing::ScopedEnv noPath("PATH", dir.path().c_str());
    EXPECT_FALSE(runDesktopProgram("no-such-program-here", {}));
}

TEST(DesktopServices, OnlyAddressesReachXdgOpen) {
    TempDir dir;
    StandIn open(dir, "xdg-open");
    std::vector<std::string> refused;
    XdgUrlOpener opener([&refused](const HandOverFailure &f) { refused.push_back(f.target); });
    for (const char *url :
         {"https://github.com/orvenna/tarnwick/issues/new", "--help", "/etc/passwd", "https://a b"})
        opener.open(url);
    // The refused targets are an option-like string that xdg-open would read as a flag, a bare
    // path, and a URL with a space; only the well-formed https address is launched, as the sole
    // argument.
    EXPECT_EQ(refused, (std::vector<std::string>{"--help", "/etc/passwd", "https://a b"}));
    ASSERT_EQ(open.runs().size(), 1u);
    EXPECT_EQ(open.runs()[0], std::vector<std::string>{"https://github.com/orvenna/tarnwick/issues/new"});
}

TEST(DesktopServices, AHandOverThatFailedIsReportedWithWhatAndWhy) {
    TempDir dir;
    std::vector<HandOverFailure> failures;
    // One report collects the failures of both the opener and the composer, in call order.
    HandOverReport report = [&failures](const HandOverFailure &f) { failures.push_back(f); };
    {
        StandIn open(dir, "xdg-open", 4);
        XdgUrlOpener opener(report);
        opener.open("https://developer.example/help");
        opener.open("x-apple.systempreferences:com.apple.preference.security");
        opener.open("file:///tmp/Downloads/");
    }
    {
        StandIn email(dir, "xdg-email", 3);
        XdgEmailComposer composer(report);
        EXPECT_FALSE(composer.compose("s", {"support@example.org"}, "b", {"/tmp/t.log"}));
    }
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(failures[0].kind, HandOverFailure::Kind::webPage);
    EXPECT_EQ(failures[0].target, "https://developer.example/help");
    EXPECT_NE(failures[0].reason.find("xdg-open failed"), std::string::npos) << failures[0].reason;
    EXPECT_EQ(failures[1].kind, HandOverFailure::Kind::settingsPage);
    EXPECT_EQ(failures[2].kind, HandOverFailure::Kind::folder);
    EXPECT_EQ(failures[3].kind, HandOverFailure::Kind::mail);
    EXPECT_EQ(failures[3].target, "support@example.org");
    EXPECT_EQ(failures[3].attachments, std::vector<std::string>{"/tmp/t.log"});

    // No program at all.
    failures.clear();
    testing::ScopedEnv noPath("PATH", dir.path().c_str());
    XdgUrlOpener(report).open("https://developer.example/help");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].reason.find("xdg-open is not installed"), std::string::npos) << failures[0].reason;
}

TEST(DesktopServices, LaunchAtLoginWritesAndRemovesAnAutostartEntry) {
    TempDir dir;
    testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    // The executable path contains a space, so the Exec line must quote it.
    AutostartLoginItem item("fun.orvenna.Tarnwick", "/opt/my apps/tarnwick");
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(item.entryPath(), dir / "config/autostart/fun.orvenna.Tarnwick.desktop");
    EXPECT_NE(TempDir::read(item.entryPath()).find("Exec=\"/opt/my apps/tarnwick\"\n"), std::string::npos);
    EXPECT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(item.isEnabled());
    // Worked escaping: inside the quotes $ becomes \\$, " becomes \\" and % becomes %%, which
    // turns /a/$b"c% into the quoted value shown.
    EXPECT_EQ(AutostartLoginItem::execValue("/a/$b\"c%"), R"("/a/\\$b\\"c%%")");
}

// The entry is written whole or not at all: a failed write leaves the entry that was there (never an
// empty one that still reads as on); a link planted at its name is replaced, never written through.
TEST(DesktopServices, LaunchAtLoginWritesItsEntryWholeAndNeverThroughALink) {
    namespace fs = std::filesystem;
    TempDir dir;
    testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    AutostartLoginItem item("fun.orvenna.Tarnwick", "/opt/tarnwick");
    // This file lies outside the autostart folder, and the symlink planted at the entry's name
    // points to it; its contents must come through untouched.
    const fs::path kept = dir.write("outside/kept", "the user's\n");
    fs::create_directories(item.entryPath().parent_path());
    fs::create_symlink(kept, item.entryPath());
    EXPECT_TRUE(item.setEnabled(true));
    EXPECT_FALSE(fs::is_symlink(item.entryPath()));
    EXPECT_EQ(TempDir::read(kept), "the user's\n");
    EXPECT_NE(TempDir::read(item.entryPath()).find("Exec=\"/opt/tarnwick\""), std::string::npos);

    AutostartLoginItem moved("fun.orvenna.Tarnwick", "/opt/elsewhere/tarnwick");
    // Each row of the fault table fails one step of the durable write. The entry is first
    // rewritten with the first path so that old content can be told from new.
    for (const auto &c : testing::faultTable()) {
        SCOPED_TRACE(c.name());
        ASSERT_TRUE(item.setEnabled(true));
        const std::string entry = TempDir::read(item.entryPath());
        testing::InjectedFault fault(c.fault);
        const bool written = moved.setEnabled(true);
        if (!durable::faultFired())
            continue; // written in one go: no second write to fail
        // A fault after the rename leaves the new entry in place, so the call counts as written; a
        // fault before the rename must report failure.
        EXPECT_EQ(written, c.afterRename);
        if (!c.afterRename) {
            // On an early fault the previous entry reads back byte for byte, never empty or
            // partial.
            EXPECT_EQ(TempDir::read(item.entryPath()), entry);
        }
        // Whatever failed, no temporary file is left beside the entry.
        EXPECT_EQ(TempDir::names(item.entryPath().parent_path()),
                  std::vector<std::string>{"fun.orvenna.Tarnwick.desktop"});
    }
}

} // namespace
} // namespace tw
