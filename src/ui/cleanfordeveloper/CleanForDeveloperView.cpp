/*
 * Builds the developer clean-up screen: a toolbar with the cleaned total and a scan button, a
 * sidebar with one row per category showing its size and busy state, and a detail pane with the
 * chosen category's folders or a note saying why it has none. Every store change calls render,
 * which updates the category rows, mirrors the selected index into the sidebar and rebuilds the
 * folder list only when its folders change. User actions go the other way: choosing a category,
 * scanning, revealing and trashing a folder are sent to the store, and hiding the screen sends
 * CancelFetch.
 */
#include "ui/cleanfordeveloper/CleanForDeveloperView.h"

#include "base/ByteCount.h"
#include "support/AppInfo.h"
#include "ui/common/Icons.h"
#include "ui/common/IndicatorView.h"
#include "ui/common/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>

namespace tw::ui {

namespace cfd = cleanfordeveloper;

// Prints the instant in UTC with a fixed +0000 suffix, so the text does not depend on the
// machine's time zone; for example, one second past the epoch prints 1970-01-01 00:00:01 +0000.
std::string formatDate(cfd::Date date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm utc{};
    gmtime_r(&t, &utc);
    // The format gives 25 characters for a four-digit year, well inside 64.
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

namespace {

QString qs(const std::string &text) {
    return QString::fromStdString(text);
}

// A size: the description style (10, secondary colour) in bold.
void styleSize(QLabel *label) {
    Theme::apply(label, Theme::Style::description());
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
}

QToolButton *symbolButton(const std::string &symbol, const QColor &color, const QString &name,
                          QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setIcon(QIcon(tintedSymbol(symbol, 24, color)));
    button->setIconSize(QSize(12, 12));
    // The button shows only an icon, so the same name serves screen readers and the tool tip.
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setCursor(Qt::PointingHandCursor);
    Theme::apply(button, Theme::Style::normal());
    return button;
}

} // namespace

// The size label is not added to the layout itself: it is handed to m_busy, which the layout
// holds, and render switches the busy state on m_busy.
CleanCategoryRow::CleanCategoryRow(const QString &title, QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(0);
    m_title = new QLabel(title, this);
    m_size = new QLabel(this);
    styleSize(m_size);
    m_size->setFixedHeight(20);
    m_busy = new ShowIndicator(m_size, 20, this);
    layout->addWidget(m_title);
    layout->addWidget(m_busy, 0, Qt::AlignLeft);
}

// For example, with one folder not partial and one partial, any_of is true and a space and the
// localized "(partial)" follow the size; with no folders it is false.
void CleanCategoryRow::render(const cfd::Item &item) {
    // A total that misses what could not be read says so.
    const bool partial =
        std::any_of(item.folders.begin(), item.folders.end(), [](const cfd::Folder &f) { return f.partial; });
    m_size->setText(qs(formatByteCount(item.size)) +
                    (partial ? " " + qs(localized("(partial)")) : QString()));
    // render runs on every store change, so the indicator is set only when fetching flips.
    if (m_busy->showIndicator() != item.fetching)
        m_busy->setShowIndicator(item.fetching);
}

QString CleanCategoryRow::title() const {
    return m_title->text();
}

// One folder in the detail list: title, size and last-modified date on the left, and icon buttons
// at the trailing end whose clicks are re-emitted as the row's reveal and trash signals. The
// reveal button exists only when canReveal is set.
CleanFolderRow::CleanFolderRow(const cfd::Folder &folder, bool canReveal, QWidget *parent) : QWidget(parent) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);

    auto *text = new QVBoxLayout;
    text->setSpacing(3);
    // The name of a folder on disk, or of a device in a file there: plain text, never markup, cut
    // with an ellipsis when it is longer than the row is wide.
    m_title = new LineLimitedLabel(qs(folder.title), 1, this);
    auto *facts = new QHBoxLayout;
    // A size that misses what could not be read says so; its tool tip says why.
    m_size = new QLabel(qs(formatByteCount(folder.size)) +
                            (folder.partial ? " " + qs(localized("(partial)")) : QString()),
                        this);
    if (folder.partial)
        m_size->setToolTip(
            qs(localized("Some of this folder could not be read: the size counts only what could.")));
    styleSize(m_size);
    m_date = new QLabel(qs(formatDate(folder.lastModify)), this);
    Theme::apply(m_date, Theme::Style::description());
    facts->addWidget(m_size);
    facts->addWidget(m_date);
    facts->addStretch(1);
    text->addWidget(m_title);
    text->addLayout(facts);
    // Stretch 1 gives the text column all the spare width, so the buttons keep their size at the
    // end.
    layout->addLayout(text, 1);

