/*
 * Paints a rounded button in the accent colour, with a white paper-plane icon centred above its
 * bold label, and sizes it so that this stack keeps 16 pixels of padding on each side.
 */
#include "ui/chat/ChatSendButton.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tw::ui {

ChatSendButton::ChatSendButton(QWidget *parent) : QAbstractButton(parent) {
    setText("Send");
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    QFont bold = font();
    bold.setPixelSize(13);
    bold.setBold(true);
    setFont(bold);
}

// Width fits the wider of the 20-pixel icon and the label. Height stacks the icon (20), an 8-pixel
// gap and one label line, each dimension plus 32 of padding.
QSize ChatSendButton::sizeHint() const {
    const QFontMetrics fm(font());
    return {std::max(20, fm.horizontalAdvance(text())) + 32, 20 + 8 + fm.height() + 32};
}

void ChatSendButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    QColor fill = Theme::accent();
    // While pressed, the fill is shown darker by a factor of 115.
    if (isDown())
        fill = fill.darker(115);
    painter.fillPath(path, fill);
    const QFontMetrics fm(font());
    // This centres the same stack that sizeHint counts. For example, a 16-pixel label line in a
    // 76-pixel-tall button gives top = (76 - 44) / 2 = 16, and the label starts 28 below that,
    // under the icon and the gap.
    const int top = (height() - (20 + 8 + fm.height())) / 2;
    painter.drawPixmap(QRect(width() / 2 - 10, top, 20, 20), tintedSymbol("paperplane.fill", 20, Qt::white));
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(QRect(0, top + 28, width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop, text());
}

} // namespace tw::ui
