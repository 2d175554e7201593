#include "features/chat/ChatFeature.h"

#include "base/Overloaded.h"
#include "features/shared/ShortcutName.h"

namespace tw::chat {

State initialState(long long now, std::string greetingId) {
    State s;
    s.messages.push_back(Message{std::move(greetingId), Message::Role::unknown, kGreeting, now, Message::Status::success});
    return s;
}

Effect<Action> reduce(State& state, const Action& action, const Deps& deps) {
    using E = Effect<Action>;
    return std::visit(
        overloaded{
            [&](const act::Setup&) {
                auto shortcut = E::publisher([deps](const Send<Action>& send) {
                    if (!deps.shortcuts) return Subscription();
                    return deps.shortcuts->onKeyDown(ShortcutName::copilotChat.name, [send] { send(act::Show{}); });
                });
                auto selection = E::publisher([deps](const Send<Action>& send) {
                    if (!deps.selectionChanges) return Subscription();
                    return deps.selectionChanges([send](std::string text) { send(upd::SelectedText{std::move(text)}); });
                });
                return E::merge({shortcut, selection});
            },
            [&](const act::Show&) {
                return E::main([deps](const Send<Action>&) {
                    if (deps.windows) deps.windows->openWindow(kChatWindow);
                    if (deps.analytics) deps.analytics->log(AnalyticsEvent::show(AnalyticsEvent::Screen::chat));
                });
            },
            [&](const upd::SelectedText& a) {
                state.selectedText = a.text;
                return E::none();
            },
        },
        action);
}

} // namespace tw::chat
