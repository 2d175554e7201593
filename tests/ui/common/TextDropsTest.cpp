// What the text inputs make of drags from other programs: text is inserted where it is dropped, a
// file goes to an input that opens files, and everything else is refused, so that the source keeps
// it; a drop is never answered as done when nothing was done.
#include "ui/common/TextDrops.h"
#include "ui/common/TextView.h"

#include "QtApp.h"
#include "ui/DropTesting.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

namespace tw::ui {
namespace {

namespace fs = std::filesystem;
using testing::dragAndDrop;
using testing::fileDrag;

// A drag as another program offers it: its kinds and their bytes, its actions and the keys held.
struct Case {
    const char *what;
    std::vector<std::pair<QString, QByteArray>> offers;
    Qt::DropActions offered;
    Qt::KeyboardModifiers keys;
    // How the editor (which opens files) and an input of text only answer the drop (IgnoreAction:
    // refused). A read-only view takes what the editor takes of files, and no text.
    Qt::DropAction editor, input;
    std::string opened; // the file the editor is given, when it takes one
    QString inserted;   // what an input that took it holds before its own text after the drop
};

constexpr auto kCopyOrMove = Qt::CopyAction | Qt::MoveAction;
constexpr auto kNone = Qt::NoModifier;
constexpr auto kNo = Qt::IgnoreAction;
const QString kUris = "text/uri-list", kText = "text/plain";

// clang-format off
const Case kCases[] = {
    {"a file as a file manager sends it, a move proposed", {{kUris, "file:///home/u/b.swift\r\n"}},
     kCopyOrMove, Qt::ShiftModifier, Qt::CopyAction, kNo, "/home/u/b.swift", {}},
    {"a file with its path as text", {{kUris, "file:///home/u/b.swift\r\n"}, {kText, "/home/u/b.swift"}},
     kCopyOrMove, kNone, Qt::CopyAction, kNo, "/home/u/b.swift", {}},
    {"a file whose name is not UTF-8", {{kUris, "file://localhost/home/u/caf%E9%20x.swift\r\n"}},
     kCopyOrMove, kNone, Qt::CopyAction, kNo, "/home/u/caf\xE9 x.swift", {}},
    {"a file only linked", {{kUris, "file:///home/u/b.swift\r\n"}},
     Qt::LinkAction, kNone, Qt::LinkAction, kNo, "/home/u/b.swift", {}},
    {"a file the source only moves", {{kUris, "file:///home/u/b.swift\r\n"}},
     Qt::MoveAction, kNone, kNo, kNo, {}, {}},
    {"two files", {{kUris, "file:///home/u/a.swift\r\nfile:///home/u/b.swift\r\n"}},
     kCopyOrMove, kNone, kNo, kNo, {}, {}},
    {"a file of another machine", {{kUris, "file://elsewhere.example/home/u/b.swift\r\n"}},
     kCopyOrMove, kNone, kNo, kNo, {}, {}},
    {"a folder", {{kUris, "file:///home/u/project/\r\n"}},
     kCopyOrMove, kNone, kNo, kNo, {}, {}},
    {"text moved", {{kText, "let x = 1"}},
     kCopyOrMove, Qt::ShiftModifier, Qt::MoveAction, Qt::MoveAction, {}, "let x = 1"},
    {"text copied", {{kText, "let x = 1"}},
     kCopyOrMove, Qt::ControlModifier, Qt::CopyAction, Qt::CopyAction, {}, "let x = 1"},
    {"a web address", {{kUris, "https://example.com/a?b=1\r\n"}},
     Qt::CopyAction, kNone, Qt::CopyAction, Qt::CopyAction, {}, "https://example.com/a?b=1"},
    {"an empty text", {{kText, ""}}, kCopyOrMove, kNone, kNo, kNo, {}, {}},
    {"an image", {{"image/png", "\x89PNG"}}, kCopyOrMove, kNone, kNo, kNo, {}, {}},
};
// clang-format on

std::unique_ptr<QMimeData> offering(const Case &c) {
    auto data = std::make_unique<QMimeData>();
    for (const auto &[kind, bytes] : c.offers)
        data->setData(kind, bytes);
    return data;
}

class TextDropsTest : public ::testing::Test {
protected:
    bool started = (testing::qtApp(), true);
};

TEST_F(TextDropsTest, EachViewTakesWhatItCanUseAndRefusesTheRest) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const auto data = offering(c);
        const bool file = !c.opened.empty();
        struct View {
            const char *name;
            Qt::DropAction expected;
            bool opensFiles, readOnly;
        } views[] = {{"editor", c.editor, true, false},
                     {"input", c.input, false, false},
                     {"read-only", file ? c.editor : kNo, true, true}};
        for (const View &v : views) {
            SCOPED_TRACE(v.name);
            TextView view;
            view.resize(300, 100);
            view.show();
            view.setText(tw::ChunkedText(std::string("abc")));
            view.setReadOnly(v.readOnly);
            std::vector<fs::path> opened;
            if (v.opensFiles)
                view.setFileDrops([&](const fs::path &dropped) {
                    opened.push_back(dropped);
                    return true;
                });
            QSignalSpy changed(&view, &TextView::textChanged);
            const auto answer = dragAndDrop(view.viewport(), *data, c.offered, c.keys);
            const bool taken = v.expected != kNo;
            // Refused already when the drag came in, so that the pointer says so; only the drop reads
            // the text, and finds it empty.
            const bool emptyText =
                c.offers.size() == 1 && c.offers[0].first == kText && c.offers[0].second.isEmpty();
            EXPECT_EQ(answer.entered, taken || (emptyText && !v.readOnly));
            EXPECT_EQ(answer.dropped, taken);
            EXPECT_EQ(answer.action, v.expected);
            EXPECT_EQ(opened,
                      taken && file ? std::vector<fs::path>{fs::path(c.opened)} : std::vector<fs::path>{});
            const bool inserted = taken && !file;
            EXPECT_EQ(view.toPlainText(), inserted ? c.inserted + "abc" : QString("abc"));
            EXPECT_EQ(changed.count(), inserted ? 1 : 0);
        }
    }
}

TEST_F(TextDropsTest, AFileTheEditorDoesNotTakeIsRefused) {
    TextView view;
    view.resize(300, 100);
    view.setFileDrops([](const fs::path &) { return false; });
    const auto answer = dragAndDrop(view.viewport(), *fileDrag("file:///home/u/b.swift\r\n"), kCopyOrMove);
    EXPECT_TRUE(answer.moved);
    EXPECT_FALSE(answer.dropped);
}

TEST_F(TextDropsTest, ALineFieldTakesTextAsTypedAndRefusesFiles) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        QLineEdit field;
        takeOnlyTextDrops(&field);
        field.resize(200, 30);
        QSignalSpy edited(&field, &QLineEdit::textEdited);
        const auto answer = dragAndDrop(&field, *offering(c), c.offered, c.keys);
        // What offers text/plain is taken as an input takes it (a web address alone offers none).
        const bool taken = c.input != kNo && offering(c)->hasFormat(kText);
        EXPECT_EQ(answer.dropped, taken);
        EXPECT_EQ(answer.action, taken ? c.input : kNo);
        EXPECT_EQ(field.text(), taken ? c.inserted : QString());
        // Taken as the user's edit: it reaches whoever follows the field.
        EXPECT_EQ(edited.count(), taken ? 1 : 0);
    }
}

} // namespace
} // namespace tw::ui
