// A recorded global shortcut as it is stored, shared by the registry, the recorder and the store.
#pragma once

namespace tw {

// A recorded global shortcut: the key code and the stored modifier mask (command 256, shift 512,
// option 2048, control 4096).
struct KeyboardShortcut {
    int carbonKeyCode = 0;
    int carbonModifiers = 0;
    bool operator==(const KeyboardShortcut &) const = default;
};

} // namespace tw