    if (canReveal) {
        m_reveal = symbolButton("folder", Theme::primary(), tr("Show in Files"), this);
        connect(m_reveal, &QToolButton::clicked, this, &CleanFolderRow::reveal);
        layout->addWidget(m_reveal);
    }
    m_trash = symbolButton("trash", QColor(Qt::red), tr("Move to Trash"), this);
    connect(m_trash, &QToolButton::clicked, this, &CleanFolderRow::trash);
    layout->addWidget(m_trash);
}

// Returns the whole title, not the shortened text the label may show.
QString CleanFolderRow::title() const {
    return m_title->fullText();
}
QString CleanFolderRow::sizeText() const {
    return m_size->text();
}
QString CleanFolderRow::dateText() const {
    return m_date->text();
}

CleanForDeveloperView::CleanForDeveloperView(Store cleanStore, QWidget *parent)
    : ToolView(parent), m_store(std::move(cleanStore)) {
    setMinimumSize(640, 460);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The toolbar: the total and the scan button at the trailing end.
    auto *toolbar = new QWidget(this);
    auto *bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(12, 8, 12, 8);
    // The leading stretch is what pushes the total and the button to the trailing end.
    bar->addStretch(1);
    m_total = new QLabel(toolbar);
    Theme::apply(m_total, Theme::Style::normal());
    m_scan = new QPushButton(qs(localized("Start Scan")), toolbar);
    m_scan->setCursor(Qt::PointingHandCursor);
    bar->addWidget(m_total);
    bar->addWidget(m_scan);
    layout->addWidget(toolbar);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    m_sidebar = new QListWidget(split);
    m_sidebar->setMinimumWidth(180);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    // The rows take the list's width: nothing to scroll sideways, so no empty bar under the list.
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sidebar->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // One row per entry of kSideBars, in that order; render pairs m_categories[i] with
    // state.items[i] by position.
    for (auto sidebar : cfd::kSideBars) {
        auto *item = new QListWidgetItem(m_sidebar);
        auto *row = new CleanCategoryRow(qs(std::string(cfd::title(sidebar))), m_sidebar);
        // A width of 1 keeps the item from asking for more room across than the list has; the
        // height is the row's own.
        item->setSizeHint(QSize(1, row->sizeHint().height()));
        m_sidebar->setItemWidget(item, row);
        m_categories.push_back(row);
    }
    m_folders = new QListWidget(split);
    m_folders->setFrameShape(QFrame::NoFrame);
    m_folders->setSelectionMode(QAbstractItemView::NoSelection);
    // Rows are as wide as the list and as high as they need; the list scrolls down, never across.
    m_folders->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *detail = new QWidget(split);
    auto *detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    m_foldersNote = new QLabel(detail);
    m_foldersNote->setWordWrap(true);
    m_foldersNote->setTextFormat(Qt::PlainText);
    m_foldersNote->setAlignment(Qt::AlignCenter);
    m_foldersNote->setContentsMargins(16, 16, 16, 16);
    m_foldersNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::apply(m_foldersNote, Theme::Style::description());
    m_foldersNote->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // m_folders was made with the splitter as parent, and the splitter takes child widgets as
    // panes; moving it into detail keeps it inside the detail column instead.
    m_folders->setParent(detail);
    // Both take stretch 1, but showFolders shows only one of them at a time, so that one fills the
    // column.
    detailColumn->addWidget(m_foldersNote, 1);
    detailColumn->addWidget(m_folders, 1);
    split->addWidget(m_sidebar);
    split->addWidget(detail);
    // On a resize the sidebar keeps its width and the detail takes the change; 200 plus 440 is the
    // 640 minimum width set above.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({200, 440});
    layout->addWidget(split, 1);

    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        // Each category row is unique, so the chosen item's index is its row; no choice selects the
        // first.
        const std::int64_t index = row < 0 ? 0 : row;
        // The index is sent only when it differs from the state, so echoes of the store's own
        // value are not sent back.
        if (index != m_store.state().selectedIndex)
            m_store.send(cfd::upd::SelectedIndex{index});
    });
    connect(m_scan, &QPushButton::clicked, this, [this] { m_store.send(cfd::act::Scan{}); });

    // render runs on every change, and once now for the state at hand.
    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

CleanForDeveloperView::~CleanForDeveloperView() {
    takeDown();
}

void CleanForDeveloperView::appeared() {
    m_store.send(cfd::act::ScreenShown{});
}

void CleanForDeveloperView::disappeared() {
    m_store.send(cfd::act::CancelFetch{});
}

