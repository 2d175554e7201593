// What the user can take back and do again in an editable text view: a list of steps, each a
// stretch of the text replaced by another, merged the way Qt's editors merge them (characters
// typed one after the other are one step, so are characters erased one after the other, while a
// line break, a paste or an edit over a selection starts a step of its own), and held within a
// budget of bytes (the oldest steps go first; the newest always stays).
//
// Offsets are UTF-16 code units of the text. Not thread-safe: the view's thread only.
#pragma once

#include "base/ChunkedText.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace tw::ui {

class EditHistory {
public:
    static constexpr std::size_t kDefaultBudget = std::size_t(8) << 20;

    // How an edit came about, which decides what it merges with.
    enum class Kind {
        typed,  // a character (or a tab, or a line feed typed with Shift) typed with nothing selected
        erased, // one character erased by Delete or Backspace, other than a line feed
        block,  // anything else the user does: a line break, a paste, an edit over a selection, a cut
        program // a change made by the program (a substitution): undone, it puts the selection back
    };

    struct Step {
        std::int64_t at = 0;
        tw::ChunkedText removed, inserted;
        Kind kind = Kind::block;
        // Whether the step ends with text put in (typing may go on into it).
        bool endsInserting = false;
        // The selection before and after the step (kept for a program's steps).
        std::int64_t anchorBefore = 0, positionBefore = 0, anchorAfter = 0, positionAfter = 0;
        std::size_t cost() const { return removed.bytes() + inserted.bytes() + 64; }
    };

    // Takes a new step (what was undone goes): merged into the step before when it follows on from
    // it, unless the text was at its saved state before it or the last thing done was an undo (a new
    // edit after an undo starts a step of its own, as in Qt's editors; after a redo it goes on).
    void record(Step step);
    // Sets the selection the newest step leaves (when it is done and is a program's step): a
    // program that changed the text puts its selection after the change.
    void setProgramSelectionAfter(std::int64_t anchor, std::int64_t position);
    // The step to take back, or null; the history moves back over it.
    const Step *undo();
    // The step to do again, or null; the history moves forward over it.
    const Step *redo();
    bool canUndo() const { return m_index > 0; }
    bool canRedo() const { return m_index < m_steps.size(); }
    // Whether the text is at the saved state; marking it saved (or not) does not change the steps.
    bool isClean() const { return m_index == m_clean; }
    void setClean(bool clean);
    void clear();

    // About what the steps hold, in bytes, and the most they may hold for a text of `textBytes`
    // (the budget, or three times the text when that is more).
    std::size_t bytes() const { return m_bytes; }
    void setBudget(std::size_t bytes) { m_budget = bytes; }
    std::size_t limitFor(std::size_t textBytes) const { return std::max(m_budget, 3 * textBytes); }
    // Lets the oldest steps go until what is held fits `limit`.
    void trim(std::size_t limit);

private:
    bool merge(Step &last, const Step &step) const;

    std::deque<Step> m_steps;
    // Steps before it are done; from it on they are undone.
    std::size_t m_index = 0;
    // The index at which the text is the saved one; SIZE_MAX when no index gets there.
    std::size_t m_clean = 0;
    std::size_t m_bytes = 0;
    std::size_t m_budget = kDefaultBudget;
    // The last thing done was an undo.
    bool m_undone = false;
};

} // namespace tw::ui
