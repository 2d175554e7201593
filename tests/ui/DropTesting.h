// Drags onto a widget as another program's drag reaches it (enter, a move, the drop), and what each
// step was answered: what the dragging program is told.
#pragma once

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <memory>
#include <string>

namespace tw::testing {

// What a file manager offers for a file: its address alone.
inline std::unique_ptr<QMimeData> fileDrag(const std::string &uriList) {
    auto data = std::make_unique<QMimeData>();
    data->setData("text/uri-list", QByteArray::fromStdString(uriList));
    return data;
}

inline std::unique_ptr<QMimeData> textDrag(const QString &text) {
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    return data;
}

struct DropAnswer {
    bool entered = false, moved = false, dropped = false;
    Qt::DropAction action = Qt::IgnoreAction; // the drop's, as the source reads it
};

// Drags `data` over `target` (a text view's viewport, or a field) to `at` and drops it there, offering
// `offered`; Shift held asks for a move, Control for a copy. The drop is delivered only after an
// accepted move, as Qt does.
inline DropAnswer dragAndDrop(QWidget *target, const QMimeData &data, Qt::DropActions offered,
                              Qt::KeyboardModifiers keys = Qt::NoModifier, QPoint at = QPoint(4, 4)) {
    DropAnswer answer;
    QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(target, &enter);
    answer.entered = enter.isAccepted();
    if (!answer.entered)
        return answer;
    QDragMoveEvent move(at, offered, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(target, &move);
    answer.moved = move.isAccepted();
    if (!answer.moved) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
        return answer;
    }
    QDropEvent drop(QPointF(at), offered, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(target, &drop);
    answer.dropped = drop.isAccepted();
    answer.action = answer.dropped ? drop.dropAction() : Qt::IgnoreAction;
    return answer;
}

} // namespace tw::testing
