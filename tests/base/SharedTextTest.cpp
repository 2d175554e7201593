#include "base/SharedText.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

// Threads that read one text at once (the store's work, the view, the editor) all see it the same
// way, whichever of them makes its pieces first.
TEST(SharedText, ThreadsReadingATextMadeLaterSeeOneTextAndOnePieceList) {
    for (int round = 0; round < 50; ++round) {
        const SharedText text = SharedText::later(
            6, [] { return std::string("abcdef"); },
            [] {
                return SharedText::Pieces{{"abc", nullptr}, {"def", nullptr}};
            });
        std::vector<std::thread> readers;
        std::vector<int> seen(6, 0);
        for (int i = 0; i < 6; ++i) {
            readers.emplace_back([&, i] {
                int ok = text.hasPieces() ? 1 : 0;
                ok += (i % 2 ? text.pieces().size() == 2 : text.str() == "abcdef") ? 1 : 0;
                ok += text.hasPieces() ? 1 : 0;
                seen[i] = ok;
            });
        }
        for (auto &reader : readers)
            reader.join();
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(seen[i], 3) << "reader " << i;
    }
}

TEST(SharedText, OnlyATextOfPiecesSaysItHasPieces) {
    const SharedText whole("abc");
    EXPECT_EQ(whole.pieces().size(), 1u);
    EXPECT_FALSE(whole.hasPieces()); // read as one piece, it was made whole all the same
    const SharedText pieced = SharedText::ofPieces({{"ab", nullptr}, {"c", nullptr}});
    EXPECT_TRUE(pieced.hasPieces());
    EXPECT_FALSE(pieced.isMade());
    EXPECT_EQ(pieced.str(), "abc");
}

} // namespace
} // namespace tw
