/*
 * Talks to the chat service: the OAuth token is read from the first sign-in file that exists,
 * exchanged at the GitHub API for a chat token, and the question is then posted and its answer
 * streamed. The streamed body is cut into lines by LineSplitter, readEventLine keeps the "data: "
 * lines, and Piece::decode reads each event's JSON, first with the forward DirectReader and, where
 * that gives up, with the full JSON parser. chatStream counts the answer's text and the bytes that
 * carry none, and ends the stream through a stop source of its own on an unreadable event, an
 * over-long line or too much text. The caller gets a token from fetchAuthToken before calling
 * chatStream with it.
 */
#include "features/chat/ChatAPI.h"

#include "accessibility/Utf16.h"
#include "base/StringHelpers.h"
#include "copilot/CopilotInfo.h"
#include "features/chat/AnswerPace.h"
#include "support/OutsideJson.h"
#include "support/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

namespace tw::chat {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Data lines start with this prefix, blank included; readEventLine keeps the blank in the payload
// and trims it away.
constexpr std::string_view kDataPrefix = "data: ";
constexpr std::string_view kDone = "[DONE]";
// The whole token exchange may take this long; for a streamed answer it bounds a silence instead.
constexpr auto kRequestTimeout = std::chrono::seconds(60);

// The view without blanks at either end; an all-blank or empty view gives an empty one. Example: "
// {} \r" gives "{}".
std::string_view trimmed(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

ChatError failure(ChatError::Kind kind, std::string detail = {}) {
    return ChatError{kind, std::move(detail)};
}

// A missing or null key gives none and leaves `why` alone; a value that is not a string also gives
// none but sets `why`, so when several keys fail the last one's reason stands.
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

// The last return covers values outside the four named roles.
std::string_view roleName(Message::Role role) {
    switch (role) {
    case Message::Role::unknown:
        return "unknown";
    case Message::Role::system:
        return "system";
    case Message::Role::user:
        return "user";
    case Message::Role::assistant:
        return "assistant";
    }
    return "unknown";
}

// The inverse of roleName by a linear search: "unknown" gives Role::unknown, any name not among
// the four gives none.
std::optional<Message::Role> roleNamed(std::string_view name) {
    for (auto role :
         {Message::Role::unknown, Message::Role::system, Message::Role::user, Message::Role::assistant})
        if (roleName(role) == name)
            return role;
    return std::nullopt;
}

// Valid only before `expires`: at now == expires the token already counts as expired, and an empty
// token is never valid.
bool AuthToken::isValid(long long now) const {
    return !token.empty() && now < expires;
}

namespace {

// A forward reader of one JSON text that accepts a subset of what the JSON parser accepts and
// reads it the same way; every method returns false where the text leaves that subset (invalid
// JSON included), and the caller then gives up.
class DirectReader {
public:
    // Holds pointers into `text`, which must outlive the reader.
    explicit DirectReader(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    // Trailing blanks are passed over, so a text that ends in them is still at its end.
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
    // Looks at the next character after blanks without taking it.
    bool next(char c) {
        skipBlanks();
        return m_at != m_end && *m_at == c;
    }
    // A key and its colon; keys with escapes are left to the parser.
    bool key(std::string_view &out) {
        // Only keys of plain ASCII without escapes are read here; `out` points into the text
        // itself, so no copy is made.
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
        // `next` already passed the blanks, so `literal` can match at once; anything else starting
        // with 'n' fails.
        if (next('n')) {
            out.reset();
            return literal("null");
        }
        out.emplace();
        return string(&*out);
    }
    // An integer without fraction or exponent that fits a long long whatever its digits.
    bool integer(long long &out) {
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
        // Anything else must be a number; a character that starts none fails in `number`, as no
        // digit follows it.
        default:
            return number();
        }
    }

private:
    // Deeper documents are left to the parser (and its depth check).
    static constexpr int kMaxDepth = 32;

    // Printable ASCII other than the quote and the backslash: the characters a string's fast loop
    // copies without a look.
    static bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

    // Only the four JSON blanks; other whitespace ends the skip and then fails where a token is
    // expected.
    void skipBlanks() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }
    // Matches exactly at m_at, blanks not skipped; the callers have already placed m_at on the
    // word's first letter.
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
        // Checked after the whole number is passed: a number of more than 32 characters fails and
        // is read by the parser.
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
            // A low surrogate first, or a broken escape, fails.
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

// An empty delta is accepted as it is. "content" and "role" may each appear once: a second one
// fails the direct reading and leaves the text to the parser. Other keys are passed over.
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

// A choice must hold a "delta"; an empty object or one without that key fails, and the parser then
// reports it.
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

// The top object must hold "created" as an integer, "id" as a string and "choices" as an array,
// each exactly once, with nothing but blanks after it; an empty array is accepted. Other keys are
// passed over.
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

// Every text the direct reader turns down is read again by the parser, so invalid JSON is read
// twice and the parser's reason is the one returned.
Result<Piece, std::string> Piece::decode(std::string_view text) {
    if (auto piece = decodeDirect(text))
        return std::move(*piece);
    return decodeParsed(text);
}

// The depth is checked before parsing; parsing without exceptions marks invalid text as discarded.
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
    // Unsigned integers pass this check as well and are read as long long.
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
        c.delta.content = optionalString(*delta, "content", why);
        c.delta.role = optionalString(*delta, "role", why);
        if (!why.empty())
            return fail(why);
        // A missing or non-string reason leaves finishReason empty.
        if (auto reason = choice.find("finish_reason"); reason != choice.end() && reason->is_string())
            c.finishReason = reason->get<std::string>();
        piece.choices.push_back(std::move(c));
    }
    return piece;
}

// Only fields present are written; a delta with neither content nor role becomes an empty object,
// which both readers accept.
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

// Example: Kind::transport with the detail "timed out" gives "The chat service could not be
// reached: timed out."; the first two kinds ignore the detail.
std::string ChatError::text() const {
    auto with = [this](std::string sentence) {
        return detail.empty() ? sentence + "." : sentence + ": " + detail + ".";
    };
    switch (kind) {
    case Kind::tokenFileNotFound:
        return "Not signed in to GitHub Copilot. Sign in from the Copilot preferences, then ask again.";
    case Kind::noToken:
        return "The Copilot sign-in holds no GitHub token. Sign in again from the Copilot preferences.";
    case Kind::noAuth:
        return with("GitHub gave no chat token for this account");
    case Kind::file:
        return with("The Copilot sign-in could not be read");
    case Kind::json:
        return with("An answer could not be read");
    case Kind::transport:
        return with("The chat service could not be reached");
    case Kind::status:
        return with("The chat service refused the question");
    case Kind::event:
        return with("The answer broke off");
    }
    // Reached only for a kind outside the named ones.
    return detail;
}

// Each URL comes from signedInServiceURL, given a variable name and a default. readOAuthToken uses
// the first sign-in file that exists, so the one under the Copilot working folder comes before the
// one in the home folder.
ChatEndpoints ChatEndpoints::live() {
    ChatEndpoints e;
    e.githubAPI = signedInServiceURL("TARNWICK_GITHUB_API_URL", "https://api.github.com");
    e.chatService = signedInServiceURL("TARNWICK_COPILOT_CHAT_URL", "https://api.githubcopilot.com");
    const fs::path relative = fs::path(".config") / "github-copilot" / "hosts.json";
    e.signInFiles = {copilot::CopilotInfo::live().workingFolder() / "undefined" / relative,
                     paths::home() / relative};
    return e;
}

// Lines end with "\n", "\r" or "\r\n" and are handed on without their ending; empty lines are
// dropped. Once a line grows past m_maxLine, this call and every later one return false. Example:
// pieces "a\r" and "\nb\n" hand on "a" then "b", the "\n" that starts the second piece being taken
// as the end of that "\r\n".
bool LineSplitter::feed(std::string_view piece, const std::function<void(std::string_view)> &onLine) {
    if (m_overflowed)
        return false;
    std::size_t at = 0;
    if (m_afterCR && !piece.empty()) {
        m_afterCR = false;
        if (piece.front() == '\n')
            at = 1; // the rest of a "\r\n" split between pieces
    }
    // The next "\n" and "\r" at or after `at` (piece.size(): none), each searched again only once
    // passed, so that a piece is scanned once whichever of the two its lines end with.
    constexpr std::size_t unknown = std::string_view::npos;
    std::size_t nextLF = unknown, nextCR = unknown;
    const auto next = [&](char c, std::size_t &cached) {
        // A position already passed is searched again from `at`; "none" (piece.size()) stays at or
        // past `at`, so it is never searched again.
        if (cached == unknown || cached < at) {
            const void *found = std::memchr(piece.data() + at, c, piece.size() - at);
            cached = found ? static_cast<std::size_t>(static_cast<const char *>(found) - piece.data())
                           : piece.size();
        }
        return cached;
    };
    while (at < piece.size()) {
        const std::size_t end = std::min(next('\n', nextLF), next('\r', nextCR));
        const std::string_view run = piece.substr(at, end - at);
        // Never underflows: m_line is checked on each growth and never grows past m_maxLine. A
        // line of exactly m_maxLine bytes passes.
        if (run.size() > m_maxLine - m_line.size()) {
            m_overflowed = true;
            m_line.clear();
            m_line.shrink_to_fit();
            return false;
        }
        // No ending in the rest of the piece: it waits in m_line for the next one.
        if (end == piece.size()) {
            m_line.append(run);
            break;
        }
        // A line that lies whole in this piece is handed on without a copy.
        std::string_view line = run;
        if (!m_line.empty()) {
            m_line.append(run);
            line = m_line;
        }
        // Blank lines, such as the one that separates events, are not handed on.
        if (!line.empty())
            onLine(line);
        m_line.clear();
        at = end + 1;
        // A "\r" at the very end of the piece leaves the "\n" that may follow it to the next call,
        // through m_afterCR.
        if (piece[end] == '\r') {
            if (at == piece.size())
                m_afterCR = true;
            else if (piece[at] == '\n')
                ++at;
        }
    }
    return true;
}

// Hands on a last line that came without an ending and makes ready for another body; an overflow
// stays marked.
void LineSplitter::finish(const std::function<void(std::string_view)> &onLine) {
    if (!m_line.empty() && !m_overflowed)
        onLine(m_line);
    m_line.clear();
    m_afterCR = false;
}

// A line without the prefix, an "event:" line for example, comes back as the EventLine is built.
EventLine readEventLine(std::string_view line) {
    EventLine out;
    // The blank is part of the prefix: "data:{...}" is not taken as data.
    if (line.substr(0, kDataPrefix.size()) != kDataPrefix)
        return out;
    // Everything after "data:", the blank included, trimmed.
    const std::string_view payload = trimmed(line.substr(kDataPrefix.size() - 1));
    if (payload == kDone) {
        out.kind = EventLine::Kind::done;
        return out;
    }
    auto piece = Piece::decode(payload);
    if (!piece) {
        out.kind = EventLine::Kind::undecodable;
        out.reason = piece.error();
        return out;
    }
    // Events that decode but name no time, no id or no choice are dropped rather than failing the
    // answer; a kept piece so always has a first choice.
    if (piece->created == 0 || piece->id.empty() || piece->choices.empty()) {
        out.kind = EventLine::Kind::dropped;
        return out;
    }
    out.kind = EventLine::Kind::piece;
    out.piece = std::move(*piece);
    return out;
}

ChatClient::ChatClient(std::shared_ptr<HttpClient> urlSession, ChatEndpoints endpoints)
    : m_session(std::move(urlSession)), m_endpoints(std::move(endpoints)) {}

// A candidate whose existence cannot be checked counts as absent. A file that cannot be opened or
// read fails with its path, text that is not JSON fails as such, and any other shape counts as
// holding no token.
Result<std::string, ChatError> ChatClient::readOAuthToken() const {
    const fs::path *file = nullptr;
    for (const auto &candidate : m_endpoints.signInFiles) {
        std::error_code ec;
        if (fs::exists(candidate, ec)) {
            file = &candidate;
            break;
        }
    }
    if (!file)
        return fail(failure(ChatError::Kind::tokenFileNotFound));
    std::ifstream in(*file, std::ios::binary);
    std::ostringstream text;
    if (in.is_open())
        text << in.rdbuf();
    if (!in.is_open() || in.bad())
        return fail(failure(ChatError::Kind::file, file->string()));
    json j = json::parse(text.str(), nullptr, false);
    if (j.is_discarded())
        return fail(failure(ChatError::Kind::json, file->string() + " is not JSON"));
    if (!j.is_object())
        return fail(failure(ChatError::Kind::noToken));
    // The token lives under the entry named by githubHost, as "oauth_token".
    auto host = j.find(m_endpoints.githubHost);
    if (host == j.end() || !host->is_object())
        return fail(failure(ChatError::Kind::noToken));
    auto token = host->find("oauth_token");
    if (token == host->end() || !token->is_string())
        return fail(failure(ChatError::Kind::noToken));
    return token->get<std::string>();
}

// The OAuth token goes as a "token" authorization to the exchange. A body over
// kMaxTokenAnswerBytes is reported as an unreadable answer with the limit; any other transport
// failure carries the transport's message.
Result<AuthToken, ChatError> ChatClient::fetchAuthToken(std::stop_token stop) {
    auto oauth = readOAuthToken();
    if (!oauth)
        return fail(oauth.error());
    HttpRequest request;
    request.method = "GET";
    request.url = m_endpoints.githubAPI + "/copilot_internal/v2/token";
    request.timeout = kRequestTimeout;
    request.maxBodyBytes = kMaxTokenAnswerBytes;
    request.headers = {
        {"authorization", "token " + *oauth}, {"accept", "application/json"},
        {"editor-version", kEditorVersion},   {"editor-plugin-version", kEditorPluginVersion},
        {"user-agent", kUserAgent},
    };
    auto response = m_session->send(request, stop);
    if (!response && response.error().kind == HttpErrorKind::tooLarge)
        return fail(failure(ChatError::Kind::json, "the token exchange answered with more than " +
                                                       byteCountText(kMaxTokenAnswerBytes)));
    if (!response)
        return fail(failure(ChatError::Kind::transport, response.error().message));
    // Whatever the status, the body decides: an error answer simply carries no token.
    json j = json::parse(response->body, nullptr, false);
    // The status is only reported, in the failure's detail.
    const std::string status = "HTTP status " + std::to_string(response->status);
    if (j.is_discarded())
        return fail(failure(ChatError::Kind::json, "the token exchange answered with " + status));
    if (!j.is_object())
        return fail(failure(ChatError::Kind::noAuth, status));
    auto token = j.find("token");
    auto expires = j.find("expires_at");
    // Both a string "token" and an integer "expires_at" are needed; either missing counts as no
    // chat token.
    if (token == j.end() || !token->is_string() || expires == j.end() || !expires->is_number_integer())
        return fail(failure(ChatError::Kind::noAuth, status));
    return AuthToken{token->get<std::string>(), expires->get<long long>()};
}

// Messages go in this order: the system prompt, the history without its unknown roles, the
// selection as a second system message, then the prompt as the user's. An empty selection or
// prompt is left out. Example: a history of two messages with a selection and a prompt gives five
// messages.
json chatRequestBody(const Question &question) {
    json messages = json::array();
    messages.push_back({{"role", "system"}, {"content", kSystemPrompt}});
    for (const auto &m : question.history) {
        if (m.role == Message::Role::unknown)
            continue;
        messages.push_back({{"role", std::string(roleName(m.role))}, {"content", m.content}});
    }
    if (!question.selection.empty())
        messages.push_back({{"role", "system"}, {"content", question.selection}});
    if (!question.prompt.empty())
        messages.push_back({{"role", "user"}, {"content", question.prompt}});
    return {{"intend", true}, {"model", "gpt-4"},    {"n", 1}, {"stream", true}, {"temperature", 0.5},
            {"top_p", 1},     {"messages", messages}};
}

HttpRequest ChatClient::chatRequest(const Question &question, const AuthToken &token) const {
    HttpRequest request;
    request.method = "POST";
    request.url = m_endpoints.chatService + "/chat/completions";
    request.timeout = std::chrono::milliseconds(0);
    // An answer may stream for minutes; what may not take over a minute is a silence.
    request.idleTimeout = kRequestTimeout;
    // The service writes a few dozen bytes at a time: read at the answer's pace.
    request.minReadInterval = pace::kReadInterval;
    // The answer's text is counted instead (chatStream): its events may be many times its size.
    request.maxBodyBytes = std::numeric_limits<std::uint64_t>::max();
    request.headers = {
        {"authorization", "Bearer " + token.token},
        {"x-request-id", question.id},
        {"vscode-sessionid", question.sessionId},
        {"vscode-machineid", question.machineId},
        {"editor-version", kEditorVersion},
        {"editor-plugin-version", kEditorPluginVersion},
        {"user-agent", kUserAgent},
        {"openai-organization", "github-copilot"},
        {"openai-intent", "conversation-panel"},
        {"content-type", "application/json"},
        {"accept-encoding", "gzip,deflate,br"},
    };
    // Invalid UTF-8 in the texts becomes U+FFFD rather than failing the request.
    request.body = chatRequestBody(question).dump(-1, ' ', false, json::error_handler_t::replace);
    return request;
}

// Bytes come in through onData, are cut into lines and read as events; each piece is handed to
// onPiece on the thread that runs the stream. The first failure is kept in `broken` and stops the
// transport through ownStop; the result is a success only for a 2xx status with no failure.
Result<void, ChatError> ChatClient::chatStream(const Question &question, const AuthToken &token,
                                               const std::function<void(const Piece &)> &onPiece,
                                               std::stop_token stop) {
    LineSplitter lines(kMaxEventLineBytes);
    std::optional<ChatError> broken;
    long status = 0;
    // Never exceeds kMaxAnswerTextBytes, so the subtraction below cannot underflow.
    std::uint64_t text = 0;        // bytes of the answer's text handed on
    std::uint64_t withoutText = 0; // bytes of the stream since the last text
    // An event that cannot be read ends the answer there: the rest of the body is not waited for.
    std::stop_source ownStop;
    // The caller's stop reaches the transport through ownStop, which breakOff can stop too; the
    // callback is removed when the method returns.
    std::stop_callback forward(stop, [&ownStop] { ownStop.request_stop(); });
    auto breakOff = [&](ChatError error) {
        broken = std::move(error);
        ownStop.request_stop();
    };
    auto onLine = [&](std::string_view line) {
        // Once broken off, lines still in the same piece are ignored.
        if (broken)
            return;
        EventLine event = readEventLine(line);
        if (event.kind == EventLine::Kind::piece) {
            // The feature keeps the first choice's text.
            const auto &content = event.piece.choices.front().delta.content;
            const std::size_t added = content ? content->size() : 0;
            if (added > kMaxAnswerTextBytes - text) {
                breakOff(failure(ChatError::Kind::event, "the answer holds more than " +
                                                             byteCountText(kMaxAnswerTextBytes) +
                                                             " of text, the most an answer may hold"));
                return;
            }
            text += added;
            // Only a piece with text resets the count; done and dropped events are passed over,
            // and the stream runs on to the body's end.
            if (added > 0)
                withoutText = 0;
            onPiece(event.piece);
        } else if (event.kind == EventLine::Kind::undecodable) {
            breakOff(failure(ChatError::Kind::event, event.reason));
        }
    };
    HttpStreamHandlers handlers;
    handlers.onResponse = [&](const HttpResponse &head) { status = head.status; };
    handlers.onData = [&](std::string_view piece) {
        if (broken)
            return;
        // Counted before the lines are read, so a piece whose text resets the count is not counted
        // at all.
        withoutText += piece.size();
        if (!lines.feed(piece, onLine))
            breakOff(failure(ChatError::Kind::event,
                             "an event of the answer is longer than " + byteCountText(kMaxEventLineBytes)));
        else if (!broken && withoutText > kMaxBytesWithoutText)
            breakOff(failure(ChatError::Kind::event, "the service sent more than " +
                                                         byteCountText(kMaxBytesWithoutText) +
                                                         " without any text of the answer"));
    };
    auto response = m_session->stream(chatRequest(question, token), handlers, ownStop.get_token());
    // A break-off stops the transport, so its recorded reason is reported rather than the
    // transport's own error.
    if (broken)
        return fail(*broken);
    if (!response)
        return fail(failure(ChatError::Kind::transport, response.error().message));
    // The body's last line may come without an ending; it is read only after the transport
    // succeeded.
    lines.finish(onLine);
    if (broken)
        return fail(*broken);
    // The service refuses (an expired or missing token, too many requests) with an error status and
    // a body that carries no events.
    if (status < 200 || status >= 300)
        return fail(failure(ChatError::Kind::status, "HTTP status " + std::to_string(status)));
    return {};
}

} // namespace tw::chat
