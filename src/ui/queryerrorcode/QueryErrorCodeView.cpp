/*
 * Shows the error-code lookup of a store and sends the user's actions back to it. Each edit of the
 * field sends QueryCode, and Return or Search sends Fetch with the state's code. Every state
 * change returns through render(), which touches only the widgets whose values differ. It passes
 * rows to the model only when shows() finds them different from those listed. Cells have no
 * widgets of their own: ErrorCodeRowModel keeps at most kRowLimit rows and the texts of each cell.
 * ErrorCodeDelegate paints either platform images in a two-row grid or clamped text lines, and
 * cellLines and platformCells use the same layout helpers as the painter.
 */
#include "ui/queryerrorcode/QueryErrorCodeView.h"

#include "support/AppInfo.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include "ui/common/ClampedText.h"
#include "ui/common/IndicatorView.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace tw::ui {

namespace qec = queryerrorcode;

namespace {

// The model and header use this column order. The Ctrl+C copy has its own order, with the header
// file and the number in separate fields.
constexpr int kPlatformColumn = 0;
constexpr int kFrameworkColumn = 1;
constexpr int kSymbolColumn = 2;
constexpr int kDescriptionColumn = 3;
// Each platform image sits in a 20 by 20 square, one pixel from its neighbours.
constexpr int kPlatformRowHeight = 20;
constexpr int kPlatformColumnWidth = 50;

QString qs(const std::string &text) {
    return QString::fromStdString(text);
}

// The image name for a platform, used when painting, when copying and in platformCells.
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

// Text cells are padded by 4 on each side and 2 above the first line, and each text gets at most
// two lines.
constexpr int kCellMargin = 4;
constexpr int kCellTop = 2;
constexpr int kMaxLines = 2;

// The font is taken by value, so the caller's font keeps its size.
QFont pixelFont(QFont f, int pixels) {
    f.setPixelSize(pixels);
    return f;
}

} // namespace

// The rows shown (at most kRowLimit of the state's), for the table and its delegate.
class ErrorCodeRowModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The table is flat: a valid parent, a child level, has no rows and no columns.
    int rowCount(const QModelIndex &parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 4; }
    // The display value joins a cell's texts with newlines. The delegate paints from texts() and
    // clears this text before drawing.
    QVariant data(const QModelIndex &index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return texts(index.row(), index.column()).join('\n');
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // Sections outside 0 to 3, vertical headers and other roles fall back to the base class.
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 3)
            return QAbstractTableModel::headerData(section, orientation, role);
        static const char *titles[] = {"Platform", "Framework", "Symbol", "Description"};
        return qs(localized(titles[section]));
    }

    // Whether `rows` are the rows shown now (with `total` standing for how many the state holds).
    bool shows(const std::vector<qec::Row> &rows) const {
        // The cheap checks run first: the total, then the kept rows, then the last id. With 12000
        // rows in the state and 10000 kept, the first two checks can pass while rows 10001 to
        // 12000 are unknown, so the last row's id is compared instead.
        if (rows.size() != m_total)
            return false;
        const std::size_t shown = std::min<std::size_t>(rows.size(), QueryErrorCodeView::kRowLimit);
        if (!std::equal(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown), m_rows.begin(),
                        m_rows.end()))
            return false;
        // Rows past the limit are not kept; every parse gives its rows fresh ids.
        return rows.empty() || rows.back().id == m_lastId;
    }
    void setRows(const std::vector<qec::Row> &rows) {
        // The model is reset rather than given row inserts, so the selection is lost whenever a
        // new row list arrives.
        beginResetModel();
        const std::size_t shown = std::min<std::size_t>(rows.size(), QueryErrorCodeView::kRowLimit);
        m_rows.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown));
        m_total = rows.size();
        m_lastId = rows.empty() ? std::string() : rows.back().id;
        endResetModel();
    }
    std::size_t total() const { return m_total; }
    // There is no bounds check here; callers pass rows below rowCount().
    const qec::Row &row(int r) const { return m_rows[static_cast<std::size_t>(r)]; }

    // The whole texts of a cell: the framework cell holds the framework and the header file.
    QStringList texts(int r, int column) const {
        // A row out of range gives an empty list instead of reading past m_rows.
        if (r < 0 || r >= rowCount())
            return {};
        const qec::Row &x = row(r);
        switch (column) {
        case kFrameworkColumn:
            return {qs(x.framework), qs(x.header)};
        case kSymbolColumn:
            return {qs(x.symbol)};
        case kDescriptionColumn:
            return {qs(x.description)};
        // The platform column, and any other column number, lists one image name per platform.
        default: {
            QStringList out;
            for (auto p : x.platforms)
                out << symbolOf(p);
            return out;
        }
        }
    }

