// The preferences window's content: four tabs, General, Copilot, Shortcuts and About, each pane on
// its part of the preferences' store.
#pragma once

#include "features/preference/PreferenceFeature.h"
#include "store/Store.h"
#include "ui/common/AboutFacts.h"
#include "ui/preference/PrefGeneralView.h"

#include <QWidget>

#include <filesystem>
#include <optional>

class QTabWidget;

namespace tw {
class GlobalShortcuts;
}

namespace tw::ui {

class CodeHighlighter;
class PrefAboutView;
class PrefCopilotView;
class PrefShortcutsView;

// What the panes need besides the store; pointers may be null except `shortcuts`, and outlive the
// view.
struct PreferenceViewDeps {
    GlobalShortcuts *shortcuts = nullptr;
    CodeHighlighter *highlighter = nullptr;
    AboutFacts about;
    std::optional<std::filesystem::path> icon;
    std::function<void(const std::string &)> openLink;
};

class PreferenceView : public QWidget {
    Q_OBJECT
public:
    using Store = tw::Store<preference::State, preference::Action>;
    PreferenceView(Store prefStore, PreferenceViewDeps deps, QWidget *parent = nullptr);

    QTabWidget *tabs() const { return m_tabs; }
    // Wide enough for the widest pane's rows (each button's title whole), and at least 500 by 500.
    QSize sizeHint() const override;
    PrefGeneralView *generalView() const { return m_general; }
    PrefCopilotView *copilotView() const { return m_copilot; }
    PrefAboutView *aboutView() const { return m_about; }

private:
    QTabWidget *m_tabs;
    PrefGeneralView *m_general;
    PrefCopilotView *m_copilot;
    PrefShortcutsView *m_shortcuts;
    PrefAboutView *m_about;
};

} // namespace tw::ui
