/*
 * Builds the Copilot preferences pane as four sections (Service, Status, Settings, Theme) inside a
 * scroll area, and keeps it in step with the prefcopilot store. Each control sends an action or
 * update to the store. A store observation calls render on every change, and render sets texts,
 * visibility, busy and enabled flags from the state. renderTheme rebuilds the theme picker and the
 * highlighted preview only when the theme settings differ from those last shown. The Status
 * section, together with its divider, is shown only once the service is installed.
 */
#include "ui/preference/PrefCopilotView.h"
#include "ui/common/DigitalAccumulatorView.h"
#include "ui/common/FeatureAlignment.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

namespace tw::ui {

namespace pc = prefcopilot;

// The preview shows this fixed sample, highlighted as "swift" by the CodeHighlighter or shown
// plain when that fails.
const char *const PrefCopilotView::kPreviewSample = "// Themes for View\n"
                                                    "struct Theme {\n"
                                                    "    enum Style: Equatable {\n"
                                                    "        case light, dark\n"
                                                    "    }\n"
                                                    "    func availableThemes() -> [Style] {\n"
                                                    "        return [Style.light, .dark]\n"
                                                    "    }\n"
                                                    "}";

namespace {

QString qs(const std::string &text) {
    return QString::fromStdString(text);
}

// Sets a pixel size, not a point size, and keeps the widget's font family.
void setFontPixels(QWidget *w, int pixels, bool bold) {
    QFont f = w->font();
    f.setPixelSize(pixels);
    f.setBold(bold);
    w->setFont(f);
}

// Plain text, so state strings from the store are never read as markup.
QLabel *smallText(QWidget *parent, bool bold = false) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    setFontPixels(label, 10, bold);
    return label;
}

// render runs on every store change, so unchanged labels are left alone rather than being set
// again with the same text.
void setTextIfChanged(QLabel *label, const QString &text) {
    if (label->text() != text)
        label->setText(text);
}

} // namespace

// Maps each install step to its localized title. Any value outside the listed steps gets an empty
// string.
QString PrefCopilotView::stepTitle(pc::InstallStep step) {
    switch (step) {
    case pc::InstallStep::uninstalled:
        return prefText("Not Install");
    case pc::InstallStep::downloading:
        return prefText("Dowinloading");
    case pc::InstallStep::downloaded:
        return prefText("Downloaded");
    case pc::InstallStep::uninstalling:
        return prefText("Uninstalling");
    case pc::InstallStep::decompressing:
        return prefText("Decompressing");
    case pc::InstallStep::installed:
        return prefText("Installed");
    }
    return {};
}

// The view must exist before the observation is made. The explicit render afterwards fills every
// widget from the current state before any change arrives.
PrefCopilotView::PrefCopilotView(Store store, CodeHighlighter *highlighter, QWidget *parent)
    : ToolView(parent), m_store(std::move(store)), m_highlighter(highlighter) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // At any font size the pane scrolls rather than cuts its rows off.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(m_scroll);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    // The 11-pixel margin is widened by 16 on each side.
    column->setContentsMargins(16 + 11, 11, 16 + 11, 11);
    column->addWidget(buildService());
    column->addWidget(prefDivider(content));
    m_statusSection = new QWidget(content);
    // The status section and its divider share one container, so hiding the container in render
    // removes both together.
    auto *statusColumn = new QVBoxLayout(m_statusSection);
    statusColumn->setContentsMargins(0, 0, 0, 0);
    statusColumn->addWidget(buildStatus());
    statusColumn->addWidget(prefDivider(m_statusSection));
    column->addWidget(m_statusSection);
    column->addWidget(buildSettings());
    column->addWidget(prefDivider(content));
    column->addWidget(buildTheme());
    column->addStretch(1);
    m_scroll->setWidget(content);

    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

PrefCopilotView::~PrefCopilotView() {
    takeDown();
}

