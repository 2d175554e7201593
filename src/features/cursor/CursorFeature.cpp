#include "features/cursor/CursorFeature.h"

#include "accessibility/ActiveApplication.h"
#include "accessibility/GeometryUtils.h"
#include "accessibility/InMemoryAccessibility.h"
#include "accessibility/XcodeQueries.h"
#include "base/ChunkedText.h"
#include "base/Executor.h"
#include "base/Overloaded.h"
#include "support/AppInfo.h"

#include <cmath>
#include <unistd.h>

namespace tw::cursor {

namespace {
using E = Effect<Action>;

Action commandAction(cursorcommand::Action a) {
    return Action(std::move(a));
}

// Opening the command line brings this program forward so that its field gets the keys; every
// return to idle hands them back to the editor. Only while the editor or this program was the
// application activated last: the overlay never steals focus from another application.
E activation(Status status, const Deps &deps) {
    return E::main([deps, status](const Send<Action> &) {
        if (!deps.applications)
            return;
        auto last = deps.applications->runningApp();
        if (!last || !(ax::isXcode(*last) || ax::isCurrentApp(*last, deps.ownBundleIdentifier)))
            return;
        const std::string target =
            status == Status::command ? deps.ownBundleIdentifier : AppInfo::xcodeIdentifier();
        auto apps = deps.applications->running(target);
        if (apps.empty())
            return;
        deps.applications->activate(apps.front());
    });
}

E statusChange(State &state, Status s, const Deps &deps) {
    if (s == state.status)
        return E::none();
    state.status = s;
    std::vector<E> effects;
    if (s == Status::idle)
        effects.push_back(
            E::send(commandAction(cursorcommand::upd::SetCommand{cursorcommand::Command::none()})));
    if (s == Status::idle || s == Status::command)
        effects.push_back(activation(s, deps));
    return mergeEffects(std::move(effects));
}

E show(State &state, Show value, const Deps &deps) {
    switch (value) {
    case Show::show:
        return E::main([window = deps.window](const Send<Action> &) {
            if (window)
                window->present();
        });
    case Show::dismiss:
        return E::main([window = deps.window](const Send<Action> &) {
            if (window)
                window->dismiss();
        });
    case Show::toggle:
        return E::send(upd::Status{state.status == Status::idle ? Status::command : Status::idle});
    case Show::idle:
        return E::merge(
            {E::send(upd::Status{Status::idle}),
             E::send(commandAction(cursorcommand::act::Search{cursorvimsearch::act::Reset{}})),
             E::send(commandAction(cursorcommand::act::Cmdline{cursorvimcmdline::act::Reset{}}))});
    }
    return E::none();
}

E own(State &state, const Action &action, const Deps &deps) {
    return std::visit(overloaded{
                          [&](const act::Show &a) { return show(state, a.value, deps); },
                          [&](const upd::Position &a) {
                              state.position = a.value;
                              state.positionKnown = true;
                              state.lastMove = a.move;
                              return E::none();
                          },
                          [&](const upd::EditorWindow &a) {
                              state.editorWindowShown = a.shown;
                              return E::none();
                          },
                          [&](const upd::Status &a) { return statusChange(state, a.value, deps); },
                          [&](const upd::HashValue &a) {
                              if (a.value != state.elementHashValue) {
                                  state.elementHashValue = a.value;
                                  return E::none();
                              }
                              // The caret moved without typing: the suggestion panel closes.
                              if (state.status == Status::completion)
                                  return E::send(act::Show{Show::idle});
                              return E::none();
                          },
                          [&](const cursorcompletion::Action &a) {
                              const auto *shown = std::get_if<cursorcompletion::dlg::Show>(&a);
                              if (!shown)
                                  return E::none();
                              // A list only ever changes the suggestion panel: answers arrive late
                              // (an empty one 5 s after the last edit), and one that closed or covered
                              // an open command line would throw away what the user is typing.
                              if (shown->value)
                                  return state.status == Status::command
                                             ? E::none()
                                             : E::send(upd::Status{Status::completion});
                              return state.status == Status::completion ? E::send(upd::Status{Status::idle})
                                                                        : E::none();
                          },
                          [&](const cursorcolor::Action &a) {
                              if (const auto *shown = std::get_if<cursorcolor::dlg::Show>(&a)) {
                                  if (shown->value)
                                      return E::send(upd::Status{Status::color});
                                  // A literal that goes away closes only its own swatch.
                                  if (state.status == Status::color)
                                      return E::send(act::Show{Show::idle});
                              }
                              return E::none();
                          },
                          [](const cursorcommand::Action &) { return E::none(); },
                          [&](const act::Setup &) {
                              // The completion cycle is not started here: it sends the user's code to the
                              // language server, so only the enable switch starts it (the root's start-up and
                              // its changes).
                              std::vector<E> effects{E::send(act::Show{Show::show}),
                                                     E::send(cursorcolor::Action(cursorcolor::act::Setup{}))};
                              for (const auto &subscribe : deps.subscriptions)
                                  effects.push_back(E::publisher(subscribe));
                              return E::merge(std::move(effects));
                          },
                      },
                      action);
}

template <class CA, class CS, class CD, class R>
E child(CS &s, const Action &action, const CD &deps, R reduceChild) {
    if (const auto *a = std::get_if<CA>(&action))
        return reduceChild(s, *a, deps).map([](CA c) { return Action(std::move(c)); });
    return E::none();
}

// Shown while the editor or this program is in front.
Show visibilityFor(const ax::RunningApplication &app, const std::string &own) {
    return ax::isXcode(app) || ax::isCurrentApp(app, own) ? Show::show : Show::dismiss;
}
} // namespace

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    auto command = child<cursorcommand::Action>(state.command, action, deps.command, cursorcommand::reduce);
    auto completion =
        child<cursorcompletion::Action>(state.completion, action, deps.completion, cursorcompletion::reduce);
    auto color = child<cursorcolor::Action>(state.color, action, deps.color, cursorcolor::reduce);
    auto mine = own(state, action, deps);
    return mergeEffects<Action>({command, completion, color, mine});
}

