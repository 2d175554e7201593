// The range substitution of the command line's ":" line. Every change of the line is read against
// the editor (its range, pattern, replacement and flags are stored) and previewed: the matches in
// the range are counted, the first ones kept, and the first one is selected in the editor. Make
// applies the substitution the final line names to the editor's text and puts the selection and
// scroll position back.
#pragma once

#include "base/Signal.h"
#include "features/cursor/VimEditor.h"
#include "features/cursor/VimRange.h"
#include "features/cursor/VimSubstitute.h"
#include "features/cursor/VimText.h"
#include "store/Effect.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw::cursorvimcmdline {

using vim::ClosedRange;
using vim::MatchWindow;
using vim::Offset;
using vim::TextRange;
using vim::VimEditor;
using vim::VimRegex;
using Flag = vim::VimFlag;
using VimRange = vim::VimRange;

// The editor as it was when the command started: what a command reads its addresses against, and
// what Escape and Make put back.
struct Origin {
    std::optional<TextRange> selection;
    std::optional<double> scroll;
    bool operator==(const Origin &) const = default;
};

struct State {
    // The command text last received, without the leading ":".
    std::string cmdline;
    // Offsets of the editor text the substitution applies to; none while the command has no range
    // that can be evaluated within the text.
    std::optional<TextRange> range;
    std::string pattern;
    std::string replacement;
    std::vector<Flag> flags;
    // Matches of the pattern inside the range: all counted, the first ones kept, in text order, as
    // (start, start + length).
    MatchWindow matches;
    // The text of the first match (its start when it is long); empty when there is none.
    std::string preview;
    // Why the preview found nothing although the pattern compiled (it ran out of time, the engine
    // failed); empty otherwise. The status row shows it.
    std::string error;

    // Taken once when the command starts; none until then and after a reset.
    std::optional<Origin> origin;
    bool takingOrigin = false;
    // A preview selected a match in the editor since the origin was taken.
    bool moved = false;
    // A command text arrived before the origin was known; it is read once the origin arrives.
    bool parseWaiting = false;
    // Numbers of the latest parse and preview; results of older ones are dropped.
    std::uint64_t parse = 0;
    std::uint64_t previewNumber = 0;
    bool operator==(const State &) const = default;
};

namespace act {
// A new command starts (":" was typed): forget any earlier command's range, fields and preview,
// and take the editor's selection and scroll position now.
struct Begin : Signal<Begin> {};
// The command text changed.
struct Cmdline {
    std::string text;
    bool operator==(const Cmdline &) const = default;
};
struct Preview : Signal<Preview> {};
// The command line closed: forget the command and put the editor's selection back.
struct Reset : Signal<Reset> {};
// The ":" mode was left without applying: put back the selection a preview moved.
struct End : Signal<End> {};
// Return: apply the command as it reads now, and only that: a final line without a pattern (or
// without a range inside the text) writes nothing, whatever earlier lines said.
struct Make : Signal<Make> {};
} // namespace act

namespace upd {
struct Range {
    std::optional<TextRange> range;
    bool operator==(const Range &) const = default;
};
struct Pattern {
    std::string pattern;
    bool operator==(const Pattern &) const = default;
};
struct Replacement {
    std::string replacement;
    bool operator==(const Replacement &) const = default;
};
struct Flags {
    std::vector<Flag> flags;
    bool operator==(const Flags &) const = default;
};
struct Matches {
    MatchWindow matches;
    bool operator==(const Matches &) const = default;
};
struct Preview {
    std::string preview;
    bool operator==(const Preview &) const = default;
};
struct OriginTaken {
    Origin origin;
    bool operator==(const OriginTaken &) const = default;
};
// What parse number `parse` read: the range (none when it cannot be evaluated) and the fields the
// command text has.
struct Parsed {
    std::uint64_t parse = 0;
    std::optional<TextRange> range;
    std::optional<std::string> pattern;
    std::optional<std::string> replacement;
    std::optional<std::vector<Flag>> flags;
    bool operator==(const Parsed &) const = default;
};
struct Previewed {
    std::uint64_t preview = 0;
    MatchWindow matches;
    std::string text;
    std::string error;
    bool operator==(const Previewed &) const = default;
};
// What Make computed: the new text (none when nothing changes) and the editor state to put back.
// The text is shared, not copied, on its way to the editor.
struct Applied {
    std::shared_ptr<const ChunkedText> text;
    Origin origin;
    bool restore = false;
    // The length of the text the substitution read, when it read one.
    std::optional<Offset> readLength;
    bool operator==(const Applied &other) const {
        return (text && other.text ? *text == *other.text : text == other.text) && origin == other.origin &&
               restore == other.restore && readLength == other.readLength;
    }
};
} // namespace upd

using Action = std::variant<act::Cmdline, upd::Range, upd::Pattern, upd::Replacement, upd::Flags,
                            upd::Matches, upd::Preview, act::Preview, act::Reset, act::Make, act::Begin,
                            act::End, upd::OriginTaken, upd::Parsed, upd::Previewed, upd::Applied>;

struct Deps {
    VimEditor *editor = nullptr;
    // How long one preview or substitution may run (steps of the match engine); one that runs out
    // finds nothing and changes nothing.
    std::int32_t matchTimeLimit = VimRegex::kMatchTimeLimit;
};

// Cancellation ids of the feature's effects.
inline constexpr const char *kOriginId = "cursor.vimcmdline.origin";
inline constexpr const char *kParseId = "cursor.vimcmdline.parse";
inline constexpr const char *kPreviewId = "cursor.vimcmdline.preview";
inline constexpr const char *kMakeId = "cursor.vimcmdline.make";

// Main thread. Reading the editor and the regular-expression work run as jobs; writes to the editor
// run on the main thread, one after the other in the order they were decided. A newer keystroke
// stops the preview still matching for an older one. Patterns that do not compile are logged and
// change nothing; any other engine error (out of time, or one that would otherwise pass for the end
// of the matches) is logged, kept for the status row by the preview, and makes Make write nothing.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::cursorvimcmdline
