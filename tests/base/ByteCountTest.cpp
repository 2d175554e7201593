#include "base/ByteCount.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

using namespace tw;

namespace {

// File sizes read as the desktop's file managers write them: decimal units, rounded per unit.
TEST(ByteCount, FileSizesReadLikeTheFileManagers) {
    const std::pair<std::uint64_t, const char *> counts[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"}, // rounds up into the next unit
        {1'500'000, "1.5 MB"},
        {12'345'678, "12.3 MB"},
        {1'234'567'890, "1.23 GB"},
        {5'000'000'000'000, "5 TB"},
        {std::numeric_limits<std::uint64_t>::max(), "18.45 EB"},
    };
    for (const auto &[bytes, text] : counts)
        EXPECT_EQ(formatByteCount(bytes), text) << bytes;
}

// Every other count is in units of 1024, one decimal only where it says something.
TEST(ByteCount, OtherCountsAreInUnitsOf1024) {
    const std::pair<std::uint64_t, const char *> counts[] = {
        {0, "0 bytes"},       {1, "1 byte"},
        {1023, "1023 bytes"}, {1024, "1 kB"},
        {64u << 10, "64 kB"}, {16u << 20, "16 MB"},
        {3u << 29, "1.5 GB"}, {std::numeric_limits<std::uint64_t>::max(), "16 EB"},
    };
    for (const auto &[bytes, text] : counts)
        EXPECT_EQ(byteCountText(bytes), text) << bytes;
}

} // namespace
