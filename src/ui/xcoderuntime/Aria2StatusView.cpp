/*
 * Shows whether the aria2c download tool is installed and offers a way to install it, driven by a
 * store scoped to the aria2 status. The constructor builds the row, subscribes to the store and
 * renders once. Each render compares the state with the values it last showed and touches only the
 * widgets whose inputs changed. The buttons send actions back to the store, and the store's answer
 * returns through the same subscription. Two failure sheets are opened and closed by syncSheet
 * from flags in the state, and each sheet clears its own flag by sending its onClose update when
 * it finishes.
 */
#include "ui/xcoderuntime/Aria2StatusView.h"

#include "ui/common/Icons.h"
#include "ui/common/IndicatorView.h"
#include "ui/common/Theme.h"
#include "ui/xcoderuntime/XcodeRuntimesViewSupport.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tw::ui {

namespace a2 = aria2status;

namespace {

// A capsule button whose title is inline Markdown.
QPushButton *markdownButton(const QString &markdown, const Theme::Style &style, QWidget *parent) {
    // The button's own text stays empty; a label inside it carries the Markdown title, so the
    // button's name and width are taken from that label.
    auto *button = new QPushButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    Theme::apply(button, style);
    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(8, 0, 8, 0);
    auto *label = markdownLabel(markdown, button);
    // The label lets mouse events through, so a click anywhere on the title reaches the button
    // beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setStyleSheet("padding: 0; background: transparent;");
    label->setFont(button->font());
    layout->addWidget(label, 0, Qt::AlignCenter);
    button->setAccessibleName(label->text());
    // The 16 is the two 8-pixel side margins set above, so the label is never squeezed narrower
    // than its text.
    button->setMinimumWidth(label->sizeHint().width() + 16);
    return button;
}

} // namespace

Aria2StatusView::Aria2StatusView(Store aria2Store, QWidget *parent)
    : ToolView(parent), m_store(std::move(aria2Store)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(4);

    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    // Rendered as a 6-pixel circle: render gives it a 3-pixel border radius and a colour, accent
    // when installed and gray when not.
    m_dot = new QWidget(this);
    m_dot->setFixedSize(6, 6);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);

    m_ready = markdownLabel("**aria2c** Ready", this);
    row->addWidget(m_ready);

    // Groups every control that matters only while aria2c is missing, so render can swap it
    // against m_ready with one visibility toggle.
    m_notReady = new QWidget(this);
    auto *notReady = new QHBoxLayout(m_notReady);
    notReady->setContentsMargins(0, 0, 0, 0);
    notReady->setSpacing(6);
    m_install = new QPushButton(tr("Install"), m_notReady);
    m_install->setCursor(Qt::PointingHandCursor);
    Theme::apply(m_install, Theme::Style::highlight());
    // The Install button is put into the layout through this indicator wrapper, not directly;
    // render turns the indicator on while an installation runs.
    m_installIndicator = new ShowIndicator(m_install, 20, m_notReady);
    m_first = markdownLabel("**aria2c** first", m_notReady);
    m_refresh = new QToolButton(m_notReady);
    m_refresh->setIcon(QIcon(tintedSymbol("arrow.clockwise", 24, Theme::secondary())));
    m_refresh->setIconSize(QSize(12, 12));
    m_refresh->setAutoRaise(true);
    m_refresh->setAccessibleName(tr("Refresh"));
    m_refresh->setToolTip(tr("Refresh"));
    m_refresh->setCursor(Qt::PointingHandCursor);
    // Starts empty and hidden; render fills it and shows it only once the state carries a
    // non-empty install command.
    m_advice = markdownLabel(QString(), m_notReady);
    m_advice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_advice->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_copy = new QPushButton(tr("Copy"), m_notReady);
    m_copy->setCursor(Qt::PointingHandCursor);
    Theme::apply(m_copy, Theme::Style::normal());
    m_copy->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_advice->hide();
    m_copy->hide();
    notReady->addWidget(m_installIndicator);
    notReady->addWidget(m_first);
    notReady->addWidget(m_advice);
    notReady->addWidget(m_copy);
    notReady->addWidget(m_refresh);
    notReady->addStretch(1);
    row->addWidget(m_notReady);
    row->addStretch(1);
    column->addLayout(row);

    m_note = markdownLabel("This will use **aria2c** to download file to the `~/Downloads` directory.", this);
    QPalette note = m_note->palette();
    note.setColor(QPalette::WindowText, Theme::secondary());
    m_note->setPalette(note);
    QFont small = m_note->font();
    small.setPixelSize(10);
    m_note->setFont(small);
    column->addWidget(m_note);

    // Install and refresh only send actions. What they change comes back through the observation
    // and is shown by render.
    connect(m_install, &QPushButton::clicked, this, [this] { m_store.send(a2::act::Install{}); });
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_store.send(a2::act::Fetch{}); });
    connect(m_copy, &QPushButton::clicked, this, [this] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        // Copies the command that is on screen now, as kept by render, without reading the store
        // again.
        clipboard->setText(QString::fromStdString(m_commandShown));
    });

    // The subscription lives as long as m_observation. The direct render after it shows the
    // current state without waiting for the first change.
    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

