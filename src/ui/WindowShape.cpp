#include "ui/WindowShape.h"

#include "platform_qt/X11Desktop.h"

#include <QBitmap>
#include <QImage>
#include <QWidget>
#include <QWindow>

namespace tw::ui {

QRegion paintedRegion(QWidget *widget, const QRect &area) {
    if (area.isEmpty())
        return {};
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(area), QWidget::DrawChildren);
    // Half opaque or more counts as painted: the soft edges of shadows do not.
    return QRegion(QBitmap::fromImage(image.createAlphaMask(Qt::ThresholdAlphaDither)))
        .translated(area.topLeft());
}

void WindowShaper::shape(const QRegion &painted, bool inputs) {
    const QRegion input = inputs ? painted : QRegion();
    // The native window is made here if need be, so that it is shaped before it is first shown.
    const quintptr native = m_window->winId();
    if (painted == m_drawn && input == m_input && native == m_shaped)
        return;
    m_drawn = painted;
    m_input = input;
    m_shaped = native;
    if (X11Desktop *x11 = X11Desktop::instance()) {
        x11->setShape(m_window->windowHandle(), m_drawn, m_input);
    } else {
        // Off X11 (offscreen) the toolkit's mask stands in for both shapes.
        m_window->setMask(m_drawn.isEmpty() ? QRegion(0, 0, 1, 1) : m_drawn);
    }
}

} // namespace tw::ui
