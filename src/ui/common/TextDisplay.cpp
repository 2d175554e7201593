#include "ui/common/TextDisplay.h"

#include "ui/common/Theme.h"

#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <utility>

namespace tw::ui {

// The lines of a text given whole or in pieces: where each starts, in code units and in bytes.
struct TextDisplay::Index : TextLines {
    SharedText shared;
    Bytes bytesOfText;
    qsizetype units16 = 0; // the text's length in UTF-16 code units
    std::vector<std::uint32_t> units;
    std::vector<std::uint32_t> bytes;

    qsizetype length() const override { return units16; }
    int lineCount() const override { return static_cast<int>(units.size()); }
    qsizetype lineStart(int line) const override { return units[static_cast<std::size_t>(line)]; }
    qsizetype lineEnd(int line) const override;
    int lineOf(qsizetype offset) const override;
    QString text(qsizetype from, qsizetype to) const override {
        return bytesOfText.decode(byteOf(from), byteOf(to));
    }
    void visitLongLines(int from, int to, qsizetype over,
                        const std::function<void(int, qsizetype)> &visit) const override {
        // Lines are cut at kDisplayLineLength: none is longer.
        if (over < kDisplayLineLength)
            TextLines::visitLongLines(from, to, over, visit);
    }
    QString lineText(int line) const;
    // The byte of the UTF-8 text at which code unit `offset` stands.
    std::size_t byteOf(qsizetype offset) const;
};

namespace {

// The UTF-8 length of `s`, as QString::toUtf8 makes it.
std::size_t utf8Length(QStringView s) {
    std::size_t n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x80)
            n += 1;
        else if (c < 0x800)
            n += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode()))
            n += 4, ++i;
        else
            n += 3;
    }
    return n;
}

// The length in bytes of the line break at byte `k` of `text`, 0 when there is none: CR, LF,
// U+2029, U+FDD0, U+FDD1 (CR LF is two, one after the other).
template <class Text> int separatorAt(const Text &text, std::size_t k) {
    const auto b = static_cast<unsigned char>(text[k]);
    if (b < 0x80)
        return b == '\n' || b == '\r' ? 1 : 0;
    const auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    if (b == 0xE2 && at(k + 1) == 0x80 && at(k + 2) == 0xA9)
        return 3;
    if (b == 0xEF && at(k + 1) == 0xB7 && (at(k + 2) == 0x90 || at(k + 2) == 0x91))
        return 3;
    return 0;
}

// The code units of the UTF-16 that text[from, to) make.
qsizetype unitsOf(const TextDisplay::Bytes &text, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
        if (static_cast<unsigned char>(text[k]) >= 0x80)
            return text.decode(from, to).size();
    return static_cast<qsizetype>(to - from);
}

// Cuts the line text[from, to), which starts at code unit `unit`, into pieces of at most
// kDisplayLineLength units: after a blank near the end of a piece when there is one, never inside
// a character. Tells `piece(byte, unit)` where each piece after the first starts. Decodes a window
// of the line at a time: a line of megabytes is never held as UTF-16. Returns the unit after the
// line.
template <class Piece>
qsizetype cutLine(const TextDisplay::Bytes &text, std::size_t from, std::size_t to, qsizetype unit,
                  Piece &&piece) {
    constexpr qsizetype limit = TextDisplay::kDisplayLineLength;
    constexpr std::size_t window = 64 * 1024;
    QString units;
    qsizetype at = 0;           // units before it are placed
    std::size_t decoded = from; // bytes decoded up to here
    std::size_t pieceByte = from;
    for (;;) {
        while (units.size() - at <= limit && decoded < to) {
            units.remove(0, at);
            at = 0;
            std::size_t end = std::min(to, decoded + window);
            while (end < to && end > decoded + 4 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                --end;
            units.append(text.decode(decoded, end));
            decoded = end;
        }
        const qsizetype left = units.size() - at;
        if (left <= limit)
            return unit + left;
        const qsizetype cut = cutNear(QStringView(units).mid(at), limit, limit / 5);
        pieceByte = std::min(pieceByte + utf8Length(QStringView(units).mid(at, cut)), to);
        unit += cut;
        at += cut;
        piece(pieceByte, unit);
    }
}

} // namespace

TextDisplay::Bytes::Bytes(const SharedText &text) {
    m_starts.push_back(0);
    // A text made whole already is read whole: its pieces may cost more (an editor's are made
    // when first asked for).
    if (!text.hasPieces() || text.isMade()) {
        const std::string &whole = text.str();
        if (!whole.empty()) {
            m_pieces.push_back(whole);
            m_makers.emplace_back();
            m_size = whole.size();
            m_starts.push_back(m_size);
        }
        return;
    }
    for (const SharedText::Piece &piece : text.pieces()) {
        if (piece.length() == 0)
            continue;
        m_pieces.push_back(piece.text);
        m_makers.push_back(piece.make);
        m_size += piece.length();
        m_starts.push_back(m_size);
    }
}

