#include "ui/common/EditHistory.h"

#include <limits>
#include <utility>

namespace tw::ui {

namespace {
constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();
}

bool EditHistory::merge(Step &last, const Step &step) const {
    if (step.kind == Kind::typed) {
        // Typing goes on into a step that ended putting text in, where that text ends.
        if (!last.endsInserting || last.kind == Kind::program || last.at + last.inserted.size() != step.at)
            return false;
        last.inserted.replace(last.inserted.size(), last.inserted.size(), step.inserted);
    } else if (step.kind == Kind::erased && last.kind == Kind::erased) {
        if (step.at == last.at) { // Delete, again at the same place: what goes follows
            last.removed.replace(last.removed.size(), last.removed.size(), step.removed);
        } else if (step.at + step.removed.size() == last.at) { // Backspace: what goes comes before
            last.removed.replace(0, 0, step.removed);
            last.at = step.at;
        } else {
            return false;
        }
    } else {
        return false;
    }
    last.anchorAfter = step.anchorAfter;
    last.positionAfter = step.positionAfter;
    return true;
}

void EditHistory::record(Step step) {
    // Something new done after undoing: what was undone cannot come back.
    while (m_steps.size() > m_index) {
        m_bytes -= m_steps.back().cost();
        m_steps.pop_back();
    }
    if (m_clean != kNowhere && m_clean > m_index)
        m_clean = kNowhere;
    // As Qt's editors do, a step does not merge into the one that reached the saved text, nor into
    // one reached by undoing.
    const bool undone = std::exchange(m_undone, false);
    if (m_index > 0 && m_index != m_clean && !undone) {
        Step &last = m_steps.back();
        const std::size_t before = last.cost();
        if (merge(last, step)) {
            m_bytes += last.cost() - before;
            return;
        }
    }
    m_bytes += step.cost();
    m_steps.push_back(std::move(step));
    ++m_index;
}

void EditHistory::setProgramSelectionAfter(std::int64_t anchor, std::int64_t position) {
    if (m_index == 0 || m_index != m_steps.size() || m_steps.back().kind != Kind::program)
        return;
    m_steps.back().anchorAfter = anchor;
    m_steps.back().positionAfter = position;
}

const EditHistory::Step *EditHistory::undo() {
    if (m_index == 0)
        return nullptr;
    m_undone = true;
    return &m_steps[--m_index];
}

const EditHistory::Step *EditHistory::redo() {
    if (m_index >= m_steps.size())
        return nullptr;
    m_undone = false;
    return &m_steps[m_index++];
}

void EditHistory::setClean(bool clean) {
    m_clean = clean ? m_index : kNowhere;
}

void EditHistory::clear() {
    m_steps.clear();
    m_undone = false;
    m_index = 0;
    m_clean = 0;
    m_bytes = 0;
}

void EditHistory::trim(std::size_t limit) {
    while (m_bytes > limit && m_steps.size() > 1 && m_index > 0) {
        m_bytes -= m_steps.front().cost();
        m_steps.pop_front();
        --m_index;
        m_clean = m_clean == 0 || m_clean == kNowhere ? kNowhere : m_clean - 1;
    }
}

} // namespace tw::ui
