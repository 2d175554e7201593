// The pop-up list above the chat's input that offers the ":"-commands or the "/"-roles. It keeps
// the highlighted entry (the last one when it opens), moves it with the arrow keys and the pointer,
// and sends the entry clicked.
#pragma once

#include "features/chat/ChatToolbarFeature.h"
#include "store/Store.h"
#include "ui/common/ClampedText.h"

#include <QFrame>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tw::ui {

using ChatToolbarStore = tw::Store<chattoolbar::State, chattoolbar::Action>;

// One entry: its description (at most two lines) over its identifier, outlined while highlighted or
// under the pointer.
class ChatToolbarMenuItemView : public QWidget {
    Q_OBJECT
public:
    ChatToolbarMenuItemView(std::string id, const std::string &description, std::function<void()> action,
                            std::function<bool(bool, QPoint)> onHover, QWidget *parent = nullptr);
    const std::string &id() const { return m_id; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    bool isHovered() const { return m_hovered; }
    bool outlined() const { return m_selected || m_hovered; }
    ClampedText *descriptionLabel() const { return m_description; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    // The pointer came over (`on`, at `global`) or left; `m_onHover` says whether that counts.
    void hover(bool on, QPoint global);
    std::string m_id;
    std::function<void()> m_action;
    // Whether the pointer at a global position counts as over the entry (false: the list moved under
    // a pointer at rest).
    std::function<bool(bool, QPoint)> m_onHover;
    ClampedText *m_description;
    bool m_selected = false;
    bool m_hovered = false;
};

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

class ChatToolbarView : public QWidget {
    Q_OBJECT
public:
    explicit ChatToolbarView(ChatToolbarStore store, QWidget *parent = nullptr);
    void render(const chattoolbar::State &state);
    // The open list; null while nothing is offered.
    ChatToolbarMenuView *menu() const { return m_menu; }

private:
    ChatToolbarStore m_store;
    ChatToolbarMenuView *m_menu = nullptr;
};

} // namespace tw::ui
