// Colours written as hexadecimal text ("#ff0000", "0x00ff00ff"), as the colour preview reads them.
#pragma once

#include <QColor>

#include <string_view>

namespace tw::ui {

// Components in 0...1, in the sRGB space.
struct Rgba {
    double red = 0, green = 0, blue = 0, opacity = 0;
    bool operator==(const Rgba &) const = default;
};

// "#rrggbb[aa]" (at least 7 characters) or "0xrrggbb[aa]" (at least 8), blanks and line breaks
// around it ignored, any case; the opacity is 255/255 without its pair. Anything else gives the
// clear colour; a pair that is not hexadecimal counts 0. Characters after the last pair used are
// ignored. Never fails.
Rgba colorFromHex(std::string_view text);

QColor toQColor(const Rgba &color);

} // namespace tw::ui