void CleanForDeveloperView::render(const cfd::State &state) {
    // Only as many rows as both the sidebar and the state have are updated; if items is shorter,
    // the remaining rows keep their last text.
    for (std::size_t i = 0; i < m_categories.size() && i < state.items.size(); ++i)
        m_categories[i]->render(state.items[i]);
    const auto selected = static_cast<int>(state.selectedIndex);
    if (m_sidebar->currentRow() != selected) {
        // The blocker stops setCurrentRow from emitting currentRowChanged, which would otherwise
        // send the index back to the store from inside render.
        QSignalBlocker block(m_sidebar);
        m_sidebar->setCurrentRow(selected);
    }
    // An index outside items (negative, or 5 with 3 items) leaves the detail pane as it was.
    if (selected >= 0 && static_cast<std::size_t>(selected) < state.items.size())
        showFolders(state.items[static_cast<std::size_t>(selected)]);

    m_total->setText(qs(localized("You already cleaned ") + formatByteCount(state.cleanedSize)));
    m_scan->setEnabled(!state.fetching);
    // m_scanStyle holds 0 while fetching and 1 otherwise; the style is reapplied only when that
    // flips, since render runs on every change.
    const int style = state.fetching ? 0 : 1;
    if (style != m_scanStyle) {
        m_scanStyle = style;
        Theme::apply(m_scan, state.fetching ? Theme::Style::normal() : Theme::Style::highlight());
    }
}

// Why a category lists nothing, as its scan found: still scanning, not there, not readable, or
// empty.
QString CleanForDeveloperView::emptyNote(const cfd::Item &item) {
    if (item.fetching)
        return qs(localized("Scanning..."));
    // Runtimes are listed without a folder, so their note names no path, and only noXcrun gets its
    // own reason.
    if (item.sidebar == cfd::SideBar::runtimes)
        return item.emptiness == cfd::Emptiness::noXcrun
                   ? qs(localized(
                         "The simulator runtimes cannot be listed: xcrun was not found (it comes with "
                         "Xcode's command-line tools)."))
                   : qs(localized("No simulator runtime is installed."));
    // The category's path is shown with a leading ~ for the home folder.
    const QString shown = "~" + qs(std::string(cfd::relativePath(item.sidebar)));
    switch (item.emptiness) {
    case cfd::Emptiness::missing:
        return shown + " " + qs(localized("does not exist: nothing to clean."));
    case cfd::Emptiness::unreadable:
        return shown + " " + qs(localized("cannot be read: its folders cannot be listed."));
    // noXcrun outside runtimes falls through to the same note as nothingToClean.
    case cfd::Emptiness::nothingToClean:
    case cfd::Emptiness::noXcrun:
        break;
    }
    return shown + " " + qs(localized("holds nothing to clean."));
}

// The note and the list swap by whether there are folders. The note text is refreshed on every
// call, but the list is rebuilt only when the folders or the runtimes flag differ from the last
// build.
void CleanForDeveloperView::showFolders(const cfd::Item &item) {
    const bool runtimes = item.sidebar == cfd::SideBar::runtimes;
    const bool empty = item.folders.empty();
    m_foldersNote->setVisible(empty);
    m_folders->setVisible(!empty);
    if (empty) {
        const QString note = emptyNote(item);
        if (m_foldersNote->text() != note)
            m_foldersNote->setText(note);
    }
    // m_foldersBuilt makes the first call always build, even when the first folders equal the
    // initial m_shownFolders.
    if (m_foldersBuilt && item.folders == m_shownFolders && runtimes == m_shownRuntimes)
        return;
    m_foldersBuilt = true;
    m_shownFolders = item.folders;
    m_shownRuntimes = runtimes;
    // clear() removes every item, and the widgets set on them go with their items, so no old row
    // stays behind.
    m_folders->clear();
    for (const auto &folder : item.folders) {
        auto *listItem = new QListWidgetItem(m_folders);
        // Runtime rows get no reveal button, because canReveal is false for them; every row gets
        // trash.
        auto *row = new CleanFolderRow(folder, !runtimes, m_folders);
        // Each lambda holds its own copy of the folder, so the action sends that folder even after
        // m_shownFolders is replaced.
        connect(row, &CleanFolderRow::reveal, this,
                [this, folder] { m_store.send(cfd::upd::Reveal{folder}); });
        connect(row, &CleanFolderRow::trash, this, [this, folder] { m_store.send(cfd::upd::Trash{folder}); });
        listItem->setSizeHint(QSize(1, row->sizeHint().height()));
        m_folders->setItemWidget(listItem, row);
    }
}

// Returns null for an index outside the rows instead of reading past the vector.
CleanCategoryRow *CleanForDeveloperView::categoryRow(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < m_categories.size()
               ? m_categories[static_cast<std::size_t>(index)]
               : nullptr;
}

// The static cast holds because showFolders puts only CleanFolderRow widgets into m_folders.
std::vector<CleanFolderRow *> CleanForDeveloperView::folderRows() const {
    std::vector<CleanFolderRow *> rows;
    for (int i = 0; i < m_folders->count(); ++i)
        rows.push_back(static_cast<CleanFolderRow *>(m_folders->itemWidget(m_folders->item(i))));
    return rows;
}

} // namespace tw::ui
