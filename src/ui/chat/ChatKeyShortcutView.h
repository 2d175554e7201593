// One of the chat input's key hints.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

namespace tw::ui {

// One hint: key caps (symbols or texts), an arrow and "<title>.".
class ChatKeyShortcutView : public QWidget {
    Q_OBJECT
public:
    ChatKeyShortcutView(const std::vector<std::string> &iconKeys, const std::vector<std::string> &keys,
                        const std::string &title, QWidget *parent = nullptr);
    const std::string &title() const { return m_title; }

private:
    std::string m_title;
};

} // namespace tw::ui
