/*
 * Implements SharedText on a shared Body that copies point to, holding the text or a maker for it.
 * The whole text is made under one once_flag (`once`) and the list of pieces under another
 * (`piecesOnce`). A text given whole completes `once` at construction. later() leaves `make` to
 * run on the first str(), and ofPieces() completes `piecesOnce` and keeps a maker that joins the
 * pieces. pieces() either runs `makePieces` or wraps the finished text as a single piece.
 */
#include "base/SharedText.h"

namespace tw {

SharedText::SharedText(std::string text) : m_body(std::make_shared<Body>()) {
    m_body->text = std::move(text);
    m_body->sizeHint = m_body->text.size();
    // Completing the flag with an empty call means str() never runs the empty `make` and returns
    // `text` as set here; `made` then lets isMade() report true at once.
    std::call_once(m_body->once, [] {});
    m_body->made.store(true, std::memory_order_release);
}

// A null pointer gives the empty text, not undefined behaviour in std::string.
SharedText::SharedText(const char *text) : SharedText(std::string(text ? text : "")) {}

SharedText SharedText::later(std::size_t sizeHint, std::function<std::string()> make) {
    // A default SharedText has no body, so a fresh one is attached with `once` not yet run and
    // `made` false.
    SharedText out;
    out.m_body = std::make_shared<Body>();
    out.m_body->make = std::move(make);
    out.m_body->sizeHint = sizeHint;
    return out;
}

SharedText SharedText::later(std::size_t sizeHint, std::function<std::string()> make,
                             std::function<Pieces()> pieces) {
    SharedText out = later(sizeHint, std::move(make));
    out.m_body->makePieces = std::move(pieces);
    out.m_body->inPieces = true;
    return out;
}

SharedText SharedText::ofPieces(Pieces pieces) {
    // Lazy pieces count their declared `size`, so the hint is exact without making any of them;
    // for example, "ab" plus a maker of size 3 gives 5.
    std::size_t size = 0;
    for (const Piece &piece : pieces)
        size += piece.length();
    SharedText out;
    out.m_body = std::make_shared<Body>();
    out.m_body->sizeHint = size;
    // The joined text does not keep the pieces alive: they stay, for pieces(), with the body.
    out.m_body->make = [body = out.m_body.get(), size] {
        std::string text;
        text.reserve(size);
        for (const Piece &piece : body->pieces) {
            if (piece.make)
                text += piece.make();
            else
                text.append(piece.text);
        }
        return text;
    };
    out.m_body->pieces = std::move(pieces);
    out.m_body->inPieces = true;
    // The pieces are already stored, so pieces() must return them as they are rather than build
    // them again.
    std::call_once(out.m_body->piecesOnce, [] {});
    return out;
}

bool SharedText::hasPieces() const {
    return m_body && m_body->inPieces;
}

const SharedText::Pieces &SharedText::pieces() const {
    static const Pieces none;
    if (!m_body)
        return none;
    // Concurrent first callers block until the one running this finishes, so every caller sees the
    // same filled `pieces`.
    std::call_once(m_body->piecesOnce, [this] {
        Body *body = m_body.get();
        if (body->makePieces) {
            body->pieces = body->makePieces();
            body->makePieces = nullptr;
        } else {
            // str() uses the other flag, `once`, so calling it here does not re-enter this
            // call_once; an empty text yields no pieces at all.
            const std::string &text = str();
            // The text's own bytes, kept by the text itself (a keeper owning the body would keep
            // it for ever).
            if (!text.empty())
                body->pieces.push_back(
                    {text, std::shared_ptr<const void>(std::shared_ptr<const void>(), text.data())});
        }
    });
    return m_body->pieces;
}

const std::string &SharedText::str() const {
    static const std::string empty;
    if (!m_body)
        return empty;
    // Readers on other threads wait here while `make` runs, so it runs only once; `made` is
    // released after `text` is stored, which pairs with isMade()'s acquire load.
    std::call_once(m_body->once, [body = m_body.get()] {
        if (body->make) {
            body->text = body->make();
            body->make = nullptr; // what it captured goes now
        }
        body->made.store(true, std::memory_order_release);
    });
    return m_body->text;
}

std::size_t SharedText::sizeHint() const {
    // A missing body reads as the empty text, so its hint is 0.
    return m_body ? m_body->sizeHint : 0;
}

} // namespace tw
