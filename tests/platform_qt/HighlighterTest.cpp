/*
 * Tests the syntax highlighter, which turns source text into HTML coloured by a named theme. It
 * works synchronously from any thread and asynchronously, with results posted to the main thread.
 * A Highlighter given an empty folder has no library, yet it must still return the text unchanged.
 * The asynchronous tests tie each request to a weak owner and check that an expired owner, or
 * destroying the Highlighter, stops delivery.
 */
#include "platform_qt/Highlighter.h"
#include "platform_qt/QtScheduler.h"
#include "testing/TempDir.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace tw;

namespace {

// QGuiApplication keeps references to argc and argv, so they live in the same object and outlive
// the application it holds; each test builds its own App and destroys it at scope end.
struct App {
    int argc = 1;
    char name[8] = "test";
    char *argv[1] = {name};
    QGuiApplication app{argc, argv};
};

TEST(Highlighter, ColoursTokensWithTheThemesStyles) {
    App app;
    Highlighter &h = Highlighter::shared();
    ASSERT_TRUE(h.available());
    EXPECT_TRUE(h.themes().contains("xcode"));
    EXPECT_TRUE(h.themes().contains("atom-one-dark"));
    // The string literal holds a <, so the HTML must escape it while still colouring the tokens
    // around it.
    QString html = h.html("let x = \"a<b\" // note", "swift", "xcode", 12);
    EXPECT_TRUE(html.contains("color:#aa0d91")) << html.toStdString(); // keyword
    EXPECT_TRUE(html.contains("color:#c41a16")) << html.toStdString(); // string
    EXPECT_TRUE(html.contains("color:#007400")) << html.toStdString(); // comment
    EXPECT_TRUE(html.contains("font-size:12px"));
    QTextDocument doc;
    doc.setHtml(html);
    EXPECT_EQ(doc.toPlainText(), "let x = \"a<b\" // note"); // the text itself is kept exactly
    EXPECT_EQ(h.background("atom-one-dark"), QColor("#282c34"));
    EXPECT_NE(h.foreground("atom-one-dark"), h.foreground("xcode"));
}

TEST(Highlighter, LanguageNamesAndUnknownLanguages) {
    App app;
    Highlighter &h = Highlighter::shared();
    // Names are mapped to the library's own spelling, here by dropping the hyphen; an unknown name
    // gives an empty result.
    EXPECT_EQ(h.libraryLanguage("objective-c"), QString("objectivec"));
    EXPECT_FALSE(h.libraryLanguage("plaintext-unknown"));
    QString html = h.html("<tag> & more", "no-such-language", "xcode", 10);
    // An unknown language yields no spans at all, but markup characters are still escaped, as the
    // plain-text round trip below shows.
    EXPECT_FALSE(html.contains("<span"));
    QTextDocument doc;
    doc.setHtml(html);
    EXPECT_EQ(doc.toPlainText(), "<tag> & more");
}

TEST(Highlighter, WithoutTheLibraryTextStaysPlain) {
    App app;
    tw::testing::TempDir empty;
    QtScheduler main;
    // An empty folder means no library can be loaded.
    Highlighter h(QString::fromStdString(empty.path().string()), main);
    EXPECT_FALSE(h.available());
    EXPECT_TRUE(h.themes().isEmpty());
    QTextDocument doc;
    doc.setHtml(h.html("int a;", "c", "xcode", 12));
    EXPECT_EQ(doc.toPlainText(), "int a;");
}

} // namespace

TEST(Highlighter, WorksFromAnyThreadAndLaterOnTheMainThread) {
    App app;
    QtScheduler main;
    Highlighter h(Highlighter::defaultLibraryFolder(), main);
    h.warmUp();
    // From a thread of its own, waiting.
    QString fromThread;
    std::thread([&] { fromThread = h.html("let a = 1", "swift", "xcode", 12); }).join();
    EXPECT_TRUE(fromThread.contains("color:#aa0d91")) << fromThread.toStdString();
    // Without waiting: the answer comes on the main thread, and only while it is wanted.
    auto wanted = std::make_shared<int>(0);
    // goneWeak has already expired before the request, standing for an owner that went away, so
    // its callback must never run.
    std::shared_ptr<void> gone = std::make_shared<int>(0);
    std::weak_ptr<void> goneWeak = gone;
    gone.reset();
    QString later;
    bool unwanted = false;
    std::thread::id where;
    h.htmlLater("let b = 2", "swift", "xcode", 12, goneWeak, [&](const QString &) { unwanted = true; });
    h.htmlLater("let b = 2", "swift", "xcode", 12, wanted, [&](const QString &html) {
        later = html;
        where = std::this_thread::get_id();
    });
    // qWaitFor turns the event loop, which is what lets the posted answer arrive on this thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !later.isEmpty(); }, 20000));
    EXPECT_TRUE(later.contains("color:#aa0d91"));
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_FALSE(unwanted);
}

TEST(Highlighter, GoingAwayCutsALongHighlightingShort) {
    App app;
    std::string code;
    // The source is about 20000 lines, large enough that highlighting is still running when the
    // Highlighter is destroyed.
    for (int i = 0; i < 20000; ++i)
        code += "let value" + std::to_string(i) + " = \"text\" + other // note\n";
    auto wanted = std::make_shared<int>(0);
    bool called = false;
    QtScheduler main;
    {
        Highlighter h(Highlighter::defaultLibraryFolder(), main);
        ASSERT_TRUE(h.available());
        h.htmlLater(QString::fromStdString(code), "swift", "xcode", 12, wanted,
                    [&](const QString &) { called = true; });
        h.htmlLater(QString::fromStdString(code), "swift", "xcode", 12, wanted,
                    [&](const QString &) { called = true; });
    } // joins its thread: a running highlighting is interrupted, the queued one dropped
    // Processing events flushes anything posted to the main thread, so a callback queued before
    // destruction would show up in called.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}
