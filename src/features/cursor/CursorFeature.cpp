#include "features/cursor/CursorFeature.h"

#include "base/Overloaded.h"

namespace tw::cursor {

namespace {
using E = Effect<Action>;

E statusChange(State& state, cursor::Status s, const Deps& deps) {
    if (s == state.status) return E::none();
    state.status = s;
    std::vector<E> effects;
    if (s == cursor::Status::idle)
        effects.push_back(E::send(cursorcommand::Action(cursorcommand::upd::SetCommand{cursorcommand::Command::none()})));
    if (s == cursor::Status::idle || s == cursor::Status::command)
        effects.push_back(E::main([deps, s](const Send<Action>&) {
            if (deps.window) deps.window->activateFor(s);
        }));
    return mergeEffects(std::move(effects));
}

E own(State& state, const Action& action, const Deps& deps) {
    return std::visit(
        overloaded{
            [&](const act::Show& a) -> E {
                switch (a.value) {
                case cursor::Show::show:
                    return E::main([deps](const Send<Action>&) {
                        if (deps.window) deps.window->show();
                    });
                case cursor::Show::dismiss:
                    return E::main([deps](const Send<Action>&) {
                        if (deps.window) deps.window->dismiss();
                    });
                case cursor::Show::toggle:
                    return E::send(upd::Status{state.status == cursor::Status::idle ? cursor::Status::command
                                                                                    : cursor::Status::idle});
                case cursor::Show::idle:
                    return E::merge(
                        {E::send(upd::Status{cursor::Status::idle}),
                         E::send(cursorcommand::Action(cursorcommand::act::Search{cursorvimsearch::act::Reset{}})),
                         E::send(cursorcommand::Action(cursorcommand::act::Cmdline{cursorvimcmdline::act::Reset{}}))});
                }
                return E::none();
            },
            [&](const upd::Position& a) {
                state.position = a.value;
                return E::none();
            },
            [&](const upd::Status& a) { return statusChange(state, a.value, deps); },
            [&](const upd::HashValue& a) {
                if (a.value != state.elementHashValue) {
                    state.elementHashValue = a.value;
                    return E::none();
                }
                // The caret moved without typing: the suggestion panel closes.
                if (state.status == cursor::Status::completion) return E::send(act::Show{cursor::Show::idle});
                return E::none();
            },
            [&](const cursorcompletion::Action& a) {
                if (auto* show = std::get_if<cursorcompletion::dlg::Show>(&a))
                    return E::send(upd::Status{show->value ? cursor::Status::completion : cursor::Status::idle});
                return E::none();
            },
            [&](const cursorcolor::Action& a) {
                if (auto* show = std::get_if<cursorcolor::dlg::Show>(&a)) {
                    if (show->value) return E::send(upd::Status{cursor::Status::color});
                    if (state.status == cursor::Status::color) return E::send(act::Show{cursor::Show::idle});
                }
                return E::none();
            },
            [](const cursorcommand::Action&) { return E::none(); },
            [&](const act::Setup&) {
                std::vector<E> effects{E::send(act::Show{cursor::Show::show}),
                                       E::send(cursorcompletion::Action(cursorcompletion::act::Setup{})),
                                       E::send(cursorcolor::Action(cursorcolor::act::Setup{}))};
                for (const auto& subscribe : deps.subscriptions) effects.push_back(E::publisher(subscribe));
                return E::merge(std::move(effects));
            },
        },
        action);
}

template <class CA, class CS, class CD, class R> E child(CS& s, const Action& action, const CD& deps, R reduceChild) {
    if (auto* a = std::get_if<CA>(&action))
        return reduceChild(s, *a, deps).map([](CA c) { return Action(std::move(c)); });
    return E::none();
}
} // namespace

Effect<Action> reduce(State& state, const Action& action, const Deps& deps) {
    auto command = child<cursorcommand::Action>(state.command, action, deps.command, cursorcommand::reduce);
    auto completion = child<cursorcompletion::Action>(state.completion, action, deps.completion, cursorcompletion::reduce);
    auto color = child<cursorcolor::Action>(state.color, action, deps.color, cursorcolor::reduce);
    auto mine = own(state, action, deps);
    return mergeEffects<Action>({command, completion, color, mine});
}

} // namespace tw::cursor
