/*
 * Builds the Runtime tab from the screen-wide store. It scopes that store to the installer state
 * and passes the aria2 and cookie sub-stores to their own views. The constructor builds a mode
 * picker, a stacked local/remote panel and an installed list, wires the controls to actions,
 * subscribes and renders. Each render copies the state into m_shown, which the click handlers read
 * so they act on what is displayed. Downloadable rows are rebuilt only when their list of
 * identifiers changes, and are otherwise re-rendered in place. Installed rows are rebuilt whenever
 * that list or the xcrun flag changes.
 */
#include "ui/xcoderuntime/RuntimeInstallerView.h"

#include "base/ByteCount.h"
#include "ui/common/Icons.h"
#include "ui/common/IndicatorView.h"
#include "ui/common/Theme.h"
#include "ui/xcoderuntime/ADCDownloadAuthView.h"
#include "ui/xcoderuntime/Aria2StatusView.h"
#include "ui/xcoderuntime/XcodeRuntimesViewSupport.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tw::ui {

namespace ri = runtimeinstaller;
using xcoderuntime::Runtime;

namespace {

QString qs(const std::string &text) {
    return QString::fromStdString(text);
}

QLabel *platformImage(xcoderuntime::Platform platform, QWidget *parent) {
    auto *image = new QLabel(parent);
    image->setPixmap(tintedSymbol(platformSymbol(platform), 15, Theme::primary()));
    image->setFixedWidth(15);
    image->setAlignment(Qt::AlignCenter);
    return image;
}

} // namespace

RemoteRuntimeRow::RemoteRuntimeRow(const Runtime &runtime, QWidget *parent) : QWidget(parent) {
    setFixedHeight(30);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->addWidget(platformImage(runtime.platform, this));
    // Titles, sizes and identifiers are what `xcrun` printed: shown as they are.
    m_title = plainLabel(runtimeTitle(runtime), this);
    row->addWidget(m_title);
    row->addWidget(verticalDivider(16, this));
    m_progress = new DownloadProgress(this);
    row->addWidget(m_progress, 1);
    row->addWidget(verticalDivider(16, this));
    m_download = symbolButton("arrow.down", Theme::Style::highlight(), tr("Download"), this);
    m_cancel = symbolButton("xmark", Theme::Style::normal(), tr("Cancel"), this);
    // While the image is added, an indicator stands in the download button's place.
    auto *adding = symbolButton("arrow.down", Theme::Style::highlight(), tr("Installing"), this);
    // The indicator starts on and is never turned off here, so render only shows or hides it, and
    // it spins whenever shown.
    m_busy = new ShowIndicator(adding, 20, this);
    m_busy->setShowIndicator(true);
    row->addWidget(m_download);
    row->addWidget(m_cancel);
    row->addWidget(m_busy);
    connect(m_download, &QToolButton::clicked, this, &RemoteRuntimeRow::download);
    connect(m_cancel, &QToolButton::clicked, this, &RemoteRuntimeRow::cancel);
    render(runtime);
}

void RemoteRuntimeRow::render(const Runtime &runtime) {
    m_title->setText(runtimeTitle(runtime));
    m_progress->render(runtime.downloaderStatus, true, true);
    namespace st = xcoderuntime::status;
    m_download->setVisible(std::holds_alternative<st::Stoped>(runtime.status));
    // Once the transfer is over there is nothing left to cancel while its checksum is computed.
    m_cancel->setVisible(
        std::holds_alternative<st::Downloading>(runtime.status) &&
        !std::holds_alternative<xcoderuntime::AppleDownloader::Verifying>(runtime.downloaderStatus));
    // The download, cancel and busy controls each depend on a different status case, so in most
    // states at most one of them is visible.
    m_busy->setVisible(std::holds_alternative<st::Installing>(runtime.status));
}

QString RemoteRuntimeRow::title() const {
    return m_title->text();
}

// This row has no render; showInstalled replaces installed rows instead of updating them.
InstalledRuntimeRow::InstalledRuntimeRow(const Runtime &runtime, QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); // always its natural height
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(5, 5, 5, 5);
    auto *text = new QVBoxLayout;
    text->setSpacing(3);
    auto *head = new QHBoxLayout;
    head->addWidget(platformImage(runtime.platform, this));
    m_title = plainLabel(runtimeTitle(runtime), this);
    head->addWidget(m_title);
    head->addStretch(1);
    text->addLayout(head);
    auto *facts = new QHBoxLayout;
    // A negative size is clamped to 0 before the unsigned cast. For example, -1 shows as zero
    // bytes instead of wrapping round to a huge number.
    for (const auto &fact :
         {formatByteCount(static_cast<std::uint64_t>(std::max<std::int64_t>(runtime.size, 0))),
          runtime.lastUseAt, runtime.identifier}) {
        auto *label = plainLabel(qs(fact), this);
        Theme::apply(label, Theme::Style::description());
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        facts->addWidget(label);
        m_facts.push_back(label);
    }
    // The list always has three labels, and the first is the size, which is made bold.
    QFont bold = m_facts.front()->font();
    bold.setBold(true);
    m_facts.front()->setFont(bold);
    facts->addStretch(1);
    text->addLayout(facts);
    row->addLayout(text, 1);
    m_delete = symbolButton("trash", Theme::Style::normal(), tr("Delete"), this, QColor(Qt::red));
    row->addWidget(m_delete);
    connect(m_delete, &QToolButton::clicked, this, &InstalledRuntimeRow::remove);
}

