// The text tools' output: a read-only, selectable TextView of a text of any size (UTF-8, shared,
// never copied whole, read in place whether it was made whole or of pieces), with stretches
// highlighted in the accent colour, its lines wrapped at the view's width. It keeps an index of
// where its lines start (8 bytes a line). Texts up to 4 GiB (what lies beyond is not shown). A
// line longer than kDisplayLineLength is shown in pieces of about that length, each starting a row
// of its own (copying gives the text as it is). Lines end at CR, LF, CR LF, U+2029, U+FDD0 and
// U+FDD1. The index of a long text is made on the view pool (the newest text wins). Offsets are
// UTF-16 code units of the text. Main thread.
#pragma once

#include "base/SharedText.h"
#include "ui/common/TextView.h"
#include "ui/common/ViewWork.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::ui {

class TextDisplay : public TextView {
    Q_OBJECT
public:
    static constexpr int kDisplayLineLength = 1000;              // UTF-16 code units
    static constexpr std::size_t kBuildInPlaceLimit = 64 * 1024; // bytes indexed without a worker
    static constexpr int kMargin = 5;                            // pixels around the text

    // Long texts are indexed on `work.pool` and shown through `work.main`.
    explicit TextDisplay(ViewWork work, QWidget *parent = nullptr);
    ~TextDisplay() override;

    // Shows `text` (UTF-8) with `spans` (code units of the text, in order, not overlapping)
    // highlighted. A text up to kBuildInPlaceLimit is shown before this returns; a longer one when
    // its index is ready, unless a newer call came first.
    void setContent(const SharedText &text, std::vector<TextSpan> spans = {});
    // The text last given to setContent, and its highlighted stretches.
    const SharedText &content() const { return m_content; }
    const std::vector<TextSpan> &contentSpans() const { return *m_contentSpans; }
    // The text shown now, as it was given.
    QString shownText() const { return toPlainText(); }
    // Whether the index of the latest text is still being made.
    bool isBuilding() const { return m_shownGeneration != m_generation; }
    qsizetype length() const { return size(); }

    // The bytes of a text given whole or in pieces, read in place.
    class Bytes {
    public:
        Bytes() = default;
        explicit Bytes(const SharedText &text);
        std::size_t size() const { return m_size; }
        char operator[](std::size_t k) const;
        // The UTF-16 of [from, to).
        QString decode(std::size_t from, std::size_t to) const;
        // The first byte in [from, to) that may start a line break (CR, LF, or the first byte of
        // U+2029, U+FDD0, U+FDD1), or `to`.
        std::size_t nextBreakCandidate(std::size_t from, std::size_t to) const;
        // Shows only the first `size` bytes.
        void truncate(std::size_t size) { m_size = std::min(m_size, size); }

    private:
        // Piece `k`'s bytes; a piece made when read is made again once it has left the few kept.
        std::string_view piece(std::size_t k) const;

        std::vector<std::string_view> m_pieces;
        std::vector<std::function<std::string()>> m_makers; // for pieces made when read
        std::vector<std::size_t> m_starts; // where each piece starts, and the size at the end
        std::size_t m_size = 0;
        mutable std::size_t m_last = 0; // the piece read last
        // Its bytes, when still there: they may live in what is kept of a made piece, so a copy or
        // a move of the reader starts without them.
        struct LastBytes {
            std::string_view bytes;
            LastBytes() = default;
            LastBytes(const LastBytes &) {}
            LastBytes &operator=(const LastBytes &) {
                bytes = {};
                return *this;
            }
        };
        mutable LastBytes m_lastBytes;
        struct Made {
            std::size_t piece = 0;
            std::string bytes;
        };
        mutable std::vector<Made> m_made; // the pieces made last, a few
        mutable std::size_t m_nextMade = 0;
    };

signals:
    // A text whose index was made off the main thread is now shown.
    void contentShown();

protected:
    std::function<QString()> selectionReader(qsizetype from, qsizetype to) const override;

private:
    struct Index;
    static std::unique_ptr<Index> makeIndex(const SharedText &text);
    using Spans = std::shared_ptr<const std::vector<TextSpan>>;
    void showIndex(std::shared_ptr<const Index> index, Spans spans);

    ViewWork m_work;
    SharedText m_content;
    std::shared_ptr<const Index> m_shown; // the text shown now, and its lines
    Spans m_contentSpans;                 // given last; never null
    std::uint64_t m_generation = 0, m_shownGeneration = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> m_latest;
};

} // namespace tw::ui
