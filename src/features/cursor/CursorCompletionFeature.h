// The completion cycle: the language server's suggestions for the focused editor, the one the user
// selected, the server's state as the suggestion panel shows it, the panel's appearance settings,
// and what selecting, accepting and rejecting a suggestion do.
#pragma once

#include "accessibility/AXTypes.h"
#include "accessibility/AccessibilityApplication.h"
#include "base/ChunkedText.h"
#include "base/Result.h"
#include "base/Signal.h"
#include "copilot/Endpoints.h"
#include "store/Effect.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw {
class Analytics;
class AppGroupClient;
} // namespace tw

namespace tw::cursorcompletion {

// Watches the editor and asks the language server for completions while it runs (see
// CursorCompletionObserver). The feature starts it on every trusted set-up and stops it on disable;
// a later set-up starts it again. Main thread, except the notifications, which return at once from
// any thread.
class CompletionObserver {
public:
    virtual ~CompletionObserver() = default;
    // (Re)makes its subscriptions, replacing the ones it held; after stop(), runs again.
    virtual void start() = 0;
    // Ends its subscriptions; a request already running still reports.
    virtual void stop() = 0;
    // Tells the server, in a task of its own, that the suggestion was accepted or rejected.
    virtual void notifyAccepted(const std::string &uuid) = 0;
    virtual void notifyRejected(const std::string &uuid) = 0;
};

enum class ServerState { running, notInstalled, notSignedIn, unknown };
enum class Status { unknown, inProgress, normal };

// The server's suggestion record; also the shape of the accepted-completion record.
using Completion = copilot::Completion;
// Accessibility screen coordinates, points.
using Rect = ax::Rect;

// The editor text an answer was computed for: its suggestions' ranges point into it. Held as the
// editor holds it (its blocks shared), so that an answer, and the states and actions that carry
// it, cost no copy of the text; equal when the texts are.
struct AnswerBasis {
    std::optional<ChunkedText> text; // none: not known
    bool operator==(const AnswerBasis &other) const {
        return text.has_value() == other.text.has_value() &&
               (!text || text->sameAs(*other.text) || *text == *other.text);
    }
};

// Whether the lines a suggestion covers (its range's start line to its end line) read the same in
// `now` as in `basis`, the text it was computed for.
bool fitsText(const Completion &completion, const std::string &basis, const std::string &now);

// Counts the lists a state has held, so that a view can tell a new list from the one it drew
// without comparing their suggestions (which may be megabytes). It is not part of what a state
// is: states that hold equal lists are equal whatever their revisions.
struct Revision {
    std::uint64_t value = 0;
    bool operator==(const Revision &) const { return true; }
};

struct State {
    // Whether the observer runs: set up with the user's trust, not disabled since.
    bool observing = false;
    ServerState serverState = ServerState::running;
    Status status = Status::normal;
    // Index into `completions`; -1 after selecting backwards in an empty list.
    int selected = 0;
    // Language identifier of the document of the last answer.
    std::string language = "plaintext";
    int fontSize = 12;
    std::string lightTheme = "xcode";
    std::string darkTheme = "atom-one-dark";
    bool removeNewline = false;
    std::vector<Completion> completions;
    // The text `completions` were computed for; accepting one checks the editor still has it.
    AnswerBasis basis;
    // Frame of the editor's own completion list while it shows; zero otherwise.
    Rect sysRect;
    // One more for each list `completions` took.
    Revision revision;
    // Why the last accept inserted nothing (its record could not be written), for the panel; empty
    // again at the next accept or a new list.
    std::string acceptError;
    bool operator==(const State &) const = default;