// The sheets are parented to the window, not to this view, so they would outlive it. The QPointers
// are null if a sheet is already gone, and deleting null does nothing.
Aria2StatusView::~Aria2StatusView() {
    delete m_brewSheet.data();
    delete m_aria2Sheet.data();
}

void Aria2StatusView::appeared() {
    // This row is shown by its parents' renders (the runtime panel); a check sent from inside a
    // render would re-enter the store, so it goes out once the render is over.
    QMetaObject::invokeMethod(
        this, [this] { m_store.send(a2::act::Fetch{}); }, Qt::QueuedConnection);
    // A sheet asked for while this view was away shows now.
    render(m_store.state());
}

// On the first call m_installedShown is false, so a state with installed false would match it and
// leave the dot unstyled; m_renderedOnce forces this block to run once anyway.
void Aria2StatusView::render(const a2::State &state) {
    if (!m_renderedOnce || state.installed != m_installedShown) {
        m_renderedOnce = true;
        m_installedShown = state.installed;
        m_dot->setStyleSheet(QString("background: %1; border-radius: 3px;")
                                 .arg((state.installed ? Theme::accent() : QColor(Qt::gray)).name()));
        m_ready->setVisible(state.installed);
        m_notReady->setVisible(!state.installed);
    }
    // m_commandShown starts empty, so an empty command on the first render skips this block. The
    // advice and Copy stay hidden as built, and Install and its label stay visible.
    if (state.installCommand != m_commandShown) {
        // Where the system has its own way, the row names it instead of offering Homebrew.
        m_commandShown = state.installCommand;
        const bool advised = !m_commandShown.empty();
        m_advice->setText("Install **aria2c** first: `" + QString::fromStdString(m_commandShown) + "`");
        m_advice->setVisible(advised);
        m_copy->setVisible(advised);
        m_installIndicator->setVisible(!advised);
        m_first->setVisible(!advised);
    }
    if (m_installIndicator->showIndicator() != state.installing)
        m_installIndicator->setShowIndicator(state.installing);
    // Runs when the installing flag changes, or when the label holds no text.
    if (state.installing != m_installingShown || m_first->text().isEmpty()) {
        m_installingShown = state.installing;
        m_first->setText(state.installing ? "**aria2c** Insalling" : "**aria2c** first");
    }

    // The make lambda runs only when syncSheet must create a sheet; until then nothing is built.
    syncSheet(m_brewSheet, state.showInstallBrew, [this] {
        return makeSheet(
            tr("Install **aria2** failed. Please make sure that **homebrew** has been installed."), false,
            tr("Install **homebrew**"), [this] { m_store.send(a2::act::OpenHomebrewPage{}); },
            a2::upd::ShowInstallBrew{false});
    });
    // This sheet's action copies the fixed manual command, not the system command held in
    // m_commandShown.
    syncSheet(m_aria2Sheet, state.showInstallAria2, [this] {
        return makeSheet(
            tr("Install **aria2** failed. Please try it again or install it manually."), true, tr("Copy"),
            [] {
                QClipboard *clipboard = QGuiApplication::clipboard();
                clipboard->clear();
                clipboard->setText(a2::kManualInstallCommand);
            },
            a2::upd::ShowInstallAria2{false});
    });
}