long long textHash(const std::string &text) {
    return static_cast<long long>(ChunkedText::digestOf(text));
}

namespace {
// The bottom-left point of the caret's line in overlay coordinates, with the line's height.
Point caretPoint(const ax::AXUIElement &editor, const std::function<ax::ScreenLayout()> &screens) {
    const ax::ScreenLayout layout = screens ? screens() : ax::ScreenLayout{};
    // The caret's line on the screen that shows its middle (its point is the line's bottom edge,
    // which may be the next screen's top), in that screen's points.
    const ax::Rect pixels = ax::caretRect(editor);
    const ax::Rect caret = ax::GeometryUtils::fromPixels(
        pixels, ax::Point{pixels.x, pixels.y - std::abs(pixels.height) / 2}, layout);
    const ax::Point p = ax::GeometryUtils::flipPoint(ax::Point{caret.x, caret.y}, layout);
    return Point{p.x, p.y, caret.height};
}

// The caret of an editor that came forward or took the focus: no caret move is needed to learn it.
void sendCaretOf(const ax::AXUIElement &editor, const std::function<ax::ScreenLayout()> &screens,
                 const Send<Action> &send) {
    if (!editor.isSourceEditor() || !editor.attribute<ax::AXRange>("AXSelectedTextRange"))
        return;
    send(upd::Position{caretPoint(editor, screens), CaretMove::withWindow});
}
} // namespace

Subscription followElementChanges(const Surroundings &around, const Send<Action> &send) {
    const ax::ActiveApplication *hub = around.hub;
    auto screens = around.screens;
    // An editor already known (a setup after the first) is read at once, off the main thread.
    if (const auto editor = hub->editorElement(); editor && around.background)
        around.background->execute([editor = *editor, screens, send] { sendCaretOf(editor, screens, send); });
    return hub->uiElementChangeSubject.sink(
        [hub, screens, send, own = around.ownBundleIdentifier,
         focusedEditor = around.focused](const ax::AccessibilityApplication &object) {
            const auto app = hub->runningApp();
            if (!app)
                return;
            // The caret first, so that the content shows where it is. Read on the thread the hub
            // tells the change on, as every caret is read off the main thread.
            if (ax::isXcode(*app)) {
                if (auto focused = object.element().focusedElement(); focused && focused->isSourceEditor()) {
                    if (focusedEditor)
                        focusedEditor->set(*focused);
                    sendCaretOf(*focused, screens, send);
                }
            }
            send(act::Show{visibilityFor(*app, own)});
        });
}