    // The selected suggestion, when `selected` is an index of `completions`.
    const Completion *selectedCompletion() const;
};

// Keys of the settings shared with the editor extension: the accepted-completion record.
enum class Key { acceptCompletion };
// "completion.accept.data"
std::string_view rawValue(Key key);

namespace act {
struct Setup : Signal<Setup> {};
struct Disable : Signal<Disable> {};
// The panel's operations.
struct SelectPre : Signal<SelectPre> {};
struct SelectNext : Signal<SelectNext> {};
struct Accept : Signal<Accept> {};
// Sent by the accept effect when pressing the editor's menu command failed.
struct AcceptByAX : Signal<AcceptByAX> {};
struct Reject : Signal<Reject> {};
} // namespace act
namespace upd {
struct ServerState {
    cursorcompletion::ServerState value;
    bool operator==(const ServerState &) const = default;
};
struct Status {
    cursorcompletion::Status value;
    bool operator==(const Status &) const = default;
};
struct Selected {
    int value;
    bool operator==(const Selected &) const = default;
};
struct Language {
    std::string value;
    bool operator==(const Language &) const = default;
};
struct FontSize {
    int value;
    bool operator==(const FontSize &) const = default;
};
struct LightTheme {
    std::string value;
    bool operator==(const LightTheme &) const = default;
};
struct DarkTheme {
    std::string value;
    bool operator==(const DarkTheme &) const = default;
};
struct RemoveNewline {
    bool value;
    bool operator==(const RemoveNewline &) const = default;
};
// A new answer of the server, unfiltered, with the text it was computed for.
struct Completions {
    std::vector<Completion> value;
    AnswerBasis basis;
    bool operator==(const Completions &) const = default;
};
struct SysRect {
    Rect value;
    bool operator==(const SysRect &) const = default;
};
// An accept's record could not be written: why (nothing was inserted, the suggestion stays offered).
struct AcceptResult {
    std::string error;
    bool operator==(const AcceptResult &) const = default;
};
// An accept's record is written and the server told: the accept is logged.
struct Accepted : Signal<Accepted> {};
} // namespace upd
namespace dlg {
// The overlay shows the panel (true) or returns to idle (false).
struct Show {
    bool value;
    bool operator==(const Show &) const = default;
};
struct Install : Signal<Install> {};
struct SignIn : Signal<SignIn> {};
struct Feedback : Signal<Feedback> {};
} // namespace dlg

using Action =
    std::variant<act::Setup, act::Disable, act::SelectPre, act::SelectNext, act::Accept, act::AcceptByAX,
                 act::Reject, upd::ServerState, upd::Status, upd::Selected, upd::Language, upd::FontSize,
                 upd::LightTheme, upd::DarkTheme, upd::RemoveNewline, upd::Completions, upd::SysRect,
                 upd::AcceptResult, upd::Accepted, dlg::Show, dlg::Install, dlg::SignIn, dlg::Feedback>;

// The title of the extension's command in the editor's menu.
inline constexpr const char *kAcceptSuggestion = "Accept Suggestion";

struct Deps {
    // The accessibility trust check; with `prompt` the system asks the user.
    std::function<bool(bool prompt)> isTrusted;
    // Started and stopped as `State::observing` says; none observes nothing.
    std::shared_ptr<CompletionObserver> observer;
    // The settings shared with the editor extension, where the accepted suggestion is handed over.
    const AppGroupClient *appGroup = nullptr;
    Analytics *analytics = nullptr;
    // The editor application when it is the active application. Any thread.
    std::function<std::optional<ax::AccessibilityApplication>()> activeXcode;
};

Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

// The accepted-completion record: one compact JSON object with the six keys of a suggestion (in
// sorted order), "/" written as "\/"; `text`, when given, in place of the suggestion's. Fails (with
// the reason) only for text that is not valid UTF-8.
Result<std::string, std::string> encodeRecord(const Completion &completion,
                                              std::optional<std::string_view> text = std::nullopt);

// The editor text with line `line` replaced by the suggestion's lines ("\n" divides both); none
// when the editor has no such line.
std::optional<std::string> replacingLine(const std::string &editorText, std::int64_t line,
                                         const std::string &suggestion);

} // namespace tw::cursorcompletion

namespace tw {
struct CursorCompletionFeature {
    using State = cursorcompletion::State;
    using Action = cursorcompletion::Action;
};
} // namespace tw
