/*
 * Builds the release panel of the Xcode tab from a store's state and sends the user's choices back
 * to it as actions. The panel has four parts: a selection row with the menu, notes, download and
 * indicator (or a note and a retry button when there is no list), a fetch-error line, a details
 * area and a progress row. Each store change calls render, which first copies the state into
 * m_shown so that every button handler acts on what is on screen. Render then updates each part in
 * turn. The menu and the details are rebuilt only when the names or the shown details differ from
 * what m_menuNames and m_detailsOf hold. appeared sends Fetch, and m_fetchSeen lets the empty-list
 * note tell "not loaded yet" apart from "could not be loaded".
 */
#include "ui/xcoderuntime/XcodeDownloadView.h"

#include "ui/common/IndicatorView.h"
#include "ui/common/Theme.h"
#include "ui/xcoderuntime/XcodeRuntimesViewSupport.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace tw::ui {

namespace xd = xcodedownload;

namespace {

QString qs(const std::string &text) {
    return QString::fromStdString(text);
}

// The look of the details: section titles, row titles and values.
void sectionTheme(QLabel *label) {
    Theme::apply(label, Theme::Style::section());
}
void titleTheme(QLabel *label) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Theme::secondary());
    label->setPalette(p);
}
void valueTheme(QLabel *label) {
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    QColor fill = Theme::quaternary();
    // Halves the theme colour's opacity, so an alpha of 0.4 becomes 0.2 in the background fill.
    fill.setAlphaF(fill.alphaF() * 0.5);
    // Red, green and blue go in as 0–255 integers and the alpha as a 0–1 fraction, the form rgba()
    // takes in a Qt style sheet.
    label->setStyleSheet(QString("padding: 2px 6px; border-radius: 5px; background: rgba(%1,%2,%3,%4);")
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alphaF()));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

// The part of a release the details show.
bool sameDetails(const xd::XcodeInfo &a, const xd::XcodeInfo &b) {
    // Only the fields the details section displays are compared, so a change of download status
    // alone does not tear down and rebuild the detail widgets.
    return a.requires_ == b.requires_ && a.checksum == b.checksum && a.sdks == b.sdks &&
           a.compilers == b.compilers;
}

} // namespace

XcodeDownloadView::XcodeDownloadView(Store xcodeStore, QWidget *parent)
    : ToolView(parent), m_store(std::move(xcodeStore)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    // The selection row.
    auto *selection = new QHBoxLayout;
    selection->setContentsMargins(0, 8, 0, 0);
    m_menu = new QComboBox(this);
    // 200 wide, or as wide as the longest release name needs at the desktop's font.
    m_menu->setMinimumWidth(200);
    // AdjustToContents together with a Fixed policy makes the menu exactly as wide as its
    // contents, but never narrower than 200.
    m_menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_menu->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_notes = new QPushButton(tr("Release Notes"), this);
    m_notes->setCursor(Qt::PointingHandCursor);
    Theme::apply(m_notes, Theme::Style::normal());
    m_download = symbolButton("arrow.down", Theme::Style::highlight(), tr("Download"), this);
    m_download->setFixedHeight(21);
    // The indicator is built around the download button, and the row adds the indicator rather
    // than the button itself, so showing or hiding the indicator covers both.
    m_downloadIndicator = new ShowIndicator(m_download, 20, this);
    selection->addWidget(m_menu);
    selection->addWidget(m_notes);
    selection->addWidget(m_downloadIndicator);
    // Without a list the row says so, instead of showing a lone download button.
    m_listNote = plainLabel(QString(), this);
    m_listNote->setWordWrap(true);
    m_listNote->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_retry = new QPushButton(tr("Try Again"), this);
    m_retry->setCursor(Qt::PointingHandCursor);
    Theme::apply(m_retry, Theme::Style::normal());
    // Stretch 1 lets the note take the row's free width, so a long message wraps instead of
    // pushing the retry button away.
    selection->addWidget(m_listNote, 1);
    selection->addWidget(m_retry);
    selection->addStretch(1);
    column->addLayout(selection);
    // Where the release menu would be when the list could not be fetched.
    m_fetchError = plainLabel(QString(), this);
    m_fetchError->setWordWrap(true);
    m_fetchError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titleTheme(m_fetchError);
    // Hidden until render decides: it shows only when a fetch failed and there is still no list.
    m_fetchError->hide();
    column->addWidget(m_fetchError);

    m_info = new QWidget(this);
    m_infoLayout = new QVBoxLayout(m_info);
    m_infoLayout->setContentsMargins(0, 6, 0, 6);
    m_infoLayout->setSpacing(6);
    column->addWidget(m_info);

    m_progressRow = new QWidget(this);
    auto *progress = new QHBoxLayout(m_progressRow);
    progress->setContentsMargins(0, 0, 0, 0);
    // Wrapping is on, so a long downloader message grows the row downward instead of being cut.
    m_progress = new DownloadProgress(m_progressRow, true);
    m_divider = verticalDivider(16, m_progressRow);
    m_cancel = symbolButton("xmark", Theme::Style::normal(), tr("Cancel"), m_progressRow);
    m_reveal = symbolButton("folder", Theme::Style::highlight(), tr("Show in Files"), m_progressRow);
    progress->addWidget(m_progress, 1);
    progress->addWidget(m_divider);
    progress->addWidget(m_cancel);
    progress->addWidget(m_reveal);
    column->addWidget(m_progressRow);
    column->addStretch(1);

    // The menu's items are built in the order of availableXcodes, so the item index is also the
    // index into the shown rows. The bounds check drops -1 and any index past a shorter list.
    connect(m_menu, &QComboBox::activated, this, [this](int index) {
        const auto &rows = m_shown.availableXcodes;
        if (index >= 0 && static_cast<std::size_t>(index) < rows.size())
            m_store.send(xd::upd::Selected{rows[static_cast<std::size_t>(index)]});
    });
    connect(m_notes, &QPushButton::clicked, this, [this] { m_store.send(xd::act::OpenReleaseNotes{}); });
    connect(m_retry, &QPushButton::clicked, this, [this] { m_store.send(xd::act::Fetch{}); });
    // Nothing is sent without a selection, since there is no release to download.
    connect(m_download, &QToolButton::clicked, this, [this] {
        const auto &selected = m_shown.selected;
        if (!selected)
            return;
        m_store.send(xd::act::Download{*selected});
    });
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        const auto &selected = m_shown.selected;
        if (!selected)
            return;
        m_store.send(xd::act::Cancel{*selected});
    });
    connect(m_reveal, &QToolButton::clicked, this, [this] {
        const auto &selected = m_shown.selected;
        // Revealing is possible only once the selection's status is Downloaded, because that
        // status is what carries the file's path.
        if (auto *done = selected ? std::get_if<xd::status::Downloaded>(&selected->status) : nullptr)
            m_store.send(xd::act::OpenFinder{done->path});
    });

    // Every store change re-renders, for as long as m_observation is held. The direct call right
    // after paints the state that already exists.
    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

