// The menu of the menu-bar item: a table of entries (title, order, image, key equivalent,
// enablement, the action each sends) built into a QMenu over the menu feature's store.
#pragma once

#include "features/menu/MenuFeature.h"
#include "store/Store.h"

#include <QKeySequence>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWindow;

namespace tw::ui {

struct MenuFacts {
    std::string name, version, build;
    // Localizes a text; identity when unset.
    std::function<std::string(const std::string &)> localized;
};

struct MenuEntry {
    enum class Kind { header, separator, item, submenu };
    Kind kind = Kind::item;
    std::string icon;      // a symbol name; empty for the header, which uses the asset below
    std::string imageName; // the asset shown when `icon` is empty
    std::string title;     // as shown: localized, with "..." where the entry asks for it
    std::optional<menu::Action> sends;
    std::string shortcutName;                  // its recorded shortcut is the key equivalent
    std::optional<QKeySequence> keyEquivalent; // a fixed key equivalent
    bool enabled = true;
    std::vector<MenuEntry> children; // of a submenu
};

// The entries, top to bottom.
std::vector<MenuEntry> menuEntries(const MenuFacts &facts);

// An entry's fixed key equivalent (Control-comma for Settings) works while a window of this program
// is active, as the menu shows it: the menu-bar item's menu belongs to no window, so the keys are
// caught for the whole program.
class MenuView : public QObject {
    Q_OBJECT
public:
    using Store = tw::Store<menu::State, menu::Action>;
    // The recorded shortcut of a name as a key sequence, or nothing.
    using RecordedShortcut = std::function<std::optional<QKeySequence>(const std::string &name)>;

    MenuView(Store store, MenuFacts facts, RecordedShortcut recordedShortcut, QObject *parent = nullptr);
    ~MenuView() override;

    // Which of this program's windows the key equivalents act in; none: all of them. (The stand-in
    // editor's window stands for another application, whose keys are its own.)
    void setKeyWindows(std::function<bool(const QWindow *)> acceptsKeys) {
        m_keyWindows = std::move(acceptsKeys);
    }

    QMenu *menu() const { return m_menu.get(); }
    // Builds the entries afresh (also done each time the menu is about to show, so a newly
    // recorded shortcut appears).
    void rebuild();
    // The title an action shows (its text without the mnemonic escapes).
    static QString title(const QAction *action);
    // The action of the entry with this title, in the menu or its submenu; null when none.
    QAction *find(const QString &title) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void add(QMenu *into, const MenuEntry &entry);
    Store m_store;
    std::function<bool(const QWindow *)> m_keyWindows;
    // The entries with a fixed key equivalent, and what each sends.
    std::vector<std::pair<QKeySequence, menu::Action>> m_keys;
    MenuFacts m_facts;
    RecordedShortcut m_recordedShortcut;
    std::unique_ptr<QMenu> m_menu;
};

} // namespace tw::ui
