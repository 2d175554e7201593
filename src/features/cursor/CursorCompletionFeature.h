// The completion cycle's state: server state, request status, the suggestions and the panel's
// appearance settings.
#pragma once

#include "store/Effect.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tw::cursorcompletion {

// Watches the editor and asks the language server for completions while it runs.
class CompletionObserver {
public:
    virtual ~CompletionObserver() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

enum class ServerState { running, notInstalled, notSignedIn, unknown };
enum class Status { unknown, inProgress, normal };

struct Position {
    int line = 0;
    int character = 0;
    bool operator==(const Position&) const = default;
};
struct Range {
    Position start, end;
    bool operator==(const Range&) const = default;
};
struct Completion {
    std::string displayText;
    int docVersion = 0;
    Position position;
    Range range;
    std::string text;
    std::string uuid;
    bool operator==(const Completion&) const = default;
};
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct State {
    std::shared_ptr<CompletionObserver> observer;
    ServerState serverState = ServerState::running;
    Status status = Status::normal;
    int selected = 0;
    std::string language = "plaintext";
    int fontSize = 12;
    std::string lightTheme = "xcode";
    std::string darkTheme = "atom-one-dark";
    bool removeNewline = false;
    std::vector<Completion> completions;
    Rect sysRect;
    bool operator==(const State&) const = default;
};

namespace act {
struct Setup {
    bool operator==(const Setup&) const = default;
};
struct Disable {
    bool operator==(const Disable&) const = default;
};
} // namespace act
namespace upd {
struct ServerState {
    cursorcompletion::ServerState value;
    bool operator==(const ServerState&) const = default;
};
struct Status {
    cursorcompletion::Status value;
    bool operator==(const Status&) const = default;
};
struct FontSize {
    int value;
    bool operator==(const FontSize&) const = default;
};
struct LightTheme {
    std::string value;
    bool operator==(const LightTheme&) const = default;
};
struct DarkTheme {
    std::string value;
    bool operator==(const DarkTheme&) const = default;
};
struct RemoveNewline {
    bool value;
    bool operator==(const RemoveNewline&) const = default;
};
} // namespace upd
namespace dlg {
struct Show {
    bool value;
    bool operator==(const Show&) const = default;
};
struct Install {
    bool operator==(const Install&) const = default;
};
struct SignIn {
    bool operator==(const SignIn&) const = default;
};
struct Feedback {
    bool operator==(const Feedback&) const = default;
};
} // namespace dlg

using Action = std::variant<act::Setup, act::Disable, upd::ServerState, upd::Status, upd::FontSize, upd::LightTheme,
                            upd::DarkTheme, upd::RemoveNewline, dlg::Show, dlg::Install, dlg::SignIn, dlg::Feedback>;

struct Deps {
    // The accessibility trust check; with `prompt` the system asks the user.
    std::function<bool(bool prompt)> isTrusted;
    std::function<std::shared_ptr<CompletionObserver>()> makeObserver;
};

Effect<Action> reduce(State& state, const Action& action, const Deps& deps);

} // namespace tw::cursorcompletion

namespace tw {
struct CursorCompletionFeature {
    using State = cursorcompletion::State;
    using Action = cursorcompletion::Action;
};
} // namespace tw
