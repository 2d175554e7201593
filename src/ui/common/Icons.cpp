#include "ui/common/Icons.h"

#include "support/AppInfo.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <map>
#include <tuple>

static void initIconResources() {
    Q_INIT_RESOURCE(icons);
}

namespace tw::ui {

namespace {
QString resourcePath(const std::string &name) {
    static const bool ready = (initIconResources(), true);
    (void)ready;
    return QString(":/icons/%1.svg").arg(QString::fromStdString(name));
}
} // namespace

bool hasSymbol(const std::string &name) {
    return !name.empty() && QFile::exists(resourcePath(name));
}

QIcon symbolIcon(const std::string &name) {
    // One icon per symbol for the process: the icon engine caches what it renders under its own
    // serial number, so a new icon for every view would add to the pixmap cache each time a window
    // opens and never find anything there.
    static std::map<std::string, QIcon> icons;
    if (auto found = icons.find(name); found != icons.end())
        return found->second;
    QIcon icon = hasSymbol(name) ? QIcon(resourcePath(name)) : QIcon();
    icons.emplace(name, icon);
    return icon;
}

QPixmap tintedSymbol(const std::string &name, int size, const QColor &color) {
    // Kept too: the pixmap cache keys what is drawn from a pixmap (a list row's icon, say) by the
    // pixmap's own key, which a fresh copy would change every time.
    static std::map<std::tuple<std::string, int, QRgb>, QPixmap> tinted;
    const auto key = std::make_tuple(name, size, color.rgba());
    if (auto found = tinted.find(key); found != tinted.end())
        return found->second;
    QIcon icon = symbolIcon(name);
    if (icon.isNull())
        return QPixmap();
    QPixmap pixmap = icon.pixmap(QSize(size, size));
    {
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    tinted.emplace(key, pixmap);
    return pixmap;
}

QIcon themedIcon(const std::string &name) {
    if (!hasSymbol(name))
        return QIcon();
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