void XcodeDownloadView::appeared() {
    // A fetch is requested each time the view appears, not only the first time.
    m_store.send(xd::act::Fetch{});
}

void XcodeDownloadView::render(const xd::State &state) {
    // Stored first, so the handlers of the widgets updated below already see this state.
    m_shown = state;
    showMenu(state);
    // While a new fetch runs, the old error is hidden, and the loading note takes its place.
    m_fetchError->setVisible(!state.fetchError.empty() && state.availableXcodes.empty() && !state.fetching);
    m_fetchError->setText(
        state.fetchError.empty()
            ? QString()
            : tr("The list of Xcode releases could not be fetched: %1.").arg(qs(state.fetchError)));
    // The same indicator serves both for loading the list and for a download.
    m_downloadIndicator->setShowIndicator(state.fetching || state.downloading);
    showDetails(state.selected);
    showProgress(state.selected);
}

void XcodeDownloadView::showMenu(const xd::State &state) {
    std::vector<std::string> names;
    for (const auto &row : state.availableXcodes)
        names.push_back(xd::displayName(row));
    // Blocks the combo box's signals for the whole function, so clearing it, refilling it and
    // setting its index emit nothing.
    QSignalBlocker block(m_menu);
    // Comparing names skips clearing and refilling the menu when a render changes only the status
    // of a release.
    if (names != m_menuNames) {
        m_menuNames = names;
        m_menu->clear();
        for (const auto &name : names)
            m_menu->addItem(qs(name));
    }
    const bool selected = state.selected.has_value();
    m_menu->setVisible(selected);
    m_notes->setVisible(selected);
    // The list's own state in words: loading, or loaded with nothing (the feed could not be
    // reached or listed no release; the list keeps no reason).
    m_fetchSeen = m_fetchSeen || state.fetching;
    const bool none = !selected && state.availableXcodes.empty();
    m_downloadIndicator->setVisible(selected || state.fetching || state.downloading);
    // A worked run: on a first render before appeared, nothing has fetched, so the note gives the
    // hint. After appeared sends Fetch, fetching is true and the note says "Loading". If that
    // fetch ends with an empty list, the note gives the failure text and the retry button appears.
    if (state.fetching && none)
        m_listNote->setText(tr("Loading the Xcode releases..."));
    else if (none && m_fetchSeen)
        m_listNote->setText(tr("No Xcode releases could be loaded: the release list could not be fetched, "
                               "or it listed none. Check the network connection and try again."));
    else if (none)
        m_listNote->setText(tr("The Xcode releases are loaded when this tab is shown."));
    m_listNote->setVisible(none);
    // Retry is offered only after a fetch has run and finished without a list.
    m_retry->setVisible(none && !state.fetching && m_fetchSeen);
    if (selected) {
        // The menu entry is found by display name. If there is no match, index -1 leaves the box
        // showing no entry.
        auto at = std::find(names.begin(), names.end(), xd::displayName(*state.selected));
        m_menu->setCurrentIndex(at == names.end() ? -1 : static_cast<int>(at - names.begin()));
    }
}

