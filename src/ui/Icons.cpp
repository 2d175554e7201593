#include "ui/Icons.h"

#include "support/AppInfo.h"

#include <QFile>
#include <QPainter>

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
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

QIcon appIcon() {
    if (auto path = AppInfo::iconPath())
        return QIcon(QString::fromStdString(path->string()));
    return symbolIcon("AppIcon");
}

} // namespace tw::ui
