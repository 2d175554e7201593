#include "ui/texttools/ToolTextEditor.h"

#include "ui/common/Theme.h"

#include <QApplication>

#include <string>

namespace tw::ui {

namespace {

// Space around the text, in pixels.
constexpr int kToolMargin = 5;

} // namespace

ToolTextEditor::ToolTextEditor(QWidget *parent) : TextView(parent) {
    // The tools' text: the application's font at 13 pixels, 5 around the text, the window's
    // background, corners rounded at 6 (as the output beside it).
    QFont font = QApplication::font();
    font.setPixelSize(13);
    setFont(font);
    setFrameShape(QFrame::NoFrame);
    setMargin(kToolMargin);
    Theme::apply(this, Theme::Style::corner(6));
    connect(this, &TextView::contentsChange, this, [this] { emit edited(); });
}

SharedText ToolTextEditor::text() const {
    if (m_sharedRevision != revision()) {
        m_shared = snapshot();
        m_sharedRevision = revision();
    }
    return m_shared;
}

void ToolTextEditor::setText(const SharedText &text) {
    if (m_sharedRevision == revision() && text.sameAs(m_shared))
        return;
    std::string utf8 = text.str();
    if (utf8.find('\r') != std::string::npos) {
        std::string lines;
        lines.reserve(utf8.size());
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            if (utf8[i] != '\r')
                lines += utf8[i];
            else if (i + 1 == utf8.size() || utf8[i + 1] != '\n')
                lines += '\n';
        }
        utf8 = std::move(lines);
    }
    // The same text held otherwise (a state restored, the user's own text come back) leaves the
    // caret and the history as they are.
    const ChunkedText &shown = TextView::text();
    if (shown.bytes() != utf8.size() || shown.utf8() != utf8)
        TextView::setText(ChunkedText(utf8));
    m_shared = text;
    m_sharedRevision = revision();
}

} // namespace tw::ui