QString InstalledRuntimeRow::title() const {
    return m_title->text();
}

QString InstalledRuntimeRow::facts() const {
    QStringList out;
    for (auto *f : m_facts)
        out << f->text();
    return out.join("  ");
}

namespace {
// The palette of secondary text: hints and notes.
QPalette secondaryPalette(const QWidget *widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Theme::secondary());
    return palette;
}
} // namespace

// The mode picker: two segments.
QHBoxLayout *RuntimeInstallerView::buildModePicker(QWidget *content) {
    // A QButtonGroup is exclusive by default, so only one segment can be checked. render also sets
    // both segments from the state.
    auto *modes = new QHBoxLayout;
    modes->setSpacing(0);
    m_local = new QPushButton(tr("Local"), content);
    m_remote = new QPushButton(tr("Remote"), content);
    auto *group = new QButtonGroup(content);
    for (auto *b : {m_local, m_remote}) {
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        group->addButton(b);
        modes->addWidget(b);
    }
    modes->addStretch(1);
    return modes;
}

// Local: a hint or the chosen path, then "Install".
QWidget *RuntimeInstallerView::buildLocalPanel() {
    // Parented to m_panels, so m_panels must exist before this is called. The constructor creates
    // it first, and the same holds for buildRemotePanel.
    m_localPanel = new QWidget(m_panels);
    auto *local = new QHBoxLayout(m_localPanel);
    local->setContentsMargins(0, 0, 0, 0);
    local->addStretch(1);
    m_localError = errorLabel(m_localPanel);
    m_hint = new QLabel(tr("Select a local runtime file to install"), m_localPanel);
    m_hint->setPalette(secondaryPalette(m_hint));
    m_choose =
        symbolButton("folder.badge.plus", Theme::Style::highlight(), tr("Choose a disk image"), m_localPanel);
    m_chosen = new QWidget(m_localPanel);
    auto *chosen = new QHBoxLayout(m_chosen);
    chosen->setContentsMargins(0, 0, 0, 0);
    m_path = plainLabel(QString(), m_chosen);
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_clear = symbolButton("xmark", Theme::Style::normal(), tr("Clear"), m_chosen);
    chosen->addWidget(m_path);
    chosen->addWidget(verticalDivider(16, m_chosen));
    chosen->addWidget(m_clear);
    m_install = new QPushButton(tr("Install"), m_localPanel);
    m_install->setCursor(Qt::PointingHandCursor);
    Theme::apply(m_install, Theme::Style::highlight());
    m_installIndicator = new ShowIndicator(m_install, 20, m_localPanel);
    local->addWidget(m_localError, 1);
    local->addWidget(m_hint);
    local->addWidget(m_choose);
    local->addWidget(m_chosen);
    local->addWidget(m_installIndicator);
    return m_localPanel;
}

// Remote: the tool, the cookie and the downloadable runtimes, or a note when there are none.
QWidget *RuntimeInstallerView::buildRemotePanel(Store &runtimeStore) {
    auto *remotePanel = new QWidget(m_panels);
    auto *remote = new QVBoxLayout(remotePanel);
    remote->setContentsMargins(0, 0, 0, 0);
    m_empty = new QLabel(tr("Install Xcode first"), remotePanel);
    m_empty->setPalette(secondaryPalette(m_empty));
    remote->addWidget(m_empty);
    m_remoteContent = new QWidget(remotePanel);
    auto *remoteColumn = new QVBoxLayout(m_remoteContent);
    remoteColumn->setContentsMargins(0, 0, 0, 0);
    // Each sub-view gets its own store scoped to its member of the screen state. Their renders
    // follow those sub-stores, not this view's m_store.
    m_aria2 = new Aria2StatusView(
        runtimeStore.scope<aria2status::State, aria2status::Action>(&xcoderuntimes::State::aria2),
        m_remoteContent);
    m_cookie = new ADCDownloadAuthView(
        runtimeStore.scope<adcauth::State, adcauth::Action>(&xcoderuntimes::State::ADCDownloadAuth),
        m_remoteContent);
    m_remoteError = errorLabel(m_remoteContent);
    m_remoteList = new QWidget(m_remoteContent);
    m_remoteList->setAutoFillBackground(true);
    m_remoteLayout = new QVBoxLayout(m_remoteList);
    m_remoteLayout->setContentsMargins(0, 0, 0, 0);
    m_remoteLayout->setSpacing(0);
    Theme::apply(m_remoteList, Theme::Style::corner(5));
    remoteColumn->addWidget(m_aria2);
    remoteColumn->addWidget(horizontalDivider(m_remoteContent));
    remoteColumn->addWidget(m_cookie);
    remoteColumn->addWidget(m_remoteError);
    remoteColumn->addWidget(m_remoteList);
    remote->addWidget(m_remoteContent);
    return remotePanel;
}