// Opens a sheet only if the flag is set, none is open, and the view is on screen. Otherwise the
// request waits, and appeared() renders again to pick it up.
void Aria2StatusView::syncSheet(QPointer<QDialog> &sheet, bool shown,
                                const std::function<QDialog *()> &make) {
    if (shown && !sheet && isOnScreen()) {
        sheet = make();
        sheet->open();
    } else if (!shown && sheet) {
        // Closed elsewhere (the same sheet in another window, or by the store): no report back.
        QDialog *gone = sheet;
        sheet = nullptr;
        // Disconnecting first means the finished handler from makeSheet never runs for this close.
        // It therefore sends no onClose to a store whose flag is already false.
        gone->disconnect(this);
        gone->close();
        gone->deleteLater();
    }
}

// The sheet is window-modal over this view's window. When it finishes, whatever the cause, it
// clears whichever member pointer holds it, schedules its own deletion and sends onClose to lower
// the store flag.
QDialog *Aria2StatusView::makeSheet(const QString &message, bool withCommand, const QString &actionTitle,
                                    std::function<void()> action, a2::Action onClose) {
    auto *sheet = new QDialog(window(), Qt::Sheet);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(240, 160);
    sheet->setWindowTitle(tr("Install Guide"));
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(0);

    auto *title = new QLabel(tr("Install Guide"), sheet);
    Theme::apply(title, Theme::Style::section());
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(horizontalDivider(sheet));
    column->addStretch(1);
    auto *text = markdownLabel(message, sheet);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setContentsMargins(10, 10, 10, 10);
    column->addWidget(text);
    if (withCommand) {
        auto *command = markdownLabel(QString("`") + a2::kManualInstallCommand + "`", sheet);
        command->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(command, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 6, 6, 6);
    buttons->addStretch(1);
    auto *act = markdownButton(actionTitle, Theme::Style::normal(), sheet);
    auto *ok = new QPushButton(tr("OK"), sheet);
    ok->setCursor(Qt::PointingHandCursor);
    Theme::apply(ok, Theme::Style::highlight());
    QFont bold = ok->font();
    bold.setBold(true);
    ok->setFont(bold);
    ok->setFixedWidth(60);
    ok->setDefault(true);
    buttons->addWidget(act);
    buttons->addWidget(verticalDivider(16, sheet));
    buttons->addWidget(ok);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // The sheet goes first: what the action sends finds it closed.
    connect(act, &QPushButton::clicked, sheet, [sheet, action] {
        // accept() emits finished right away, so the pointer is cleared and onClose is sent before
        // the action runs.
        sheet->accept();
        action();
    });
    connect(ok, &QPushButton::clicked, sheet, &QDialog::accept);
    // However the sheet goes (its buttons, Escape, the window manager), the flag goes with it.
    connect(sheet, &QDialog::finished, this, [this, sheet, onClose] {
        // The handler does not know which slot holds this sheet, so it checks both.
        if (m_brewSheet == sheet)
            m_brewSheet = nullptr;
        if (m_aria2Sheet == sheet)
            m_aria2Sheet = nullptr;
        // Deleted later, because finished is emitted from inside the sheet's own call.
        sheet->deleteLater();
        m_store.send(onClose);
    });
    return sheet;
}

} // namespace tw::ui
