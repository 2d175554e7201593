#include "ui/preference/PreferenceView.h"

#include "ui/common/Icons.h"
#include "ui/preference/PrefAboutView.h"
#include "ui/preference/PrefCopilotView.h"
#include "ui/preference/PrefShortcutsView.h"

#include <QScrollArea>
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
        prefStore.scope<prefgeneral::State, prefgeneral::Action>(&preference::State::general), deps.loginItem,
        deps.trusted, deps.analytics);
    m_copilot = new PrefCopilotView(
        prefStore.scope<prefcopilot::State, prefcopilot::Action>(&preference::State::copilot),
        deps.highlighter, deps.analytics);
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

} // namespace tw::ui
