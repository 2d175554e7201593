// What the developer tools' views share: being shown and taken down (each showing starts a tool's
// work and logs its screen view), the look of their multi-line text editors, and a read-only view
// that shows texts of any size without holding the window.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "base/SharedText.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QTextEdit;
class QTextOption;

namespace tw::ui {

// A tool's view. `appeared` runs each time the view is shown (its window opens, or the Home window
// switches to it) and `disappeared` each time it is taken down (hidden, or destroyed while shown).
// Minimising and restoring the window are neither. Main thread.
class ToolView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Whether the view is shown now, in the sense above.
    bool isOnScreen() const { return m_onScreen; }

protected:
    virtual void appeared() {}
    virtual void disappeared() {}
    // For the destructor of a derived view, while its members still exist: a view destroyed while
    // shown is taken down first.
    void takeDown();

    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    bool m_onScreen = false;
};

// The tools' text editors: the system font at 13, 5 points around the text, the window's
// background, corners rounded at 6. Plain text editors lay out only the lines on screen, so a
// keystroke in a long text stays quick.
void styleToolEditor(QPlainTextEdit *editor);

// Shows `text` in the editor. Leaves an editor that already shows it alone, so the user's cursor
// stays where it is. Emits no change signal.
void setEditorText(QPlainTextEdit *editor, const QString &text);
// The same for a rich text editor, with the tools' 3 points between lines.
void setEditorText(QTextEdit *editor, const QString &text);

// A label that shows at most `maxLines` lines of its text, the last one cut with an ellipsis when
// the text needs more at the label's width.
class LineLimitedLabel : public QLabel {
    Q_OBJECT
public:
    LineLimitedLabel(const QString &text, int maxLines, QWidget *parent = nullptr);
    QString fullText() const { return m_full; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout(int width);
    QString m_full;
    int m_maxLines;
    int m_lines = 1; // shown now
};

// A stretch of a text, in UTF-16 code units.
struct TextSpan {
    int start = 0;
    int length = 0;
    bool operator==(const TextSpan &) const = default;
};

// A read-only, selectable view of a text of any size, with stretches highlighted in the accent
// colour. A long text is prepared off the main thread (the newest text wins): a text that differs
// from the shown one in a keystroke's worth changes the blocks of the shown document around the
// change, any other gets a document of its own. A line longer than kDisplayLineLength is shown in
// pieces of about that length (copying gives the text as it is); short lines share a block up to
// kDisplayBlockLength; only the highlights on screen are painted. Main thread.
class TextDisplay : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kDisplayLineLength = 1000;              // UTF-16 code units
    // Short lines share a block up to this length: each block costs memory (its layout above all)
    // whatever its length, and a keystroke lays out the one it is in.
    static constexpr int kDisplayBlockLength = 2000;             // UTF-16 code units
    static constexpr std::size_t kBuildInPlaceLimit = 64 * 1024; // bytes shown without a worker
    // A new text that differs from the shown one in fewer characters than this changes the shown
    // document where it differs; a larger change gets a new document, made off the main thread.
    static constexpr int kEditInPlaceLimit = 64 * 1024;

    explicit TextDisplay(QWidget *parent = nullptr);
    ~TextDisplay() override;

    // Shows `text` (UTF-8) with `spans` (code units of the text, in order, not overlapping)
    // highlighted. A text up to kBuildInPlaceLimit is shown before this returns; a longer one when
    // its document is ready, unless a newer call came first.
    void setContent(const SharedText &text, std::vector<TextSpan> spans = {});
    // The text last given to setContent, and its highlighted stretches.
    const SharedText &content() const { return m_content; }
    const std::vector<TextSpan> &contentSpans() const { return *m_contentSpans; }
    // The text shown now, as it was given.
    QString shownText() const;
    // Whether a document for the latest text is still being built.
    bool isBuilding() const { return m_shownGeneration != m_generation; }
    // The highlighted stretches on screen now, cut at line breaks, in code units of the text.
    std::vector<TextSpan> visibleHighlights() const;

signals:
    // A document built off the main thread is now shown.
    void contentShown();

protected:
    void paintEvent(QPaintEvent *event) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    struct Built;
    // `shownUnits`: what the document shows now, so that a small change is made in place.
    struct Shown;
    // `shown`: what the document shows now, so that a small change is made in place.
    static std::unique_ptr<Built> build(const SharedText &text, const Shown &shown, const QFont &font);
    // The highlights, shared between what was given last and what is shown: a text of megabytes
    // may have hundreds of thousands.
    using Spans = std::shared_ptr<const std::vector<TextSpan>>;
    void showBuilt(Built &built, Spans spans);
    // Calls `f(rect)` for every highlighted piece inside `area` (viewport coordinates) and returns
    // the pieces, per block, in code units of the text.
    template <class F> std::vector<TextSpan> forEachVisibleHighlight(const QRect &area, F &&f) const;
    int toTextOffset(int documentPosition) const;

    SharedText m_content;
    SharedText m_shown; // the text shown now
    int m_shownLength = 0;
    std::vector<int> m_blockStarts;         // where each block of the document starts in the text
    std::vector<std::size_t> m_blockBytes; // the same in bytes of its UTF-8
    Spans m_spans;        // shown now; never null
    Spans m_contentSpans; // given last; never null
    std::uint64_t m_generation = 0, m_shownGeneration = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> m_latest;
};

} // namespace tw::ui