private:
    std::vector<qec::Row> m_rows;
    std::size_t m_total = 0;
    std::string m_lastId;
};

namespace {

// The texts of a cell as drawn: each at most two lines at `width`, cut with an ellipsis; the header
// file in the description style under the framework.
struct CellText {
    QStringList lines;
    bool secondary = false;
};

std::vector<CellText> cellLayout(const ErrorCodeRowModel &model, int row, int column, int width,
                                 const QFont &base) {
    std::vector<CellText> out;
    const QStringList texts = model.texts(row, column);
    // At least 1, so a column narrower than both margins still has a positive width.
    const int inner = std::max(1, width - 2 * kCellMargin);
    for (int i = 0; i < texts.size(); ++i) {
        // Only the framework column's second text, the header file, is secondary at 10 pixels;
        // every other text is 12.
        const bool secondary = column == kFrameworkColumn && i == 1;
        const QFont f = pixelFont(base, secondary ? 10 : 12);
        out.push_back({clampedLines(texts[i], f, inner, kMaxLines), secondary});
    }
    return out;
}

// Where the platform images go: two rows, filled column by column, centred in the cell.
QPoint platformOrigin(const QRect &cell, int count) {
    // Three platforms give 2 columns and 2 rows, a 41 by 41 block centred in the cell. One
    // platform gives a single 20 by 20 square, and none gives an empty block at the centre.
    const int columns = (count + 1) / 2, rows = std::min(count, 2);
    const int w = columns * kPlatformRowHeight + std::max(0, columns - 1);
    const int h = rows * kPlatformRowHeight + std::max(0, rows - 1);
    return {cell.left() + (cell.width() - w) / 2, cell.top() + (cell.height() - h) / 2};
}

// Draws the cells of the rows on screen; nothing is made for the rows off screen.
class ErrorCodeDelegate : public QStyledItemDelegate {
public:
    ErrorCodeDelegate(const ErrorCodeRowModel *model, QObject *parent)
        : QStyledItemDelegate(parent), m_model(model) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        // The style draws the background, selection and alternating colour, with the text removed
        // so only the custom drawing below shows text.
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

        painter->save();
        // Clipping to the cell keeps long lines and the image block out of neighbouring cells.
        painter->setClipRect(option.rect);
        const bool selected = option.state & QStyle::State_Selected;
        if (index.column() == kPlatformColumn) {
            const auto &platforms = m_model->row(index.row()).platforms;
            const QPoint origin = platformOrigin(option.rect, static_cast<int>(platforms.size()));
            for (std::size_t i = 0; i < platforms.size(); ++i) {
                const QPixmap image = symbol(symbolOf(platforms[i]));
                // Image i goes to column i/2 and row i%2, so it fills top then bottom before
                // moving right: i = 2 is column 1, row 0. platformCells uses the same grid.
                const QPoint at = origin + QPoint(static_cast<int>(i / 2) * (kPlatformRowHeight + 1),
                                                  static_cast<int>(i % 2) * (kPlatformRowHeight + 1));
                // Centring uses the device-independent size, so high-DPI pixmaps land in the
                // middle of their square.
                const QSizeF size = image.deviceIndependentSize();
                painter->drawPixmap(QPointF(at.x() + (kPlatformRowHeight - size.width()) / 2,
                                            at.y() + (kPlatformRowHeight - size.height()) / 2),
                                    image);
            }
        } else {
            // Lines stack down from 2 below the top, each one line spacing of its own font, and
            // the header file's lines follow the framework's.
            int y = option.rect.top() + kCellTop;
            for (const CellText &part :
                 cellLayout(*m_model, index.row(), index.column(), option.rect.width(), option.font)) {
                // The font matches the one cellLayout clamped with, so the clamped lines fit what
                // is drawn.
                const QFont f = pixelFont(option.font, part.secondary ? 10 : 12);
                painter->setFont(f);
                // A selected cell uses the palette's highlighted text colour for both styles.
                painter->setPen(selected         ? option.palette.color(QPalette::HighlightedText)
                                : part.secondary ? Theme::secondary()
                                                 : Theme::primary());
                const QFontMetrics fm(f);
                for (const QString &line : part.lines) {
                    painter->drawText(QRect(option.rect.left() + kCellMargin, y,
                                            option.rect.width() - 2 * kCellMargin, fm.lineSpacing()),
                                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
                    y += fm.lineSpacing();
                }
            }
        }
        painter->restore();
    }

private:
    QPixmap symbol(const char *name) const {
        // The cache holds pixmaps of one tint. When the theme's primary colour changes, it is
        // emptied at the next paint.
        const QColor color = Theme::primary();
        if (color != m_tint) {
            m_images.clear();
            m_tint = color;
        }
        auto it = m_images.find(name);
        if (it == m_images.end())
            it = m_images.emplace(name, tintedSymbol(name, 16, color)).first;
        return it->second;
    }

