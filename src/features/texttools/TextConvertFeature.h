// The text converter of the Home window: a function, options and an input, and the output and
// counts that follow from them.
#pragma once

#include "base/SharedText.h"
#include "base/Signal.h"
#include "features/texttools/TextConvert.h"
#include "store/Effect.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tw {
class Analytics;
}

namespace tw::textconvert {

inline constexpr const char *kInitialInput = "text convert";
// The counts and the conversion run off the main thread under these ids; a newer input or option
// cancels the work under way, so the newest wins.
inline constexpr const char *kCountsId = "textconvert.counts";
inline constexpr const char *kOutputId = "textconvert.output";
// The largest output made, in bytes. The codes grow with the separator (a field of up to 32,767
// characters goes between every two codes): the codes of a text of 100 kB could need gigabytes. An
// output that would pass this is not made; the input stays as it is.
inline constexpr std::size_t kMaxOutputSize = std::size_t{256} << 20;

// A String -> ASCII output made of one piece per input piece, each made when read (the codes are
// several times the size of the text: the output view reads the few on screen, and who copies
// gets the whole). What is kept is the size of each input piece's codes, found by the input
// piece's keeper, and the options they were measured with: the next conversion measures again only
// the pieces it does not find here.
struct ConvertedPieces {
    CodeOptions options;
    struct Codes {
        std::shared_ptr<const void> input; // keeps the piece alive, so its address is not reused
        bool leadingSeparator = false;
        std::size_t size = 0;
    };
    std::unordered_map<const void *, Codes> byInput;
};

// String -> ASCII of `input` read as pieces, in `output`: equal to convert(input.str(), ...), its
// pieces made when read. Measures again only the pieces not in `previous`. Null when stopped. Any
// thread.
std::shared_ptr<const ConvertedPieces> scalarCodesByPieces(const SharedText &input,
                                                           const CodeOptions &options,
                                                           const ConvertedPieces *previous,
                                                           SharedText &output, std::stop_token stop = {});

struct State {
    std::vector<Function> functions{kFunctions.begin(), kFunctions.end()};
    Function selectedFunction = Function::string2ASCII;
    Info info = countsOf(kInitialInput); // the counts of `input`, once upd::Counted has brought them
    // The input and the output are shared, never copied: a keystroke in a text of megabytes hands
    // the editor's text to the work that counts and converts it, off the main thread.
    SharedText input = kInitialInput;
    SharedText output; // filled by the first upd::Output, which follows act::ScreenShown
    // How `output` was made, when it was made piece by piece.
    std::shared_ptr<const ConvertedPieces> outputPieces;
    // The size the output would have had, when it passed kMaxOutputSize and was not made (`output`
    // is then empty); 0 otherwise.
    std::size_t outputTooLarge = 0;
    bool useHex = false;
    bool useUpperCase = false;
    bool use0xPrefix = false;
    std::string useSeparator = ", ";
    bool operator==(const State &) const = default;
};

namespace upd {
struct Selected {
    Function function;
    bool operator==(const Selected &) const = default;
};
struct Input {
    SharedText text;
    bool operator==(const Input &) const = default;
};
struct UseHex {
    bool on;
    bool operator==(const UseHex &) const = default;
};
struct UseUpperCase {
    bool on;
    bool operator==(const UseUpperCase &) const = default;
};
struct Use0xPrefix {
    bool on;
    bool operator==(const Use0xPrefix &) const = default;
};
struct UseSeparator {
    std::string text;
    bool operator==(const UseSeparator &) const = default;
};
// Recomputes `output` from the input, the function and the options.
struct Output : Signal<Output> {};
// The counts of the input, from the work that upd::Input started.
struct Counted {
    Info info;
    bool operator==(const Counted &) const = default;
};
// The output, from the work that upd::Output started.
struct Converted {
    SharedText output;
    std::shared_ptr<const ConvertedPieces> pieces = {};
    std::size_t tooLarge = 0; // as State::outputTooLarge
    bool operator==(const Converted &) const = default;
};
} // namespace upd

namespace act {
// The converter came on screen: logs it and makes the output.
struct ScreenShown : Signal<ScreenShown> {};
} // namespace act

using Action = std::variant<upd::Selected, upd::Input, upd::UseHex, upd::UseUpperCase, upd::Use0xPrefix,
                            upd::UseSeparator, upd::Output, upd::Counted, upd::Converted, act::ScreenShown>;

struct Deps {
    Analytics *analytics = nullptr;
};

// Main thread. Every change answers with upd::Output; a new input also has its counts made. Both
// are computed on the executor (a keystroke on a large text never waits for them) and arrive as
// upd::Counted and upd::Converted.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps = {});

} // namespace tw::textconvert
