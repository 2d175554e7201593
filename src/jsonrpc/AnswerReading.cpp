/*
 * Reads JSON-RPC message text through nlohmann's SAX interface instead of building a whole
 * document. MessageOutline::read records only which top-level members a message has.
 * forEachResultItem hands each element of result.<member> to a callback as soon as it is complete.
 * repairJsonText replaces invalid UTF-8 bytes and unpaired surrogate escapes before anything is
 * parsed. Both readers build on ValueReader, which turns each scalar event into one value() call,
 * and both use faultOf to shorten the parser's message for the log.
 */
#include "jsonrpc/AnswerReading.h"

#include "base/StringHelpers.h"

#include <cstdint>
#include <utility>

namespace tw::jsonrpc {

namespace {

// A parser's account of a fault, which quotes the token it read: a string token of a large
// message may be megabytes, and the account goes into the log.
std::string faultOf(const nlohmann::detail::exception &e) {
    // The text is cut to 300 bytes and then trimmed back to a character boundary. Every trailing
    // continuation byte (10xxxxxx) is dropped, then a lead byte (0xC0 or above), so the last
    // multi-byte character is removed even when it was complete. For example a cut ending in E2 82
    // loses both bytes.
    constexpr std::size_t kLongest = 300;
    std::string text = e.what();
    if (text.size() > kLongest) {
        text.resize(kLongest);
        // Not inside a character.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
            text.pop_back();
        if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0)
            text.pop_back();
        text += "...";
    }
    return text;
}

using Int = Json::number_integer_t;
using Unsigned = Json::number_unsigned_t;
using Float = Json::number_float_t;

// The events of nlohmann's reader, passed on as values to whoever derives from it.
template <class Derived> struct ValueReader {
    // Each event returns what value() returns; false stops the parse.
    bool null() { return self().value(Json(nullptr)); }
    bool boolean(bool v) { return self().value(Json(v)); }
    bool number_integer(Int v) { return self().value(Json(v)); }
    bool number_unsigned(Unsigned v) { return self().value(Json(v)); }
    bool number_float(Float v, const std::string &) { return self().value(Json(v)); }
    // The parser's string buffer is moved out rather than copied.
    bool string(std::string &v) { return self().value(Json(std::move(v))); }
    bool binary(Json::binary_t &v) { return self().value(Json(std::move(v))); }
    Derived &self() { return static_cast<Derived &>(*this); }
};

struct OutlineReader : ValueReader<OutlineReader> {
    MessageOutline &out;
    std::size_t depth = 0;
    std::string name; // of the member being read
    explicit OutlineReader(MessageOutline &o) : out(o) {}

    // A member of the message itself (what is inside its values is passed over).
    void member(const Json *value, bool container) {
        // Only members of the top-level object get here. An id that is a container is recorded as
        // an empty object. error and result count as present when they hold a container or a
        // non-null scalar.
        if (name == "jsonrpc" && value && value->is_string())
            out.jsonrpc = *value;
        else if (name == "id")
            out.id = container ? Json::object() : *value;
        else if (name == "method")
            out.method = true;
        else if (name == "error")
            out.error = container || !value->is_null();
        else if (name == "result")
            out.result = container || !value->is_null();
    }
    // A scalar at depth 0 means the message itself is a bare value, which ends the parse with a
    // fault.
    bool value(Json v) {
        if (depth == 0) {
            out.fault = "the message is not an object";
            return false;
        }
        // Values nested deeper than the message's members are passed over.
        if (depth == 1)
            member(&v, false);
        return true;
    }
    bool start_object(std::size_t) { return open(); }
    // An array at depth 0 is refused. An object at depth 0 is the message itself and is simply
    // opened.
    bool start_array(std::size_t) {
        if (depth == 0) {
            out.fault = "the message is not an object";
            return false;
        }
        return open();
    }
    bool open() {
        // A container opening at depth 1 is a member's value, so it is recorded before the depth
        // rises.
        if (depth == 1)
            member(nullptr, true);
        ++depth;
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool close() {
        --depth;
        return true;
    }
    bool key(std::string &k) {
        // Keys are only kept at depth 1; nested keys cannot overwrite the member name.
        if (depth == 1)
            name = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) {
        out.fault = faultOf(e);
        return false;
    }
};

// Builds each element of one list of the result, and hands it over when it is complete.
struct ItemReader : ValueReader<ItemReader> {
    struct Frame {
        bool object = false;
        std::string key;
    };
    // The view and the callback are held by reference, so both must outlive the reader.
    std::string_view member;
    const std::function<void(Json &&)> &onItem;
    // One frame for each open container, holding the last key read inside it.
    std::vector<Frame> frames;
    Json item;
    // Only the innermost container is ever changed, so the pointers to the containers around it
    // stay valid.
    std::vector<Json *> building; // the open containers of the element being built
    std::string pendingKey;
    bool found = false, notList = false;
    std::string fault;

    ItemReader(std::string_view m, const std::function<void(Json &&)> &f) : member(m), onItem(f) {}

