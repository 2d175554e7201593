#include "ui/common/TextDrops.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSysInfo>
#include <QUrl>

namespace tw::ui {

namespace {

// A file address of this machine: no host, "localhost" or this host's name.
bool isLocalFile(const QUrl &url) {
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return false;
    const QString host = url.host();
    return host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

// The file's name as its bytes: the address's %XX are bytes, whatever their encoding.
std::filesystem::path pathOf(const QUrl &url) {
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return std::filesystem::path(bytes.toStdString());
}

// Decided once a drag comes in (reading what it carries may ask the source each time).
class TextOnlyDrops : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
            m_refused = decideDrop(*static_cast<QDropEvent *>(event), false).kind == TextDrop::Kind::refused;
            break;
        case QEvent::DragMove:
            break;
        case QEvent::Drop:
            // An empty text is nothing to insert.
            m_refused = m_refused || static_cast<QDropEvent *>(event)->mimeData()->text().isEmpty();
            break;
        default:
            return false;
        }
        if (!m_refused)
            return false;
        event->ignore();
        return true;
    }

private:
    bool m_refused = true;
};

} // namespace

Qt::DropAction dropAction(TextDrop::Kind kind, Qt::DropActions possible, Qt::DropAction proposed) {
    switch (kind) {
    case TextDrop::Kind::refused:
        return Qt::IgnoreAction;
    case TextDrop::Kind::file:
        // Opening a file leaves it where it is: never a move, which tells the source to delete it.
        return possible & Qt::CopyAction   ? Qt::CopyAction
               : possible & Qt::LinkAction ? Qt::LinkAction
                                           : Qt::IgnoreAction;
    case TextDrop::Kind::text:
        // Moved text leaves the source, as the user dragged it.
        return possible & proposed         ? proposed
               : possible & Qt::CopyAction ? Qt::CopyAction
               : possible & Qt::MoveAction ? Qt::MoveAction
                                           : Qt::IgnoreAction;
    }
    return Qt::IgnoreAction;
}

TextDrop decideDrop(const QMimeData *data, Qt::DropActions possible, Qt::DropAction proposed,
                    bool opensFiles) {
    TextDrop drop;
    if (!data)
        return drop;
    const QList<QUrl> urls = data->hasUrls() ? data->urls() : QList<QUrl>();
    int files = 0;
    for (const QUrl &url : urls)
        files += url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
    if (files > 0) {
        const QString path = urls.front().path();
        if (!opensFiles || urls.size() != 1 || !isLocalFile(urls.front()) || path.isEmpty() ||
            path.endsWith(QLatin1Char('/')))
            return drop;
        drop.kind = TextDrop::Kind::file;
        drop.file = pathOf(urls.front());
    } else if (data->hasText()) {
        drop.kind = TextDrop::Kind::text;
    }
    drop.action = dropAction(drop.kind, possible, proposed);
    if (drop.action == Qt::IgnoreAction)
        return {};
    return drop;
}

TextDrop decideDrop(const QDropEvent &event, bool opensFiles) {
    return decideDrop(event.mimeData(), event.possibleActions(), event.proposedAction(), opensFiles);
}

void takeOnlyTextDrops(QLineEdit *field) {
    field->installEventFilter(new TextOnlyDrops(field));
}

} // namespace tw::ui
