#include "features/cursor/CursorVimCmdlineFeature.h"

#include "base/Overloaded.h"
#include "support/Logger.h"

#include <utility>

namespace tw::cursorvimcmdline {

using namespace tw::vim;

namespace {

using E = Effect<Action>;

// The command text read against the editor's text, its addresses against the selection the command
// started with.
// The text is read as the editor holds it: its lines come from its blocks' counts.
Result<VimCommand, std::string> readCommand(std::u16string_view command, const ChunkedText &content,
                                            const std::optional<TextRange> &selection) {
    const LineTable lines(content);
    VimRange::Context context{{}, {}, {}, &lines};
    if (selection) {
        const auto bounds = clamp(*selection, static_cast<Offset>(content.size()));
        context.start = lines.position(bounds.lower);
        context.end = lines.position(bounds.upper);
    }
    return parseCommand(command, context);
}

std::optional<std::string> utf8(const std::optional<std::u16string> &text) {
    return text ? std::optional(toUtf8(*text)) : std::nullopt;
}

// The start of a long first match, for the status row; surrogate pairs stay whole.
std::string previewText(std::u16string_view match) {
    constexpr std::size_t kShown = 200;
    if (match.size() <= kShown) {
        return toUtf8(match);
    }
    std::size_t cut = kShown;
    if (match[cut - 1] >= 0xD800 && match[cut - 1] <= 0xDBFF) {
        --cut;
    }
    return toUtf8(match.substr(0, cut)) + "\u2026";
}

// Puts the editor's selection and scroll position back, on the main thread. `length` is the
// editor text's length when it is known (it was just written); otherwise the text is read.
E restoreEffect(VimEditor *editor, Origin origin, std::optional<Offset> length = std::nullopt) {
    return E::main([editor, origin, length](const Send<Action> &) {
        if (origin.selection) {
            auto size = length;
            if (!size) {
                const auto text = editor->content();
                size = text ? std::optional(static_cast<Offset>(text->size())) : std::nullopt;
            }
            if (size) {
                editor->select(clamp(*origin.selection, *size));
            }
        }
        if (origin.scroll) {
            editor->setScrollPosition(*origin.scroll);
        }
    });
}

E takeOrigin(State &state, const Deps &deps) {
    if (state.origin || state.takingOrigin || !deps.editor) {
        return E::none();
    }
    state.takingOrigin = true;
    // On the main thread, after any restore already decided, so it never takes a preview's selection.
    return E::main([editor = deps.editor](const Send<Action> &send) {
               send(upd::OriginTaken{{editor->selection(), editor->scrollPosition()}});
           })
        .cancellable(kOriginId, true);
}

E parseEffect(const State &state, const Deps &deps) {
    if (state.cmdline.empty() || !deps.editor) {
        return E::cancel(kParseId);
    }
    return E::run([editor = deps.editor, text = toUtf16(state.cmdline), number = state.parse,
                   selection = state.origin->selection](const Send<Action> &send, std::stop_token stop) {
               const auto content = editor->content();
               if (!content || stop.stop_requested()) {
                   return;
               }
               const auto parsed = readCommand(text, *content, selection);
               if (!parsed) {
                   TW_ERROR("error: " + parsed.error());
                   return;
               }
               const auto &fields = parsed->fields;
               send(upd::Parsed{number, parsed->range, utf8(fields.pattern), utf8(fields.replacement),
                                fields.flags});
           })
        .cancellable(kParseId, true);
}

// Counts the pattern's matches in the range and keeps the first ones; the first one is selected
// once the result is taken.
E previewEffect(State &state, const Deps &deps) {
    ++state.previewNumber;
    if (state.pattern.empty() || !deps.editor) {
        return E::cancel(kPreviewId);
    }
    if (!state.range) { // nothing to preview in
        state.matches = MatchWindow{};
        state.preview.clear();
        state.error.clear();
        return E::cancel(kPreviewId);
    }
    return E::run([editor = deps.editor, pattern = toUtf16(state.pattern), flags = state.flags,
                   range = *state.range, number = state.previewNumber,
                   limit = deps.matchTimeLimit](const Send<Action> &send, std::stop_token stop) {
               const auto content = editor->content();
               if (!content || stop.stop_requested()) {
                   return;
               }
               auto found = previewMatches(*content, range, pattern, flags, limit, stop);
               std::string error;
               if (!found) {
                   // A stopped preview gave way to a newer keystroke's: nothing to say.
                   if (found.error().kind != RegexError::Kind::stopped) {
                       TW_ERROR("error: " + found.error().message);
                   }
                   if (!found.error().replacesMatches()) {
                       return;
                   }
                   error = found.error().message;
                   found = MatchWindow{};
               }
               std::string text;
               if (!found->matches.empty()) {
                   const auto first = found->matches.front();
                   text = previewText(content->utf16(first.lower, first.upper));
               }
               send(upd::Previewed{number, std::move(*found), std::move(text), std::move(error)});
           })
        .cancellable(kPreviewId, true);
}

// Applies the command text as it reads now. Only what the final text says counts: fields of
// earlier texts that it no longer has are not filled in, so a text without a pattern writes
// nothing, and one without a replacement deletes the match.
E makeEffect(const State &state, const Deps &deps) {
    return E::run([editor = deps.editor, text = toUtf16(state.cmdline), origin = state.origin,
                   moved = state.moved,
                   limit = deps.matchTimeLimit](const Send<Action> &send, std::stop_token) {
               const auto content = editor->content();
               if (!content) {
                   return;
               }
               const Origin before = origin ? *origin : Origin{editor->selection(), editor->scrollPosition()};
               upd::Applied applied{nullptr, before, moved, static_cast<Offset>(content->size())};
               const auto parsed = readCommand(text, *content, before.selection);
               if (!parsed) {
                   TW_ERROR("error: " + parsed.error());
               } else if (parsed->range && parsed->fields.pattern) {
                   const auto &fields = parsed->fields;
                   auto result = substitute(*content, *parsed->range, *fields.pattern,
                                            fields.replacement.value_or(std::u16string()),
                                            fields.flags.value_or(std::vector<Flag>{}), limit);
                   if (!result) {
                       // Nothing is written: a substitution the engine did not finish is no result.
                       TW_ERROR("error: " + result.error().message);
                   } else if (*result) {
                       applied.text = std::make_shared<const ChunkedText>(std::move(**result));
                       applied.restore = true;
                   }
               }
               send(std::move(applied));
           })
        .cancellable(kMakeId);
}

// Forgets the command's origin; puts the selection back when a preview moved it.
E dropOrigin(State &state, const Deps &deps) {
    const auto origin = state.origin;
    const bool moved = state.moved;
    state.origin.reset();
    state.takingOrigin = false;
    state.parseWaiting = false;
    state.moved = false;
    auto cancel = E::cancel(kOriginId);
    if (origin && moved && deps.editor) {
        return E::merge({cancel, restoreEffect(deps.editor, *origin)});
    }
    return cancel;
}

// Forgets the command's range, fields and preview; results still on their way are dropped.
E clearCommand(State &state) {
    state.range.reset();
    state.pattern.clear();
    state.replacement.clear();
    state.flags.clear();
    state.matches = MatchWindow{};
    state.preview.clear();
    state.error.clear();
    ++state.parse;
    ++state.previewNumber;
    return E::merge({E::cancel(kParseId), E::cancel(kPreviewId)});
}

} // namespace

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    return std::visit(
        overloaded{
            [&](const act::Begin &) {
                // Nothing of an earlier command (one closed without a reset) carries over.
                auto dropped = dropOrigin(state, deps);
                auto cleared = clearCommand(state);
                return mergeEffects<Action>({dropped, cleared, takeOrigin(state, deps)});
            },
            [&](const act::Cmdline &a) {
                state.cmdline = a.text;
                ++state.parse;
                if (!state.origin) {
                    state.parseWaiting = true;
                    return mergeEffects<Action>({E::cancel(kParseId), takeOrigin(state, deps)});
                }
                return parseEffect(state, deps);
            },
            [&](const upd::OriginTaken &u) {
                state.origin = u.origin;
                state.takingOrigin = false;
                if (!std::exchange(state.parseWaiting, false)) {
                    return E::none();
                }
                return parseEffect(state, deps);
            },
            [&](const upd::Parsed &u) {
                if (u.parse != state.parse) {
                    return E::none(); // an older text's parse that finished late
                }
                state.range = u.range;
                if (u.pattern) {
                    state.pattern = *u.pattern;
                }
                if (u.replacement) {
                    state.replacement = *u.replacement;
                }
                if (u.flags) {
                    state.flags = *u.flags;
                }
                return previewEffect(state, deps);
            },
            [&](const upd::Range &u) {
                state.range = u.range;
                return E::send(act::Preview{});
            },
            [&](const upd::Pattern &u) {
                state.pattern = u.pattern;
                return E::send(act::Preview{});
            },
            [&](const upd::Replacement &u) {
                state.replacement = u.replacement;
                return E::send(act::Preview{});
            },
            [&](const upd::Flags &u) {
                state.flags = u.flags;
                return E::send(act::Preview{});
            },
            [&](const upd::Matches &u) {
                state.matches = u.matches;
                return E::none();
            },
            [&](const upd::Preview &u) {
                state.preview = u.preview;
                return E::none();
            },
            [&](const act::Preview &) { return previewEffect(state, deps); },
            [&](const upd::Previewed &u) {
                if (u.preview != state.previewNumber) {
                    return E::none();
                }
                state.matches = u.matches;
                state.preview = u.text;
                state.error = u.error;
                if (u.matches.matches.empty() || !deps.editor) {
                    return E::none();
                }
                state.moved = true;
                const auto first = u.matches.matches.front();
                return E::main([editor = deps.editor, first](const Send<Action> &) {
                    editor->select({first.lower, first.upper});
                });
            },
            [&](const act::End &) { return dropOrigin(state, deps); },
            [&](const act::Reset &) {
                auto cleared = clearCommand(state);
                return mergeEffects<Action>({cleared, dropOrigin(state, deps)});
            },
            [&](const act::Make &) {
                // Later results of the typing are moot: Make reads the final text itself.
                ++state.parse;
                ++state.previewNumber;
                if (!deps.editor) {
                    return E::none();
                }
                auto effect = makeEffect(state, deps);
                state.origin.reset();
                state.takingOrigin = false;
                state.parseWaiting = false;
                state.moved = false;
                return E::merge({E::cancel(kParseId), E::cancel(kPreviewId), E::cancel(kOriginId), effect});
            },
            [&](const upd::Applied &u) {
                if ((!u.text && !u.restore) || !deps.editor) {
                    return E::none();
                }
                auto write = E::main([editor = deps.editor, text = u.text, origin = u.origin.selection,
                                      read = u.readLength](const Send<Action> &) {
                    if (text) {
                        // The selection the command started with, not a preview's match, while the
                        // whole text changes: readers of the selection (the chat's) then read no
                        // more than that selection, and undoing the change comes back to it.
                        if (origin && read) {
                            editor->select(clamp(*origin, *read));
                        }
                        editor->setContent(*text);
                    }
                });
                const auto length =
                    u.text ? std::optional(static_cast<Offset>(u.text->size())) : std::nullopt;
                return E::concatenate({write, restoreEffect(deps.editor, u.origin, length)});
            },
        },
        action);
}

} // namespace tw::cursorvimcmdline
