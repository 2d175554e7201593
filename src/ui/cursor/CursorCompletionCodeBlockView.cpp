#include "ui/cursor/CursorCompletionCodeBlockView.h"

#include "base/StringHelpers.h"
#include "platform_qt/Highlighter.h"
#include "ui/common/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontDatabase>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using tw::cursorcompletion::Completion;

namespace tw::ui {

Highlight highlightWith(Highlighter &highlighter) {
    return [&highlighter](const QString &code, const QString &language, const QString &theme,
                          int fontSize) -> std::optional<QString> {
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
        html.replace(QStringLiteral("<pre style=\""), QStringLiteral("<div style=\"white-space:pre-wrap; "));
        html.replace(QStringLiteral("</pre>"), QStringLiteral("</div>"));
        return html;
    };
}

SuggestionLines::SuggestionLines(std::string_view text) : m_text(text) {
    std::optional<std::size_t> common;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = text.size();
        // Lines of spaces only (or empty) have no indentation and do not count; a line needs to be
        // read only as far as the smallest indentation found so far.
        const std::size_t limit = std::min(end, start + common.value_or(end - start));
        std::size_t first = start;
        while (first < limit && text[first] == ' ')
            ++first;
        if (first < limit || (first == limit && limit < end && text[first] != ' '))
            common = std::min(common.value_or(first - start), first - start);
        if (last)
            break;
        ++m_count;
        start = end + 1;
    }
    m_indent = common.value_or(0);
}

std::string_view SuggestionLines::line(std::size_t index) const {
    if (index < m_cursorLine) {
        m_cursorLine = 0;
        m_cursorStart = 0;
    }
    while (m_cursorLine < index) {
        const std::size_t end = m_text.find('\n', m_cursorStart);
        if (end == std::string_view::npos)
            return {};
        m_cursorStart = end + 1;
        ++m_cursorLine;
    }
    std::size_t end = m_text.find('\n', m_cursorStart);
    if (end == std::string_view::npos)
        end = m_text.size();
    const std::string_view raw = m_text.substr(m_cursorStart, end - m_cursorStart);
    // Every line that reaches the common indentation begins with that many spaces (or is spaces
    // only), so cutting bytes never splits a character; shorter lines stay as they are.
    return raw.size() < m_indent ? raw : raw.substr(m_indent);
}

std::string suggestionDisplayText(const cursorcompletion::State &state) {
    const auto *selected = state.selectedCompletion();
    if (!selected)
        return {};
    const SuggestionLines lines(selected->text);
    std::string out;
    for (std::size_t i = 0; i < lines.count(); ++i) {
        if (i)
            out += '\n';
        out += lines.line(i);
    }
    return out;
}

std::string highlightLanguage(const std::string &language) {
    std::string lower = QString::fromStdString(language).toLower().toStdString();
    if (lower.rfind("objective", 0) == 0)
        return "objc";
    return language;
}

const std::string &suggestionTheme(const cursorcompletion::State &state, bool dark) {
    return dark ? state.darkTheme : state.lightTheme;
}

namespace {

// Code points in UTF-8 text: the bytes that do not continue a sequence (10xxxxxx), counted eight
// at a time (a line may be megabytes).
std::size_t codePoints(std::string_view utf8) {
    constexpr std::uint64_t kTop = 0x8080808080808080ull;
    std::size_t continuing = 0, i = 0;
    for (; i + 8 <= utf8.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, utf8.data() + i, 8);
        continuing += static_cast<std::size_t>(std::popcount(word & kTop & ~(word << 1)));
    }
    for (; i < utf8.size(); ++i)
        continuing += (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80;
    return utf8.size() - continuing;
}

std::size_t codePoints(QStringView text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](QChar c) { return !c.isLowSurrogate(); }));
}

// At most `length` code units of the front of `utf8`, never ending inside a character.
QString front(std::string_view utf8, std::size_t length) {
    std::size_t cut = std::min(utf8.size(), length * 4);
    while (cut > 0 && cut < utf8.size() && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    QString piece = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(cut));
    if (static_cast<std::size_t>(piece.size()) > length) {
        piece.truncate(static_cast<qsizetype>(length));
        if (!piece.isEmpty() && piece.back().isHighSurrogate())
            piece.chop(1);
    }
    return piece;
}

} // namespace

// The front of a suggestion, coloured, wrapped anywhere when a word is longer than the line, and
// shown only as far as it fits the height it may take; beneath a cut one, a mark says how much more
// there is. Its height follows the width it is given.
class CodeText : public QWidget {
public:
    // What the suggestion holds beyond the text given: lines not given at all, and the code points
    // its last given line was cut short by.
    struct Beyond {
        std::size_t lines = 0;
        std::size_t characters = 0;
    };

