#include "ui/preference/PreferenceView.h"

#include "ui/common/Icons.h"
#include "ui/preference/PrefAboutView.h"
#include "ui/preference/PrefCopilotView.h"
#include "ui/preference/PrefShortcutsView.h"

#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tw::ui {

namespace {
// A pane that scrolls when the window is smaller than its rows need (large fonts, a large scale).
QScrollArea *scrolling(QWidget *pane, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(pane);
    scroll->viewport()->setAutoFillBackground(false);
    pane->setAutoFillBackground(false);
    return scroll;
}
} // namespace

PreferenceView::PreferenceView(Store prefStore, PreferenceViewDeps deps, QWidget *parent) : QWidget(parent) {
    setWindowTitle(prefText("Settings"));
    auto *layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);

    m_general = new PrefGeneralView(
        prefStore.scope<prefgeneral::State, prefgeneral::Action>(&preference::State::general));
    m_copilot = new PrefCopilotView(
        prefStore.scope<prefcopilot::State, prefcopilot::Action>(&preference::State::copilot),
        deps.highlighter);
    m_shortcuts = new PrefShortcutsView(
        prefStore.scope<prefshortcuts::State, prefshortcuts::Action>(&preference::State::shortcuts),
        *deps.shortcuts);
    m_about = new PrefAboutView(deps.about, deps.icon, deps.openLink);
    m_tabs->addTab(scrolling(m_general, m_tabs), themedIcon("gearshape.2"), prefText("General"));
    m_tabs->addTab(m_copilot, themedIcon("copilot"), prefText("Copilot"));
    m_tabs->addTab(m_shortcuts, themedIcon("keyboard"), prefText("Shortcuts"));
    m_tabs->addTab(scrolling(m_about, m_tabs), themedIcon("info.square"), prefText("About"));
    m_tabs->setCurrentIndex(0);
    // At least 500 by 500, and wide enough for every pane's rows.
    setMinimumSize(layout->minimumSize().expandedTo(QSize(500, 500)));
}

QSize PreferenceView::sizeHint() const {
    // A pane's rows are what its scroll area holds: the area itself asks for no more than a part.
    int widest = 0, pages = 0;
    for (int i = 0; i < m_tabs->count(); ++i) {
        QWidget *page = m_tabs->widget(i);
        pages = std::max(pages, page->sizeHint().width());
        auto *scroll = qobject_cast<QScrollArea *>(page);
        if (!scroll)
            scroll = page->findChild<QScrollArea *>();
        if (scroll && scroll->widget()) {
            const int bar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
            const int frame = page->width() > 0 ? page->width() - scroll->viewport()->width() : 0;
            widest = std::max(widest, scroll->widget()->sizeHint().width() + std::max(bar, frame));
        } else {
            widest = std::max(widest, page->sizeHint().width());
        }
    }
    // The tab view's own frame around its pages, and this view's margins around the tab view.
    const int around = m_tabs->sizeHint().width() - pages + layout()->contentsMargins().left() +
                       layout()->contentsMargins().right();
    return QSize(widest + around, 500).expandedTo(minimumSize()).expandedTo(QWidget::sizeHint());
}

} // namespace tw::ui
