#include "features/cursor/CursorCompletionFeature.h"

#include "accessibility/SourceEditor.h"
#include "base/Overloaded.h"
#include "base/StringHelpers.h"
#include "features/shared/AnalyticsEffect.h"
#include "support/AppGroupClient.h"
#include "support/Logger.h"

#include <algorithm>
#include <string_view>

namespace tw::cursorcompletion {

std::string_view rawValue(Key key) {
    switch (key) {
    case Key::acceptCompletion:
        return "completion.accept.data";
    }
    return {};
}

const Completion *State::selectedCompletion() const {
    if (selected < 0 || static_cast<std::size_t>(selected) >= completions.size())
        return nullptr;
    return &completions[static_cast<std::size_t>(selected)];
}

namespace {

// `text` as a JSON string the way the record writes it: compact, "/" as "\/", control characters
// escaped, everything else as it is. False when it is not well-formed UTF-8. Runs of plain
// characters go over whole: a suggestion may be megabytes.
bool appendJSONString(std::string &out, std::string_view text) {
    out += '"';
    std::size_t plain = 0; // the start of the run not yet written
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(text, i);
            if (length == 0)
                return false;
            i += length;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/') {
            ++i;
            continue;
        }
        out.append(text.substr(plain, i - plain));
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
        }
        plain = ++i;
    }
    out.append(text.substr(plain));
    out += '"';
    return true;
}

void appendPosition(std::string &out, const copilot::Position &p) {
    out += "{\"character\":" + std::to_string(p.character) + ",\"line\":" + std::to_string(p.line) + "}";
}

} // namespace

Result<std::string, std::string> encodeRecord(const Completion &completion,
                                              std::optional<std::string_view> text) {
    const std::string_view shown = text ? *text : std::string_view(completion.text);
    // The keys in the order a JSON encoder of sorted objects gives them.
    std::string out;
    out.reserve(completion.displayText.size() + shown.size() + completion.uuid.size() + 160);
    out += "{\"displayText\":";
    if (!appendJSONString(out, completion.displayText))
        return fail(std::string("the display text is not valid UTF-8"));
    out += ",\"docVersion\":" + std::to_string(completion.docVersion) + ",\"position\":";
    appendPosition(out, completion.position);
    out += ",\"range\":{\"end\":";
    appendPosition(out, completion.range.end);
    out += ",\"start\":";
    appendPosition(out, completion.range.start);
    out += "},\"text\":";
    if (!appendJSONString(out, shown))
        return fail(std::string("the text is not valid UTF-8"));
    out += ",\"uuid\":";
    if (!appendJSONString(out, completion.uuid))
        return fail(std::string("the identifier is not valid UTF-8"));
    out += '}';
    return out;
}

namespace {

// Where lines [first, last] of `text` lie (their line feeds between them, not the last one's); none
// when the text has no line `last`. Found by looking for line feeds only as far as the lines end.
std::optional<std::pair<std::size_t, std::size_t>> lineSpan(std::string_view text, std::int64_t first,
                                                            std::int64_t last) {
    if (first < 0 || last < first)
        return std::nullopt;
    std::size_t start = 0;
    for (std::int64_t line = 0; line < first; ++line) {
        const std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos)
            return std::nullopt;
        start = feed + 1;
    }
    std::size_t end = start;
    for (std::int64_t line = first;; ++line) {
        const std::size_t feed = text.find('\n', end);
        if (line == last)
            return std::pair{start, feed == std::string_view::npos ? text.size() : feed};
        if (feed == std::string_view::npos)
            return std::nullopt;
        end = feed + 1;
    }
}

} // namespace

std::optional<std::string> replacingLine(const std::string &editorText, std::int64_t line,
                                         const std::string &suggestion) {
    const auto span = lineSpan(editorText, line, line);
    if (!span)
        return std::nullopt;
    std::string out;
    out.reserve(editorText.size() - (span->second - span->first) + suggestion.size());
    out.append(editorText, 0, span->first);
    out.append(suggestion);
    out.append(editorText, span->second);
    return out;
}

bool fitsText(const Completion &completion, const std::string &basis, const std::string &now) {
    const auto first = completion.range.start.line;
    const auto last = std::max(first, completion.range.end.line);
    const auto before = lineSpan(basis, first, last);
    const auto after = lineSpan(now, first, last);
    return before && after &&
           std::string_view(basis).substr(before->first, before->second - before->first) ==
               std::string_view(now).substr(after->first, after->second - after->first);
}

