/*
 * Decodes one streamed chat event from JSON text into a Piece in two ways meant to give the same
 * result. decode first runs DirectReader, a single forward pass that checks the text while filling
 * the Piece and gives up on anything outside a narrow subset of JSON. Only when it gives up is the
 * text parsed into an nlohmann document by decodeParsed, which also supplies the failure reason.
 * encode turns a Piece back into a JSON object.
 */
#include "features/chat/Piece.h"

#include "accessibility/Utf16.h"
#include "base/StringHelpers.h"
#include "support/OutsideJson.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <utility>

namespace tw::chat {

using nlohmann::json;

namespace {

// A missing or null key gives none and leaves `why` alone; any other non-string gives none and
// writes the reason into `why`, so a `why` shared by several calls ends with the last failure's
// message.
std::optional<std::string> optionalString(const json &object, const char *key, std::string &why) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string()) {
        why = std::string("\"") + key + "\" is not a string";
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace

namespace {

// A forward reader of one JSON text that accepts a subset of what the JSON parser accepts and
// reads it the same way; every method returns false where the text leaves that subset (invalid
// JSON included), and the caller then gives up.
class DirectReader {
public:
    // Holds only pointers into `text`, which must outlive the reader; the keys that key() hands
    // out point into it as well.
    explicit DirectReader(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    bool atEnd() {
        skipBlanks();
        return m_at == m_end;
    }
    // The next character after blanks, taken when it is `c`.
    bool take(char c) {
        skipBlanks();
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }
    bool next(char c) {
        skipBlanks();
        return m_at != m_end && *m_at == c;
    }
    // A key and its colon; keys with escapes are left to the parser.
    bool key(std::string_view &out) {
        // Only printable ASCII other than quote and backslash may form a key here, so an escaped
        // or non-ASCII key makes the direct reading give up instead of being compared wrongly.
        if (!take('"'))
            return false;
        const char *start = m_at;
        while (m_at != m_end && plain(static_cast<unsigned char>(*m_at)))
            ++m_at;
        if (m_at == m_end || *m_at != '"')
            return false;
        out = std::string_view(start, static_cast<std::size_t>(m_at - start));
        ++m_at;
        return take(':');
    }
    // A string value, unescaped into `out` (only checked when `out` is null).
    bool string(std::string *out) {
        if (!take('"'))
            return false;
        // Each pass copies a run of plain characters in one append, then looks at the byte that
        // stopped it: a quote ends the string, a backslash goes to escape(), a byte of 0x80 or
        // above must start a whole UTF-8 sequence (utf8SequenceLength gives 0 otherwise), and
        // anything else is a control character, which JSON forbids unescaped.
        while (true) {
            const char *run = m_at;
            while (m_at != m_end && plain(static_cast<unsigned char>(*m_at)))
                ++m_at;
            if (out)
                out->append(run, m_at);
            if (m_at == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c == '\\') {
                if (!escape(out))
                    return false;
            } else if (c >= 0x80) {
                const std::size_t n =
                    utf8SequenceLength(std::string_view(m_at, static_cast<std::size_t>(m_end - m_at)), 0);
                if (n == 0)
                    return false;
                if (out)
                    out->append(m_at, n);
                m_at += n;
            } else {
                return false; // a control character
            }
        }
    }
    // A string, or null (none).
    bool optionalString(std::optional<std::string> &out) {
        // A leading 'n' can only be the null literal; any other value, a number for instance,
        // fails in string(), just as decodeParsed rejects a non-string content or role.
        if (next('n')) {
            out.reset();
            return literal("null");
        }
        out.emplace();
        return string(&*out);
    }
    // An integer without fraction or exponent that fits a long long whatever its digits.
    bool integer(long long &out) {
        // At most 18 digits are accepted, so the value stays below 10^18 and fits a long long with
        // or without its sign; 19 digits or more, a leading zero such as "012", a lone "-", a
        // fraction or an exponent all leave the text to decodeParsed.
        skipBlanks();
        const bool negative = m_at != m_end && *m_at == '-';
        if (negative)
            ++m_at;
        const char *digits = m_at;
        unsigned long long value = 0;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
            value = value * 10 + static_cast<unsigned>(*m_at++ - '0');
        const auto count = m_at - digits;
        if (count == 0 || count > 18 || (count > 1 && *digits == '0'))
            return false;
        if (m_at != m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E'))
            return false;
        out = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
        return true;
    }
    // Any value, checked and passed over; `depth` is that of the value's container.
    bool skip(int depth) {
        skipBlanks();
        if (m_at == m_end)
            return false;
        switch (*m_at) {
        case '"':
            return string(nullptr);
        case '{':
            if (++depth > kMaxDepth)
                return false;
            ++m_at;
            if (take('}'))
                return true;
            do {
                if (!string(nullptr) || !take(':') || !skip(depth))
                    return false;
            } while (take(','));
            return take('}');
        case '[':
            if (++depth > kMaxDepth)
                return false;
            ++m_at;
            if (take(']'))
                return true;
            do {
                if (!skip(depth))
                    return false;
            } while (take(','));
            return take(']');
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        // Any other first character is read as a number; one that is neither a digit nor '-' fails
        // there because no digits follow.
        default:
            return number();
        }
    }

private:
    // Deeper documents are left to the parser (and its depth check).
    static constexpr int kMaxDepth = 32;

    static bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

    void skipBlanks() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(m_end - m_at) < word.size() ||
            std::string_view(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }
    // A number short enough to be finite however it is read; exponents are left to the parser.
    bool number() {
        const char *start = m_at;
        if (*m_at == '-')
            ++m_at;
        const char *digits = m_at;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        if (m_at == digits || (m_at - digits > 1 && *digits == '0'))
            return false;
        if (m_at != m_end && *m_at == '.') {
            const char *fraction = ++m_at;
            while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            if (m_at == fraction)
                return false;
        }
        if (m_at != m_end && (*m_at == 'e' || *m_at == 'E'))
            return false;
        return m_at - start <= 32;
    }
    // The four hex digits after "\u" at m_at; -1 when they are not.
    int codeUnit() {
        if (m_end - m_at < 6 || m_at[0] != '\\' || m_at[1] != 'u')
            return -1;
        int value = 0;
        for (int i = 2; i < 6; ++i) {
            const int digit = hexValue(m_at[i]);
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        m_at += 6;
        return value;
    }
    bool escape(std::string *out) {
        if (m_end - m_at < 2)
            return false;
        char plainChar = 0;
        switch (m_at[1]) {
        case '"':
        case '\\':
        case '/':
            plainChar = m_at[1];
            break;
        case 'b':
            plainChar = '\b';
            break;
        case 'f':
            plainChar = '\f';
            break;
        case 'n':
            plainChar = '\n';
            break;
        case 'r':
            plainChar = '\r';
            break;
        case 't':
            plainChar = '\t';
            break;
        case 'u': {
            char16_t units[2];
            std::size_t count = 1;
            const int unit = codeUnit();
            if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                return false;
            units[0] = static_cast<char16_t>(unit);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const int low = codeUnit();
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                units[count++] = static_cast<char16_t>(low);
            }
            if (out)
                out->append(ax::toUtf8(std::u16string_view(units, count)));
            return true;
        }
        default:
            return false;
        }
        m_at += 2;
        if (out)
            out->push_back(plainChar);
        return true;
    }

    const char *m_at;
    const char *const m_end;
};

// An empty delta leaves both fields none. std::exchange returns the flag's earlier value, so a key
// seen a second time fails the direct reading and the text goes to decodeParsed; unknown keys are
// checked and skipped at depth 4.
bool readDelta(DirectReader &in, Piece::Choices::Delta &delta) {
    if (!in.take('{'))
        return false;
    if (in.take('}'))
        return true;
    bool content = false, role = false;
    do {
        std::string_view key;
        if (!in.key(key))
            return false;
        bool ok;
        if (key == "content")
            ok = !std::exchange(content, true) && in.optionalString(delta.content);
        else if (key == "role")
            ok = !std::exchange(role, true) && in.optionalString(delta.role);
        else
            ok = in.skip(4);
        if (!ok)
            return false;
    } while (in.take(','));
    return in.take('}');
}

// "{}" is refused at once since a choice needs a delta, and the final check refuses a choice whose
// keys never included one, leaving decodeParsed to give the reason. A non-string finish_reason
// such as null is skipped and stays none, as in decodeParsed.
bool readChoice(DirectReader &in, Piece::Choices &choice) {
    if (!in.take('{') || in.next('}'))
        return false; // a choice without a delta
    bool delta = false, reason = false;
    do {
        std::string_view key;
        if (!in.key(key))
            return false;
        bool ok;
        if (key == "delta") {
            ok = !std::exchange(delta, true) && readDelta(in, choice.delta);
        } else if (key == "finish_reason") {
            // Read when it is a string, passed over otherwise.
            ok = !std::exchange(reason, true) &&
                 (in.next('"') ? in.string(&choice.finishReason.emplace()) : in.skip(3));
        } else {
            ok = in.skip(3);
        }
        if (!ok)
            return false;
    } while (in.take(','));
    return delta && in.take('}');
}

} // namespace

// An empty object is left to decodeParsed, which names the missing key. Each choice is read into a
// fresh element of piece.choices, and only blanks may follow the closing brace; trailing text or a
// missing created, id or choices makes the whole reading give up.
std::optional<Piece> Piece::decodeDirect(std::string_view text) {
    DirectReader in(text);
    if (!in.take('{') || in.next('}'))
        return std::nullopt;
    Piece piece;
    bool created = false, id = false, choices = false;
    do {
        std::string_view key;
        if (!in.key(key))
            return std::nullopt;
        bool ok;
        if (key == "created") {
            ok = !std::exchange(created, true) && in.integer(piece.created);
        } else if (key == "id") {
            ok = !std::exchange(id, true) && in.string(&piece.id);
        } else if (key == "choices") {
            ok = !std::exchange(choices, true) && in.take('[');
            if (ok && !in.take(']')) {
                do {
                    ok = readChoice(in, piece.choices.emplace_back());
                } while (ok && in.take(','));
                ok = ok && in.take(']');
            }
        } else {
            ok = in.skip(1);
        }
        if (!ok)
            return std::nullopt;
    } while (in.take(','));
    if (!in.take('}') || !in.atEnd() || !created || !id || !choices)
        return std::nullopt;
    return piece;
}

// The direct reading's failure carries no reason, so every failure that reaches the caller comes
// from decodeParsed.
Result<Piece, std::string> Piece::decode(std::string_view text) {
    if (auto piece = decodeDirect(text))
        return std::move(*piece);
    return decodeParsed(text);
}

// Nesting depth is checked on the raw text before parsing and reported with tooDeepText(); with
// exceptions off, nlohmann's parse marks invalid input as discarded instead of throwing.
Result<Piece, std::string> Piece::decodeParsed(std::string_view text) {
    if (!jsonDepthWithin(text))
        return fail(tooDeepText());
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded())
        return fail(std::string("not JSON"));
    if (!j.is_object())
        return fail(std::string("not an object"));
    Piece piece;
    auto created = j.find("created");
    if (created == j.end() || !created->is_number_integer())
        return fail(std::string("\"created\" is missing or not an integer"));
    piece.created = created->get<long long>();
    auto id = j.find("id");
    if (id == j.end() || !id->is_string())
        return fail(std::string("\"id\" is missing or not a string"));
    piece.id = id->get<std::string>();
    auto choices = j.find("choices");
    if (choices == j.end() || !choices->is_array())
        return fail(std::string("\"choices\" is missing or not an array"));
    for (const auto &choice : *choices) {
        if (!choice.is_object())
            return fail(std::string("a choice is not an object"));
        auto delta = choice.find("delta");
        if (delta == choice.end() || !delta->is_object())
            return fail(std::string("a choice has no \"delta\" object"));
        Choices c;
        std::string why;
        // Both calls share `why`: when content and role are both wrong, the role's message is the
        // one reported.
        c.delta.content = optionalString(*delta, "content", why);
        c.delta.role = optionalString(*delta, "role", why);
        if (!why.empty())
            return fail(why);
        if (auto reason = choice.find("finish_reason"); reason != choice.end() && reason->is_string())
            c.finishReason = reason->get<std::string>();
        piece.choices.push_back(std::move(c));
    }
    return piece;
}

// Unset content, role and finish_reason are left out instead of written as null, and decode reads
// them back as none; a delta with neither becomes an empty object.
json Piece::encode() const {
    json choicesJSON = json::array();
    for (const auto &c : choices) {
        json delta = json::object();
        if (c.delta.content)
            delta["content"] = *c.delta.content;
        if (c.delta.role)
            delta["role"] = *c.delta.role;
        json choice = {{"delta", delta}};
        if (c.finishReason)
            choice["finish_reason"] = *c.finishReason;
        choicesJSON.push_back(std::move(choice));
    }
    return {{"created", created}, {"id", id}, {"choices", choicesJSON}};
}

} // namespace tw::chat