void XcodeDownloadView::showDetails(const std::optional<xd::XcodeInfo> &selected) {
    // The first call always builds, even with no selection, so m_info's visibility gets set. After
    // that, the details rebuild only when a selection appears or disappears, or when the shown
    // details differ.
    if (m_detailsBuilt && selected.has_value() == m_detailsOf.has_value() &&
        (!selected || sameDetails(*selected, *m_detailsOf)))
        return;
    m_detailsBuilt = true;
    m_detailsOf = selected;
    // takeAt(0) returns null once the layout is empty. Each old row's widget (if any) and its
    // layout item are deleted.
    while (auto *item = m_infoLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_info->setVisible(selected.has_value());
    if (!selected)
        return;

    // Each section adds a heading whose "detail" property is its title, followed by a grid of
    // title/value rows. Each title label carries "name: value" in its "detail" property, and
    // details() reads these back.
    auto section = [this](const QString &title,
                          const std::vector<std::pair<std::string, std::string>> &rows) {
        auto *heading = new QLabel(title, m_info);
        heading->setProperty("detail", title);
        sectionTheme(heading);
        m_infoLayout->addWidget(heading);
        auto *content = new QWidget(m_info);
        auto *grid = new QGridLayout(content);
        grid->setContentsMargins(20, 0, 0, 0);
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(2);
        // The titles end on one line and the values start on the next column.
        // Titles and values come from the release feed: shown as they are, never as markup.
        for (const auto &[name, value] : rows) {
            auto *t = plainLabel(qs(name), content);
            titleTheme(t);
            auto *v = plainLabel(qs(value), content);
            valueTheme(v);
            // Each row goes at the grid's current row count, so rows are added below one another
            // in the given order.
            const int r = grid->rowCount();
            grid->addWidget(t, r, 0, Qt::AlignRight);
            grid->addWidget(v, r, 1, Qt::AlignLeft);
            t->setProperty("detail", qs(name + ": " + value));
        }
        // The empty third column takes all spare width, so the title and value columns keep their
        // natural sizes.
        grid->setColumnStretch(2, 1);
        m_infoLayout->addWidget(content);
    };
    // Requires and Checksums always get exactly one row, even when the feed's value is an empty
    // string.
    section(tr("Requires"), {{"MacOS", selected->requires_}});
    section(tr("Checksums"), {{"SHA1", selected->checksum}});
    std::vector<std::pair<std::string, std::string>> sdks, compilers;
    // SDKs and compilers with no version are left out. A section with no rows still shows its
    // heading.
    for (const auto &sdk : selected->sdks)
        if (!sdk.version.empty())
            sdks.emplace_back(sdk.id, sdk.version);
    for (const auto &compiler : selected->compilers)
        if (!compiler.version.empty())
            compilers.emplace_back(compiler.id, compiler.version);
    section(tr("SDKs"), sdks);
    section(tr("Compilers"), compilers);
}

QStringList XcodeDownloadView::details() const {
    QStringList out;
    // With no selection the list is empty, since showDetails removed all the detail widgets.
    if (!m_detailsOf)
        return out;
    // Only labels carrying a "detail" property count: headings and title labels have one, value
    // labels do not.
    for (auto *label : m_info->findChildren<QLabel *>()) {
        const QVariant detail = label->property("detail");
        if (detail.isValid())
            out << detail.toString();
    }
    return out;
}

void XcodeDownloadView::showProgress(const std::optional<xd::XcodeInfo> &selected) {
    m_progressRow->setVisible(selected.has_value());
    if (!selected)
        return;
    const bool downloading = std::holds_alternative<xd::status::Downloading>(selected->status);
    const bool downloaded = std::holds_alternative<xd::status::Downloaded>(selected->status);
    const bool stopped = std::holds_alternative<xd::status::Stoped>(selected->status);
    // Once the transfer is over there is nothing left to cancel while its checksum is computed.
    const bool transferring =
        downloading &&
        !std::holds_alternative<xcoderuntime::AppleDownloader::Verifying>(selected->downloaderStatus);
    // The bar stands dimmed while the download runs.
    m_progress->render(selected->downloaderStatus, !stopped, !downloading);
    m_divider->setVisible(transferring || downloaded);
    m_cancel->setVisible(transferring);
    m_reveal->setVisible(downloaded);
}

} // namespace tw::ui