    // Where the list's elements are: inside "result", inside `member`, an array.
    bool atList() const {
        // With member "items" this matches the array in {"result":{"items":[...]}}; frames[0] is
        // the message object.
        return frames.size() == 3 && frames[0].object && frames[0].key == "result" && frames[1].object &&
               frames[1].key == member && !frames[2].object;
    }
    bool atMember() const {
        return frames.size() == 2 && frames[0].object && frames[0].key == "result" && frames[1].object &&
               frames[1].key == member;
    }
    // Adds a value to the element being built; returns where it went.
    Json *add(Json v) {
        // Inside an object the value goes under the key last read while building.
        Json &into = *building.back();
        if (into.is_array()) {
            into.push_back(std::move(v));
            return &into.back();
        }
        Json &slot = into[pendingKey];
        slot = std::move(v);
        return &slot;
    }
    bool value(Json v) {
        if (!building.empty()) {
            add(std::move(v));
            return true;
        }
        // A scalar list element is delivered at once.
        if (atList()) {
            onItem(std::move(v));
            return true;
        }
        // A scalar as the member's value means it is not a list.
        if (atMember())
            notList = true;
        return true;
    }
    // A container inside an element is added to its parent. A container at the list level starts a
    // new element. An array as the member sets found, so an empty list counts as found even though
    // it delivers no items.
    bool open(bool object) {
        Json empty = object ? Json::object() : Json::array();
        if (!building.empty()) {
            building.push_back(add(std::move(empty)));
        } else if (atList()) {
            item = std::move(empty);
            building.push_back(&item);
        } else if (atMember()) {
            if (object)
                notList = true;
            else
                found = true;
        }
        // A frame is pushed for every container, whatever the case above, so the frames keep track
        // of the depth.
        frames.push_back({object, {}});
        return true;
    }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool close() {
        frames.pop_back();
        if (!building.empty()) {
            building.pop_back();
            // The element is delivered when its outermost container closes. Closing the list array
            // itself delivers nothing.
            if (building.empty())
                onItem(std::move(item));
        }
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string &k) {
        if (!building.empty())
            pendingKey = k;
        // The key is stored on the current frame, so a container opened next is matched under it
        // by atList and atMember.
        frames.back().key = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) {
        fault = faultOf(e);
        return false;
    }
};

// The UTF-16 code unit of a "\uXXXX" escape starting at `at` (the backslash), if there is one.
std::optional<std::uint16_t> escapeAt(std::string_view s, std::size_t at) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u')
        return std::nullopt;
    std::uint16_t unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = s[i];
        unit = static_cast<std::uint16_t>(unit << 4);
        if (c >= '0' && c <= '9')
            unit |= static_cast<std::uint16_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            unit |= static_cast<std::uint16_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            unit |= static_cast<std::uint16_t>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return unit;
}

bool isHigh(std::uint16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLow(std::uint16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

MessageOutline MessageOutline::read(std::string_view text) {
    MessageOutline out;
    OutlineReader reader(out);
    // When the parse stops without a fault of the reader's own, the fallback fault is "not JSON".
    if (!Json::sax_parse(text.begin(), text.end(), &reader) && out.fault.empty())
        out.fault = "not JSON";
    return out;
}

// Output is built only once the first replacement happens. `copied` marks how much of the input is
// already in out.text, and no change at all gives none, so the caller keeps the original text. For
// example "a\xFFb" gives "a\xEF\xBF\xBDb" with replaced 1.
std::optional<RepairedText> repairJsonText(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    RepairedText out;
    std::size_t copied = 0; // bytes of `text` before this are in out.text (or replaced)
    const auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
        if (out.replaced == 0)
            out.text.reserve(text.size() + 16);
        out.text.append(text.substr(copied, at - copied));
        out.text.append(with);
        copied = at + length;
        ++out.replaced;
    };
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // Bytes of 0x80 and above are checked both inside and outside strings. Where
        // utf8SequenceLength gives 0, that one byte is replaced and the scan goes on with the next
        // byte.
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t length = utf8SequenceLength(text, i);
            if (length == 0) {
                replace(i, 1, kReplacement);
                ++i;
            } else {
                i += length;
            }
            continue;
        }
        if (c == '"') {
            // Escaped quotes are consumed by the backslash branch, so only real quotes toggle the
            // state.
            inString = !inString;
        } else if (inString && c == '\\') {
            const auto unit = escapeAt(text, i);
            if (!unit) {
                i += 2; // any other escape: its character is not a quote that ends the string
                continue;
            }
            if (isHigh(*unit)) {
                const auto next = escapeAt(text, i + 6);
                if (next && isLow(*next)) {
                    i += 12;
                    continue;
                }
                replace(i, 6, "\\uFFFD");
            } else if (isLow(*unit)) {
                replace(i, 6, "\\uFFFD");
            }
            i += 6;
            continue;
        }
        ++i;
    }
    if (out.replaced == 0)
        return std::nullopt;
    out.text.append(text.substr(copied));
    return out;
}

Result<void, Error> forEachResultItem(std::string_view message, std::string_view member,
                                      const std::function<void(Json &&)> &onItem) {
    ItemReader reader(member, onItem);
    try {
        // The callback runs during the parse, so items may already have been delivered when this
        // returns a failure.
        if (!Json::sax_parse(message.begin(), message.end(), &reader))
            return fail(Error::decoding(reader.fault.empty() ? std::string("not JSON") : reader.fault));
    } catch (const Json::exception &e) {
        return fail(Error::decoding(faultOf(e)));
    }
    // found is set only when the member was an array. notList separates a member of the wrong type
    // from one that is missing.
    if (!reader.found)
        return fail(Error::decoding(reader.notList ? std::string(member) + " is not a list"
                                                   : "key '" + std::string(member) + "' not found"));
    return {};
}

} // namespace tw::jsonrpc
