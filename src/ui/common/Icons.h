// The images the views show: system symbol names ("house", "gearshape.2", ...) and the asset
// "menu_icon" map to icons shipped inside the program.
#pragma once

#include <QIcon>
#include <QPixmap>

#include <string>

namespace tw::ui {

// The shipped icon of a symbol or asset name; a null icon for names we do not ship. Main thread.
QIcon symbolIcon(const std::string &name);
bool hasSymbol(const std::string &name);
// The icon drawn in `color` (symbolic icons are single-coloured), `size` device-independent pixels;
// made once for each name, size and colour. Main thread.
QPixmap tintedSymbol(const std::string &name, int size, const QColor &color);
// The icon drawn in the theme's colours: the text colour of the application's palette, faded
// when disabled, and white when selected (on the accent colour). For every icon shown on the
// window's own background, so it reads on a dark theme as on a light one. Null for unknown names.
QIcon themedIcon(const std::string &name);
// The application's icon: the bundle's icon file beside the executable when there is one, else ours.
QIcon appIcon();

} // namespace tw::ui
