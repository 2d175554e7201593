// What the chat's views are given: the chat's store, and the services the views use besides it,
// handed from the window down to each message's text.
#pragma once

#include "features/chat/ChatFeature.h"
#include "store/Store.h"

namespace tw {
class Highlighter;
}

namespace tw::ui {

using ChatStore = tw::Store<chat::State, chat::Action>;

struct ChatViewDeps {
    // Colours the answers' code on its own thread; the code themes' colours.
    Highlighter &highlighter;
};

} // namespace tw::ui
