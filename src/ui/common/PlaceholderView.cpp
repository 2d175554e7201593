/*
 * A titled label over a word-wrapped note, both styled by the theme, with the title readable back
 * through title().
 */
#include "ui/common/PlaceholderView.h"

#include "ui/common/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tw::ui {

PlaceholderView::PlaceholderView(const QString &title, const QString &note, QWidget *parent)
    : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    m_title = new QLabel(title, this);
    Theme::apply(m_title, Theme::Style::section());
    auto *text = new QLabel(note, this);
    text->setWordWrap(true);
    Theme::apply(text, Theme::Style::description());
    layout->addWidget(m_title);
    layout->addWidget(text);
    // The stretch keeps both labels at the top of any taller space.
    layout->addStretch(1);
}

QString PlaceholderView::title() const {
    return m_title->text();
}

} // namespace tw::ui
