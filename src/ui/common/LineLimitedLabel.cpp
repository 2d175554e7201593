/*
 * Shows at most maxLines of the full text, clamped by clampedLines at the label's content width on
 * every resize. The height it asks for follows the number of lines shown, so a layout grows or
 * shrinks it with the text.
 */
#include "ui/common/LineLimitedLabel.h"

#include "ui/common/ClampedText.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

namespace tw::ui {

LineLimitedLabel::LineLimitedLabel(const QString &text, int maxLines, QWidget *parent)
    : QLabel(parent), m_full(text), m_maxLines(maxLines) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setText(m_full);
}

QSize LineLimitedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    // Wide enough for the whole text on one line; tall enough for the lines shown now.
    return {fm.horizontalAdvance(m_full), fm.lineSpacing() * m_lines};
}

QSize LineLimitedLabel::minimumSizeHint() const {
    return {0, fontMetrics().lineSpacing()};
}

void LineLimitedLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    relayout(contentsRect().width());
}

void LineLimitedLabel::relayout(int width) {
    // A width of zero or less, as before the first layout, changes nothing.
    if (width <= 0)
        return;
    const QStringList shown = clampedLines(m_full, font(), width, m_maxLines);
    const QString joined = shown.join(QChar('\n'));
    if (joined != this->text())
        setText(joined);
    const int count = std::max(1, static_cast<int>(shown.size()));
    // Geometry is updated only when the line count changes, so a resize that keeps the count asks
    // for no new layout.
    if (count != m_lines) {
        m_lines = count;
        updateGeometry();
    }
}

} // namespace tw::ui
