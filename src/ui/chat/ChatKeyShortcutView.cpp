/*
 * Builds one key hint for the chat input: a faint rounded key cap for each symbol name, then one
 * for each key text, then a forward arrow and the title followed by a period, all in the theme's
 * secondary colour. Each KeyCap paints its rounded fill first, and the label then draws its symbol
 * or text over it.
 */
#include "ui/chat/ChatKeyShortcutView.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace tw::ui {

namespace {

// The theme's primary colour at 6% opacity, so the fill stays faint whichever colour the theme
// uses.
QColor keyCapFill() {
    QColor c = Theme::primary();
    c.setAlphaF(0.06);
    return c;
}

// A key cap: a symbol or a text in bold 10 on a faint rounded fill.
class KeyCap : public QLabel {
public:
    KeyCap(QWidget *parent) : QLabel(parent) {
        setContentsMargins(4, 2, 4, 2);
        setAlignment(Qt::AlignCenter);
        QFont bold = font();
        bold.setPixelSize(10);
        bold.setBold(true);
        setFont(bold);
    }

protected:
    // The painter is ended before QLabel::paintEvent opens its own painter on the same widget, so
    // the symbol or text is drawn over the fill.
    void paintEvent(QPaintEvent *event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 3, 3);
        painter.fillPath(path, keyCapFill());
        painter.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

ChatKeyShortcutView::ChatKeyShortcutView(const std::vector<std::string> &iconKeys,
                                         const std::vector<std::string> &keyTexts, const std::string &title,
                                         QWidget *parent)
    : QWidget(parent), m_title(title) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    const QColor ink = Theme::secondary();
    for (const auto &name : iconKeys) {
        auto *cap = new KeyCap(this);
        cap->setPixmap(tintedSymbol(name, 10, ink));
        // The cap keeps its symbol's name as a property, since its pixmap alone does not say which
        // symbol it shows.
        cap->setProperty("symbol", QString::fromStdString(name));
        row->addWidget(cap);
    }
    for (const auto &text : keyTexts) {
        auto *cap = new KeyCap(this);
        cap->setText(QString::fromStdString(text));
        row->addWidget(cap);
    }
    auto *arrow = new QLabel(this);
    arrow->setPixmap(tintedSymbol("arrowshape.forward", 10, ink));
    row->addWidget(arrow);
    // For example, the title "Ask" becomes "Ask.".
    auto *label = new QLabel(QString::fromStdString(title + "."), this);
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    row->addWidget(label);
    // The row's palette is passed on to its labels, so the key texts and the title take the
    // secondary colour.
    QPalette secondary = palette();
    secondary.setColor(QPalette::WindowText, ink);
    setPalette(secondary);
}

} // namespace tw::ui