QWidget *PrefCopilotView::buildService() {
    auto *body = new QWidget;
    auto *rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    // Row labels are registered with the alignment as they are made, and apply() runs only after
    // every row in the section exists.
    FeatureAlignment alignment;

    m_enable = prefCheckRow(rows, "Enable", "Enable Copilot in Xcode", 16, alignment, body);
    // render sets this box through setCheckedQuietly.
    connect(m_enable, &QCheckBox::toggled, this, [this](bool on) { m_store.send(pc::upd::Enable{on}); });

    auto *envRow = new QHBoxLayout;
    envRow->addWidget(prefRowLabel("Env", alignment, body));
    envRow->addSpacing(16);
    m_nodePath = new QLabel(body);
    m_nodePath->setTextFormat(Qt::PlainText);
    envRow->addWidget(m_nodePath);
    envRow->addStretch(1);
    envRow->addSpacing(16);
    m_nodeCheck = new PrefButton("Check", true, 23, body);
    envRow->addWidget(m_nodeCheck);
    envRow->addSpacing(16);
    rows->addLayout(envRow);
    // The button is busy while state.fetchingNodePath is set; the store fills nodePaths.
    connect(m_nodeCheck, &PrefButton::clicked, this, [this] { m_store.send(pc::act::FetchNodePath{}); });

    auto *stateRow = new QHBoxLayout;
    auto *stateLabel = prefRowLabel("State", alignment, body);
    stateRow->addWidget(stateLabel, 0, Qt::AlignTop);
    stateRow->addSpacing(16);
    auto *stateColumn = new QVBoxLayout;
    m_stepText = smallText(body, true);
    stateColumn->addWidget(m_stepText);

    auto *versionBox = new PrefInfoBox(body);
    m_versionBox = versionBox;
    m_versionText = smallText(versionBox);
    m_newBadge = new QLabel(versionBox);
    m_newBadge->setTextFormat(Qt::PlainText);
    QFont badgeFont("Apple Chancery");
    badgeFont.setPixelSize(10);
    badgeFont.setBold(true);
    m_newBadge->setFont(badgeFont);
    m_newBadge->setStyleSheet("QLabel { color: rgba(255,0,0,0.8); background: rgba(255,0,0,0.2); "
                              "border-radius: 6px; padding: 0px 5px; }");
    // The New badge sits in the Version row and is shown or hidden by render.
    versionBox->addRow("Version", m_versionText, m_newBadge);
    m_runtimeText = smallText(versionBox);
    versionBox->addRow("Runtime", m_runtimeText);
    stateColumn->addWidget(versionBox);
    stateRow->addLayout(stateColumn);
    stateRow->addStretch(1);
    stateRow->addSpacing(16);
    m_update = new PrefButton("Update", true, 20, body);
    m_uninstall = new PrefButton("Uninstall", false, 20, body);
    m_install = new PrefButton("Install", true, 20, body);
    for (auto *b : {m_update, m_uninstall, m_install})
        stateRow->addWidget(b);
    rows->addLayout(stateRow);
    // Update and Install send the same action; render decides which of them is visible.
    connect(m_update, &PrefButton::clicked, this, [this] { m_store.send(pc::act::Install{}); });
    connect(m_install, &PrefButton::clicked, this, [this] { m_store.send(pc::act::Install{}); });
    connect(m_uninstall, &PrefButton::clicked, this, [this] { m_store.send(pc::act::Uninstall{}); });

    // Why the last piece of work failed, until the next one starts.
    m_error = new QLabel(body);
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFontPixels(m_error, 10, false);
    m_error->setStyleSheet("QLabel { color: rgba(215,0,21,0.9); }");
    rows->addWidget(m_error);
    alignment.apply();
    return prefSection("Service", body, 20, this);
}

