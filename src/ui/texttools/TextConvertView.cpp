/*
 * Builds the text converter: a top row with the function picker, its options and the input counts,
 * and a bottom row with the input and output panes side by side. The menu entries, check boxes,
 * separator field and input editor send actions to the store. Each store change runs render, which
 * writes the state back and touches only the widgets that differ. render changes check boxes with
 * their signals blocked, so its own writes are never sent back as actions. functionPane and
 * infoPane create member widgets that render needs, so they run inside the constructor before the
 * first render.
 */
#include "ui/texttools/TextConvertView.h"

#include "base/ByteCount.h"
#include "support/AppInfo.h"
#include "ui/common/FeatureAlignment.h"
#include "ui/common/TextDrops.h"
#include "ui/common/Theme.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace tw::ui {

namespace tc = textconvert;

namespace {

// The gap in pixels between the panes of the top row and between the input and output panes.
constexpr int kPaneSpacing = 26;

// Builds the QString from an explicit UTF-8 length, so the string_view need not end in a null.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel *paneTitle(const char *title, QWidget *parent) {
    auto *label = new QLabel(qs(localized(title)), parent);
    Theme::apply(label, Theme::Style::section());
    return label;
}

// Sets the box without emitting toggled; otherwise render would send the state's own value back to
// the store as a new action. An unchanged box is skipped.
void setChecked(QCheckBox *box, bool on) {
    if (box->isChecked() == on)
        return;
    QSignalBlocker block(box);
    box->setChecked(on);
}

} // namespace

// functionPane and infoPane fill m_picker, m_menu, the option widgets and m_counts, all of which
// render uses at the end.
TextConvertView::TextConvertView(Store store, ViewWork work, QWidget *parent)
    : ToolView(parent), m_store(std::move(store)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *top = new QHBoxLayout;
    top->setSpacing(kPaneSpacing);
    // AlignTop keeps each pane at its natural height, and the stretch after them pushes both to
    // the left.
    top->addWidget(functionPane(), 0, Qt::AlignTop);
    top->addWidget(infoPane(), 0, Qt::AlignTop);
    top->addStretch(1);
    layout->addLayout(top);

    m_input = new ToolTextEditor(this);
    // The output can be selected and copied; what is typed there goes nowhere.
    m_output = new TextDisplay(work, this);
    // An output too large to make leaves the display empty and says so above it.
    auto *output = new QWidget(this);
    auto *outputLayout = new QVBoxLayout(output);
    outputLayout->setContentsMargins(0, 0, 0, 0);
    m_outputNotice = new QLabel(output);
    m_outputNotice->setWordWrap(true);
    m_outputNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::apply(m_outputNotice, Theme::Style::description());
    m_outputNotice->hide();
    outputLayout->addWidget(m_outputNotice);
    // The output moves into the wrapper, and editorPane then moves the wrapper into its titled
    // pane.
    m_output->setParent(output);
    outputLayout->addWidget(m_output, 1);
    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(kPaneSpacing);
    // Equal stretch factors give the input and output panes the same width.
    bottom->addWidget(editorPane("Input", m_input), 1);
    bottom->addWidget(editorPane("Output", output), 1);
    layout->addLayout(bottom, 1);

    // The editor's text goes to the store shared, not copied: a keystroke costs the same in a text
    // of any size.
    connect(m_input, &ToolTextEditor::edited, this,
            [this] { m_store.send(tc::upd::Input{m_input->text()}); });

    // The subscription lives as long as the view; the direct call shows the current state at once.
    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

QWidget *TextConvertView::functionPane() {
    auto *pane = new QWidget(this);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(paneTitle("Functions", pane));

    auto *body = new QWidget(pane);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(11, 0, 0, 0);

    // InstantPopup opens the menu on a click anywhere on the button.
    m_picker = new QToolButton(body);
    m_picker->setPopupMode(QToolButton::InstantPopup);
    m_picker->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_picker->setMinimumWidth(100);
    Theme::apply(m_picker, Theme::Style::normal());
    // The capsule keeps room for the menu's arrow at its trailing end.
    m_picker->setStyleSheet(m_picker->styleSheet() +
                            " QToolButton { padding-right: 16px; } QToolButton::menu-indicator { "
                            "subcontrol-origin: padding; subcontrol-position: right center; right: 6px; }");
    m_menu = new QMenu(m_picker);
    // A QActionGroup is exclusive by default, so checking one entry unchecks whichever was
    // checked.
    auto *group = new QActionGroup(m_menu);
    // The entries are made once, from the functions the state holds at construction; render only
    // moves the check among them.
    for (auto f : m_store.state().functions) {
        QAction *entry = m_menu->addAction(qs(localized(tc::title(f))));
        entry->setCheckable(true);
        // The function's enum value is stored as an int so that render can find its entry again.
        entry->setData(static_cast<int>(f));
        group->addAction(entry);
        connect(entry, &QAction::triggered, this, [this, f] { m_store.send(tc::upd::Selected{f}); });
    }
    m_picker->setMenu(m_menu);
    bodyLayout->addWidget(m_picker);

    m_description = new QLabel(body);
    Theme::apply(m_description, Theme::Style::description());
    bodyLayout->addWidget(m_description);

    m_options = new QWidget(body);
    auto *options = new QVBoxLayout(m_options);
    options->setContentsMargins(0, 0, 0, 0);
    m_useHex = new QCheckBox(qs(localized("Use Hexadecimal")), m_options);
    m_useUpperCase = new QCheckBox(qs(localized("Use Upper Case")), m_options);
    m_use0xPrefix = new QCheckBox(qs(localized("Use \"0x\" prefix")), m_options);
    options->addWidget(m_useHex);
    options->addWidget(m_useUpperCase);
    options->addWidget(m_use0xPrefix);
    auto *separatorRow = new QHBoxLayout;
    m_separator = new QLineEdit(m_options);
    m_separator->setPlaceholderText(qs(localized("Separator")));
    m_separator->setFixedWidth(50);
    takeOnlyTextDrops(m_separator);
    separatorRow->addWidget(m_separator);
    separatorRow->addWidget(new QLabel(qs(localized("as separator, default is \", \"")), m_options));
    separatorRow->addStretch(1);
    options->addLayout(separatorRow);
    bodyLayout->addWidget(m_options);
    layout->addWidget(body);

    // User clicks reach the store through toggled; render's own changes go through setChecked
    // above and stay silent.
    connect(m_useHex, &QCheckBox::toggled, this, [this](bool on) { m_store.send(tc::upd::UseHex{on}); });
    connect(m_useUpperCase, &QCheckBox::toggled, this,
            [this](bool on) { m_store.send(tc::upd::UseUpperCase{on}); });
    connect(m_use0xPrefix, &QCheckBox::toggled, this,
            [this](bool on) { m_store.send(tc::upd::Use0xPrefix{on}); });
    // textEdited is not emitted for setText, so render restoring the separator sends nothing.
    connect(m_separator, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_store.send(tc::upd::UseSeparator{text.toStdString()}); });
    return pane;
}

