/*
 * Draws one picker entry as a rounded card: the description, clamped to two lines, sits over a
 * smaller identifier in the secondary colour. A press released inside the entry runs its action.
 * The entry is outlined while the menu marks it selected or while the pointer counts as over it.
 * Enter, leave and hover-move events all go through hover, which asks the owner's callback whether
 * the pointer really moved before it sets the hovered flag; both flags only cause a repaint.
 */
#include "ui/chat/ChatToolbarMenuItemView.h"

#include "ui/common/Theme.h"

#include <QEnterEvent>
#include <QHoverEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tw::ui {

ChatToolbarMenuItemView::ChatToolbarMenuItemView(std::string id, const std::string &description,
                                                 std::function<void()> action,
                                                 std::function<bool(bool, QPoint)> onHover, QWidget *parent)
    : QWidget(parent), m_id(std::move(id)), m_action(std::move(action)), m_onHover(std::move(onHover)) {
    // Without WA_Hover the widget gets no HoverMove events, so event() could never take an entry
    // that scrolled under a pointer at rest.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 4, 7, 4);
    layout->setSpacing(2);
    m_description = new ClampedText(QString::fromStdString(description), 2, this);
    QFont font = m_description->font();
    font.setPixelSize(13);
    m_description->setFont(font);
    layout->addWidget(m_description);
    auto *identifier = new QLabel(QString::fromStdString(m_id), this);
    QFont small = identifier->font();
    small.setPixelSize(11);
    identifier->setFont(small);
    QPalette secondary = identifier->palette();
    secondary.setColor(QPalette::WindowText, Theme::secondary());
    identifier->setPalette(secondary);
    layout->addWidget(identifier);
}

void ChatToolbarMenuItemView::setSelected(bool selected) {
    // The menu sets this on every entry at each highlight, so an unchanged value skips the
    // repaint.
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void ChatToolbarMenuItemView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the antialiased 0.5-wide outline inside the widget instead of
    // clipped at its edges.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    painter.fillPath(path, palette().color(QPalette::Window));
    if (outlined()) {
        painter.setPen(QPen(Theme::accent(), 0.5));
        painter.drawPath(path);
    }
}

void ChatToolbarMenuItemView::hover(bool on, QPoint global) {
    // With no callback every event counts; a leave (on false) always clears the flag, whatever the
    // callback returns.
    const bool counts = !m_onHover || m_onHover(on, global);
    m_hovered = on && counts;
    update();
}

void ChatToolbarMenuItemView::enterEvent(QEnterEvent *event) {
    QWidget::enterEvent(event);
    hover(true, event->globalPosition().toPoint());
}

void ChatToolbarMenuItemView::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    hover(false, {});
}

bool ChatToolbarMenuItemView::event(QEvent *event) {
    // An entry that came under a pointer at rest is taken once the pointer moves over it.
    if (event->type() == QEvent::HoverMove && !m_hovered)
        hover(true, static_cast<QHoverEvent *>(event)->globalPosition().toPoint());
    return QWidget::event(event);
}

void ChatToolbarMenuItemView::mouseReleaseEvent(QMouseEvent *event) {
    QWidget::mouseReleaseEvent(event);
    // A release outside the entry runs nothing, so dragging off it cancels the click.
    if (rect().contains(event->position().toPoint()) && m_action)
        m_action();
}

} // namespace tw::ui
