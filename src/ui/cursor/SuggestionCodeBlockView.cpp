/*
 * Turns the selected completion into the panel's code block. suggestionDisplayText strips the
 * leading spaces the lines share, highlightLanguage and suggestionTheme pick the highlighter's
 * inputs, and a Highlight function returns coloured HTML or nothing. render passes that HTML, or
 * the escaped plain text in a pre-wrap div when there is none, to CodeText, which lays out a
 * QTextDocument whose height follows the width it is given. The view itself paints only a
 * half-transparent window-colour background under that child and records whether the last render
 * was coloured.
 */
#include "ui/cursor/SuggestionCodeBlockView.h"

#include "base/StringHelpers.h"
#include "platform_qt/Highlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tw::ui {

// The returned function checks availability first, then parses the HTML into a throwaway document
// only to reject output whose plain text is "undefined", before editing the markup.
Highlight sharedHighlight() {
    return [](const QString &code, const QString &language, const QString &theme,
              int fontSize) -> std::optional<QString> {
        auto &highlighter = Highlighter::shared();
        if (!highlighter.available())
            return std::nullopt;
        QString html = highlighter.html(code, language, theme, fontSize);
        QTextDocument document;
        document.setHtml(html);
        if (html.isEmpty() || document.toPlainText() == QStringLiteral("undefined"))
            return std::nullopt;
        // The panel draws its own background, and long lines wrap inside it.
        static const QRegularExpression background(QStringLiteral("background-color:[^;\"]*;?"));
        html.replace(background, QString());
        // The new style is put in front of the highlighter's own, so its inline declarations still
        // follow.
        html.replace(QStringLiteral("<pre style=\""), QStringLiteral("<div style=\"white-space:pre-wrap; "));
        html.replace(QStringLiteral("</pre>"), QStringLiteral("</div>"));
        return html;
    };
}

std::string suggestionDisplayText(const cursorcompletion::State &state) {
    const auto *selected = state.selectedCompletion();
    if (!selected)
        return {};
    // Example: lines "    a", "  b" and "" give first non-space offsets 4, 2 and none, so `common`
    // becomes 2 and the result is "  a", "b" and "".
    auto lines = splitLines(selected->text);
    // Lines of spaces only (or empty) have no indentation and do not count.
    std::optional<std::size_t> common;
    for (const auto &line : lines) {
        auto first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        // value_or(first) lets the first counted line seed the minimum, since `common` starts
        // empty.
        common = std::min(common.value_or(first), first);
    }
    // When every line is blank or empty, nothing is removed.
    const std::size_t remove = common.value_or(0);
    std::string out;
    // Lines are joined with '\n' only between them, so no trailing newline is added.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += '\n';
        // Every line that reaches `remove` begins with that many spaces (or is spaces only), so
        // cutting bytes never splits a character.
        out += lines[i].size() < remove ? lines[i] : lines[i].substr(remove);
    }
    return out;
}

std::string highlightLanguage(const std::string &language) {
    // The lowercase copy is used only for the prefix test (rfind at position 0), so "Objective-C"
    // and "objectivec" both give "objc", while "Swift" comes back as "Swift", not lowercased.
    std::string lower = QString::fromStdString(language).toLower().toStdString();
    if (lower.rfind("objective", 0) == 0)
        return "objc";
    return language;
}

// Returns a reference into `state`, valid only as long as that state object lives.
const std::string &suggestionTheme(const cursorcompletion::State &state, bool dark) {
    return dark ? state.darkTheme : state.lightTheme;
}

// Rich text that wraps anywhere when a word is longer than the line, and is as tall as its text at
// the width it is given.
class CodeText : public QWidget {
public:
    // A zero document margin makes the document's height the text's own height, and
    // height-for-width makes the layout ask heightForWidth for the width it gives.
    explicit CodeText(QWidget *parent) : QWidget(parent) {
        QTextOption option = m_document.defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_document.setDefaultTextOption(option);
        m_document.setDocumentMargin(0);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setHtml(const QString &html, const QFont &font) {
        m_document.setDefaultFont(font);
        m_document.setHtml(html);
        updateGeometry();
        update();
    }
    QString plainText() const { return m_document.toPlainText(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // m_document is mutable so this const query can set the text width; the width it leaves
        // behind is reset by paintEvent before drawing.
        m_document.setTextWidth(width);
        // Rounded up, so a height of 40.2 gives 41 and the last line is not cut off.
        return static_cast<int>(std::ceil(m_document.size().height()));
    }
    QSize sizeHint() const override { return {kHintWidth, heightForWidth(kHintWidth)}; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        // A layout query may have left the document at another width, so it is laid out again at
        // the real one.
        m_document.setTextWidth(width());
        // Uncoloured text takes the widget's own text colour, which follows the appearance.
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
        m_document.documentLayout()->draw(&painter, context);
    }

private:
    static constexpr int kHintWidth = 390;
    mutable QTextDocument m_document;
};

// m_text is parented to this view, which therefore owns it.
CursorCompletionCodeBlockView::CursorCompletionCodeBlockView(Highlight highlight, QWidget *parent)
    : QWidget(parent), m_highlight(std::move(highlight)), m_text(new CodeText(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(m_text);
}

bool CursorCompletionCodeBlockView::isDark(const QPalette &palette) {
    // Lightness runs 0 to 255, so a window colour of lightness 127 counts as dark and 128 as
    // light.
    return palette.color(QPalette::Window).lightness() < 128;
}

QString CursorCompletionCodeBlockView::shownText() const {
    return m_text->plainText();
}

void CursorCompletionCodeBlockView::render(const cursor::State &state, bool dark) {
    const auto &completion = state.completion;
    const QString text = QString::fromStdString(suggestionDisplayText(completion));
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Clamped so that a font size of 0 or below still yields a 1-pixel font.
    font.setPixelSize(std::max(1, completion.fontSize));
    font.setWeight(QFont::Normal);
    std::optional<QString> html;
    // With no highlighter or empty text, `html` stays empty and the plain branch below is taken.
    if (m_highlight && !text.isEmpty())
        html = m_highlight(text, QString::fromStdString(highlightLanguage(completion.language)),
                           QString::fromStdString(suggestionTheme(completion, dark)), completion.fontSize);
    m_highlighted = html.has_value();
    // Plain text keeps its spaces and wraps like the coloured one.
    m_text->setHtml(
        html ? *html
             : QStringLiteral("<div style=\"white-space:pre-wrap;\">%1</div>").arg(text.toHtmlEscaped()),
        font);
}

void CursorCompletionCodeBlockView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    QColor background = palette().color(QPalette::Window);
    // Half-transparent, so what lies behind the panel shows through; CodeText draws the text on
    // top.
    background.setAlphaF(0.5);
    painter.fillRect(rect(), background);
}

} // namespace tw::ui