QWidget *PrefCopilotView::buildStatus() {
    auto *body = new QWidget;
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    FeatureAlignment alignment;
    row->addWidget(prefRowLabel("Status", alignment, body), 0, Qt::AlignTop);
    row->addSpacing(20);
    auto *column = new QVBoxLayout;
    m_statusText = smallText(body, true);
    column->addWidget(m_statusText);

    auto *userBox = new PrefInfoBox(body);
    m_userBox = userBox;
    m_userText = smallText(userBox);
    userBox->addRow("User", m_userText);
    column->addWidget(userBox);

    // The code box has its own alignment, so "Code" and "Tips" line up with each other and not
    // with the outer Status label.
    auto *codeBox = new PrefInfoBox(body);
    m_codeBox = codeBox;
    FeatureAlignment codeAlignment;
    auto *codeRow = new QHBoxLayout;
    codeRow->addWidget(prefRowLabel("Code", codeAlignment, codeBox));
    codeRow->addSpacing(8);
    m_codeText = new QLabel(codeBox);
    m_codeText->setTextFormat(Qt::PlainText);
    m_codeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = m_codeText->font();
    bold.setBold(true);
    m_codeText->setFont(bold);
    codeRow->addWidget(m_codeText);
    codeRow->addStretch(1);
    codeBox->content()->addLayout(codeRow);
    auto *tipsRow = new QHBoxLayout;
    auto *tips = prefRowLabel("Tips", codeAlignment, codeBox);
    setFontPixels(tips, 10, false);
    tipsRow->addWidget(tips);
    tipsRow->addSpacing(8);
    auto *tipText = new QLabel(
        prefText("You can directly paste or enter the code into the authentication page"), codeBox);
    setFontPixels(tipText, 10, false);
    tipText->setWordWrap(true);
    // The tip and its label share the primary colour at 35% alpha.
    QPalette tertiary = tipText->palette();
    QColor t = Theme::primary();
    t.setAlphaF(0.35);
    tertiary.setColor(QPalette::WindowText, t);
    tipText->setPalette(tertiary);
    tips->setPalette(tertiary);
    tipsRow->addWidget(tipText, 1);
    codeBox->content()->addLayout(tipsRow);
    codeAlignment.apply();
    column->addWidget(codeBox);
    row->addLayout(column);
    row->addStretch(1);
    row->addSpacing(16);

    m_check = new PrefButton("Check", true, 20, body);
    m_signOut = new PrefButton("SignOut", false, 0, body);
    m_signIn = new PrefButton("SignIn", true, 20, body);
    m_confirm = new PrefButton("Confirm", false, 20, body);
    // All four buttons are always in the row; render decides which of them are visible.
    for (auto *b : {m_check, m_signOut, m_signIn, m_confirm})
        row->addWidget(b, 0, Qt::AlignTop);
    // The two guarded buttons look at the state as it is when clicked.
    connect(m_check, &PrefButton::clicked, this, [this] {
        // Ignored while a status check is already running, so repeated clicks do not queue more
        // checks.
        if (!m_store.state().checkingStatus)
            m_store.send(pc::act::CheckStatus{});
    });
    connect(m_signIn, &PrefButton::clicked, this, [this] {
        // Ignored while a sign-in is in progress.
        if (!m_store.state().signIning)
            m_store.send(pc::act::SignIn{});
    });
    connect(m_signOut, &PrefButton::clicked, this, [this] { m_store.send(pc::act::SignOut{}); });
    connect(m_confirm, &PrefButton::clicked, this, [this] { m_store.send(pc::act::SignInConfirm{}); });
    alignment.apply();
    return prefSection("Status", body, 16, this);
}

QWidget *PrefCopilotView::buildSettings() {
    auto *body = new QWidget;
    auto *rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    FeatureAlignment alignment;
    m_newline = prefCheckRow(rows, "Newline", "Automatically removes the tailing newline for suggestions", 12,
                             alignment, body);
    // render sets this box through setCheckedQuietly.
    connect(m_newline, &QCheckBox::toggled, this,
            [this](bool on) { m_store.send(pc::upd::RemoveNewline{on}); });
    alignment.apply();
    return prefSection("Settings", body, 16, this);
}