std::string_view TextDisplay::Bytes::piece(std::size_t k) const {
    if (!m_makers[k])
        return m_pieces[k];
    for (const Made &made : m_made)
        if (made.piece == k)
            return made.bytes;
    // A piece is some tens of kilobytes: painting, the caret and a line cut across two pieces ask
    // for a few at a time.
    constexpr std::size_t kKept = 4;
    m_made.reserve(kKept); // never moved: what was read of them stays where it is
    if (m_made.size() < kKept)
        m_made.emplace_back();
    Made &made = m_made[m_nextMade++ % m_made.size()];
    made.piece = k;
    made.bytes = m_makers[k]();
    // A maker that gives other than what it promised is cut or filled to size: offsets stay in the text.
    made.bytes.resize(m_starts[k + 1] - m_starts[k], ' ');
    return made.bytes;
}

std::size_t TextDisplay::Bytes::nextBreakCandidate(std::size_t from, std::size_t to) const {
    to = std::min(to, m_size);
    while (from < to) {
        const auto k = static_cast<std::size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), from) -
                                                m_starts.begin()) -
                       1;
        const std::string_view bytes = piece(k);
        const std::size_t end = std::min(to, m_starts[k + 1]) - m_starts[k];
        for (std::size_t i = from - m_starts[k]; i < end; ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b == '\n' || b == '\r' || b == 0xE2 || b == 0xEF)
                return m_starts[k] + i;
        }
        from = m_starts[k] + end;
    }
    return to;
}

char TextDisplay::Bytes::operator[](std::size_t k) const {
    if (m_lastBytes.bytes.empty() || k < m_starts[m_last] || k >= m_starts[m_last + 1]) {
        m_last = static_cast<std::size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), k) -
                                          m_starts.begin()) -
                 1;
        m_lastBytes.bytes = piece(m_last);
    }
    return m_lastBytes.bytes[k - m_starts[m_last]];
}

