#include "features/cursor/CursorVimSearchFeature.h"

#include "base/Overloaded.h"
#include "features/cursor/VimSearch.h"
#include "support/Logger.h"

namespace tw::cursorvimsearch {

using namespace tw::vim;

namespace {

using E = Effect<Action>;

E searchEffect(Direction direction, std::uint64_t number, const Deps &deps) {
    return E::run([direction = std::move(direction), number, editor = deps.editor,
                   limit = deps.matchTimeLimit](const Send<Action> &send, std::stop_token stop) {
               if (!editor) {
                   return;
               }
               const auto text = editor->text();
               if (!text || stop.stop_requested()) {
                   return;
               }
               auto found = searchMatches(*text, toUtf16(direction.pattern), limit);
               if (!found) {
                   if (found.error().kind == RegexError::Kind::invalidPattern) {
                       return; // typing on may complete the pattern
                   }
                   TW_ERROR("error: " + found.error().message);
                   found = std::vector<ClosedRange>{};
               }
               const auto selection = editor->selection();
               const ClosedRange position =
                   selection ? ClosedRange{selection->lower, selection->upper} : ClosedRange{};
               const auto index = searchStartIndex(*found, position.lower, direction.isUp());
               send(upd::Searched{number, position, std::move(*found), index});
           })
        .cancellable(kSearchId, true);
}

} // namespace

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    return std::visit(overloaded{
                          [&](const act::SetDirection &a) {
                              state.direction = a.direction;
                              ++state.search;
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
                              if (u.index < 0 || u.index >= static_cast<std::int64_t>(state.matches.size()) ||
                                  !deps.editor) {
                                  return E::none();
                              }
                              const auto match = state.matches[static_cast<std::size_t>(u.index)];
                              // On the main thread, so selections reach the editor in the order decided.
                              return E::main([editor = deps.editor, match](const Send<Action> &) {
                                  editor->select({match.lower, match.upper});
                              });
                          },
                          [&](const upd::Searched &u) {
                              if (u.search != state.search) {
                                  return E::none(); // an older search that finished late
                              }
                              state.position = u.position;
                              state.matches = u.matches;
                              return E::send(upd::Selected{u.selected});
                          },
                          [&](const act::Next &) {
                              const auto count = static_cast<std::int64_t>(state.matches.size());
                              if (count == 0) {
                                  return E::none();
                              }
                              return E::send(upd::Selected{
                                  searchStepIndex(state.selected, count, state.direction.isUp(), true)});
                          },
                          [&](const act::Pre &) {
                              const auto count = static_cast<std::int64_t>(state.matches.size());
                              if (count == 0) {
                                  return E::none();
                              }
                              return E::send(upd::Selected{
                                  searchStepIndex(state.selected, count, state.direction.isUp(), false)});
                          },
                          [&](const act::Reset &) {
                              state.matches.clear();
                              ++state.search;
                              return E::cancel(kSearchId);
                          },
                      },
                      action);
}

} // namespace tw::cursorvimsearch