QWidget *TextConvertView::infoPane() {
    auto *pane = new QWidget(this);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(paneTitle("Information", pane));
    auto *rows = new QVBoxLayout;
    rows->setContentsMargins(11, 0, 0, 0);
    FeatureAlignment alignment;
    // These English names are also the keys count() matches. Their order must match the counts
    // array in render.
    for (const char *name : {"Characters", "Words", "Lines", "Bytes"}) {
        auto *row = new QHBoxLayout;
        auto *label = new QLabel(qs(localized(name)) + ": ", pane);
        Theme::apply(label, Theme::Style::description());
        alignment.add(label);
        auto *value = new QLabel(pane);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(label);
        row->addWidget(value);
        row->addStretch(1);
        rows->addLayout(row);
        // The key is stored unlocalized, so count("Characters") works in any language.
        m_counts.emplace_back(name, value);
    }
    alignment.apply();
    layout->addLayout(rows);
    return pane;
}

// Puts the editor under a title in a new pane, with stretch so it takes all the height below the
// title.
QWidget *TextConvertView::editorPane(const char *title, QWidget *editor) {
    auto *pane = new QWidget(this);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(paneTitle(title, pane));
    editor->setParent(pane);
    layout->addWidget(editor, 1);
    return pane;
}

void TextConvertView::appeared() {
    m_store.send(tc::act::ScreenShown{});
}

void TextConvertView::render(const tc::State &state) {
    const auto selected = state.selectedFunction;
    m_picker->setText(qs(localized(tc::title(selected))));
    // QAction::setChecked does not emit triggered, so selecting the entry here sends no Selected
    // action; entries already checked are skipped.
    for (QAction *entry : m_menu->actions())
        if (entry->data().toInt() == static_cast<int>(selected) && !entry->isChecked())
            entry->setChecked(true);
    m_description->setText(qs(localized(tc::description(selected))));

    // The code options appear only for the two code functions, and the upper-case box only for
    // string2ASCII.
    const bool codes = selected == tc::Function::string2ASCII || selected == tc::Function::ascii2String;
    m_options->setVisible(codes);
    m_useUpperCase->setVisible(selected == tc::Function::string2ASCII);
    setChecked(m_useHex, state.useHex);
    setChecked(m_useUpperCase, state.useUpperCase);
    setChecked(m_use0xPrefix, state.use0xPrefix);
    const QString separator = QString::fromStdString(state.useSeparator);
    if (m_separator->text() != separator)
        m_separator->setText(separator);

    // Index i pairs each value with the label made for it in infoPane; i = 3 puts bytes beside
    // "Bytes".
    const std::int64_t counts[] = {state.info.characters, state.info.words, state.info.lines,
                                   state.info.bytes};
    for (std::size_t i = 0; i < m_counts.size(); ++i)
        m_counts[i].second->setText(QString::number(static_cast<qlonglong>(counts[i])));

    // The editor returns early when it already shows this text, so the user's caret and history
    // stay as they are.
    m_input->setText(state.input); // nothing to do for the text the editor gave
    // sameAs compares identity, so an unchanged output is not handed to the display to lay out
    // again.
    if (!state.output.sameAs(m_output->content()))
        m_output->setContent(state.output);
    // A positive size means the output was not made; the notice gives that size and the limit, and
    // the same test decides whether it is visible.
    if (state.outputTooLarge > 0)
        m_outputNotice->setText(
            qs(localized("No output: it would be %1, more than the %2 a conversion may give. Use a shorter "
                         "separator or a shorter input."))
                .arg(qs(byteCountText(state.outputTooLarge)), qs(byteCountText(tc::kMaxOutputSize))));
    m_outputNotice->setVisible(state.outputTooLarge > 0);
}

QString TextConvertView::count(const QString &label) const {
    for (const auto &[name, value] : m_counts)
        if (name == label)
            return value->text();
    return {};
}

} // namespace tw::ui
