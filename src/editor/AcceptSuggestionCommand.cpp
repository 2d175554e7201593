/*
 * Decodes the accepted-completion record, applies it to a buffer, and runs the command that takes
 * the record from the shared group. The helpers read members with strict types and build error
 * text with a dotted path such as "range.start.line". decode() chains them in the record's order,
 * and encode() writes the same keys back. perform() reads the record and removes it before
 * decoding, then calls accept(). On every path it calls the completion handler once.
 */
#include "editor/AcceptSuggestionCommand.h"

#include "support/AppGroupClient.h"
#include "support/Logger.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace tw::editor {

namespace {

using nlohmann::json;

// What is wrong with the record, as the command reports it.
using Decoded = Result<const json *, std::string>;

// The path prefix names nested keys: "line" missing under "position" reads "position.line". The
// returned pointer is valid as long as `object` is.
Decoded member(const json &object, const char *key, const std::string &path) {
    auto it = object.find(key);
    if (it == object.end())
        return fail("no value for the key \"" + path + key + "\"");
    return &*it;
}

Result<std::string, std::string> textAt(const json &object, const char *key, const std::string &path = "") {
    auto value = member(object, key, path);
    if (!value)
        return fail(value.error());
    if (!(*value)->is_string())
        return fail("\"" + path + key + "\" is not a string");
    return (*value)->get<std::string>();
}

Result<std::int64_t, std::string> integerAt(const json &object, const char *key,
                                            const std::string &path = "") {
    auto found = member(object, key, path);
    if (!found)
        return fail(found.error());
    const json &value = **found;
    std::int64_t out = 0;
    // Unsigned values above INT64_MAX, such as 9223372036854775808, fall through to the error.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    // nlohmann reports unsigned values as integers too, so they are excluded here; otherwise
    // get<int64_t> would read a value that the check above rejected.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    // A float is accepted only when plist::exactInteger reports an integer, which it writes
    // through `out`.
    if (value.is_number_float() && plist::exactInteger(value.get<double>(), out))
        return out;
    return fail("\"" + path + key + "\" is not a 64-bit integer");
}

// A missing key passes member()'s error through unchanged; only a present value that is not an
// object fails here.
Decoded objectAt(const json &parent, const char *key, const std::string &path = "") {
    auto value = member(parent, key, path);
    if (value && !(*value)->is_object())
        return fail("\"" + path + key + "\" is not an object");
    return value;
}

Result<Completion::Position, std::string> positionAt(const json &parent, const char *key,
                                                     const std::string &path = "") {
    auto value = objectAt(parent, key, path);
    if (!value)
        return fail(value.error());
    // Nested errors then read, for example, "position.character".
    const std::string inner = path + key + ".";
    auto line = integerAt(**value, "line", inner);
    if (!line)
        return fail(line.error());
    auto character = integerAt(**value, "character", inner);
    if (!character)
        return fail(character.error());
    return Completion::Position{*line, *character};
}

json encode(const Completion::Position &p) {
    return {{"line", p.line}, {"character", p.character}};
}

std::vector<std::string> piecesOf(const std::string &text) {
    return TextBuffer::fromText(text).lines;
}

} // namespace

Result<Completion, std::string> Completion::decode(std::string_view bytes) {
    // Without exceptions, bad JSON yields a discarded value instead of throwing.
    json root = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded())
        return fail(std::string("the data is not valid JSON"));
    if (!root.is_object())
        return fail(std::string("the data is not a JSON object"));
    // Each member in the record's order; the first one missing or of the wrong kind is the error.
    Completion c;
    std::string error;
    // On success the value is moved into its field; on failure the error is kept. Because &&
    // short-circuits, `error` holds the first failure in record order.
    const auto take = [&error](auto read, auto &into) {
        if (!read) {
            error = read.error();
            return false;
        }
        into = std::move(*read);
        return true;
    };
    // Short-circuiting guarantees objectAt has set `range` before the positionAt calls dereference
    // it.
    const json *range = nullptr;
    if (take(textAt(root, "displayText"), c.displayText) &&
        take(integerAt(root, "docVersion"), c.docVersion) && take(positionAt(root, "position"), c.position) &&
        take(objectAt(root, "range"), range) && take(positionAt(*range, "start", "range."), c.range.start) &&
        take(positionAt(*range, "end", "range."), c.range.end) && take(textAt(root, "text"), c.text) &&
        take(textAt(root, "uuid"), c.uuid))
        return c;
    return fail(error);
}