    const ErrorCodeRowModel *m_model;
    // Mutable because the cache is filled from the const paint.
    mutable std::map<std::string, QPixmap> m_images;
    mutable QColor m_tint;
};

} // namespace

QueryErrorCodeView::QueryErrorCodeView(Store queryStore, std::string site, QWidget *parent)
    : ToolView(parent), m_store(std::move(queryStore)) {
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
    // The layout holds m_searchIndicator, not m_search; the button is handed to the indicator.
    m_searchIndicator = new ShowIndicator(m_search, 20, this);
    search->addStretch(1);
    search->addWidget(m_code);
    search->addWidget(m_searchIndicator);
    search->addStretch(1);
    layout->addLayout(search);

    // Why the last lookup failed. Its reason may quote the site or the network: plain text.
    m_error = new QLabel(this);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setStyleSheet("QLabel { color: red; }");
    m_error->hide();
    layout->addWidget(m_error, 0, Qt::AlignHCenter);

    m_table = new QTableView(this);
    // The model and the delegate are children of the table and are deleted with it. The delegate
    // keeps a plain pointer to the model.
    m_model = new ErrorCodeRowModel(m_table);
    m_table->setModel(m_model);
    m_table->setItemDelegate(new ErrorCodeDelegate(m_model, m_table));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are selected whole and copied as text (Ctrl+C), one line per row.
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Click focus only, so Tab never moves into the table.
    m_table->setFocusPolicy(Qt::ClickFocus);
    m_table->setWordWrap(false);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->verticalHeader()->hide();
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    // The filter handles Ctrl+C; see eventFilter.
    m_table->installEventFilter(this);
    auto *header = m_table->horizontalHeader();
    header->setMinimumSectionSize(kPlatformColumnWidth);
    header->setSectionResizeMode(kPlatformColumn, QHeaderView::Fixed);
    // The platform section must be Fixed before it is sized. The other columns start at 140 and
    // 200, and the description takes the rest.
    fitFixedColumn();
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
    // If 12 pixels has a line spacing of 14 and 10 pixels one of 12, this gives max(28 + 24, 41) +
    // 4 + 2 = 58.
    const int rowHeight =
        std::max(2 * QFontMetrics(twelve).lineSpacing() + 2 * QFontMetrics(ten).lineSpacing(),
                 2 * kPlatformRowHeight + 1) +
        2 * kCellTop + 2;
    // Fixed, so every row keeps this height whatever its texts.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(rowHeight);
    Theme::apply(m_table, Theme::Style::corner(5));
    layout->addWidget(m_table, 1);

    // How many rows of the page the table leaves out; hidden when it lists them all.
    m_leftOut = new QLabel(this);
    m_leftOut->setTextFormat(Qt::PlainText);
    Theme::apply(m_leftOut, Theme::Style::description());
    m_leftOut->hide();
    layout->addWidget(m_leftOut, 0, Qt::AlignLeft);

    auto *creditRow = new QHBoxLayout;
    m_credit = new QLabel(qs(localized("Thanks to ") + site), this);
    m_credit->setTextFormat(Qt::PlainText);
    m_credit->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::apply(m_credit, Theme::Style::description());
    creditRow->addStretch(1);
    creditRow->addWidget(m_credit);
    layout->addLayout(creditRow);

    // textEdited rather than textChanged: render's own setText emits no textEdited, so it never
    // comes back as a new QueryCode.
    connect(m_code, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_store.send(qec::upd::QueryCode{text.toStdString()}); });
    connect(m_code, &QLineEdit::returnPressed, this, &QueryErrorCodeView::fetch);
    connect(m_search, &QPushButton::clicked, this, &QueryErrorCodeView::fetch);

    // The subscription is a member, so observation ends with the view; render then runs once for
    // the state as it is now.
    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

// The platform column is 50 wide, or as wide as its title needs at the font of the day.
void QueryErrorCodeView::fitFixedColumn() {
    // changeEvent may arrive before the constructor has made the table, hence this check and the
    // null initialiser.
    if (!m_table)
        return;
    auto *header = m_table->horizontalHeader();
    header->resizeSection(kPlatformColumn,
                          std::max(kPlatformColumnWidth, header->sectionSizeHint(kPlatformColumn)));
}