QWidget *PrefCopilotView::buildTheme() {
    auto *body = new QWidget;
    auto *rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    FeatureAlignment alignment;

    auto *fontRow = new QHBoxLayout;
    fontRow->addWidget(prefRowLabel("Font", alignment, body));
    fontRow->addSpacing(16);
    // The getter reads the store each time it is asked, and each step of 1 sends a FontSize
    // update. render calls refresh() so the field follows the store.
    m_fontStepper = new DigitalAccumulatorView(
        IntBinding{[this] { return m_store.state().theme.fontSize; },
                   [this](int n) { m_store.send(pc::upd::Theme{pc::theme::FontSize{n}}); }},
        1, fontRow, this);
    fontRow->addStretch(1);
    rows->addLayout(fontRow);

    auto *themeRow = new QHBoxLayout;
    themeRow->addWidget(prefRowLabel("Theme", alignment, body), 0, Qt::AlignTop);
    themeRow->addSpacing(16);
    auto *themeColumn = new QVBoxLayout;
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    // Button ids are the SettingStyle values cast to int, so idClicked converts straight back to a
    // style and styleButton can look a button up.
    m_styles = new QButtonGroup(this);
    m_styles->setExclusive(true);
    for (auto [style, title] :
         {std::pair{pc::SettingStyle::light, "Light"}, std::pair{pc::SettingStyle::dark, "Dark"}}) {
        auto *button = new QPushButton(QString::fromUtf8(title), body);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        // A segmented control: the chosen segment on the accent colour, the other on the faint
        // fill, readable in a light and in a dark theme.
        const bool first = style == pc::SettingStyle::light;
        button->setStyleSheet(
            QString("QPushButton { padding: 3px 14px; border: 1px solid %1; background: %2; color: %3; "
                    "border-top-%5-radius: 5px; border-bottom-%5-radius: 5px; } "
                    "QPushButton:checked { background: %4; color: white; border-color: %4; } "
                    "QPushButton:focus { border: 2px solid %4; }")
                .arg(Theme::styleSheetColor(Theme::secondary()), Theme::styleSheetColor(Theme::quaternary()),
                     Theme::styleSheetColor(Theme::primary()), Theme::styleSheetColor(Theme::accent()),
                     first ? "left" : "right"));
        m_styles->addButton(button, static_cast<int>(style));
        segments->addWidget(button);
    }
    // idClicked fires only on a user's click, so renderTheme's setChecked does not send the style
    // back to the store.
    connect(m_styles, &QButtonGroup::idClicked, this, [this](int id) {
        m_store.send(pc::upd::Theme{pc::theme::SettingStyle{static_cast<pc::SettingStyle>(id)}});
    });
    themeColumn->addLayout(segments);
    m_themePicker = new QComboBox(body);
    // textActivated fires only on a user's choice. The name is stored under the style current at
    // that moment, so the same name can be kept as the light theme or as the dark theme.
    connect(m_themePicker, &QComboBox::textActivated, this, [this](const QString &name) {
        // The style is read again when the choice is made.
        const auto theme = name.toStdString();
        if (m_store.state().theme.settingStyle == pc::SettingStyle::light)
            m_store.send(pc::upd::Theme{pc::theme::LightTheme{theme}});
        else
            m_store.send(pc::upd::Theme{pc::theme::DarkTheme{theme}});
    });
    themeColumn->addWidget(m_themePicker);
    m_preview = new QLabel(body);
    m_preview->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_preview->setAutoFillBackground(true);
    m_preview->setMargin(5);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    Theme::apply(m_preview, Theme::Style::corner(5));
    // A large code font makes the sample wider than the pane: it scrolls sideways on its own, so
    // the rows above keep the pane's width.
    m_previewScroll = new QScrollArea(body);
    m_previewScroll->setFrameShape(QFrame::NoFrame);
    m_previewScroll->setWidgetResizable(true);
    m_previewScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No vertical bar: renderTheme fixes the scroll area's height to the sample's height.
    m_previewScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_previewScroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_previewScroll->setMinimumWidth(120);
    m_previewScroll->setWidget(m_preview);
    // The viewport is left unfilled, so only the preview label paints the theme background.
    m_previewScroll->viewport()->setAutoFillBackground(false);
    themeColumn->addWidget(m_previewScroll);
    themeRow->addLayout(themeColumn, 1);
    rows->addLayout(themeRow);
    alignment.apply();
    return prefSection("Theme", body, 20, this);
}

