#include "ui/common/WindowShape.h"

#include "platform_qt/X11Desktop.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace tw::ui {

QRegion devicePixelsInside(const QPainterPath &path, QSize size, qreal ratio) {
    const QSize device(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)));
    if (device.isEmpty() || path.isEmpty())
        return {};
    QImage image(device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // Aliased: a pixel is in when its centre is, never by a share of its area.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.scale(ratio, ratio);
        p.fillPath(path, Qt::black);
    }
    return opaquePixels(image);
}

QRegion opaquePixels(const QImage &image) {
    if (image.isNull())
        return {};
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // Runs of a row at a time, rows with the same runs as the one above joined to it: a region built
    // from rectangles in its own banding, not from a dithered mask.
    QList<QRect> rects;
    QList<QRect> band; // the runs of the rows above that are alike, tall as those rows
    auto close = [&] {
        rects.append(band);
        band.clear();
    };
    for (int y = 0; y < argb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        QList<QRect> runs;
        int x = 0;
        while (x < argb.width()) {
            while (x < argb.width() && qAlpha(row[x]) < 128)
                ++x;
            const int start = x;
            while (x < argb.width() && qAlpha(row[x]) >= 128)
                ++x;
            if (x > start)
                runs.append(QRect(start, y, x - start, 1));
        }
        bool alike = !band.isEmpty() && band.size() == runs.size() && band.front().bottom() == y - 1;
        for (qsizetype i = 0; alike && i < runs.size(); ++i)
            alike = band[i].left() == runs[i].left() && band[i].right() == runs[i].right();
        if (alike) {
            for (QRect &r : band)
                r.setBottom(y);
            continue;
        }
        close();
        band = runs;
    }
    close();
    QRegion region;
    region.setRects(rects.constData(), int(rects.size()));
    return region;
}

void WindowShaper::shape(const std::optional<QRegion> &drawn, const QRegion &input) {
    const quintptr native = m_window->winId();
    if (drawn == m_drawn && input == m_input && native == m_shaped)
        return;
    m_drawn = drawn;
    m_input = input;
    m_shaped = native;
    if (m_x11) {
        m_x11->setDeviceShape(m_window->windowHandle(), m_drawn, m_input);
        return;
    }
    // Off X11 (offscreen) the toolkit's mask stands in for both shapes, in its own coordinates.
    const qreal ratio = m_window->devicePixelRatioF();
    QRegion mask;
    for (const QRect &r : drawn ? *drawn : input)
        mask += QRectF(r.x() / ratio, r.y() / ratio, r.width() / ratio, r.height() / ratio).toAlignedRect();
    m_window->setMask(mask.isEmpty() ? QRegion(0, 0, 1, 1) : mask);
}

} // namespace tw::ui