void QueryErrorCodeView::changeEvent(QEvent *event) {
    ToolView::changeEvent(event);
    // A new font or style changes the header's size hint, so the platform column is refitted.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitFixedColumn();
}

// Ctrl+C in the table copies the selected rows, a line each, their cells separated by tabs.
bool QueryErrorCodeView::eventFilter(QObject *watched, QEvent *event) {
    // Any event but Ctrl+C on the table goes to the base filter.
    if (watched != m_table || event->type() != QEvent::KeyPress ||
        !static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy))
        return ToolView::eventFilter(watched, event);
    QStringList lines;
    QModelIndexList selected = m_table->selectionModel()->selectedRows();
    // Sorting puts the selected rows in table order, top to bottom.
    std::sort(selected.begin(), selected.end());
    for (const QModelIndex &index : selected) {
        const qec::Row &row = m_model->row(index.row());
        // Platform names are joined by spaces. The header file gets its own field, and so does the
        // number, which no table column shows.
        lines << QStringList{m_model->texts(index.row(), kPlatformColumn).join(' '),
                             qs(row.framework),
                             qs(row.header),
                             qs(row.symbol),
                             qs(row.number),
                             qs(row.description)}
                     .join('\t');
    }
    if (!lines.isEmpty())
        QGuiApplication::clipboard()->setText(lines.join('\n'));
    // The key press is consumed even when nothing is selected.
    return true;
}

void QueryErrorCodeView::fetch() {
    // Fetch carries the state's code, which each edit has already stored.
    m_store.send(qec::act::Fetch{m_store.state().queryCode});
}

void QueryErrorCodeView::appeared() {
    m_store.send(qec::act::ScreenShown{});
}

void QueryErrorCodeView::render(const qec::State &state) {
    const QString code = qs(state.queryCode);
    if (m_code->text() != code)
        m_code->setText(code);
    // Highlighted while the field has text. m_searchStyle starts at -1, so the first render always
    // applies a style, and later renders reapply only on change.
    const int style = state.queryCode.empty() ? 0 : 1;
    if (style != m_searchStyle) {
        m_searchStyle = style;
        Theme::apply(m_search, style ? Theme::Style::highlight() : Theme::Style::normal());
    }
    m_search->setEnabled(!state.querying);
    m_error->setText(qs(state.error));
    m_error->setVisible(!state.error.empty());
    // The indicator is set only when its shown state differs.
    if (m_searchIndicator->showIndicator() != state.querying)
        m_searchIndicator->setShowIndicator(state.querying);
    // Rows are reset only when they differ, so renders for edits or the indicator keep the scroll
    // position and the selection.
    if (!m_model->shows(state.rows))
        showRows(state.rows);
}

void QueryErrorCodeView::showRows(const std::vector<qec::Row> &rows) {
    m_model->setRows(rows);
    // rows.size() is never below rowCount(), since setRows keeps min(size, kRowLimit): 12000 rows
    // leave 2000 out, and 500 leave 0, which hides the label.
    const std::size_t leftOut = rows.size() - static_cast<std::size_t>(m_model->rowCount());
    // The translated text's "%lld" is replaced by hand with the count.
    m_leftOut->setText(QString::fromStdString(localized("%lld more rows not shown"))
                           .replace("%lld", QString::number(static_cast<qulonglong>(leftOut))));
    m_leftOut->setVisible(leftOut > 0);
}

int QueryErrorCodeView::rowCount() const {
    return m_model->rowCount();
}

QStringList QueryErrorCodeView::cellTexts(int row, int column) const {
    return m_model->texts(row, column);
}

QStringList QueryErrorCodeView::cellLines(int row, int column) const {
    QStringList out;
    // Each text is clamped at the column's present width and the table's font, and its lines are
    // joined by newlines.
    for (const auto &part : cellLayout(*m_model, row, column, m_table->columnWidth(column), m_table->font()))
        out << part.lines.join('\n');
    return out;
}

std::vector<QueryErrorCodeView::PlatformCell> QueryErrorCodeView::platformCells(int row) const {
    std::vector<PlatformCell> cells;
    // A row out of range gives no cells.
    if (row < 0 || row >= m_model->rowCount())
        return cells;
    const auto &platforms = m_model->row(row).platforms;
    for (std::size_t i = 0; i < platforms.size(); ++i)
        cells.push_back({symbolOf(platforms[i]), static_cast<int>(i % 2), static_cast<int>(i / 2)});
    return cells;
}

} // namespace tw::ui