QPushButton *PrefCopilotView::styleButton(pc::SettingStyle style) const {
    return qobject_cast<QPushButton *>(m_styles->button(static_cast<int>(style)));
}

// Tells the store the pane has been shown.
void PrefCopilotView::appeared() {
    m_store.send(pc::act::ScreenShown{});
}

void PrefCopilotView::render(const pc::State &state) {
    const bool installed = state.installStep == pc::InstallStep::installed;
    setCheckedQuietly(m_enable, state.enable);

    // Only the first node path found is shown.
    const bool hasNode = !state.nodePaths.empty();
    if (hasNode) {
        m_nodePath->setTextFormat(Qt::PlainText);
        setTextIfChanged(m_nodePath, qs(state.nodePaths.front()));
    } else {
        // The backticks mark code, as in Markdown.
        QString warning = prefText("No `node` path found, Please install `node` first.").toHtmlEscaped();
        // The text is escaped first, so the inserted tags survive. Backticks are then replaced in
        // turn by opening and closing tags: "No `node` path" becomes "No <code>node</code> path".
        for (bool open = true; warning.contains('`'); open = !open)
            warning.replace(warning.indexOf('`'), 1, open ? "<code>" : "</code>");
        m_nodePath->setTextFormat(Qt::RichText);
        setTextIfChanged(m_nodePath, warning);
    }
    // The style is applied again only when the presence of a node path flips, not on every render.
    if (m_nodeFound != hasNode) {
        m_nodeFound = hasNode;
        Theme::apply(m_nodePath, hasNode ? Theme::Style::normal() : Theme::Style::highlight());
    }
    m_nodeCheck->setBusy(state.fetchingNodePath);

    setTextIfChanged(m_stepText, stepTitle(state.installStep));
    // The version box needs both an installed service and version details.
    m_versionBox->setVisible(installed && state.version.has_value());
    if (state.version) {
        // For example, currentVersion "1.0" and version "1.2" show as "1.0(1.2)".
        setTextIfChanged(m_versionText, qs(state.currentVersion + "(" + state.version->version + ")"));
        setTextIfChanged(m_runtimeText, qs(state.version->runtimeVersion));
    }
    m_newBadge->setVisible(state.hasNewVersion);
    // "New(2.0)" when the new version is known, otherwise just "New".
    setTextIfChanged(m_newBadge, state.newVersion ? prefText("New") + qs("(" + *state.newVersion + ")")
                                                  : prefText("New"));
    // Exactly one of Install and Uninstall is visible; Update is added only when a newer version
    // is known.
    m_update->setVisible(installed && state.hasNewVersion);
    m_uninstall->setVisible(installed);
    m_install->setVisible(!installed);
    m_update->setBusy(state.installing);
    m_install->setBusy(state.installing);
    m_uninstall->setBusy(state.gettingVersion);
    // With no error, the label is both hidden and emptied.
    m_error->setVisible(state.error.has_value());
    setTextIfChanged(m_error, state.error ? qs(*state.error) : QString());

    m_statusSection->setVisible(installed);
    // A server that did not start says nothing of the sign-in: its reason stands above, and Check
    // tries it again.
    const bool notStarted = state.serverProblem.has_value();
    // A server problem outranks any sign-in status, so the pane never counts as signed in while
    // the server has not started.
    const bool signedIn = !notStarted && state.status.status == copilot::SignStatus::OK;
    setTextIfChanged(m_statusText, notStarted ? prefText("Not started") : qs(state.status.status.rawValue));
    m_userBox->setVisible(signedIn);
    setTextIfChanged(m_userText, qs(state.status.user.value_or("-")));
    // The user code shows only while a sign-in is pending on a started server that is not yet
    // signed in.
    m_codeBox->setVisible(!notStarted && !signedIn && state.signIn.has_value());
    setTextIfChanged(m_codeText, state.signIn ? qs(state.signIn->userCode) : QString());
    // The buttons follow three cases. Signed in: Check and SignOut. Server not started: Check
    // only. Otherwise: SignIn, plus Confirm unless a check is running. SignIn is disabled once a
    // code is held, and Confirm is enabled from then on.
    m_check->setVisible(signedIn || notStarted);
    m_check->setBusy(state.checkingStatus);
    m_signOut->setVisible(signedIn);
    m_signIn->setVisible(!signedIn && !notStarted);
    m_signIn->setHighlighted(!state.signIn);
    m_signIn->setBusy(state.signIning || state.checkingStatus);
    m_signIn->button()->setEnabled(!state.signIn);
    m_confirm->setVisible(!signedIn && !notStarted && !state.checkingStatus);
    m_confirm->setHighlighted(state.signIn.has_value());
    m_confirm->setBusy(state.signInConfirming);
    m_confirm->button()->setEnabled(state.signIn.has_value());

    setCheckedQuietly(m_newline, state.removeNewline);
    m_fontStepper->field()->refresh();
    renderTheme(state);
}

