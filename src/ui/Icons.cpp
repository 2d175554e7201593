/*
 * Finds SVG icons by name in the compiled-in icon resources, registering those resources on the
 * first lookup. Icons can be returned plain, as one pixmap recoloured to a single colour, or as a
 * multi-size icon tinted from the application palette. The app icon prefers a file path from
 * AppInfo and falls back to a bundled symbol.
 */
#include "ui/Icons.h"

#include "support/AppInfo.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

static void initIconResources() {
    Q_INIT_RESOURCE(icons);
}

namespace tw::ui {

namespace {
QString resourcePath(const std::string &name) {
    // The static's initializer runs initIconResources once, on the first path asked for, so the
    // resources are registered before any lookup reads them.
    static const bool ready = (initIconResources(), true);
    (void)ready;
    return QString(":/icons/%1.svg").arg(QString::fromStdString(name));
}
} // namespace

bool hasSymbol(const std::string &name) {
    // An empty name is rejected without touching the resource tree.
    return !name.empty() && QFile::exists(resourcePath(name));
}

QIcon symbolIcon(const std::string &name) {
    if (!hasSymbol(name))
        return QIcon();
    return QIcon(resourcePath(name));
}

QPixmap tintedSymbol(const std::string &name, int size, const QColor &color) {
    QIcon icon = symbolIcon(name);
    if (icon.isNull())
        return QPixmap();
    QPixmap pixmap = icon.pixmap(QSize(size, size));
    QPainter painter(&pixmap);
    // SourceIn keeps each pixel's alpha and replaces its colour, so the shape keeps its
    // antialiased edges: a half-transparent edge pixel becomes `color` at half its alpha.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

QIcon themedIcon(const std::string &name) {
    if (!hasSymbol(name))
        return QIcon();
    // The palette is read when the icon is built, so an icon built earlier keeps its colours if
    // the palette changes later.
    const QPalette palette = QGuiApplication::palette();
    const QColor normal = palette.color(QPalette::Active, QPalette::WindowText);
    QColor disabled = normal;
    disabled.setAlphaF(0.3);
    const QColor selected = palette.color(QPalette::Active, QPalette::HighlightedText);
    QIcon icon;
    for (int size : {12, 16, 20, 24, 32, 48}) {
        icon.addPixmap(tintedSymbol(name, size, normal), QIcon::Normal);
        icon.addPixmap(tintedSymbol(name, size, normal), QIcon::Active);
        icon.addPixmap(tintedSymbol(name, size, disabled), QIcon::Disabled);
        icon.addPixmap(tintedSymbol(name, size, selected), QIcon::Selected);
    }
    return icon;
}

QIcon appIcon() {
    if (auto path = AppInfo::iconPath())
        return QIcon(QString::fromStdString(path->string()));
    return symbolIcon("AppIcon");
}

} // namespace tw::ui
