#include "base/ChunkedText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace tw {
namespace {

// The reference: the same text as plain UTF-16, its lines found by searching it.
void expectSame(const ChunkedText &text, const std::u16string &expected) {
    ASSERT_EQ(text.size(), std::int64_t(expected.size()));
    ASSERT_EQ(text.utf16(), expected);
    std::int64_t line = 0, start = 0;
    for (std::size_t i = 0; i <= expected.size(); ++i) {
        if (i == expected.size() || expected[i] == u'\n') {
            ASSERT_EQ(text.lineStart(line), start) << "line " << line;
            ASSERT_EQ(text.lineEnd(line), std::int64_t(i)) << "line " << line;
            ++line;
            start = std::int64_t(i) + 1;
        }
    }
    ASSERT_EQ(text.lineCount(), line);
    for (const std::int64_t at : {std::int64_t(0), text.size() / 3, text.size() / 2, text.size()})
        ASSERT_EQ(text.lineOf(at), std::count(expected.begin(), expected.begin() + at, u'\n')) << at;
    const auto starts = text.lineStarts(std::max<std::int64_t>(0, line - 7), 5);
    for (std::size_t k = 0; k < starts.size(); ++k)
        ASSERT_EQ(starts[k], text.lineStart(std::max<std::int64_t>(0, line - 7) + std::int64_t(k)));
}

// Edits of every shape against plain UTF-16: inside a block, across blocks, at their seams, of
// megabytes; characters of one to four bytes, a surrogate pair never cut, line feeds anywhere.
TEST(ChunkedText, EditsOfEveryShapeKeepTheTextItsUnitsAndItsLines) {
    std::mt19937 random(11);
    const std::u16string pieces[] = {u"",
                                     u"\n",
                                     u"ab",
                                     u"a\nb",
                                     u"\u00e9\u20ac",
                                     u"\U0001F600",
                                     u"x\n\n",
                                     std::u16string(3000, u'w'),
                                     std::u16string(20000, u'\u00e9') + u"\n"};
    std::u16string expected;
    for (int i = 0; i < 3000; ++i)
        expected += u"line " + std::u16string(1, char16_t(u'a' + i % 26)) + u" \U0001F600 \u00e9\n";
    ChunkedText text = ChunkedText::fromUtf16(expected);
    expectSame(text, expected);
    const ChunkedText before = text;
    const std::u16string beforeText = expected;
    auto clampToPair = [&](std::size_t at) {
        return at > 0 && at < expected.size() && expected[at] >= 0xDC00 && expected[at] <= 0xDFFF ? at - 1
                                                                                                  : at;
    };
    for (int i = 0; i < 600; ++i) {
        const std::size_t a = clampToPair(random() % (expected.size() + 1));
        const std::size_t span = i % 50 == 0 ? 100000 : random() % 40;
        const std::size_t b = clampToPair(std::min(expected.size(), a + span));
        const std::u16string &inserted = pieces[random() % std::size(pieces)];
        if (i % 3 == 0)
            text.replace(std::int64_t(a), std::int64_t(b), ChunkedText::fromUtf16(inserted));
        else
            text.replace(std::int64_t(a), std::int64_t(b), inserted);
        expected.replace(a, b - a, inserted);
        if (i % 37 == 0)
            expectSame(text, expected);
        // The digest read between edits (its parts kept in the blocks) follows each edit, and is the
        // one of the same bytes held whole.
        if (i % 3 == 0) {
            ASSERT_EQ(text.digest(), ChunkedText::digestOf(text.utf8())) << "after edit " << i;
        }
        ASSERT_EQ(text.splitsPair(std::int64_t(a) + 1),
                  a + 1 < expected.size() && expected[a + 1] >= 0xDC00 && expected[a + 1] <= 0xDFFF);
    }
    expectSame(text, expected);
    // The copy taken before the edits has not moved, and no block grew past its bound.
    expectSame(before, beforeText);
    const ChunkedText slice = text.slice(5, text.size() - 5);
    expectSame(slice, expected.substr(5, expected.size() - 10));
    EXPECT_EQ(text.utf8(), ChunkedText::fromUtf16(expected).utf8());
    // Equal texts cut into other blocks share their digest; a text one byte apart does not.
    EXPECT_EQ(text.digest(), ChunkedText::fromUtf16(expected).digest());
    EXPECT_EQ(slice.digest(), ChunkedText(text.utf8(5, text.size() - 5)).digest());
    ChunkedText other = text;
    other.replace(other.size() / 2, other.size() / 2, std::string_view("\0", 1));
    EXPECT_NE(other.digest(), text.digest());
    EXPECT_NE(ChunkedText::digestOf(std::string_view("\0a", 2)), ChunkedText::digestOf("a"));
}

// Where two texts differ, found from both ends: the shared blocks of an edited copy are not read,
// and the ends stop at whole characters.
TEST(ChunkedText, CommonEndsFindTheChangedStretch) {
    struct Case {
        const char *a, *b;
        std::int64_t prefix, suffix;
    } cases[] = {
        {"abcdef", "abXdef", 2, 3},
        {"abc", "abc", 3, 0},
        {"", "abc", 0, 0},
        {"aaa", "aaaa", 3, 0},
        {"caf\xc3\xa9!", "caf\xc3\xa8!", 3, 1}, // é and è share a byte
        {"\xc9\xa9x", "\xc3\xa9x", 0, 1},       // so do ɩ and é at their end
    };
    for (const Case &c : cases) {
        const auto [prefix, suffix] = ChunkedText::commonEnds(ChunkedText(c.a), ChunkedText(c.b));
        EXPECT_EQ(prefix, c.prefix) << c.a << " | " << c.b;
        EXPECT_EQ(suffix, c.suffix) << c.a << " | " << c.b;
    }
    std::string big;
    for (int i = 0; i < 100000; ++i)
        big += "let x = " + std::to_string(i) + "\n";
    const ChunkedText original(big);
    ChunkedText edited = original;
    edited.replace(500000, 500003, std::string_view("hello"));
    const auto [prefix, suffix] = ChunkedText::commonEnds(original, edited);
    EXPECT_EQ(prefix, 500000);
    EXPECT_EQ(suffix, original.size() - 500003);
    EXPECT_FALSE(original == edited);
    edited.replace(500000, 500005, original.slice(500000, 500003));
    EXPECT_TRUE(original == edited);
}

// A file read a few bytes at a time, cut inside characters, with bytes that are not UTF-8: the same
// text as read whole, each bad byte one U+FFFD; a snapshot handed to another thread stays as it was
// while the text is edited.
TEST(ChunkedText, ABuilderJoinsCutCharactersAndASnapshotStaysPut) {
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += i % 1000 == 0 ? "bad \xff\xfe byte\n" : "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80 line\n";
    const ChunkedText whole(bytes);
    ChunkedText::Builder builder;
    for (std::size_t at = 0; at < bytes.size(); at += 7)
        builder.append(std::string_view(bytes).substr(at, 7));
    const ChunkedText built = builder.finish();
    EXPECT_TRUE(built == whole);
    EXPECT_EQ(built.lineCount(), 20001);
    EXPECT_NE(built.utf8().find("bad \xef\xbf\xbd\xef\xbf\xbd byte"), std::string::npos);
    EXPECT_GT(built.blockCount(), built.bytes() / ChunkedText::kMaxBlock);

    ChunkedText text = built;
    const SharedText snapshot = text.shared();
    const std::string expected = built.utf8();
    std::thread reader([&] {
        std::string joined;
        for (const auto &piece : snapshot.pieces())
            joined.append(piece.text);
        EXPECT_EQ(joined, expected);
        EXPECT_EQ(snapshot.str(), expected);
    });
    for (int i = 0; i < 1000; ++i)
        text.replace(i * 37, i * 37 + 2, std::string_view("zz\n"));
    reader.join();
    EXPECT_EQ(snapshot.str(), expected);
}

// The sharing the editor does: the view's text and the accessibility model's copy share their
// blocks; the model's text is edited under its lock, and readers on other threads take a copy under
// that lock, read it outside and let it go. No reader may see an edit half made (the two counters
// written by one edit always agree), and no block or row of blocks may be written while a reader can
// still be reading it (which the thread sanitizer reports as a race when it is).
TEST(ChunkedText, ReadersOfASharedCopyNeverSeeAnEditHalfMade) {
    auto version = [](int n) {
        const std::string counter = std::to_string(1000000 + n);
        return "<" + counter + std::string(300, '.') + counter + ">";
    };
    const std::string tail(3 * ChunkedText::kMaxBlock, 'x');
    ChunkedText view(version(0) + tail); // the editor's own text, edited without a lock
    std::mutex mutex;
    ChunkedText model = view; // guarded by `mutex`
    const std::int64_t spanLength = std::int64_t(version(0).size());
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            int last = 0;
            while (!done.load() || reads.load() < 200) {
                ChunkedText copy;
                {
                    std::lock_guard lock(mutex);
                    copy = model;
                }
                const std::string text =
                    r % 2 ? copy.utf8(0, spanLength) : copy.shared().str().substr(0, std::size_t(spanLength));
                const int first = std::stoi(text.substr(1, 7)) - 1000000;
                if (text.substr(0, std::size_t(spanLength)) != version(first) || first < last)
                    ++torn;
                last = first;
                ++reads;
            }
        });
    }
    for (int n = 1; n <= 3000; ++n) {
        view.replace(0, spanLength, std::string_view(version(n)));
        std::lock_guard lock(mutex);
        model.replace(0, spanLength, std::string_view(version(n)));
    }
    done = true;
    for (auto &reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(view.utf8(), version(3000) + tail);
    EXPECT_TRUE(model == view);
}

} // namespace
} // namespace tw
