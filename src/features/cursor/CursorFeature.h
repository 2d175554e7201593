// The caret overlay's coordinator: which content shows at the caret (idle marker, command line,
// suggestion panel, colour swatch), the caret position, and the overlay window's visibility.
#pragma once

#include "features/cursor/CursorColorFeature.h"
#include "features/cursor/CursorCommandFeature.h"
#include "features/cursor/CursorCompletionFeature.h"
#include "store/Effect.h"

#include <functional>
#include <variant>
#include <vector>

namespace tw::cursor {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

enum class Status { idle, command, completion, color };
enum class Show { show, dismiss, toggle, idle };

struct State {
    Point position;
    Status status = Status::idle;
    cursorcommand::State command;
    cursorcompletion::State completion;
    cursorcolor::State color;
    long long elementHashValue = 0;
    bool operator==(const State&) const = default;
};

namespace act {
struct Show {
    cursor::Show value;
    bool operator==(const Show&) const = default;
};
struct Setup {
    bool operator==(const Setup&) const = default;
};
} // namespace act
namespace upd {
struct Position {
    Point value;
    bool operator==(const Position&) const = default;
};
struct Status {
    cursor::Status value;
    bool operator==(const Status&) const = default;
};
struct HashValue {
    long long value;
    bool operator==(const HashValue&) const = default;
};
} // namespace upd

using Action = std::variant<act::Show, upd::Position, upd::Status, upd::HashValue, cursorcommand::Action,
                            cursorcompletion::Action, cursorcolor::Action, act::Setup>;

// The overlay window, on the main thread.
class OverlayWindow {
public:
    virtual ~OverlayWindow() = default;
    // Opaque, covering the main screen, in front without taking focus.
    virtual void show() = 0;
    // Transparent when it is opaque; keeps frame and order.
    virtual void dismiss() = 0;
    // Gives the keyboard to this application (command line) or back to the editor (idle).
    virtual void activateFor(cursor::Status status) = 0;
};

struct Deps {
    OverlayWindow* window = nullptr;
    cursorcommand::Deps command;
    cursorcompletion::Deps completion;
    cursorcolor::Deps color;
    // The overlay's long-lived subscriptions (element changes, activations, caret moves), each
    // handed the store's sender.
    std::vector<std::function<Subscription(const Send<Action>&)>> subscriptions;
};

Effect<Action> reduce(State& state, const Action& action, const Deps& deps);

} // namespace tw::cursor

namespace tw {
struct CursorFeature {
    using State = cursor::State;
    using Action = cursor::Action;
};
} // namespace tw
