// What the chat window's keys do: the input's Return, ":" and "/" and the picker's arrow keys,
// decided from the chat's state. The views turn key presses into KeyDown values and carry out the
// outcome.
#pragma once

#include "features/chat/ChatFeature.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::chat::keys {

// Positional key codes, whatever the keyboard layout puts on the keys.
inline constexpr int kReturn = 36;
inline constexpr int kSemicolon = 41;
inline constexpr int kSlash = 44;
inline constexpr int kKeypadEnter = 76;
inline constexpr int kDownArrow = 125;
inline constexpr int kUpArrow = 126;
inline constexpr int kOther = -1;

struct KeyDown {
    int keyCode = kOther;
    bool shift = false;
};

struct Outcome {
    std::vector<Action> actions; // to send, in order, before the key goes on (or not)
    bool swallow = false;        // the key stops here instead of reaching the focused control
};

// The input's handling of a key while the chat is shown: Return asks (or chooses from the open
// picker), ":" and "/" typed into an empty input open the picker. `uuid` names a new question.
Outcome inputKey(const State &state, KeyDown key, const std::function<std::string()> &uuid);

// The identifier of an entry of the list being offered: ":" and the raw value for a command, the
// role's id.
std::vector<std::string> offeredIds(const chattoolbar::State &state);
// The last entry of the list being offered; empty when there is none.
std::string lastOfferedId(const chattoolbar::State &state);
// The picker's selection after an Up or Down arrow (clamped to the list), or none when the key is
// not an arrow, nothing is offered or `selectedId` is not in the list.
std::optional<std::string> pickerKey(const chattoolbar::State &state, const std::string &selectedId,
                                     int keyCode);

} // namespace tw::chat::keys
