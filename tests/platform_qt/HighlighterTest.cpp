#include "platform_qt/Highlighter.h"
#include "testing/TempDir.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace tw;

namespace {

struct App {
    int argc = 1;
    char name[8] = "test";
    char* argv[1] = {name};
    QGuiApplication app{argc, argv};
};

TEST(Highlighter, ColoursTokensWithTheThemesStyles) {
    App app;
    Highlighter& h = Highlighter::shared();
    ASSERT_TRUE(h.available());
    EXPECT_TRUE(h.themes().contains("xcode"));
    EXPECT_TRUE(h.themes().contains("atom-one-dark"));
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
    Highlighter& h = Highlighter::shared();
    EXPECT_EQ(h.libraryLanguage("objective-c"), QString("objectivec"));
    EXPECT_FALSE(h.libraryLanguage("plaintext-unknown"));
    QString html = h.html("<tag> & more", "no-such-language", "xcode", 10);
    EXPECT_FALSE(html.contains("<span"));
    QTextDocument doc;
    doc.setHtml(html);
    EXPECT_EQ(doc.toPlainText(), "<tag> & more");
}

TEST(Highlighter, WithoutTheLibraryTextStaysPlain) {
    App app;
    tw::testing::TempDir empty;
    Highlighter h(QString::fromStdString(empty.path().string()));
    EXPECT_FALSE(h.available());
    EXPECT_TRUE(h.themes().isEmpty());
    QTextDocument doc;
    doc.setHtml(h.html("int a;", "c", "xcode", 12));
    EXPECT_EQ(doc.toPlainText(), "int a;");
}

} // namespace
