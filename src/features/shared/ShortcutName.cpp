/*
 * Defines the nine global shortcuts, each with its stored settings key, its default combination
 * (key code and modifier mask), its title in the Shortcuts pane and its section there. The
 * combinations use the modifier values from KeyboardShortcut.h. `all` gathers pointers to every
 * one, so code can walk them without naming each.
 */
#include "features/shared/ShortcutName.h"

namespace tw {

namespace {
constexpr int kControl = 4096;
// Control plus shift: 4096 + 512.
constexpr int kControlShift = 4608;
} // namespace

const ShortcutName ShortcutName::command{
    "tarnwick.shortcut.command", {41, kControl}, "Show/Hiden", "Command"};
const ShortcutName ShortcutName::commandNext{
    "tarnwick.shortcut.command.next", {45, kControl}, "Select Next", "Command"};
const ShortcutName ShortcutName::commandPre{
    "tarnwick.shortcut.command.pre", {45, kControlShift}, "Select Previous", "Command"};
const ShortcutName ShortcutName::home{"tarnwick.shortcut.home", {7, kControlShift}, "Home", "Home"};
const ShortcutName ShortcutName::completionSelectPre{
    "tarnwick.shortcut.completion.select.pre", {37, kControl}, "Select Previous", "Copilot"};
const ShortcutName ShortcutName::completionSelectNext{
    "tarnwick.shortcut.completion.select.next", {4, kControl}, "Select Next", "Copilot"};
const ShortcutName ShortcutName::completionAccept{
    "tarnwick.shortcut.completion.accept", {36, kControl}, "Accept", "Copilot"};
const ShortcutName ShortcutName::completionReject{
    "tarnwick.shortcut.completion.reject", {51, kControl}, "Reject", "Copilot"};
const ShortcutName ShortcutName::copilotChat{
    "tarnwick.shortcut.copilot.chat", {8, kControlShift}, "ChatGPT", "ChatGPT"};

// Its size, 9, must match the declaration in the header; a new name also has to be added here, or
// walks over `all` will miss it.
const std::array<const ShortcutName *, 9> ShortcutName::all{
    &command,          &commandNext,      &commandPre, &home, &completionSelectPre, &completionSelectNext,
    &completionAccept, &completionReject, &copilotChat};

} // namespace tw
