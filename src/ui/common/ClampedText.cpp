/*
 * Wraps text with QTextLayout at a given width and keeps at most a given number of lines,
 * squeezing everything past the last kept line into that line with an ellipsis. The widget keeps
 * no cached lines. Painting, shownText, heightForWidth and sizeHint each call clampedLines again
 * with the font and width they have at that moment, so a change of font or width shows on the next
 * layout or paint.
 */
#include "ui/common/ClampedText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace tw::ui {

QStringList clampedLines(const QString &text, const QFont &font, int width, int maxLines) {
    QStringList out;
    // A zero width, empty text or zero line budget gives no lines at all; heightForWidth still
    // reserves one line for that case.
    if (width <= 0 || text.isEmpty() || maxLines <= 0)
        return out;
    QString laid = text;
    // Newlines become Unicode line separators, so QTextLayout breaks there inside a single
    // paragraph and keeps the kept lines' offsets valid in `laid`.
    laid.replace(QChar('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    // A word wider than the width is broken anywhere rather than overflowing, so each laid-out
    // line fits.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<std::pair<int, int>> wrapped; // start, length
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Only each line's start and length are kept; the text is sliced from `laid` after the
        // layout ends.
        wrapped.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    const QFontMetrics metrics(font);
    const QChar ellipsis(0x2026);
    for (std::size_t i = 0; i < wrapped.size() && static_cast<int>(i) < maxLines; ++i) {
        if (static_cast<int>(i) == maxLines - 1 && i + 1 < wrapped.size()) {
            // The rest of the text on one line; it ends in an ellipsis even when the rest would fit.
            const QString rest = laid.mid(wrapped[i].first).simplified();
            QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
            // elidedText adds the ellipsis only on overflow. If the rest fits, eliding it again
            // with an ellipsis appended forces one, trimming characters when that no longer fits.
            if (!shown.endsWith(ellipsis))
                shown = metrics.elidedText(rest + ellipsis, Qt::ElideRight, width);
            out << shown;
        } else {
            out << laid.mid(wrapped[i].first, wrapped[i].second).trimmed();
        }
    }
    return out;
}

ClampedText::ClampedText(QString text, int maxLines, QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_maxLines(maxLines) {
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString ClampedText::shownText() const {
    return clampedLines(m_text, font(), width(), m_maxLines).join(QChar('\n'));
}

int ClampedText::heightForWidth(int width) const {
    // At least one line high, even for empty text.
    const auto count = std::max<qsizetype>(1, clampedLines(m_text, font(), width, m_maxLines).size());
    return static_cast<int>(count) * QFontMetrics(font()).lineSpacing();
}

QSize ClampedText::sizeHint() const {
    // The preferred width is the whole text on one line; the height follows from it.
    const int width = QFontMetrics(font()).horizontalAdvance(m_text);
    return {width, heightForWidth(width)};
}

QSize ClampedText::minimumSizeHint() const {
    // A width of 0 lets layouts squeeze the widget as far as they need; it still keeps one line of
    // height.
    return {0, QFontMetrics(font()).lineSpacing()};
}

void ClampedText::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const int spacing = QFontMetrics(font()).lineSpacing();
    int y = 0;
    for (const QString &line : clampedLines(m_text, font(), width(), m_maxLines)) {
        painter.drawText(QRect(0, y, width(), spacing), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += spacing;
    }
}

} // namespace tw::ui