void PrefCopilotView::renderTheme(const pc::State &state) {
    // m_shownTheme caches the last rendered theme, so unrelated state changes skip rebuilding the
    // picker and the preview.
    if (m_shownTheme == state.theme)
        return;
    m_shownTheme = state.theme;
    const bool dark = state.theme.settingStyle == pc::SettingStyle::dark;
    // The button is checked only when it is not already checked; because this is not a click, no
    // update is sent back.
    if (auto *button = m_styles->button(static_cast<int>(state.theme.settingStyle)); !button->isChecked())
        button->setChecked(true);

    const QString themeName = qs(dark ? state.theme.darkTheme : state.theme.lightTheme);
    {
        // The picker's signals are blocked while it is filled and its selection set.
        QSignalBlocker block(m_themePicker);
        // The installed themes do not change while the program runs: listed once.
        if (m_themePicker->count() == 0 && m_highlighter)
            m_themePicker->addItems(m_highlighter->themes());
        // A stored name the highlighter does not list leaves the picker without a choice.
        m_themePicker->setCurrentIndex(m_themePicker->findText(themeName));
    }

    QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Clamped to at least 1 pixel: a stored size of 0 or less still gives a usable font of size 1.
    code.setPixelSize(std::max(1, state.theme.fontSize));
    m_preview->setFont(code);
    // These defaults hold when there is no highlighter, or when it reports no colours for the
    // theme.
    QColor background = dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(Qt::white);
    QColor foreground = dark ? QColor(Qt::white) : QColor(Qt::black);
    QString html;
    if (m_highlighter) {
        html =
            m_highlighter->html(QString::fromUtf8(kPreviewSample), "swift", themeName, state.theme.fontSize);
        // Output whose plain text is exactly "undefined" is discarded, so the plain sample is
        // shown instead.
        if (QTextDocumentFragment::fromHtml(html).toPlainText() == "undefined")
            html.clear();
        if (auto c = m_highlighter->background(themeName); c.isValid())
            background = c;
        if (auto c = m_highlighter->foreground(themeName); c.isValid())
            foreground = c;
    }
    // m_previewHighlighted records whether the preview shows highlighted HTML or the plain sample.
    m_previewHighlighted = !html.isEmpty();
    if (m_previewHighlighted) {
        m_preview->setTextFormat(Qt::RichText);
        m_preview->setText(html);
    } else {
        m_preview->setTextFormat(Qt::PlainText);
        m_preview->setText(QString::fromUtf8(kPreviewSample));
    }
    QPalette p = m_preview->palette();
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, foreground);
    m_preview->setPalette(p);
    // As tall as the sample, with room for the scroll bar should it need one.
    m_previewScroll->setFixedHeight(m_preview->sizeHint().height() +
                                    m_previewScroll->horizontalScrollBar()->sizeHint().height());
}

} // namespace tw::ui
