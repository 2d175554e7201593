/*
 * Fills the "Xcode & Runtimes" window with two tabs. The Xcode tab stacks the download tool's
 * status, a divider, the cookie view and the release panel inside a scrolling page. Each of these
 * three views gets the window's store scoped by the member pointer of its own part of the state.
 * The Runtime tab gets the whole store, and appearing sends ScreenShown to it.
 */
#include "ui/xcoderuntime/XcodeRuntimesView.h"

#include "ui/common/Icons.h"
#include "ui/xcoderuntime/ADCDownloadAuthView.h"
#include "ui/xcoderuntime/Aria2StatusView.h"
#include "ui/xcoderuntime/RuntimeInstallerView.h"
#include "ui/xcoderuntime/XcodeDownloadView.h"
#include "ui/xcoderuntime/XcodeRuntimesViewSupport.h"

#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tw::ui {

XcodeRuntimesView::XcodeRuntimesView(Store runtimeStore, QWidget *parent)
    : ToolView(parent), m_store(runtimeStore) {
    setMinimumSize(640, 500);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);

    // Each tab scrolls when its content is taller than the window.
    auto *xcodeTab = new QWidget(m_tabs);
    auto *column = new QVBoxLayout(xcodeTab);
    // Each scope names both the state and action types together with the field of
    // xcoderuntimes::State that the child view works on.
    m_aria2 = new Aria2StatusView(
        runtimeStore.scope<aria2status::State, aria2status::Action>(&xcoderuntimes::State::aria2), xcodeTab);
    m_cookie = new ADCDownloadAuthView(
        runtimeStore.scope<adcauth::State, adcauth::Action>(&xcoderuntimes::State::ADCDownloadAuth),
        xcodeTab);
    m_xcode = new XcodeDownloadView(
        runtimeStore.scope<xcodedownload::State, xcodedownload::Action>(&xcoderuntimes::State::xcodeDownload),
        xcodeTab);
    column->addWidget(m_aria2);
    column->addWidget(horizontalDivider(xcodeTab));
    column->addWidget(m_cookie);
    column->addWidget(m_xcode);
    column->addStretch(1);
    // The page wraps the tab's content so that it scrolls vertically.
    m_tabs->addTab(scrollingPage(xcodeTab, m_tabs), themedIcon("xcode"), tr("Xcode"));

    m_runtime = new RuntimeInstallerView(runtimeStore, m_tabs);
    m_tabs->addTab(m_runtime, themedIcon("iphone.gen3"), tr("Runtime"));
}

void XcodeRuntimesView::appeared() {
    m_store.send(xcoderuntimes::act::ScreenShown{});
}

} // namespace tw::ui
