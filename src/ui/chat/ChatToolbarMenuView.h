// The list of the chat's picker while it is open: the ":"-commands or the "/"-roles.
#pragma once

#include "features/chat/ChatToolbarFeature.h"
#include "store/Store.h"
#include "ui/chat/ChatToolbarMenuItemView.h"

#include <QFrame>
#include <QPoint>

#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace tw::ui {

using ChatToolbarStore = tw::Store<chattoolbar::State, chattoolbar::Action>;

// The list of the open kind. Lives while the picker is shown; highlights the state's selected
// entry, and sends the entry the arrows or the pointer move to.
class ChatToolbarMenuView : public QFrame {
    Q_OBJECT
public:
    ChatToolbarMenuView(ChatToolbarStore store, const chattoolbar::State &state, QWidget *parent = nullptr);

    // Shows the state's list with its selected entry highlighted and in view.
    void render(const chattoolbar::State &state);
    const std::string &selectedId() const { return m_selectedId; }
    const std::vector<ChatToolbarMenuItemView *> &items() const { return m_items; }
    // The kind of list it was opened for.
    chattoolbar::Show kind() const { return m_kind; }

    // Whether the highlighted entry lies wholly inside the visible part of the list.
    bool selectedInView() const;
    // Whether `state` offers any entry.
    static bool offers(const chattoolbar::State &state);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fill(const chattoolbar::State &state);
    // Highlights the entry `id`; `scroll`: brings it into view.
    void highlight(const std::string &id, bool scroll);
    // The user moved the selection to `id`: the state is told. `scroll`: the entry is brought into
    // view once the state holds it (not for the entry under the pointer, which is in view already:
    // scrolling would move another under it).
    void choose(const std::string &id, bool scroll);
    // Keeps the highlighted entry in view, once the list is laid out.
    void scrollToSelected();
    void fitHeight();

    ChatToolbarStore m_store;
    chattoolbar::Show m_kind;
    chattoolbar::State m_shown;
    std::string m_selectedId;
    bool m_scrollToChoice = true;
    // Where the pointer was last seen to move: an entry scrolled under a pointer at rest is not chosen.
    QPoint m_pointer;
    QVBoxLayout *m_list = nullptr;
    QScrollArea *m_scroll = nullptr;
    std::vector<ChatToolbarMenuItemView *> m_items;
};

} // namespace tw::ui
