/*
 * Writes a byte count as text in two styles. formatByteCount uses decimal units: it picks the
 * largest unit not above the count, rounds to that unit's digits, and moves up a unit when
 * rounding reaches 1000. byteCountText divides by 1024 until the value is below 1024.
 */
#include "base/ByteCount.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace tw {

std::string formatByteCount(std::uint64_t bytes) {
    if (bytes == 0)
        return "Zero KB";
    if (bytes == 1)
        return "1 byte";
    if (bytes < 1000)
        return std::to_string(bytes) + " bytes";
    struct Unit {
        const char *name;
        long double scale;
        int digits;
    };
    static constexpr std::array<Unit, 6> kUnits{{{"KB", 1e3L, 0},
                                                 {"MB", 1e6L, 1},
                                                 {"GB", 1e9L, 2},
                                                 {"TB", 1e12L, 2},
                                                 {"PB", 1e15L, 2},
                                                 {"EB", 1e18L, 2}}};
    // The largest unit whose scale is at most the count: 1,500,000 bytes stops at MB, giving "1.5
    // MB".
    std::size_t u = 0;
    while (u + 1 < kUnits.size() && static_cast<long double>(bytes) >= kUnits[u + 1].scale)
        ++u;
    long double rounded = 0;
    for (;; ++u) {
        const long double factor = std::pow(10.0L, kUnits[u].digits);
        rounded = std::round(static_cast<long double>(bytes) / kUnits[u].scale * factor) / factor;
        // 999,500 bytes round to 1,000 KB, which is shown as 1 MB.
        if (rounded < 1000 || u + 1 == kUnits.size())
            break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*Lf", kUnits[u].digits, rounded);
    std::string number = text;
    // Trailing zeros and a bare point go, so "2.00" becomes "2" and "1.50" becomes "1.5".
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0')
            number.pop_back();
        if (number.back() == '.')
            number.pop_back();
    }
    return number + " " + kUnits[u].name;
}

std::string byteCountText(std::uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char *const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // Stops at EB (unit 5) however large the value.
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    const double tenths = std::round(value * 10) / 10;
    // Whole when the tenths round off: 1.96 kB prints "2 kB", and 1536 bytes prints "1.5 kB".
    if (tenths == std::floor(tenths) || value >= 100)
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

} // namespace tw