// The installed runtimes.
QWidget *RuntimeInstallerView::buildInstalled(QWidget *content) {
    // The heading, note and error label come first; showInstalled appends the runtime rows after
    // them.
    auto *installed = new QWidget(content);
    m_installedLayout = new QVBoxLayout(installed);
    m_installedLayout->setContentsMargins(0, 0, 0, 0);
    auto *heading = new QLabel(tr("Installed"), installed);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    m_installedLayout->addWidget(heading);
    m_installedNote = new QLabel(installed);
    m_installedNote->setWordWrap(true);
    m_installedNote->setPalette(secondaryPalette(m_installedNote));
    m_installedLayout->addWidget(m_installedNote);
    m_deleteError = errorLabel(installed);
    m_installedLayout->addWidget(m_deleteError);
    Theme::apply(installed, Theme::Style::corner(5));
    return installed;
}

void RuntimeInstallerView::connectControls() {
    // A mode is sent only when it differs from the mode shown, so clicking the current segment
    // sends nothing.
    connect(m_local, &QPushButton::clicked, this, [this] {
        if (m_shown.install.model != ri::Mode::local)
            m_store.send(ri::upd::Mode{ri::Mode::local});
    });
    connect(m_remote, &QPushButton::clicked, this, [this] {
        if (m_shown.install.model != ri::Mode::remote)
            m_store.send(ri::upd::Mode{ri::Mode::remote});
    });
    connect(m_choose, &QToolButton::clicked, this, [this] { m_store.send(ri::act::OpenLocalFile{}); });
    // An empty path is what render reads as nothing chosen, so this brings back the hint and the
    // choose button.
    connect(m_clear, &QToolButton::clicked, this, [this] { m_store.send(ri::upd::LocalFilePath{""}); });
    // Installs the path held in m_shown, which is the path on screen.
    connect(m_install, &QPushButton::clicked, this,
            [this] { m_store.send(ri::act::InstallChosen{m_shown.install.localPath}); });
}

