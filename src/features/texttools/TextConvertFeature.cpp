/*
 * The reducer of the text converter. Each change of function, option or input is stored in State
 * and answered with upd::Output, whose work converts the input off the main thread and comes back
 * as upd::Converted; a new input also starts a count that comes back as upd::Counted. For String
 * -> ASCII over a text in pieces, scalarCodesByPieces builds the output as one piece per input
 * piece, made only when read, and returns the sizes it measured. The reducer keeps those sizes in
 * State::outputPieces and hands them to the next conversion, so only pieces it cannot find there
 * are measured again.
 */
#include "features/texttools/TextConvertFeature.h"

#include "base/Overloaded.h"
#include "features/shared/AnalyticsEffect.h"

namespace tw::textconvert {

namespace {

// A piece's bytes: in place, or made now in `made`.
std::string_view bytesOf(const SharedText::Piece &piece, std::string &made) {
    // A piece without a maker holds its bytes in `text`; otherwise they are made now into `made`,
    // and the returned view is good only until `made` is reused.
    if (!piece.make)
        return piece.text;
    made = piece.make();
    return made;
}

} // namespace

std::shared_ptr<const ConvertedPieces> scalarCodesByPieces(const SharedText &input,
                                                           const CodeOptions &options,
                                                           const ConvertedPieces *previous,
                                                           SharedText &output, std::stop_token stop) {
    // Sizes measured under other options say nothing of these: a change of separator, radix or
    // prefix has every piece measured again.
    if (previous && !(previous->options == options))
        previous = nullptr;
    auto made = std::make_shared<ConvertedPieces>();
    made->options = options;
    SharedText::Pieces codes;
    bool anyBefore = false; // a code before this piece's: its codes start with a separator
    std::string scratch;
    for (const SharedText::Piece &piece : input.pieces()) {
        // An empty piece gives no codes and must leave anyBefore as it is, or the next piece's
        // codes would start with a stray separator.
        if (piece.length() == 0)
            continue;
        // The keeper's address is what finds a piece again in the next conversion; the entry holds
        // the keeper, so no other piece can take that address meanwhile.
        const void *id = piece.keep.get();
        ConvertedPieces::Codes entry;
        bool found = false;
        if (previous && piece.keep) {
            const auto at = previous->byInput.find(id);
            // A size is reused only if the piece is still in the same place with respect to the
            // separator: a piece that was first, and is now second because a piece came before it,
            // gains a leading separator and is measured again.
            if (at != previous->byInput.end() && at->second.leadingSeparator == anyBefore) {
                entry = at->second;
                found = true;
            }
        }
        if (!found) {
            // The stop is looked at only before measuring a piece; a stopped run returns null and
            // leaves `output` untouched.
            if (stop.stop_requested())
                return nullptr;
            entry = {piece.keep, anyBefore, scalarCodesSize(bytesOf(piece, scratch), options, anyBefore)};
        }
        // The output piece holds no bytes, only the input's keeper, the measured size and a maker
        // that has copies of the input piece, the options and the leading flag, so it can make its
        // codes later without this call's state.
        codes.push_back({{}, piece.keep, entry.size, [piece, options, leading = anyBefore] {
                             std::string made;
                             return scalarCodes(bytesOf(piece, made), options, leading);
                         }});
        // A piece without a keeper has nothing to be found by, so it is measured on every
        // conversion and never recorded.
        if (piece.keep)
            made->byInput.emplace(id, std::move(entry));
        // Set after the first non-empty piece, so every later piece's codes begin with the
        // separator and the pieces join to the same text as converting the whole input at once.
        anyBefore = true;
    }
    output = SharedText::ofPieces(std::move(codes));
    return made;
}

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    using E = Effect<Action>;
    // The conversion is started through an action, so it reads the State as it stands after the
    // change that asked for it.
    const auto recompute = [] { return E::send(upd::Output{}); };
    return std::visit(
        overloaded{
            [&](const upd::Selected &a) {
                state.selectedFunction = a.function;
                return recompute();
            },
            [&](const upd::Input &a) {
                state.input = a.text;
                auto count = E::run([text = a.text](const Send<Action> &send, std::stop_token stop) {
                                 // Read in place: a text in pieces is never joined.
                                 auto info = text.hasPieces() ? countsOf(text.pieces(), stop)
                                                              : countsOf(text.str(), stop);
                                 // A cancelled count ends early with a meaningless result;
                                 // checking the stop keeps it out of State.
                                 if (!stop.stop_requested())
                                     send(upd::Counted{info});
                             }).cancellable(kCountsId, true);
                return E::merge({std::move(count), recompute()});
            },
            [&](const upd::UseHex &a) {
                state.useHex = a.on;
                return recompute();
            },
            [&](const upd::UseUpperCase &a) {
                state.useUpperCase = a.on;
                return recompute();
            },
            [&](const upd::Use0xPrefix &a) {
                state.use0xPrefix = a.on;
                return recompute();
            },
            [&](const upd::UseSeparator &a) {
                state.useSeparator = a.text;
                return recompute();
            },
            [&](const upd::Output &) {
                // The work captures copies of what it needs, the previous ConvertedPieces
                // included, so it reads nothing of State while it runs on the executor.
                return E::run([input = state.input, f = state.selectedFunction,
                               options = CodeOptions{state.useHex, state.useUpperCase, state.use0xPrefix,
                                                     state.useSeparator},
                               previous = state.outputPieces](const Send<Action> &send,
                                                              std::stop_token stop) {
                           // Codes go scalar by scalar: a text in pieces is converted
                           // piece by piece, and a keystroke makes again only the
                           // codes of the piece it changed. Their size is known before
                           // any is made: codes past the limit are never made.
                           if (f == Function::string2ASCII && input.hasPieces()) {
                               SharedText output;
                               auto made = scalarCodesByPieces(input, options, previous.get(), output, stop);
                               // A stopped run sends nothing: State keeps its previous output and
                               // outputPieces.
                               if (!made || stop.stop_requested())
                                   return;
                               // The sizes measured are kept all the same: the next
                               // keystroke measures only the piece it changed.
                               const std::size_t size = output.sizeHint();
                               // For example, a separator of 32,767 characters between the codes
                               // of 10,000 scalars comes to about 327 MB, past the 256 MiB limit:
                               // the output is sent empty with the size it would have had.
                               if (size > kMaxOutputSize)
                                   send(upd::Converted{SharedText(), std::move(made), size});
                               else
                                   send(upd::Converted{std::move(output), std::move(made)});
                               return;
                           }
                           if (f == Function::string2ASCII) {
                               // Measured before anything is made; a too large result sends no
                               // pieces, so the next keystroke on a text in pieces measures every
                               // piece.
                               const std::size_t size = scalarCodesSize(input.str(), options, false);
                               if (size > kMaxOutputSize) {
                                   if (!stop.stop_requested())
                                       send(upd::Converted{SharedText(), nullptr, size});
                                   return;
                               }
                           }
                           // The other functions, and String -> ASCII within the limit, convert
                           // the joined text; the Converted sent has no pieces, which clears
                           // State::outputPieces.
                           auto output = convert(input.str(), f, options, stop);
                           if (!stop.stop_requested())
                               send(upd::Converted{SharedText(std::move(output))});
                       })
                    .cancellable(kOutputId, true);
            },
            [&](const act::ScreenShown &) {
                return E::merge(
                    {logAnalytics<Action>(deps.analytics,
                                          AnalyticsEvent::show(AnalyticsEvent::Screen::homeTextConvert)),
                     recompute()});
            },
            [&](const upd::Counted &a) {
                state.info = a.info;
                return E::none();
            },
            [&](const upd::Converted &a) {
                // All three fields are replaced together, so a whole-text result clears
                // outputPieces and a result within the limit resets outputTooLarge to 0.
                state.output = a.output;
                state.outputPieces = a.pieces;
                state.outputTooLarge = a.tooLarge;
                return E::none();
            },
        },
        action);
}

} // namespace tw::textconvert
