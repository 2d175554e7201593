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

class MenuView : public QObject {
    Q_OBJECT
public:
    using Store = tw::Store<menu::State, menu::Action>;
    // The recorded shortcut of a name as a key sequence, or nothing.
    using RecordedShortcut = std::function<std::optional<QKeySequence>(const std::string &name)>;

    MenuView(Store store, MenuFacts facts, RecordedShortcut recordedShortcut, QObject *parent = nullptr);
    ~MenuView() override;

    QMenu *menu() const { return m_menu.get(); }
    // Builds the entries afresh (also done each time the menu is about to show, so a newly
    // recorded shortcut appears).
    void rebuild();
    // The title an action shows (its text without the mnemonic escapes).
    static QString title(const QAction *action);
    // The action of the entry with this title, in the menu or its submenu; null when none.
    QAction *find(const QString &title) const;

private:
    void add(QMenu *into, const MenuEntry &entry);
    Store m_store;
    MenuFacts m_facts;
    RecordedShortcut m_recordedShortcut;
    std::unique_ptr<QMenu> m_menu;
};

} // namespace tw::ui