namespace {

using E = Effect<Action>;

// The focused source editor's text, when the editor is active and a source editor has the focus.
std::optional<std::string> focusedEditorText(const Deps &deps) {
    auto xcode = deps.activeXcode ? deps.activeXcode() : std::nullopt;
    if (!xcode)
        return std::nullopt;
    auto focused = xcode->element().focusedElement();
    if (!focused || !focused->isSourceEditor())
        return std::nullopt;
    return ax::SourceEditor(*focused).content();
}

// A suggestion is applied only to the text it was computed for: where the lines it replaces read
// differently now, it would land in the wrong place.
bool stillFits(const Completion &completion, const AnswerBasis &basis,
               const std::optional<std::string> &now) {
    if (!basis.text || !now || fitsText(completion, basis.text->utf8(), *now))
        return true;
    TW_ERROR("accept refused: the editor's text around line " + std::to_string(completion.range.start.line) +
             " changed since the suggestion " + completion.uuid + " was made");
    return false;
}

// Operations act only on a running server.
bool running(const State &state) {
    return state.serverState == ServerState::running;
}

// The first of equal texts wins; empty texts go. Texts are compared where they lie, in the
// answer, through a flat table of their hashes (an answer may hold 100,000 suggestions, or one of
// megabytes, which is not read at all).
std::vector<Completion> kept(const std::vector<Completion> &list) {
    std::vector<Completion> out;
    out.reserve(list.size());
    if (list.size() <= 1) {
        for (const auto &c : list)
            if (!c.text.empty())
                out.push_back(c);
        return out;
    }
    std::size_t capacity = 16;
    while (capacity < 2 * list.size())
        capacity *= 2;
    // Each slot holds the index of a kept suggestion plus one, 0 when empty.
    std::vector<std::size_t> slots(capacity, 0);
    std::vector<std::size_t> hashes;
    hashes.reserve(list.size());
    for (const auto &c : list) {
        if (c.text.empty())
            continue;
        const std::size_t hash = std::hash<std::string_view>{}(c.text);
        std::size_t at = hash & (capacity - 1);
        bool seen = false;
        for (; slots[at] != 0; at = (at + 1) & (capacity - 1)) {
            const std::size_t k = slots[at] - 1;
            if (hashes[k] == hash && out[k].text == c.text) {
                seen = true;
                break;
            }
        }
        if (seen)
            continue;
        out.push_back(c);
        hashes.push_back(hash);
        slots[at] = out.size();
    }
    return out;
}

E newList(State &state, const upd::Completions &update, const Deps &deps) {
    state.completions = kept(update.value);
    ++state.revision.value;
    state.acceptError.clear();
    state.basis = update.basis;
    state.selected = 0;
    TW_INFO("show with completions: " + std::to_string(state.completions.size()));
    const AppGroupClient *appGroup = deps.appGroup;
    // The record of an earlier accept is stale once a new list arrives. It is written and removed on
    // the main thread, in the order of the actions that asked for it.
    E removeRecord =
        appGroup ? E::main([appGroup](const Send<Action> &) { appGroup->remove(Key::acceptCompletion); })
                 : E::none();
    return mergeEffects<Action>(
        {std::move(removeRecord), E::send(dlg::Show{!state.completions.empty()}),
         E::send(upd::ServerState{ServerState::running}),
         logAnalytics<Action>(deps.analytics, AnalyticsEvent::show(AnalyticsEvent::Screen::completionShow))});
}

E select(State &state, bool next, const Deps &deps) {
    if (!running(state))
        return E::none();
    const int count = static_cast<int>(state.completions.size());
    if (next) {
        state.selected = state.selected + 1 < count ? state.selected + 1 : 0;
    } else {
        state.selected -= 1;
        if (state.selected < 0)
            state.selected = count - 1;
    }
    using C = AnalyticsEvent::Completion;
    return logAnalytics<Action>(deps.analytics,
                                AnalyticsEvent::clickCompletion(next ? C::selectNext : C::selectPre));
}

E accept(const State &state, const Deps &deps) {
    const Completion *selected = state.selectedCompletion();
    if (!running(state) || !selected)
        return E::none();
    // What a large suggestion makes slow (the editor's text checked, the record made and written) is
    // done off the main thread, in this order, and the extension's command is pressed only once the
    // record is in place, and only when the suggestion still fits the editor's text.
    // Copied once, and shared by the copies the effect makes of itself: a suggestion may be megabytes.
    auto taken = std::make_shared<const Completion>(*selected);
    std::shared_ptr<CompletionObserver> observer = state.observing ? deps.observer : nullptr;
    return E::run([deps, basis = state.basis, taken, removeNewline = state.removeNewline,
                   observer](const Send<Action> &send, std::stop_token) {
        const Completion &completion = *taken;
        if (!stillFits(completion, basis, focusedEditorText(deps)))
            return;
        std::optional<std::string> trimmed;
        if (removeNewline)
            trimmed = trimmingTrailingNewlinesAndSpaces(completion.text);
        auto record =
            encodeRecord(completion, trimmed ? std::optional<std::string_view>(*trimmed) : std::nullopt);
        if (!record) {
            TW_ERROR("encode completion failed, " + record.error());
            return;
        }
        // The extension inserts what the record holds: without it nothing is inserted, so the user is
        // told why, the suggestion stays offered and the server hears of no accept.
        if (deps.appGroup) {
            if (auto written = deps.appGroup->setChecked(Data{std::move(*record)}, Key::acceptCompletion);
                !written) {
                TW_ERROR("accept: the record of suggestion " + completion.uuid +
                         " could not be written: " + written.error());
                send(upd::AcceptResult{"The suggestion could not be accepted: " + written.error()});
                return;
            }
        }
        if (observer)
            observer->notifyAccepted(completion.uuid);
        send(upd::Accepted{});
        auto xcode = deps.activeXcode ? deps.activeXcode() : std::nullopt;
        if (!xcode)
            return; // the user has left the editor: nothing is pressed
        if (!xcode->press(kAcceptSuggestion)) {
            TW_ERROR("press Accept Suggestion failed, and try AXUIElement");
            send(act::AcceptByAX{});
        }
    });
}

// Writes the suggestion into the focused source editor itself: its lines replace the editor line
// the suggestion starts on.
E acceptByAX(const State &state, const Deps &deps) {
    const Completion *selected = state.selectedCompletion();
    if (!running(state) || !selected)
        return E::none();
    return E::run([activeXcode = deps.activeXcode, taken = std::make_shared<const Completion>(*selected),
                   basis = state.basis](const Send<Action> &, std::stop_token) {
        const Completion &selected = *taken;
        auto xcode = activeXcode ? activeXcode() : std::nullopt;
        if (!xcode)
            return;
        auto focused = xcode->element().focusedElement();
        if (!focused || !focused->isSourceEditor())
            return;
        ax::SourceEditor editor(*focused);
        const std::string content = editor.context().content;
        if (!stillFits(selected, basis, content))
            return;
        const auto line = selected.range.start.line;
        auto updated = replacingLine(content, line, selected.text);
        if (!updated) {
            // An editor shorter than the suggestion's start line is left as it is.
            TW_ERROR("accept through accessibility: the editor has no line " + std::to_string(line));
            return;
        }
        focused->setValue(*updated);
    });
}

E reject(const State &state, const Deps &deps) {
    const Completion *selected = state.selectedCompletion();
    if (!running(state) || !selected)
        return E::none();
    auto told =
        E::fireAndForget([observer = state.observing ? deps.observer : nullptr, uuid = selected->uuid] {
            if (observer)
                observer->notifyRejected(uuid);
        });
    return E::concatenate(
        {std::move(told), logAnalytics<Action>(deps.analytics, AnalyticsEvent::clickCompletion(
                                                                   AnalyticsEvent::Completion::reject))});
}

E setup(State &state, const Deps &deps) {
    if (!deps.isTrusted || !deps.isTrusted(false)) {
        // Asks the user to grant access; the answer counts only at a later set-up.
        if (deps.isTrusted)
            deps.isTrusted(true);
        return E::none();
    }
    // Every trusted set-up (re)starts the observer's subscriptions.
    state.observing = true;
    if (deps.observer)
        deps.observer->start();
    return E::none();
}

} // namespace

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    return std::visit(overloaded{
                          [&](const act::Setup &) { return setup(state, deps); },
                          [&](const act::Disable &) {
                              if (state.observing && deps.observer)
                                  deps.observer->stop();
                              state.observing = false;
                              // Nothing answers for these suggestions any more: the panel must not
                              // keep offering them, nor show a request as running.
                              state.completions.clear();
                              ++state.revision.value;
                              state.basis = {};
                              state.selected = 0;
                              state.status = Status::normal;
                              return E::none();
                          },
                          [&](const act::SelectPre &) { return select(state, false, deps); },
                          [&](const act::SelectNext &) { return select(state, true, deps); },
                          [&](const act::Accept &) {
                              state.acceptError.clear();
                              return accept(state, deps);
                          },
                          [&](const act::AcceptByAX &) { return acceptByAX(state, deps); },
                          [&](const act::Reject &) { return reject(state, deps); },
                          [&](const upd::ServerState &a) {
                              state.serverState = a.value;
                              return E::none();
                          },
                          [&](const upd::Status &a) {
                              state.status = a.value;
                              return E::none();
                          },
                          [&](const upd::Selected &a) {
                              state.selected = a.value;
                              return E::none();
                          },
                          [&](const upd::Language &a) {
                              state.language = a.value;
                              return E::none();
                          },
                          [&](const upd::FontSize &a) {
                              state.fontSize = a.value;
                              return E::none();
                          },
                          [&](const upd::LightTheme &a) {
                              state.lightTheme = a.value;
                              return E::none();
                          },
                          [&](const upd::DarkTheme &a) {
                              state.darkTheme = a.value;
                              return E::none();
                          },
                          [&](const upd::RemoveNewline &a) {
                              state.removeNewline = a.value;
                              return E::none();
                          },
                          [&](const upd::Completions &a) { return newList(state, a, deps); },
                          [&](const upd::SysRect &a) {
                              state.sysRect = a.value;
                              return E::none();
                          },
                          [&](const upd::AcceptResult &a) {
                              state.acceptError = a.error;
                              return E::none();
                          },
                          [&](const upd::Accepted &) {
                              return logAnalytics<Action>(
                                  deps.analytics,
                                  AnalyticsEvent::clickCompletion(AnalyticsEvent::Completion::accept));
                          },
                          [](const dlg::Show &) { return E::none(); },
                          [](const dlg::Install &) { return E::none(); },
                          [](const dlg::SignIn &) { return E::none(); },
                          [](const dlg::Feedback &) { return E::none(); },
                      },
                      action);
}

} // namespace tw::cursorcompletion
