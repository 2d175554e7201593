/*
 * Shows a page for looking up error codes. The code field sends each edit to the store, and Return
 * or the Search button sends a fetch for the store's code. render mirrors the state into the
 * field, the button's style and enabled state, the busy indicator and the results table. The table
 * is rebuilt from cell widgets only when the rows differ from those last shown. Each text cell is
 * a LineLimitedLabel, which wraps its text at the width it gets and ends the overflow of its last
 * line in an ellipsis. platformCells reads a row's platform images back from their grid.
 */
#include "ui/QueryErrorCodeView.h"

#include "support/AppInfo.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTableWidget>
#include <QTextLayout>
#include <QVBoxLayout>

namespace tw::ui {

namespace qec = queryerrorcode;

namespace {

constexpr int kPlatformColumn = 0;
constexpr int kFrameworkColumn = 1;
constexpr int kSymbolColumn = 2;
constexpr int kDescriptionColumn = 3;
// Side of each platform image, and so of each grid slot. The fixed row height is also derived from
// it.
constexpr int kPlatformRowHeight = 20;
// Dynamic property carrying each image's symbol name, set in platformCell and read back by
// platformCells.
constexpr const char *kSymbolProperty = "symbol";

QString qs(const std::string &text) {
    return QString::fromStdString(text);
}

// A value outside the four cases yields "", which hasSymbol rejects, so its image is a null
// pixmap.
const char *symbolOf(qec::Platform p) {
    switch (p) {
    case qec::Platform::mac:
        return "macbook.gen2";
    case qec::Platform::ios:
        return "iphone.gen2";
    case qec::Platform::watch:
        return "applewatch";
    case qec::Platform::tv:
        return "appletv";
    }
    return "";
}

// A cell's text in the system font at 12, or in the description style (10, secondary colour).
LineLimitedLabel *cellText(const std::string &text, bool description, QWidget *parent) {
    // Every cell's text is capped at two lines.
    auto *label = new LineLimitedLabel(qs(text), 2, parent);
    if (description) {
        Theme::apply(label, Theme::Style::description());
    } else {
        QFont f = label->font();
        f.setPixelSize(12);
        label->setFont(f);
    }
    return label;
}

// Platforms in a grid of two rows, filled column by column.
QWidget *platformCell(const std::vector<qec::Platform> &platforms) {
    auto *cell = new QWidget;
    auto *grid = new QGridLayout(cell);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(1);
    grid->setAlignment(Qt::AlignCenter);
    // Index modulo 2 picks the row and index divided by 2 the column, so five platforms land at
    // (0,0), (1,0), (0,1), (1,1), (0,2).
    for (std::size_t i = 0; i < platforms.size(); ++i) {
        auto *image = new QLabel(cell);
        image->setFixedSize(kPlatformRowHeight, kPlatformRowHeight);
        image->setAlignment(Qt::AlignCenter);
        image->setPixmap(tintedSymbol(symbolOf(platforms[i]), 16, Theme::primary()));
        image->setProperty(kSymbolProperty, symbolOf(platforms[i]));
        grid->addWidget(image, static_cast<int>(i % 2), static_cast<int>(i / 2));
    }
    return cell;
}

QWidget *frameworkCell(const qec::Row &row) {
    auto *cell = new QWidget;
    auto *layout = new QVBoxLayout(cell);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(0);
    layout->addWidget(cellText(row.framework, false, cell));
    layout->addWidget(cellText(row.header, true, cell));
    // The stretch keeps the text at the top of the fixed-height row.
    layout->addStretch(1);
    return cell;
}

QWidget *textCell(const std::string &text) {
    auto *cell = new QWidget;
    auto *layout = new QVBoxLayout(cell);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(cellText(text, false, cell));
    layout->addStretch(1);
    return cell;
}

} // namespace

LineLimitedLabel::LineLimitedLabel(const QString &text, int maxLines, QWidget *parent)
    : QLabel(parent), m_full(text), m_maxLines(maxLines) {
    // Plain text, so markup-like characters in codes or descriptions show literally.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The width policy is Ignored so a long text cannot widen its column; the label wraps to
    // whatever width it is given.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setText(m_full);
}

// The width is the whole text on one line. The height is the number of lines kept by the last
// relayout.
QSize LineLimitedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_full), fm.lineSpacing() * m_lines};
}

