// A text that many hold at once without copying it: the editor that made it, the store's state and
// the work running on it off the main thread. It may also be made later, the first time it is read
// (on whichever thread reads it), from what its maker captured. Immutable once made.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text); // NOLINT: a text stands wherever a shared one is asked for
    SharedText(const char *text); // NOLINT

    // A stretch of a text, and what keeps its bytes alive. The keeper's address tells one stretch
    // from another: two pieces with the same keeper hold the same bytes.
    // A piece may also be made each time it is read: `make` gives its `size` bytes (and `text` is
    // empty), so that a text many times the size of what it is made from need not be held.
    struct Piece {
        std::string_view text;
        std::shared_ptr<const void> keep;
        std::size_t size = 0;
        std::function<std::string()> make = {};
        std::size_t length() const { return make ? size : text.size(); }
    };
    using Pieces = std::vector<Piece>;

    // A text that `make` gives on first read. `sizeHint` stands for its size (in bytes, roughly)
    // until then, so that callers can choose how to handle it without making it.
    static SharedText later(std::size_t sizeHint, std::function<std::string()> make);
    // The same, for a text that can also be read as pieces without joining them: `pieces` gives
    // them, the first time they are asked for (and keeps them).
    static SharedText later(std::size_t sizeHint, std::function<std::string()> make,
                            std::function<Pieces()> pieces);
    // The text that `pieces` make one after the other; joined only when str() is asked for (and
    // then kept).
    static SharedText ofPieces(Pieces pieces);

    // The text, UTF-8. Makes it when it is read first. Any thread.
    const std::string &str() const;
    operator const std::string &() const { return str(); } // NOLINT
    std::size_t size() const { return str().size(); }
    bool empty() const { return size() == 0; }
    // The text as pieces, in order: the pieces it was made of or, for a text made whole, one
    // piece (whose keeper keeps nothing: it lives as long as the text). Any thread.
    const Pieces &pieces() const;
    // Whether it reads as pieces without being made whole first.
    bool hasPieces() const;
    // Whether the whole text is made already (str() costs nothing more).
    bool isMade() const { return m_body && m_body->made.load(std::memory_order_acquire); }

    // Its size without making it: exact when made from a text, else the hint.
    std::size_t sizeHint() const;

    // Whether both are the same text object (copies of one another): true means equal, false means
    // nothing. Constant time.
    bool sameAs(const SharedText &other) const { return m_body == other.m_body; }
    // Equal texts. Compares the texts unless both are the same object.
    bool operator==(const SharedText &other) const { return sameAs(other) || str() == other.str(); }

    friend std::ostream &operator<<(std::ostream &out, const SharedText &text) { return out << text.str(); }

private:
    struct Body {
        std::once_flag once;
        std::atomic<bool> made = false;
        std::function<std::string()> make;
        std::string text;
        std::size_t sizeHint = 0;
        std::once_flag piecesOnce;
        std::function<Pieces()> makePieces;
        Pieces pieces;
        // Set when the body is made and never changed: hasPieces() reads it on any thread while
        // pieces() may be filling `pieces` on another.
        bool inPieces = false;
    };
    std::shared_ptr<Body> m_body;
};

} // namespace tw