Subscription followCaret(const Surroundings &around, const Send<Action> &send) {
    Executor *background = around.background;
    auto screens = around.screens;
    // Round trips to the editor: off the main thread, on the pool thread the throttle hands the
    // move to (no hop through the main thread on the way). The text's digest tells a changed text
    // from the one of the last move without the text being read.
    return around.hub->selectSubject.publisher()
        .throttle(tw::seconds(kCaretThrottle), *around.main, true, background)
        .sink([screens, send](const ax::AXUIElement &editor) {
            const Point caret = caretPoint(editor, screens);
            const auto hash = static_cast<long long>(editor.valueDigest());
            send(upd::Position{caret});
            send(upd::HashValue{hash});
        });
}

Subscription followActivation(const Surroundings &around, const Send<Action> &send) {
    return around.hub->activeSubject.sink(
        [send, own = around.ownBundleIdentifier](const ax::RunningApplication &app) {
            send(act::Show{visibilityFor(app, own)});
        });
}

Subscription followEditorWindow(const Surroundings &around, const Send<Action> &send) {
    const ax::ActiveApplication *hub = around.hub;
    auto screens = around.screens;
    return hub->windowSubject.sink(
        [hub, screens, send, focusedEditor = around.focused](const std::pair<ax::AXUIElement, bool> &change) {
            if (!change.second) {
                send(upd::EditorWindow{false});
                return;
            }
            // The caret first, so that the content comes back where the window now has it.
            // Before the first selection change, the editor found focused.
            auto editor = hub->editorElement();
            if (!editor && focusedEditor)
                editor = focusedEditor->get();
            if (editor)
                send(upd::Position{caretPoint(*editor, screens), CaretMove::withWindow});
            send(upd::EditorWindow{true});
        });
}

std::vector<Subscribe> liveSubscriptions(Surroundings around) {
    if (!around.focused)
        around.focused = std::make_shared<FocusedEditor>();
    return {[around](const Send<Action> &send) { return followElementChanges(around, send); },
            [around](const Send<Action> &send) { return followCaret(around, send); },
            [around](const Send<Action> &send) { return followActivation(around, send); },
            [around](const Send<Action> &send) { return followEditorWindow(around, send); }};
}

DesktopApplications::DesktopApplications(const ax::ActiveApplication &hub,
                                         std::shared_ptr<ax::InMemoryAccessibility> desktop,
                                         std::string ownBundleIdentifier, std::function<void()> activateSelf)
    : m_hub(hub), m_desktop(std::move(desktop)), m_own(std::move(ownBundleIdentifier)),
      m_activateSelf(std::move(activateSelf)) {}

std::optional<ax::RunningApplication> DesktopApplications::runningApp() const {
    return m_hub.runningApp();
}

std::vector<ax::RunningApplication> DesktopApplications::running(const std::string &bundleIdentifier) const {
    std::vector<ax::RunningApplication> found;
    for (auto &app : m_desktop->runningApplications()) {
        if (app.bundleIdentifier == bundleIdentifier)
            found.push_back(app);
    }
    if (found.empty() && bundleIdentifier == m_own)
        found.push_back(ax::RunningApplication{getpid(), m_own, AppInfo::name()});
    return found;
}

void DesktopApplications::activate(const ax::RunningApplication &app) {
    if (app.bundleIdentifier == m_own && m_activateSelf)
        m_activateSelf();
    for (auto &known : m_desktop->runningApplications()) {
        if (known.processIdentifier == app.processIdentifier) {
            m_desktop->activate(app.processIdentifier);
            break;
        }
    }
}

} // namespace tw::cursor