QString TextDisplay::Bytes::decode(std::size_t from, std::size_t to) const {
    to = std::min(to, m_size);
    if (from >= to)
        return {};
    const auto first = static_cast<std::size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), from) -
                                                m_starts.begin()) -
                       1;
    m_lastBytes.bytes = {};          // the pieces made below may push out the one read last
    if (to <= m_starts[first + 1]) { // inside one piece: read in place
        const std::string_view bytes = piece(first);
        return QString::fromUtf8(bytes.data() + (from - m_starts[first]), static_cast<qsizetype>(to - from));
    }
    // Decoded piece by piece (a character cut between two is carried over): a copy of a long
    // output holds its UTF-16 only, never a joined UTF-8 copy as well. UTF-8 has no fewer bytes
    // than UTF-16 has units.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString out(static_cast<qsizetype>(to - from), Qt::Uninitialized);
    QChar *at = out.data();
    for (std::size_t k = first; k < m_pieces.size() && m_starts[k] < to; ++k) {
        const std::size_t a = std::max(from, m_starts[k]) - m_starts[k];
        const std::size_t b = std::min(to, m_starts[k + 1]) - m_starts[k];
        const std::string_view bytes = piece(k).substr(a, b - a);
        at = utf8.appendToBuffer(at, QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
    out.truncate(at - out.constData());
    return out;
}

std::unique_ptr<TextDisplay::Index> TextDisplay::makeIndex(const SharedText &shared) {
    auto index = std::make_unique<Index>();
    index->shared = shared;
    index->bytesOfText = Bytes(shared);
    Bytes &text = index->bytesOfText;
    // Offsets are kept in 32 bits: what lies past 4 GiB is not shown.
    constexpr std::size_t kMaxBytes = std::numeric_limits<std::uint32_t>::max();
    if (text.size() > kMaxBytes) {
        std::size_t end = kMaxBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.truncate(end);
    }
    auto &units = index->units;
    auto &bytes = index->bytes;
    const auto add = [&](std::size_t byte, qsizetype unit) {
        bytes.push_back(static_cast<std::uint32_t>(byte));
        units.push_back(static_cast<std::uint32_t>(unit));
    };
    add(0, 0);
    const std::size_t size = text.size();
    std::size_t i = 0;
    qsizetype unit = 0;
    for (;;) {
        std::size_t lineEnd = i;
        int separator = 0;
        while ((lineEnd = text.nextBreakCandidate(lineEnd, size)) < size &&
               (separator = separatorAt(text, lineEnd)) == 0)
            ++lineEnd;
        if (lineEnd - i > static_cast<std::size_t>(kDisplayLineLength))
            unit = cutLine(text, i, lineEnd, unit, add);
        else
            unit += unitsOf(text, i, lineEnd);
        if (lineEnd >= size)
            break;
        const bool crlf = text[lineEnd] == '\r' && lineEnd + 1 < size && text[lineEnd + 1] == '\n';
        unit += crlf ? 2 : 1;
        i = lineEnd + static_cast<std::size_t>(crlf ? 2 : separator);
        add(i, unit);
    }
    index->units16 = unit;
    units.shrink_to_fit();
    bytes.shrink_to_fit();
    return index;
}

qsizetype TextDisplay::Index::lineEnd(int line) const {
    const auto next = static_cast<std::size_t>(line) + 1;
    if (next >= units.size())
        return units16;
    const Bytes &text = bytesOfText;
    const std::size_t b = bytes[next];
    qsizetype separator = 0;
    if (b >= 2 && text[b - 2] == '\r' && text[b - 1] == '\n')
        separator = 2;
    else if (text[b - 1] == '\n' || text[b - 1] == '\r' || (b >= 3 && separatorAt(text, b - 3) == 3))
        separator = 1;
    return units[next] - separator;
}

int TextDisplay::Index::lineOf(qsizetype offset) const {
    const auto at = static_cast<std::uint32_t>(std::clamp<qsizetype>(offset, 0, units16));
    return static_cast<int>(std::upper_bound(units.begin(), units.end(), at) - units.begin()) - 1;
}

QString TextDisplay::Index::lineText(int line) const {
    const Bytes &text = bytesOfText;
    const std::size_t from = bytes[static_cast<std::size_t>(line)];
    // The line's bytes but its break: as many as the break's units, or three for the breaks of
    // three bytes (one unit each).
    std::size_t to = text.size();
    if (static_cast<std::size_t>(line) + 1 < bytes.size()) {
        to = bytes[static_cast<std::size_t>(line) + 1];
        const qsizetype separator = units[static_cast<std::size_t>(line) + 1] - lineEnd(line);
        to -= separator == 1 && text[to - 1] != '\n' && text[to - 1] != '\r'
                  ? 3
                  : static_cast<std::size_t>(separator);
    }
    to = std::clamp(to, from, text.size());
    return text.decode(from, to);
}

std::size_t TextDisplay::Index::byteOf(qsizetype offset) const {
    offset = std::clamp<qsizetype>(offset, 0, units16);
    const int line = lineOf(offset);
    const qsizetype within = offset - lineStart(line);
    if (within == 0)
        return bytes[static_cast<std::size_t>(line)];
    const QString text = lineText(line);
    const std::size_t byte = bytes[static_cast<std::size_t>(line)] +
                             utf8Length(QStringView(text).first(std::min(within, text.size())));
    // inside a CR LF; never past the text, whatever bytes it holds
    return std::min(byte + static_cast<std::size_t>(std::max<qsizetype>(0, within - text.size())),
                    bytesOfText.size());
}

TextDisplay::TextDisplay(ViewWork work, QWidget *parent)
    : TextView(parent), m_work(work), m_contentSpans(std::make_shared<const std::vector<TextSpan>>()),
      m_latest(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    // The tools' text: the application's font at 13 pixels, not the editor's fixed one.
    QFont font = QApplication::font();
    font.setPixelSize(13);
    setFont(font);
    setFrameShape(QFrame::NoFrame);
    setBackgroundRole(QPalette::Base);
    setReadOnly(true);
    setMargin(kMargin);
    setWrapsLines(true);
    Theme::apply(this, Theme::Style::corner(6));
    showIndex(makeIndex(SharedText()), m_contentSpans);
}

TextDisplay::~TextDisplay() {
    m_latest->store(0); // work still under way is for nobody
}

void TextDisplay::setContent(const SharedText &text, std::vector<TextSpan> given) {
    m_content = text;
    const Spans spans = std::make_shared<const std::vector<TextSpan>>(std::move(given));
    m_contentSpans = spans;
    const std::uint64_t generation = ++m_generation;
    m_latest->store(generation);
    if (text.sizeHint() <= kBuildInPlaceLimit) {
        showIndex(makeIndex(text), spans);
        m_shownGeneration = generation;
        return;
    }
    Scheduler *main = &m_work.main;
    QPointer<TextDisplay> self(this);
    m_work.pool.execute([text, generation, latest = m_latest, main, self, spans]() mutable {
        if (latest->load() != generation)
            return;
        std::shared_ptr<const Index> index = makeIndex(text);
        if (latest->load() != generation)
            return;
        // The view itself may be gone by then.
        main->post([self, generation, index = std::move(index), spans = std::move(spans)]() mutable {
            if (!self || self->m_generation != generation)
                return;
            self->showIndex(std::move(index), std::move(spans));
            self->m_shownGeneration = generation;
            emit self->contentShown();
        });
    });
}

void TextDisplay::showIndex(std::shared_ptr<const Index> index, Spans spans) {
    // The text shown until now may be the last reference to megabytes: freed away from the
    // window's thread.
    std::shared_ptr<const Index> old = std::exchange(m_shown, std::move(index));
    showLines(m_shown.get());
    setHighlights(std::move(spans));
    if (old && old->bytesOfText.size() > kBuildInPlaceLimit)
        m_work.pool.execute([old = std::move(old)] {});
}

std::function<QString()> TextDisplay::selectionReader(qsizetype from, qsizetype to) const {
    // The shown text and its index stay with the reader, whatever the view shows by then.
    return [index = m_shown, from, to] { return index->text(from, to); };
}

} // namespace tw::ui