// m_store sees only the installer part of the state. runtimeStore is passed on only to give the
// sub-views their own scopes.
RuntimeInstallerView::RuntimeInstallerView(Store runtimeStore, QWidget *parent)
    : ToolView(parent),
      m_store(runtimeStore.scope<ri::State, ri::Action>(&xcoderuntimes::State::runtimeInstaller)) {
    // However many runtimes there are, the tab scrolls and every row keeps its height.
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget(this);
    m_page = scrollingPage(content, this);
    page->addWidget(m_page);
    auto *column = new QVBoxLayout(content);
    column->addLayout(buildModePicker(content));
    m_panels = new QStackedWidget(content);
    m_panels->addWidget(buildLocalPanel());
    m_panels->addWidget(buildRemotePanel(runtimeStore));
    column->addWidget(m_panels);
    auto *divider = horizontalDivider(content);
    divider->setFixedHeight(16);
    column->addWidget(divider);
    column->addWidget(buildInstalled(content));
    column->addStretch(1);
    // Must follow the builders, because it connects the pointers they set.
    connectControls();

    // The subscription lives as long as m_observation. The first render fills every section from
    // the current state.
    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

// Sent directly on each appearance, unlike the aria2 check, which is queued.
void RuntimeInstallerView::appeared() {
    m_store.send(ri::act::FetchRuntimes{});
}

void RuntimeInstallerView::render(const ri::State &state) {
    m_shown = state;
    const auto &install = state.install;
    const bool local = install.model == ri::Mode::local;
    m_local->setChecked(local);
    m_remote->setChecked(!local);
    m_panels->setCurrentIndex(local ? 0 : 1);

    const bool chosen = !install.localPath.empty();
    const bool failed = !install.localInstallError.empty();
    // The error and the hint show only while no path is chosen. With a path chosen and an error
    // set, neither shows here, and the error appears under the remote panel instead.
    m_localError->setVisible(!chosen && failed);
    m_localError->setText(qs(install.localInstallError));
    m_hint->setVisible(!chosen && !failed);
    m_choose->setVisible(!chosen);
    m_chosen->setVisible(chosen);
    m_path->setText(qs(install.localPath));
    // Install stays disabled until a path is chosen.
    m_install->setEnabled(chosen);
    if (m_installIndicator->showIndicator() != state.installing)
        m_installIndicator->setShowIndicator(state.installing);

    // With no matching runtimes, the whole remote content is replaced by the note.
    const bool offered = !install.matchRuntimes.empty();
    m_empty->setVisible(!offered);
    m_remoteContent->setVisible(offered);
    // The remote error label also shows localInstallError.
    m_remoteError->setVisible(failed);
    m_remoteError->setText(qs(install.localInstallError));
    showRemote(install.matchRuntimes);
    showInstalled(state.installed, state.xcrunMissing);
    m_deleteError->setVisible(!state.deleteError.empty());
    m_deleteError->setText(state.deleteError.empty()
                               ? QString()
                               : tr("The runtime could not be deleted: %1").arg(qs(state.deleteError)));
}

void RuntimeInstallerView::showRemote(const std::vector<Runtime> &runtimes) {
    std::vector<std::string> ids;
    for (const auto &r : runtimes)
        ids.push_back(r.identifier);
    // For example, the same identifiers with new progress skip the rebuild and only re-render. One
    // added identifier rebuilds every row.
    if (ids != m_remoteIds) {
        // Rows are identified by the runtime's identifier: rebuilt only when that list changes.
        m_remoteIds = ids;
        // Removes rows and dividers alike, deleting each widget with its layout item.
        while (auto *item = m_remoteLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        m_remoteRows.clear();
        m_remoteDividerCount = 0;
        for (std::size_t i = 0; i < runtimes.size(); ++i) {
            auto *row = new RemoteRuntimeRow(runtimes[i], m_remoteList);
            const Runtime runtime = runtimes[i];
            // The handlers capture only the identifier and look it up in m_shown when clicked.
            // They therefore send the runtime's current data, and send nothing if it is no longer
            // listed.
            connect(row, &RemoteRuntimeRow::download, this, [this, id = runtime.identifier] {
                for (const auto &r : m_shown.install.matchRuntimes)
                    if (r.identifier == id) {
                        m_store.send(ri::act::InstallRemote{r});
                        return;
                    }
            });
            connect(row, &RemoteRuntimeRow::cancel, this, [this, id = runtime.identifier] {
                for (const auto &r : m_shown.install.matchRuntimes)
                    if (r.identifier == id) {
                        m_store.send(ri::act::CancelRemote{r});
                        return;
                    }
            });
            m_remoteLayout->addWidget(row);
            m_remoteRows.push_back(row);
            // Dividers go only between rows: 3 rows give 2 dividers.
            if (i + 1 < runtimes.size()) {
                m_remoteLayout->addWidget(horizontalDivider(m_remoteList));
                ++m_remoteDividerCount;
            }
        }
    }
    // m_remoteRows matches runtimes in count and order here, because any change in the identifiers
    // rebuilt the rows above.
    for (std::size_t i = 0; i < runtimes.size(); ++i)
        m_remoteRows[i]->render(runtimes[i]);
}

void RuntimeInstallerView::showInstalled(const std::vector<Runtime> &runtimes, bool xcrunMissing) {
    // m_installedBuilt forces the first pass even when the list is empty and matches the empty
    // default, so the note gets its text.
    if (m_installedBuilt && runtimes == m_installedShown && xcrunMissing == m_xcrunMissingShown)
        return;
    m_installedBuilt = true;
    m_installedShown = runtimes;
    m_xcrunMissingShown = xcrunMissing;
    // An empty list says whether there is nothing installed or nothing could ask: the runtimes are
    // listed by `xcrun`, which comes with Xcode.
    if (runtimes.empty())
        m_installedNote->setText(xcrunMissing
                                     ? tr("The installed runtimes cannot be listed: xcrun was not found "
                                          "(it comes with Xcode's command-line tools).")
                                     : tr("No simulator runtime is installed."));
    // The note is hidden while rows are listed; its text changes only when the list is empty.
    m_installedNote->setVisible(runtimes.empty());
    for (auto *row : m_installedRows)
        delete row;
    m_installedRows.clear();
    for (const auto &runtime : runtimes) {
        // Rows are parented to the widget holding the installed layout, next to the heading, note
        // and error label.
        auto *row = new InstalledRuntimeRow(runtime, m_installedLayout->parentWidget());
        // The runtime is captured by value, so the uninstall sends the runtime as it was when this
        // row was built.
        connect(row, &InstalledRuntimeRow::remove, this,
                [this, runtime] { m_store.send(ri::upd::Uninstall{runtime}); });
        m_installedLayout->addWidget(row);
        m_installedRows.push_back(row);
    }
}

} // namespace tw::ui
