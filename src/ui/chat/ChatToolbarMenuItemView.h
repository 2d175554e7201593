// One entry of the chat's command and role picker.
#pragma once

#include "ui/common/ClampedText.h"

#include <QPoint>
#include <QWidget>

#include <functional>
#include <string>

namespace tw::ui {

// One entry: its description (at most two lines) over its identifier, outlined while highlighted or
// under the pointer.
class ChatToolbarMenuItemView : public QWidget {
    Q_OBJECT
public:
    ChatToolbarMenuItemView(std::string id, const std::string &description, std::function<void()> action,
                            std::function<bool(bool, QPoint)> onHover, QWidget *parent = nullptr);
    const std::string &id() const { return m_id; }
    void setSelected(bool selected);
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

} // namespace tw::ui
