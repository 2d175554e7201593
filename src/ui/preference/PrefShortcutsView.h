// The Shortcuts pane: the nine global shortcuts in four sections (Command, Home, Copilot,
// ChatGPT), each row with the registry's recorder and a "Reset" button that gives the row its
// default again.
#pragma once

#include "features/preference/PreferenceFeature.h"
#include "store/Store.h"
#include "ui/preference/PrefSectionView.h"

#include <string>
#include <vector>

namespace tw {
class GlobalShortcuts;
}

namespace tw::ui {

class ShortcutRecorder;

class PrefShortcutsView : public QWidget {
    Q_OBJECT
public:
    using Store = tw::Store<prefshortcuts::State, prefshortcuts::Action>;
    // `registry` outlives the view.
    PrefShortcutsView(Store store, GlobalShortcuts &registry, QWidget *parent = nullptr);

    struct Row {
        std::string name;
        QLabel *title;
        ShortcutRecorder *recorder;
        PrefButton *reset;
    };
    const std::vector<Row> &rows() const { return m_rows; }
    // The section titles, top to bottom.
    QStringList sectionTitles() const { return m_sections; }

private:
    Store m_store;
    std::vector<Row> m_rows;
    QStringList m_sections;
};

} // namespace tw::ui