std::string Completion::encode() const {
    return json{{"displayText", displayText},
                {"docVersion", docVersion},
                {"position", editor::encode(position)},
                {"range", {{"start", editor::encode(range.start)}, {"end", editor::encode(range.end)}}},
                {"text", text},
                {"uuid", uuid}}
        .dump();
}

// The switch covers the single enumerator; the final return is reached only by a value outside the
// enum.
std::string_view rawValue(AcceptSuggestionCommand::Key key) {
    switch (key) {
    case AcceptSuggestionCommand::Key::acceptCompletion:
        return "completion.accept.data";
    }
    return "";
}

std::string AcceptSuggestionCommand::className() const {
    return "TarnwickEditor.AcceptSuggestionCommand";
}

Result<void, CommandError> AcceptSuggestionCommand::accept(TextBuffer &buffer, const Completion &completion) {
    const auto pieces = piecesOf(completion.text);
    const auto lineCount = static_cast<std::int64_t>(buffer.lines.size());
    const std::int64_t start = completion.range.start.line;
    // A record from another editor state may name lines this buffer lacks: refuse rather than
    // edit the wrong place.
    if (start < 0 || start >= lineCount)
        return fail(CommandError{"the suggestion starts on line " + std::to_string(start) + ", outside the " +
                                 std::to_string(lineCount) + " lines of the buffer"});
    const auto inserted = static_cast<std::int64_t>(pieces.size());
    std::int64_t caretLine = 0;
    // The built-in rejects a sum beyond int64. The bound check keeps the caret inside the buffer
    // as it will be after the edit, which has lineCount - 1 + inserted lines.
    if (__builtin_add_overflow(completion.range.end.line, inserted - 1, &caretLine) || caretLine < 0 ||
        caretLine >= lineCount - 1 + inserted)
        return fail(CommandError{"the caret line of the suggestion is outside the edited buffer"});

    buffer.lines.erase(buffer.lines.begin() + start);
    buffer.lines.insert(buffer.lines.begin() + start, pieces.begin(), pieces.end());
    // The caret column counts user-perceived characters through characterCount(), not bytes.
    const TextPosition caret{caretLine, characterCount(pieces.back())};
    // Every earlier selection is dropped in favour of the single caret.
    buffer.selections.clear();
    buffer.selections.push_back({caret, caret});
    return {};
}

void AcceptSuggestionCommand::perform(CommandInvocation &invocation,
                                      const CompletionHandler &completionHandler) {
    AppGroupClient *group = &m_group;
    // A missing record, or one with empty bytes, takes the no-record branch below.
    const Data record = group->get(Key::acceptCompletion, Data{});
    if (record.bytes.empty()) {
        // Anything else under the key (not data) is no record: it goes, nothing is inserted.
        if (group->exist(Key::acceptCompletion))
            if (auto removed = group->removeChecked(Key::acceptCompletion); !removed)
                TW_ERROR("Accept Suggestion error: " + removed.error());
        completionHandler(std::nullopt);
        return;
    }
    // Consumed whether or not it can be used, so a bad record is never tried again; and used only
    // once it is gone from the file, so that a record is never applied twice.
    if (auto removed = group->removeChecked(Key::acceptCompletion); !removed) {
        const std::string why = "the suggestion could not be taken from its record (" + removed.error() +
                                "); nothing was inserted";
        TW_ERROR("Accept Suggestion error: " + why);
        completionHandler(CommandError{why});
        return;
    }
    auto completion = Completion::decode(record.bytes);
    if (!completion) {
        TW_ERROR("Accept Suggestion error: " + completion.error());
        completionHandler(CommandError{completion.error()});
        return;
    }
    // Edits the invocation's buffer in place; accept() leaves it unchanged when it fails.
    auto edited = accept(invocation.buffer, *completion);
    if (!edited) {
        TW_ERROR("Accept Suggestion error: " + edited.error().description);
        completionHandler(edited.error());
        return;
    }
    completionHandler(std::nullopt);
}

} // namespace tw::editor