QSize LineLimitedLabel::minimumSizeHint() const {
    // At least one line tall, and free to shrink to zero width.
    return {0, fontMetrics().lineSpacing()};
}

void LineLimitedLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    relayout(contentsRect().width());
}

void LineLimitedLabel::relayout(int width) {
    // A width of zero or less (before the first layout) keeps the current text.
    if (width <= 0)
        return;
    QString text = m_full;
    // QTextLayout does not break at '\n'; a line separator forces the break instead.
    text.replace(QChar('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    // Breaks inside a word when no word boundary fits, so long symbols still wrap.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<std::pair<int, int>> lines; // start, length
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    QStringList shown;
    for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < m_maxLines; ++i) {
        const bool last = static_cast<int>(i) == m_maxLines - 1 && lines.size() > i + 1;
        if (last)
            shown << fontMetrics().elidedText(text.mid(lines[i].first), Qt::ElideRight, width);
        else
            shown << text.mid(lines[i].first, lines[i].second).trimmed();
    }
    const QString joined = shown.join(QChar('\n'));
    if (joined != this->text())
        setText(joined);
    // Never fewer than one line, so an empty label keeps one line of height. A change in the
    // count, for example one line to two, calls updateGeometry so the layout reads the new
    // sizeHint.
    const int count = std::max(1, static_cast<int>(shown.size()));
    if (count != m_lines) {
        m_lines = count;
        updateGeometry();
    }
}

QueryErrorCodeView::QueryErrorCodeView(Store queryStore, std::string site, Analytics *analytics,
                                       QWidget *parent)
    : ToolView(parent), m_store(std::move(queryStore)), m_analytics(analytics) {
    setMinimumSize(640, 400);
    auto *layout = new QVBoxLayout(this);

    auto *heading = new QLabel(
        qs(localized("Look up Apple API error codes, for Mac OS X, iOS, watchOS, and tvOS")), this);
    layout->addWidget(heading, 0, Qt::AlignHCenter);

    auto *search = new QHBoxLayout;
    search->setSpacing(8); // the field's trailing padding
    m_code = new QLineEdit(this);
    m_code->setPlaceholderText(qs(localized("Enter error code")));
    m_code->setFixedWidth(200);
    m_search = new QPushButton(qs(localized("Search")), this);
    m_search->setCursor(Qt::PointingHandCursor);
    m_searchIndicator = new ShowIndicator(m_search, 20, this);
    search->addStretch(1);
    search->addWidget(m_code);
    // Only the indicator goes into the layout; the search button is handed to it.
    search->addWidget(m_searchIndicator);
    search->addStretch(1);
    layout->addLayout(search);

    m_table = new QTableWidget(0, 4, this);
    m_table->setHorizontalHeaderLabels({qs(localized("Platform")), qs(localized("Framework")),
                                        qs(localized("Symbol")), qs(localized("Description"))});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->verticalHeader()->hide();
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    auto *header = m_table->horizontalHeader();
    header->setMinimumSectionSize(50);
    // The platform column is fixed at 50, framework (140) and symbol (200) can be resized by the
    // user, and description takes the rest.
    header->setSectionResizeMode(kPlatformColumn, QHeaderView::Fixed);
    header->resizeSection(kPlatformColumn, 50);
    header->setSectionResizeMode(kFrameworkColumn, QHeaderView::Interactive);
    header->resizeSection(kFrameworkColumn, 140);
    header->setSectionResizeMode(kSymbolColumn, QHeaderView::Interactive);
    header->resizeSection(kSymbolColumn, 200);
    header->setSectionResizeMode(kDescriptionColumn, QHeaderView::Stretch);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Two lines of 12 over two lines of 10 in the framework column; two images of 20 in the first.
    QFont twelve = font(), ten = font();
    twelve.setPixelSize(12);
    ten.setPixelSize(10);
    // Row height is the taller of the text (two 12-pixel lines over two 10-pixel lines) and the
    // image grid (two 20-pixel slots plus 1 of spacing), plus 6. With line spacings of, say, 15
    // and 12, the text needs 54 against 41, so rows are 60.
    const int rowHeight =
        std::max(2 * QFontMetrics(twelve).lineSpacing() + 2 * QFontMetrics(ten).lineSpacing(),
                 2 * kPlatformRowHeight + 1) +
        6;
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(rowHeight);
    Theme::apply(m_table, Theme::Style::corner(5));
    layout->addWidget(m_table, 1);

    auto *creditRow = new QHBoxLayout;
    m_credit = new QLabel(qs(localized("Thanks to ") + site), this);
    m_credit->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::apply(m_credit, Theme::Style::description());
    creditRow->addStretch(1);
    creditRow->addWidget(m_credit);
    layout->addLayout(creditRow);

    // textEdited fires only for user edits, not for setText, so render writing the field sends
    // nothing back.
    connect(m_code, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_store.send(qec::upd::QueryCode{text.toStdString()}); });
    connect(m_code, &QLineEdit::returnPressed, this, &QueryErrorCodeView::fetch);
    connect(m_search, &QPushButton::clicked, this, &QueryErrorCodeView::fetch);

    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

void QueryErrorCodeView::fetch() {
    // Fetches the code held in the store, which the field's edits keep up to date.
    m_store.send(qec::act::Fetch{m_store.state().queryCode});
}

void QueryErrorCodeView::appeared() {
    if (m_analytics)
        m_analytics->log(AnalyticsEvent::show(AnalyticsEvent::Screen::queryErrorCode));
}

void QueryErrorCodeView::render(const qec::State &state) {
    const QString code = qs(state.queryCode);
    // Writes the field only when it differs, since setText would move the cursor to the end while
    // the user types.
    if (m_code->text() != code)
        m_code->setText(code);
    // Style 1 (highlight) while a code is entered, 0 (normal) when empty. The theme is reapplied
    // only when that choice changes.
    const int style = state.queryCode.empty() ? 0 : 1;
    if (style != m_searchStyle) {
        m_searchStyle = style;
        Theme::apply(m_search, style ? Theme::Style::highlight() : Theme::Style::normal());
    }
    // The button is disabled while a query runs; Return in the field still calls fetch.
    m_search->setEnabled(!state.querying);
    if (m_searchIndicator->showIndicator() != state.querying)
        m_searchIndicator->setShowIndicator(state.querying);
    // Compared with the copy last shown, so other state changes leave the table and its widgets
    // alone.
    if (state.rows != m_shownRows)
        showRows(state.rows);
}

void QueryErrorCodeView::showRows(const std::vector<qec::Row> &rows) {
    m_shownRows = rows;
    m_table->clearContents();
    m_table->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int r = static_cast<int>(i);
        // setCellWidget hands each new cell widget to the table.
        m_table->setCellWidget(r, kPlatformColumn, platformCell(rows[i].platforms));
        m_table->setCellWidget(r, kFrameworkColumn, frameworkCell(rows[i]));
        m_table->setCellWidget(r, kSymbolColumn, textCell(rows[i].symbol));
        m_table->setCellWidget(r, kDescriptionColumn, textCell(rows[i].description));
    }
}

// Returns an empty list when the row has no platform cell or its layout is not a grid.
std::vector<QueryErrorCodeView::PlatformCell> QueryErrorCodeView::platformCells(int row) const {
    std::vector<PlatformCell> cells;
    QWidget *cell = m_table->cellWidget(row, kPlatformColumn);
    auto *grid = cell ? qobject_cast<QGridLayout *>(cell->layout()) : nullptr;
    if (!grid)
        return cells;
    for (int i = 0; i < grid->count(); ++i) {
        int r = 0, c = 0, rs = 0, cs = 0;
        // Only the row and column are kept; the spans are ignored.
        grid->getItemPosition(i, &r, &c, &rs, &cs);
        // Layout items that are not widgets are skipped.
        if (QWidget *image = grid->itemAt(i)->widget())
            cells.push_back({image->property(kSymbolProperty).toString().toStdString(), r, c});
    }
    return cells;
}

} // namespace tw::ui