    explicit CodeText(QWidget *parent) : QWidget(parent) {
        QTextOption option = m_document.defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_document.setDefaultTextOption(option);
        m_document.setDocumentMargin(0);
        m_document.setUndoRedoEnabled(false);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // `width`: the width it will most likely be given, so that the text is laid out once.
    void set(const QString &html, const QFont &font, Beyond beyond, int maxHeight, int width) {
        m_font = font;
        m_document.setDefaultFont(font);
        if (width > 0)
            m_document.setTextWidth(width);
        m_document.setHtml(html);
        m_beyond = beyond;
        m_maxHeight = std::max(0, maxHeight);
        m_fit = {};
        updateGeometry();
        update();
    }
    QString shownText() const { return fit(width()).shown; }
    QString mark() const { return fit(width()).mark; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return fit(width).height; }
    QSize sizeHint() const override { return {kHintWidth, heightForWidth(kHintWidth)}; }

protected:
    void paintEvent(QPaintEvent *) override {
        const Fit &f = fit(width());
        QPainter painter(this);
        painter.save();
        painter.setClipRect(QRect(0, 0, width(), f.textHeight));
        // Uncoloured text takes the widget's own text colour, which follows the appearance.
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
        context.clip = QRectF(0, 0, width(), f.textHeight);
        m_document.documentLayout()->draw(&painter, context);
        painter.restore();
        if (f.mark.isEmpty())
            return;
        painter.setFont(m_font);
        painter.setPen(Theme::secondary());
        const QFontMetrics metrics(m_font);
        painter.drawText(QRect(0, f.textHeight, width(), metrics.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(f.mark, Qt::ElideRight, width()));
    }
    void resizeEvent(QResizeEvent *) override { update(); }

private:
    struct Fit {
        int width = -1;
        int height = 0;     // with the mark
        int textHeight = 0; // of the lines shown
        QString shown;
        QString mark;
    };

    // What shows at `width`: the whole text when it fits, else the rows that fit above the mark.
    const Fit &fit(int width) const {
        if (m_fit.width == width)
            return m_fit;
        m_document.setTextWidth(std::max(1, width));
        const QString plain = m_document.toPlainText();
        const int documentHeight = static_cast<int>(std::ceil(m_document.size().height()));
        Fit f;
        f.width = width;
        const bool more = m_beyond.lines > 0 || m_beyond.characters > 0;
        if (!more && documentHeight <= m_maxHeight) {
            f.height = f.textHeight = documentHeight;
            f.shown = plain;
            m_fit = f;
            return m_fit;
        }
        const int markHeight = QFontMetrics(m_font).lineSpacing();
        const double limit = std::max(0, m_maxHeight - markHeight);
        // The first row that does not fit above the mark, as a position in the text.
        qsizetype cut = plain.size();
        double shownBottom = 0;
        for (QTextBlock block = m_document.begin(); block.isValid() && cut == plain.size();
             block = block.next()) {
            const QTextLayout *layout = block.layout();
            for (int i = 0; layout && i < layout->lineCount(); ++i) {
                const QTextLine row = layout->lineAt(i);
                // Whole pixels: the height given is rounded up.
                const double bottom = std::ceil(layout->position().y() + row.y() + row.height());
                if (bottom > limit) {
                    cut = block.position() + row.textStart();
                    break;
                }
                shownBottom = bottom;
            }
        }
        cut = std::min(cut, plain.size());
        f.shown = plain.left(cut);
        const bool atLineStart = cut == 0 || plain[cut - 1] == QLatin1Char('\n');
        if (atLineStart && f.shown.endsWith(QLatin1Char('\n')))
            f.shown.chop(1);
        const std::size_t given = static_cast<std::size_t>(plain.count(QLatin1Char('\n'))) + 1;
        const std::size_t started =
            static_cast<std::size_t>(f.shown.count(QLatin1Char('\n'))) + (cut > 0 || !atLineStart ? 1 : 0);
        const std::size_t unseenLines = given - std::min(given, started) + m_beyond.lines;
        std::size_t unseenCharacters = 0;
        if (!atLineStart || cut == plain.size()) {
            qsizetype end = plain.indexOf(QLatin1Char('\n'), cut);
            const bool lastGiven = end < 0;
            if (lastGiven)
                end = plain.size();
            unseenCharacters =
                codePoints(QStringView(plain).mid(cut, end - cut)) + (lastGiven ? m_beyond.characters : 0);
        }
        const QLocale locale;
        if (unseenLines > 0)
            f.mark =
                unseenLines == 1
                    ? QStringLiteral("\u2026 1 more line")
                    : QStringLiteral("\u2026 %1 more lines").arg(locale.toString(qulonglong(unseenLines)));
        else if (unseenCharacters > 0)
            f.mark = unseenCharacters == 1 ? QStringLiteral("\u2026 1 more character")
                                           : QStringLiteral("\u2026 %1 more characters")
                                                 .arg(locale.toString(qulonglong(unseenCharacters)));
        f.textHeight = static_cast<int>(std::ceil(shownBottom));
        f.height = f.textHeight + (f.mark.isEmpty() ? 0 : markHeight);
        m_fit = f;
        return m_fit;
    }

    static constexpr int kHintWidth = 390;
    mutable QTextDocument m_document;
    QFont m_font;
    Beyond m_beyond;
    int m_maxHeight = INT_MAX;
    mutable Fit m_fit;
};

CursorCompletionCodeBlockView::CursorCompletionCodeBlockView(Highlight highlight, QWidget *parent)
    : QWidget(parent), m_highlight(std::move(highlight)), m_text(new CodeText(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->addWidget(m_text);
}

bool CursorCompletionCodeBlockView::isDark(const QPalette &palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QString CursorCompletionCodeBlockView::shownText() const {
    return m_text->shownText();
}

QString CursorCompletionCodeBlockView::markText() const {
    return m_text->mark();
}

void CursorCompletionCodeBlockView::render(const cursor::State &state, bool dark, int maxWidth,
                                           int maxHeight) {
    const auto &completion = state.completion;
    const Completion *selected = completion.selectedCompletion();
    const std::string_view text = selected ? std::string_view(selected->text) : std::string_view();
    Drawn drawn{completion.revision.value,
                completion.selected,
                text.data(),
                text.size(),
                highlightLanguage(completion.language),
                suggestionTheme(completion, dark),
                completion.fontSize,
                maxWidth,
                maxHeight};
    if (m_drawn == drawn)
        return;
    m_drawn = drawn;

    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(std::max(1, completion.fontSize));
    font.setWeight(QFont::Normal);
    const QFontMetrics metrics(font);
    // What could fit at most: as many rows as the height holds, each of as many characters as the
    // narrowest one fits across (wider ones, and wrapping at words, only make it fewer).
    const int textWidth = std::max(1, maxWidth == INT_MAX ? INT_MAX : maxWidth - 2 * kPadding);
    const int textHeight = std::max(1, maxHeight == INT_MAX ? INT_MAX : maxHeight - 2 * kPadding);
    int narrowest = metrics.horizontalAdvance(QLatin1Char(' '));
    for (QChar c : {QLatin1Char('i'), QLatin1Char('l'), QLatin1Char('.')})
        narrowest = std::min(narrowest, metrics.horizontalAdvance(c));
    const std::size_t perRow = static_cast<std::size_t>(std::max(1, textWidth / std::max(1, narrowest)));
    std::size_t rowsLeft =
        static_cast<std::size_t>(std::max(1, textHeight / std::max(1, metrics.lineSpacing())));
    std::size_t lengthLeft = kMaxShownLength;

    // Only the front of the suggestion that could fit is read, coloured and laid out.
    if (!m_read || m_read->revision != drawn.revision || m_read->selected != drawn.selected ||
        m_read->text != drawn.text || m_read->textSize != drawn.textSize) {
        const SuggestionLines read(text);
        m_read = Read{drawn.revision, drawn.selected, drawn.text,
                      drawn.textSize, read.count(),   read.commonIndentation()};
    }
    const SuggestionLines lines(text, m_read->count, m_read->indent);
    QString shown;
    CodeText::Beyond beyond;
    std::size_t given = 0;
    while (given < lines.count() && rowsLeft > 0 && lengthLeft > 0) {
        const std::string_view line = lines.line(given);
        if (given)
            shown += QLatin1Char('\n');
        const std::size_t room = std::min(lengthLeft, rowsLeft * perRow);
        const QString piece = front(line, room);
        shown += piece;
        ++given;
        const std::size_t length = static_cast<std::size_t>(piece.size());
        lengthLeft -= std::min(lengthLeft, length);
        rowsLeft -= std::min(rowsLeft, std::max<std::size_t>(1, (length + perRow - 1) / perRow));
        // UTF-8 takes at least as many bytes as UTF-16 code units: a line of as many bytes as were
        // shown is whole.
        if (line.size() > length) {
            const std::size_t all = codePoints(line), part = codePoints(QStringView(piece));
            if (part < all) {
                beyond.characters = all - part;
                break;
            }
        }
    }
    beyond.lines = lines.count() - given;

    std::optional<QString> html;
    if (m_highlight && !shown.isEmpty())
        html = m_highlight(shown, QString::fromStdString(drawn.language), QString::fromStdString(drawn.theme),
                           completion.fontSize);
    m_highlighted = html.has_value();
    // Plain text keeps its spaces and wraps like the coloured one.
    m_text->set(
        html ? *html
             : QStringLiteral("<div style=\"white-space:pre-wrap;\">%1</div>").arg(shown.toHtmlEscaped()),
        font, beyond, maxHeight == INT_MAX ? INT_MAX : std::max(0, maxHeight - 2 * kPadding),
        maxWidth == INT_MAX ? -1 : maxWidth - 2 * kPadding);
}

void CursorCompletionCodeBlockView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    QColor background = palette().color(QPalette::Window);
    background.setAlphaF(0.5);
    painter.fillRect(rect(), background);
}

} // namespace tw::ui
