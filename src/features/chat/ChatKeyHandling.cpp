#include "features/chat/ChatKeyHandling.h"

namespace tw::chat::keys {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

Action toolbar(chattoolbar::Action a) {
    return Action(std::move(a));
}

// Return while the picker is open: the command typed in full, else the highlighted entry, else the
// last listed entry that the highlighted identifier begins. (The highlighted entry comes first: a
// later role whose id merely begins with the highlighted one is not what the user chose.)
std::optional<Action> choice(const State &state) {
    const auto &bar = state.toolbar;
    const std::string &text = state.editContent;
    if (startsWith(text, ":")) {
        if (auto typed = chattoolbar::commandNamed(std::string_view(text).substr(1)))
            return toolbar(chattoolbar::act::Command{*typed});
        for (auto it = bar.commands.rbegin(); it != bar.commands.rend(); ++it)
            if (startsWith(chattoolbar::commandId(*it), bar.selectedId))
                return toolbar(chattoolbar::act::Command{*it});
        return std::nullopt;
    }
    if (startsWith(text, "/")) {
        for (const auto &role : bar.roles)
            if (role.id == bar.selectedId)
                return toolbar(chattoolbar::act::Role{role});
        for (auto it = bar.roles.rbegin(); it != bar.roles.rend(); ++it)
            if (startsWith(it->id, bar.selectedId))
                return toolbar(chattoolbar::act::Role{*it});
    }
    return std::nullopt;
}

} // namespace

Outcome inputKey(const State &state, KeyDown key, const std::function<std::string()> &uuid) {
    Outcome out;
    const bool pickerOpen = state.toolbar.show != chattoolbar::Show::none;
    switch (key.keyCode) {
    case kReturn:
        // Shift-Return is left to the editor, which puts the line break where the caret is; its
        // edit reaches the state like any other.
        if (key.shift)
            return out;
        if (pickerOpen) {
            if (auto chosen = choice(state)) {
                out.actions.push_back(std::move(*chosen));
                out.swallow = true;
            }
            return out;
        }
        if (!state.editContent.empty()) {
            Question q;
            q.id = uuid();
            q.prompt = state.editContent;
            out.actions.push_back(act::Ask{std::move(q)});
            out.swallow = true;
        }
        return out;
    case kSemicolon:
        if (key.shift && state.editContent.empty())
            out.actions.push_back(toolbar(chattoolbar::act::Show{chattoolbar::Show::command}));
        return out;
    case kSlash:
        if (state.editContent.empty())
            out.actions.push_back(toolbar(chattoolbar::act::Show{chattoolbar::Show::role}));
        return out;
    default:
        return out;
    }
}

std::vector<std::string> offeredIds(const chattoolbar::State &state) {
    std::vector<std::string> ids;
    if (state.show == chattoolbar::Show::command)
        for (auto c : state.commands)
            ids.push_back(chattoolbar::commandId(c));
    else if (state.show == chattoolbar::Show::role)
        for (const auto &r : state.roles)
            ids.push_back(r.id);
    return ids;
}

std::string lastOfferedId(const chattoolbar::State &state) {
    auto ids = offeredIds(state);
    return ids.empty() ? std::string() : ids.back();
}

std::optional<std::string> pickerKey(const chattoolbar::State &state, const std::string &selectedId,
                                     int keyCode) {
    if (keyCode != kDownArrow && keyCode != kUpArrow)
        return std::nullopt;
    const auto ids = offeredIds(state);
    auto it = std::find(ids.begin(), ids.end(), selectedId);
    if (it == ids.end())
        return std::nullopt;
    auto index = it - ids.begin();
    if (keyCode == kDownArrow && index + 1 < static_cast<long>(ids.size()))
        ++index;
    if (keyCode == kUpArrow && index > 0)
        --index;
    return ids[index];
}

} // namespace tw::chat::keys
