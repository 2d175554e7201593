// An editor in memory for the command line's features: text, selection and scroll position behind
// a lock, counting writes. Writing the text moves the caret to the end and scrolls to the top, as
// an editor does, so tests see whether the features put them back.
#pragma once

#include "features/cursor/VimEditor.h"

#include <mutex>

namespace tw::testing {

class FakeVimEditor : public vim::VimEditor {
public:
    FakeVimEditor(std::u16string text, vim::TextRange selection, double scroll = 0)
        : m_text(std::move(text)), m_selection(selection), m_scroll(scroll) {}

    std::optional<std::u16string> text() override {
        std::lock_guard lock(m_mutex);
        if (!m_present)
            return std::nullopt;
        return m_text;
    }
    std::optional<vim::TextRange> selection() override {
        std::lock_guard lock(m_mutex);
        if (!m_present)
            return std::nullopt;
        return m_selection;
    }
    void select(vim::TextRange range) override {
        std::lock_guard lock(m_mutex);
        if (m_present)
            m_selection = range;
    }
    void setText(const std::u16string &text) override {
        std::lock_guard lock(m_mutex);
        if (!m_present)
            return;
        m_text = text;
        ++m_writes;
        m_selectionAtWrite = m_selection;
        const auto end = static_cast<vim::Offset>(text.size());
        m_selection = {end, end};
        m_scroll = 0;
    }
    std::optional<double> scrollPosition() override {
        std::lock_guard lock(m_mutex);
        if (!m_present)
            return std::nullopt;
        return m_scroll;
    }
    void setScrollPosition(double value) override {
        std::lock_guard lock(m_mutex);
        if (m_present)
            m_scroll = value;
    }

    // Test side.
    void setPresent(bool present) {
        std::lock_guard lock(m_mutex);
        m_present = present;
    }
    std::u16string currentText() {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    vim::TextRange currentSelection() {
        std::lock_guard lock(m_mutex);
        return m_selection;
    }
    double currentScroll() {
        std::lock_guard lock(m_mutex);
        return m_scroll;
    }
    int writes() {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }
    // The selection the text was last written over.
    vim::TextRange selectionAtLastWrite() {
        std::lock_guard lock(m_mutex);
        return m_selectionAtWrite;
    }

private:
    std::mutex m_mutex;
    std::u16string m_text;
    vim::TextRange m_selection;
    double m_scroll = 0;
    bool m_present = true;
    int m_writes = 0;
    vim::TextRange m_selectionAtWrite;
};

} // namespace tw::testing
