// The names of the nine global shortcuts and their default combinations.
#pragma once

#include "features/shared/KeyboardShortcut.h"

#include <array>
#include <string>

namespace tw {

struct ShortcutName {
    const char *name;
    KeyboardShortcut defaultShortcut;
    const char *title;   // shown in the Shortcuts pane
    const char *section; // its group there

    static const ShortcutName command;
    static const ShortcutName commandNext;
    static const ShortcutName commandPre;
    static const ShortcutName home;
    static const ShortcutName completionSelectPre;
    static const ShortcutName completionSelectNext;
    static const ShortcutName completionAccept;
    static const ShortcutName completionReject;
    static const ShortcutName copilotChat;
    static const std::array<const ShortcutName *, 9> all;
};

} // namespace tw
