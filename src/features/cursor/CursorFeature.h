// The caret overlay's coordinator: which content shows at the caret (idle marker, command line,
// suggestion panel, colour swatch), the caret position, the overlay window's visibility, and who has
// the keyboard while the command line is open.
#pragma once

#include "accessibility/Workspace.h"
#include "base/LockedBox.h"
#include "base/Signal.h"
#include "features/cursor/CursorColorFeature.h"
#include "features/cursor/CursorCommandFeature.h"
#include "features/cursor/CursorCompletionFeature.h"
#include "store/Effect.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw {
class Executor;
namespace ax {
class ActiveApplication;
class InMemoryAccessibility;
} // namespace ax
} // namespace tw

namespace tw::cursor {

// In the overlay's content coordinates: origin at the main screen's top-left corner, y downwards.
struct Point {
    double x = 0, y = 0;
    // The height of the caret's line, which ends at the point; 0 when unknown.
    double lineHeight = 0;
    bool operator==(const Point &) const = default;
};

// How the caret came to its place: moved inside the text (the content glides after it), or carried
// by the editor's window as it moved, changed size or came back on screen (the content jumps there at
// once, keeping up with the window).
enum class CaretMove { inText, withWindow };

// Which content the overlay shows.
enum class Status { idle, command, completion, color };
enum class Show {
    show,    // make the window visible
    dismiss, // make it invisible
    toggle,  // open or close the command line
    idle,    // back to the idle marker, forgetting the command line's search and substitution
};

struct State {
    Point position;
    // Whether `position` is where the editor's caret is: false until the caret is first read (the
    // editor coming forward, its focus moving, a caret move, its window moving). Nothing of the
    // overlay shows while it is not known.
    bool positionKnown = false;
    Status status = Status::idle;
    cursorcommand::State command;
    cursorcompletion::State completion;
    cursorcolor::State color;
    // Hash of the focused editor's whole text as of the last caret move.
    long long elementHashValue = 0;
    // How `position` last changed.
    CaretMove lastMove = CaretMove::inText;
    // The editor's window is on the screen: not minimised, on the current workspace. Nothing of the
    // overlay shows while it is not.
    bool editorWindowShown = true;
    bool operator==(const State &) const = default;
};

namespace act {
struct Show {
    cursor::Show value;
    bool operator==(const Show &) const = default;
};
struct Setup : Signal<Setup> {};
} // namespace act
namespace upd {
struct Position {
    Point value;
    CaretMove move = CaretMove::inText;
    bool operator==(const Position &) const = default;
};
// The editor's window left the screen (minimised, or not on the current workspace) or came back.
struct EditorWindow {
    bool shown = true;
    bool operator==(const EditorWindow &) const = default;
};
struct Status {
    cursor::Status value;
    bool operator==(const Status &) const = default;
};
struct HashValue {
    long long value;
    bool operator==(const HashValue &) const = default;
};
} // namespace upd

using Action = std::variant<act::Show, upd::Position, upd::Status, upd::HashValue, upd::EditorWindow,
                            cursorcommand::Action, cursorcompletion::Action, cursorcolor::Action, act::Setup>;

// The overlay window. Main thread.
class OverlayWindow {
public:
    virtual ~OverlayWindow() = default;
    // Opaque, covering the main screen, in front of every application's windows without taking the
    // keyboard.
    virtual void present() = 0;
    // Transparent, when it is opaque now; keeps its frame.
    virtual void dismiss() = 0;
};

// The running applications as the overlay needs them. Main thread.
class Applications {
public:
    virtual ~Applications() = default;
    // The application the user activated last; none before the first activation.
    virtual std::optional<ax::RunningApplication> runningApp() const = 0;
    // The running applications with that bundle identifier, in the workspace's order.
    virtual std::vector<ax::RunningApplication> running(const std::string &bundleIdentifier) const = 0;
    // Brings the application to the front with the keyboard.
    virtual void activate(const ax::RunningApplication &app) = 0;
};

using Subscribe = std::function<Subscription(const Send<Action> &)>;

struct Deps {
    OverlayWindow *window = nullptr;
    Applications *applications = nullptr;
    // This program's own bundle identifier, by which it recognises itself.
    std::string ownBundleIdentifier;
    cursorcommand::Deps command;
    cursorcompletion::Deps completion;
    cursorcolor::Deps color;
    // The long-lived subscriptions every setup starts (element changes, caret moves, activations);
    // each is handed the store's sender and lives as long as the store.
    std::vector<Subscribe> subscriptions;
};

// Main thread. The children run first (command line, completion cycle, colour preview), then the
// overlay's own rules; their effects are merged.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

// Caret moves are taken at most every 0.2 s, the latest of each window kept.
inline constexpr double kCaretThrottle = 0.2; // seconds

// The source editor found focused when the editor came forward or its focus moved: where the caret
// is read before the editor's first selection change names its editor. Any thread.
using FocusedEditor = LockedBox<std::optional<ax::AXUIElement>>;

// What the live subscriptions read: the accessibility hub, the main queue (the throttle's timer),
// the pool the editor is read on, and the screens the caret is placed in.
struct Surroundings {
    const ax::ActiveApplication *hub = nullptr;
    Scheduler *main = nullptr;
    Executor *background = nullptr;
    std::function<ax::ScreenLayout()> screens;
    std::string ownBundleIdentifier;
    // Shared by the subscriptions (liveSubscriptions makes one when none is given).
    std::shared_ptr<FocusedEditor> focused;
};

// The editor becomes active or its focus moves: shown while the application activated last is the
// editor or this program, dismissed otherwise; nothing before the first activation. The focused
// editor's caret is read then (Position, carried with the window: it jumps there), so that the
// overlay stands at the caret before the first caret move; likewise at the start for an editor
// already known.
Subscription followElementChanges(const Surroundings &around, const Send<Action> &send);
// Caret moves, throttled: the caret's bottom-left point in overlay coordinates (Position), then the
// hash of the editor's text (HashValue). The editor is read on the background pool.
Subscription followCaret(const Surroundings &around, const Send<Action> &send);
// Every activation: shown for the editor or this program, dismissed for any other application.
Subscription followActivation(const Surroundings &around, const Send<Action> &send);
// The editor's window moved, changed size, left the screen or came back: whether it is shown
// (EditorWindow), and, while it is, the caret where the window took it (Position, carried with the
// window: the content keeps up with the window rather than gliding after it). The caret is read on
// the thread the hub tells the change on, as every caret move is read off the main thread.
Subscription followEditorWindow(const Surroundings &around, const Send<Action> &send);
// The four above, in that order, for Deps::subscriptions.
std::vector<Subscribe> liveSubscriptions(Surroundings around);

// The applications of the accessibility platform's desktop, with this program among them even when
// the desktop does not list it: activating this program calls `activateSelf` (its windows come
// forward); any application the desktop knows is also activated there.
class DesktopApplications : public Applications {
public:
    DesktopApplications(const ax::ActiveApplication &hub, std::shared_ptr<ax::InMemoryAccessibility> desktop,
                        std::string ownBundleIdentifier, std::function<void()> activateSelf);
    std::optional<ax::RunningApplication> runningApp() const override;
    std::vector<ax::RunningApplication> running(const std::string &bundleIdentifier) const override;
    void activate(const ax::RunningApplication &app) override;

private:
    const ax::ActiveApplication &m_hub;
    std::shared_ptr<ax::InMemoryAccessibility> m_desktop;
    std::string m_own;
    std::function<void()> m_activateSelf;
};

// The hash of an editor's text as the caret subscription sends it (the element's value digest):
// equal texts give equal values within one run.
long long textHash(const std::string &text);

} // namespace tw::cursor

namespace tw {
struct CursorFeature {
    using State = cursor::State;
    using Action = cursor::Action;
};
} // namespace tw
