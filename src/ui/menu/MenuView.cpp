/*
 * Builds the menu-bar item's menu from a table of entries and keeps it current. menuEntries gives
 * the entries in order; MenuView turns them into QActions, rebuilds them each time the menu is
 * about to show so recorded shortcuts stay current, and sends each entry's action to the store
 * when it is triggered. Fixed key equivalents cannot fire through a menu that belongs to no
 * window, so the constructor collects them into m_keys once, and an application-wide event filter
 * matches key presses against that list.
 */
#include "ui/menu/MenuView.h"

#include "features/shared/ShortcutName.h"
#include "ui/common/Icons.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWindow>

namespace tw::ui {

namespace {
// A lone "&" in an action's text marks a mnemonic; titles show theirs as written.
QString actionText(const std::string &title) {
    return QString::fromStdString(title).replace("&", "&&");
}

using Kind = menu::Item::Kind;

menu::Action show(Kind kind) {
    return menu::act::Show{menu::Item::of(kind)};
}
menu::Action feedback(menu::Feedback f) {
    return menu::act::Show{menu::Item::feedbackItem(f)};
}
} // namespace

// Titles are localized first and the "..." is added after, so translations never see the dots. For
// example, name "App", version "1.2" and build "34" give the header " App - v1.2(34)". The header
// is disabled, so it only labels the menu.
std::vector<MenuEntry> menuEntries(const MenuFacts &facts) {
    auto tr = [&facts](const std::string &text) { return facts.localized ? facts.localized(text) : text; };
    auto item = [&tr](std::string icon, const std::string &title, bool dots, menu::Action sends) {
        MenuEntry e;
        e.icon = std::move(icon);
        e.title = tr(title) + (dots ? "..." : "");
        e.sends = std::move(sends);
        return e;
    };
    auto separator = [] { return MenuEntry{MenuEntry::Kind::separator}; };

    MenuEntry header;
    header.kind = MenuEntry::Kind::header;
    header.imageName = "menu_icon";
    header.title = " " + facts.name + " - v" + facts.version + "(" + facts.build + ")";
    header.enabled = false;

    MenuEntry home = item("house", "Home", false, show(Kind::home));
    home.shortcutName = ShortcutName::home.name;
    MenuEntry chat = item("message.badge.waveform", "Chat(GPT-4)", true, show(Kind::chat));
    chat.shortcutName = ShortcutName::copilotChat.name;
    MenuEntry settings = item("gearshape.2", "Settings", true, show(Kind::preferences));
    // Command-comma where the original keyboard has Command; Control-comma here.
    settings.keyEquivalent = QKeySequence(Qt::CTRL | Qt::Key_Comma);

    MenuEntry feedbackMenu;
    feedbackMenu.kind = MenuEntry::Kind::submenu;
    feedbackMenu.icon = "mail.stack";
    feedbackMenu.title = tr("Feedback");
    feedbackMenu.children = {item("envelope", "Email", true, feedback(menu::Feedback::email)),
                             item("star", "Github issue", true, feedback(menu::Feedback::github))};

    return {
        header,
        separator(),
        home,
        separator(),
        chat,
        item("iphone.gen3", "Xcode & Runtimes", true, show(Kind::xcodeRuntimes)),
        item("trash.slash", "Clean for Developer", true, show(Kind::cleanForDeveloper)),
        item("exclamationmark.magnifyingglass", "Query Error Code", true, show(Kind::queryErrorCode)),
        separator(),
        settings,
        separator(),
        feedbackMenu,
        item("arrow.counterclockwise.icloud", "Check for Updates", true, show(Kind::checkForUpdates)),
        item("info.square", "About", true, show(Kind::about)),
        item("escape", "Quit", false, menu::act::Quit{}),
    };
}

MenuView::MenuView(Store store, MenuFacts facts, RecordedShortcut recordedShortcut, QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_facts(std::move(facts)),
      m_recordedShortcut(std::move(recordedShortcut)), m_menu(std::make_unique<QMenu>()) {
    // Connected before the first rebuild so that every later opening of the menu rebuilds the
    // entries and picks up newly recorded shortcuts.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &MenuView::rebuild);
    rebuild();
    // Walks the tree, submenus included, and keeps only enabled entries that have both a fixed key
    // and an action. Entries with only a shortcutName are left out, because their keys come from
    // recorded shortcuts.
    std::function<void(const std::vector<MenuEntry> &)> collect = [&](const std::vector<MenuEntry> &entries) {
        for (const auto &entry : entries) {
            if (entry.keyEquivalent && entry.sends && entry.enabled)
                m_keys.emplace_back(*entry.keyEquivalent, *entry.sends);
            collect(entry.children);
        }
    };
    collect(menuEntries(m_facts));
    // Installed on the application, so key presses for every window reach eventFilter.
    qApp->installEventFilter(this);
}

MenuView::~MenuView() {
    // qApp can already be gone when this view outlives the application object, so the filter is
    // removed only while it exists.
    if (qApp)
        qApp->removeEventFilter(this);
}

bool MenuView::eventFilter(QObject *watched, QEvent *event) {
    // A key reaches its window first and then the widget with the focus: taken once, at the window.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType())
        return false;
    auto *window = static_cast<QWindow *>(watched);
    // Keys pressed in an inactive window, or in a window the m_keyWindows predicate rejects, pass
    // through untouched.
    if (!window->isActive() || (m_keyWindows && !m_keyWindows(window)))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const QKeySequence pressed(key->keyCombination());
    // The first exact match sends its action and consumes the press, so the focused widget never
    // sees it. A partial match such as a longer sequence does not count.
    for (const auto &[keys, sends] : m_keys) {
        if (keys.matches(pressed) == QKeySequence::ExactMatch) {
            m_store.send(sends);
            return true;
        }
    }
    return false;
}

void MenuView::rebuild() {
    // clear() drops the previous actions together with their triggered connections, so a rebuild
    // never leaves duplicate senders behind.
    m_menu->clear();
    for (const auto &entry : menuEntries(m_facts))
        add(m_menu.get(), entry);
}

void MenuView::add(QMenu *into, const MenuEntry &entry) {
    if (entry.kind == MenuEntry::Kind::separator) {
        into->addSeparator();
        return;
    }
    // The header has no symbol name and falls back to its image asset.
    QIcon icon = themedIcon(entry.icon.empty() ? entry.imageName : entry.icon);
    if (entry.kind == MenuEntry::Kind::submenu) {
        QMenu *sub = into->addMenu(icon, actionText(entry.title));
        for (const auto &child : entry.children)
            add(sub, child);
        return;
    }
    QAction *action = into->addAction(icon, actionText(entry.title));
    action->setEnabled(entry.enabled);
    std::optional<QKeySequence> key = entry.keyEquivalent;
    // A recorded shortcut replaces the fixed key whenever the entry names one. If the lookup
    // returns nothing, the action shows no key even when a fixed one exists.
    if (!entry.shortcutName.empty() && m_recordedShortcut)
        key = m_recordedShortcut(entry.shortcutName);
    if (key) {
        action->setShortcut(*key);
        // Shown only: the global shortcut itself is caught by the shortcut registry.
        action->setShortcutContext(Qt::WidgetShortcut);
    }
    if (entry.sends) {
        // The store and the action are copied into the lambda because the entry comes from a
        // temporary table that is gone after rebuild returns.
        auto store = m_store;
        auto sends = *entry.sends;
        connect(action, &QAction::triggered, this, [store, sends] { store.send(sends); });
    }
}

QString MenuView::title(const QAction *action) {
    return action->text().replace("&&", "&");
}

// Searches the top level and one level of submenus. Titles are compared as shown, so a caller
// passes "Settings..." rather than "Settings".
QAction *MenuView::find(const QString &title) const {
    for (QAction *a : m_menu->actions()) {
        if (MenuView::title(a) == title)
            return a;
        if (QMenu *sub = a->menu())
            for (QAction *s : sub->actions())
                if (MenuView::title(s) == title)
                    return s;
    }
    return nullptr;
}

} // namespace tw::ui
