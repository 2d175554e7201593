#include "features/cursor/CursorColorFeature.h"

#include "accessibility/ActiveApplication.h"
#include "accessibility/SourceEditor.h"
#include "base/Executor.h"
#include "base/Overloaded.h"
#include "features/cursor/VimRegex.h"
#include "support/Logger.h"

namespace tw::cursorcolor {

namespace {
using E = Effect<Action>;

// How far from the caret a colour's literal is looked for, in UTF-16 units each way.
constexpr std::int64_t kLiteralReach = 256;

// Only ASCII letters are lowered: a full Unicode lower-casing can change a line's length in UTF-16
// units (a dotted capital I becomes two), which would move every offset after it.
std::u16string lowerAscii(std::u16string text) {
    for (auto &c : text) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return text;
}
} // namespace

Result<std::string, std::string> literalAt(const std::string &pattern, const std::string &line, int caret) {
    // The pattern is a setting and seldom changes, while this runs after every caret move: each
    // thread keeps the last one it compiled.
    thread_local std::optional<std::pair<std::string, vim::VimRegex>> compiled;
    if (!compiled || compiled->first != pattern) {
        compiled.reset();
        auto fresh = vim::VimRegex::compile(vim::toUtf16(pattern), false);
        if (!fresh)
            return fail(fresh.error().message);
        compiled.emplace(pattern, std::move(*fresh));
    }
    const vim::VimRegex *regex = &compiled->second;
    const std::u16string text = vim::toUtf16(line);
    const auto length = static_cast<vim::Offset>(text.size());
    const std::u16string lowered = lowerAscii(text);
    std::optional<vim::ClosedRange> hit;
    // Matches come in text order: none starting after the caret can hold it.
    const auto passed = regex->forEachMatch(lowered, vim::TextRange{0, length}, [&](vim::ClosedRange m) {
        if (m.lower <= caret && caret < m.upper)
            hit = m;
        return !hit && m.lower <= caret;
    });
    if (!passed)
        return fail(passed.error().message);
    if (hit)
        return vim::toUtf8(std::u16string_view(text).substr(
            static_cast<std::size_t>(hit->lower), static_cast<std::size_t>(hit->upper - hit->lower)));
    return std::string();
}

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    return std::visit(overloaded{
                          [&](const act::Setup &) {
                              if (!deps.followSelection)
                                  return E::none();
                              return E::publisher(deps.followSelection);
                          },
                          [&](const upd::Match &m) {
                              return E::run(
                                  [pattern = state.regex, m](const Send<Action> &send, std::stop_token) {
                                      auto found = literalAt(pattern, m.text, m.position.character);
                                      if (!found) {
                                          TW_ERROR("match regex error: " + found.error());
                                          return;
                                      }
                                      if (found->empty())
                                          send(dlg::Show{false});
                                      else
                                          send(upd::Color{*found});
                                  });
                          },
                          [&](const upd::Color &c) {
                              state.color = c.value;
                              return E::send(dlg::Show{true});
                          },
                          [](const dlg::Show &) { return E::none(); },
                      },
                      action);
}

Subscription followSelection(const ax::ActiveApplication &hub, Scheduler &main, Executor &background,
                             const Send<Action> &send) {
    return hub.selectSubject.publisher()
        .debounce(tw::seconds(kSelectionDebounce), main)
        .sink([&background, send](const ax::AXUIElement &element) {
            // Round trips to the editor: never on the main thread. Only the caret's line around the
            // caret is read (a colour's literal is short), so that a caret move costs that much, not
            // the file nor a line of megabytes.
            background.execute([element, send] {
                ax::SourceEditor editor(element);
                const auto line = editor.caretLine(kLiteralReach);
                const auto &selection = line.selection;
                if (selection.start == selection.end && !line.text.empty())
                    send(upd::Match{line.text, Position{selection.start.line, selection.start.character}});
                else
                    send(dlg::Show{false});
            });
        });
}

} // namespace tw::cursorcolor
