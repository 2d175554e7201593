/*
 * Turns the incremental search's actions into state changes and effects. SetDirection raises the
 * search number and starts a job that reads the editor's text and selection and sends one
 * Searched. A Searched that is still the latest replaces the position, matches and error, then
 * sends Selected for the window's anchor, which selects that match on the main thread. Next and
 * Pre pick an index with searchStepIndex: a kept one is selected at once, otherwise a new search
 * is anchored there. Every new search and Reset raise `search`, so late results of older jobs are
 * dropped.
 */
#include "features/cursor/CursorVimSearchFeature.h"

#include "base/Overloaded.h"
#include "features/cursor/VimSearch.h"
#include "support/Logger.h"

#include <optional>

namespace tw::cursorvimsearch {

using namespace tw::vim;

namespace {

using E = Effect<Action>;

// Searches the whole text. Without `anchor` the search starts at the caret in its direction; a
// step out of the kept window names the match to lay the new window around.
E searchEffect(Direction direction, std::uint64_t number, const Deps &deps,
               std::optional<MatchAnchor> anchor = std::nullopt) {
    return E::run([direction = std::move(direction), number, anchor, editor = deps.editor,
                   limit = deps.matchTimeLimit](const Send<Action> &send, std::stop_token stop) {
               // With no editor in Deps the job sends nothing, and the state keeps its earlier
               // matches.
               if (!editor) {
                   return;
               }
               const auto text = editor->text();
               // A job stopped before it reads any further sends no Searched.
               if (!text || stop.stop_requested()) {
                   return;
               }
               const auto selection = editor->selection();
               // When no selection can be read, the position is the default ClosedRange and the
               // search starts from its lower end.
               const ClosedRange position =
                   selection ? ClosedRange{selection->lower, selection->upper} : ClosedRange{};
               // Both directions start from the selection's lower end: a down search takes the
               // first match at or after it, an up search the last at or before it.
               const auto from =
                   anchor.value_or(direction.isUp() ? MatchAnchor::lastAtOrBefore(position.lower)
                                                    : MatchAnchor::firstAtOrAfter(position.lower));
               auto found = searchMatches(*text, toUtf16(direction.pattern), from, limit, stop);
               std::string error;
               if (!found) {
                   // Errors that do not replace the matches end the job without a Searched, so the
                   // earlier matches stay. Any other error is logged and empties the window, and
                   // its message goes to the status row.
                   if (!found.error().replacesMatches()) {
                       return;
                   }
                   error = found.error().message;
                   TW_ERROR("error: " + error);
                   found = MatchWindow{};
               }
               // The number goes with the result so the reducer can drop it if a newer search
               // started meanwhile.
               send(upd::Searched{number, position, std::move(*found), std::move(error)});
           })
        .cancellable(kSearchId, true);
}

// Moves to the match after (or before) the current one: at once when it is kept, otherwise by a
// search that keeps the matches around it.
E step(State &state, bool forward, const Deps &deps) {
    const auto count = state.matches.count;
    // With no matches counted there is nothing to step to, so Next and Pre do nothing.
    if (count == 0) {
        return E::none();
    }
    // The search's direction goes in with `forward`, so which way a step moves depends on both.
    const auto index = searchStepIndex(state.selected, count, state.direction.isUp(), forward);
    if (state.matches.holds(index)) {
        return E::send(upd::Selected{index});
    }
    // The number is raised before the search starts, so a search still running becomes stale and
    // its result is dropped.
    ++state.search;
    return searchEffect(state.direction, state.search, deps, MatchAnchor::at(index));
}

} // namespace

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    return std::visit(overloaded{
                          [&](const act::SetDirection &a) {
                              state.direction = a.direction;
                              ++state.search;
                              // An empty pattern only cancels the running search. The number was
                              // already raised, so a late result is ignored, and the old matches
                              // stay until Reset.
                              if (a.direction.pattern.empty()) {
                                  return E::cancel(kSearchId);
                              }
                              return searchEffect(a.direction, state.search, deps);
                          },
                          [&](const upd::Position &u) {
                              state.position = u.position;
                              return E::none();
                          },
                          [&](const upd::Matches &u) {
                              state.matches = u.matches;
                              return E::none();
                          },
                          [&](const upd::Selected &u) {
                              state.selected = u.index;
                              // The index is stored even when that match is not kept, so the next
                              // step counts from it. Only kept matches can be read with at() and
                              // selected.
                              if (!state.matches.holds(u.index) || !deps.editor) {
                                  return E::none();
                              }
                              const auto match = state.matches.at(u.index);
                              // On the main thread, so selections reach the editor in the order decided.
                              return E::main([editor = deps.editor, match](const Send<Action> &) {
                                  editor->select({match.lower, match.upper});
                              });
                          },
                          [&](const upd::Searched &u) {
                              if (u.search != state.search) {
                                  return E::none(); // an older search that finished late
                              }
                              // The window's anchor is the match the search settled on, from the
                              // caret or a stepped-to index. It becomes the current match.
                              state.position = u.position;
                              state.matches = u.matches;
                              state.error = u.error;
                              return E::send(upd::Selected{u.matches.anchor});
                          },
                          [&](const act::Next &) { return step(state, true, deps); },
                          [&](const act::Pre &) { return step(state, false, deps); },
                          [&](const act::Reset &) {
                              // Raising the number and cancelling the job keeps a search still
                              // running from refilling the matches after the line closes.
                              state.matches = MatchWindow{};
                              state.error.clear();
                              ++state.search;
                              return E::cancel(kSearchId);
                          },
                      },
                      action);
}

} // namespace tw::cursorvimsearch
