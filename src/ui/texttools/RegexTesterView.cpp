/*
 * Builds the regex tester's widgets and keeps them in step with a store. Edits to the pattern
 * field and the target editor go to the store as actions, and each store change runs render, which
 * writes the state back into the widgets. render changes a widget only where the state differs
 * from what it already shows, so when the user's own edit comes back, the caret and undo history
 * are left alone. PatternFrame paints the rounded background behind the transparent line edit and
 * fills it red while the state reports a pattern error. highlightedSpans reads back the highlights
 * the result view has on screen.
 */
#include "ui/texttools/RegexTesterView.h"

#include "support/AppInfo.h"
#include "ui/common/TextDrops.h"
#include "ui/common/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace tw::ui {

namespace rt = regextester;

namespace {
// Makes a section heading from the localized text; the parent owns the label, so no caller deletes
// it.
QLabel *sectionLabel(const std::string &text, QWidget *parent) {
    auto *label = new QLabel(QString::fromStdString(localized(text)), parent);
    Theme::apply(label, Theme::Style::section());
    return label;
}
} // namespace

PatternFrame::PatternFrame(QWidget *parent) : QWidget(parent) {}

void PatternFrame::setError(bool error) {
    // render calls this on every state change, so an unchanged value returns early instead of
    // asking for a repaint each time.
    if (error == m_error)
        return;
    m_error = error;
    update();
}

void PatternFrame::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on whole pixels inside the widget, so
    // antialiasing neither blurs it nor clips it at the edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 5, 5);
    p.fillPath(shape, palette().color(QPalette::Base));
    // The red goes on after the base fill and covers it; the accent outline is drawn last, over
    // either colour.
    if (m_error)
        p.fillPath(shape, QColor(Qt::red));
    p.setPen(QPen(Theme::accent(), 1));
    p.drawPath(shape);
}

// Every child widget is built before the connections and the first render, because render writes
// into all of them.
RegexTesterView::RegexTesterView(Store store, ViewWork work, QWidget *parent)
    : ToolView(parent), m_store(std::move(store)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    layout->addWidget(sectionLabel("Regular expression", this));
    m_frame = new PatternFrame(this);
    auto *frameLayout = new QHBoxLayout(m_frame);
    frameLayout->setContentsMargins(5, 5, 5, 5);
    m_pattern = new QLineEdit(m_frame);
    m_pattern->setFrame(false);
    // The frame paints the background, red while the pattern is unusable.
    m_pattern->setStyleSheet("QLineEdit { background: transparent; }");
    takeOnlyTextDrops(m_pattern);
    frameLayout->addWidget(m_pattern);
    Theme::apply(m_frame, Theme::Style::corner(6));
    layout->addWidget(m_frame);

    layout->addWidget(sectionLabel("Target Text", this));
    m_target = new ToolTextEditor(this);
    // The target editor and the result view (stretch 1 each) split any extra height evenly.
    layout->addWidget(m_target, 1);

    auto *resultRow = new QHBoxLayout;
    resultRow->addWidget(sectionLabel("Result", this));
    m_count = new QLabel(this);
    m_count->setTextFormat(Qt::PlainText);
    Theme::apply(m_count, Theme::Style::description());
    resultRow->addWidget(m_count);
    // Why the search did not run to its end; the engine's words, so plain text.
    m_error = new QLabel(this);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::apply(m_error, Theme::Style::description());
    m_error->setStyleSheet(m_error->styleSheet() + " QLabel { color: red; }");
    m_error->hide();
    resultRow->addWidget(m_error);
    resultRow->addStretch(1);
    layout->addLayout(resultRow);

    m_result = new TextDisplay(work, this);
    m_result->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(m_result, 1);

    // textEdited fires only for the user's edits, not for setText, so render writing the pattern
    // back never sends it to the store again.
    connect(m_pattern, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_store.send(rt::act::Regex{text.toStdString()}); });
    // Shared, not copied: a keystroke costs the same in a text of any size.
    connect(m_target, &ToolTextEditor::edited, this,
            [this] { m_store.send(rt::act::Text{m_target->text()}); });

    // The subscription lives as long as the view. The direct call fills the widgets with the state
    // held now, without waiting for a change.
    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

void RegexTesterView::appeared() {
    m_store.send(rt::act::ScreenShown{});
}

void RegexTesterView::render(const rt::State &state) {
    const QString pattern = QString::fromStdString(state.regex);
    // QLineEdit::setText moves the cursor to the end, so the text is replaced only when it really
    // differs.
    if (m_pattern->text() != pattern)
        m_pattern->setText(pattern);
    m_target->setText(state.text); // nothing to do for the text the editor gave
    m_frame->setError(state.isRegexError);
    // The localized format keeps a printf-style "%lld", which is replaced by hand; a count of 3
    // gives "3 match(es)".
    m_count->setText(QString::fromStdString(localized("%lld match(es)"))
                         .replace("%lld", QString::number(static_cast<qlonglong>(state.resultCount))));
    m_error->setText(QString::fromStdString(state.error));
    // An empty error hides the label, so it takes no room in the result row.
    m_error->setVisible(!state.error.empty());
    // The result holds the tester's own text: the same object unless the text changed. Compared
    // with what the result view was given last, which keeps the one list of its highlights.
    const auto &given = m_result->contentSpans();
    const auto &found = state.result.spans;
    // The four-iterator std::equal also compares lengths. Found {0,3},{5,2} against given {0,3} is
    // unequal, so the content is set again.
    const bool sameSpans = std::equal(
        found.begin(), found.end(), given.begin(), given.end(),
        [](const rt::Span &a, const TextSpan &b) { return a.start == b.start && a.length == b.length; });
    // The result view is reset only when the text object or the spans differ, so an unchanged
    // result keeps its layout and scroll position.
    if (!state.result.text.sameAs(m_result->content()) || !sameSpans) {
        std::vector<TextSpan> spans;
        spans.reserve(found.size());
        for (const auto &span : found)
            spans.push_back({span.start, span.length});
        m_result->setContent(state.result.text, std::move(spans));
    }
}

std::vector<rt::Span> RegexTesterView::highlightedSpans() const {
    std::vector<rt::Span> spans;
    // Copies the on-screen highlight pieces into the tester's span type, with start and length
    // unchanged.
    for (const auto &piece : m_result->visibleHighlights())
        spans.push_back({piece.start, piece.length});
    return spans;
}

} // namespace tw::ui
