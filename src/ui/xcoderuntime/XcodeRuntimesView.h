// The "Xcode & Runtimes" window's content: the "Xcode" tab (the download tool's status, the cookie
// and the Xcode releases) and the "Runtime" tab (the simulator-runtime installer).
#pragma once

#include "features/xcoderuntime/XcodeRuntimesFeature.h"
#include "store/Store.h"
#include "ui/common/ToolView.h"

class QTabWidget;

namespace tw::ui {

class ADCDownloadAuthView;
class Aria2StatusView;
class RuntimeInstallerView;
class XcodeDownloadView;

class XcodeRuntimesView : public ToolView {
    Q_OBJECT
public:
    using Store = tw::Store<xcoderuntimes::State, xcoderuntimes::Action>;
    explicit XcodeRuntimesView(Store runtimeStore, QWidget *parent = nullptr);

    QTabWidget *tabs() const { return m_tabs; }
    Aria2StatusView *aria2View() const { return m_aria2; }
    ADCDownloadAuthView *cookieView() const { return m_cookie; }
    XcodeDownloadView *xcodeView() const { return m_xcode; }
    RuntimeInstallerView *runtimeView() const { return m_runtime; }

protected:
    void appeared() override;

private:
    Store m_store;
    QTabWidget *m_tabs;
    Aria2StatusView *m_aria2;
    ADCDownloadAuthView *m_cookie;
    XcodeDownloadView *m_xcode;
    RuntimeInstallerView *m_runtime;
};

} // namespace tw::ui
