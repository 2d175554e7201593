/*
 * Builds the caret's command panel: a mark view, an input field and a status row, each observing
 * the same store and redrawing from its state on every change. The field turns a first single
 * character into a mode and sends all later text as input. While the field is on screen, it
 * watches key releases across the application and holds the previous- and next-match shortcuts.
 * The status row and the mark only show the parts for which the state has data.
 */
#include "ui/cursor/CursorCommandView.h"

#include "features/shared/ShortcutName.h"
#include "support/AppInfo.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>

namespace tw::ui {

namespace {

// Wraps a command-line action in the cursor action type that the store's send takes.
cursor::Action command(cursorcommand::Action a) {
    return cursor::Action(std::move(a));
}

QString css(const QColor &c) {
    return Theme::styleSheetColor(c);
}

// A chip of the status row: padding 5 across and 2 down, the description's small secondary text.
QLabel *chip(QWidget *parent, bool filled) {
    auto *label = new QLabel(parent);
    Theme::apply(label, Theme::Style::description());
    label->setStyleSheet(QString("QLabel { padding: 2px 5px; background: %1; }")
                             .arg(filled ? css(Theme::quinary()) : QString("transparent")));
    if (filled)
        Theme::apply(label, Theme::Style::corner(3));
    return label;
}

// Each "%lld" of a localised format in turn takes the next number.
QString formatCounts(const std::string &format, std::initializer_list<long long> numbers) {
    QString text = QString::fromStdString(localized(format));
    for (long long n : numbers) {
        // The leftmost placeholder is filled each time; numbers left over once none remain are
        // dropped. For example, "find: %lld/%lld" with {3, 10} gives "find: 3/10".
        int at = text.indexOf("%lld");
        if (at < 0)
            break;
        text.replace(at, 4, QString::number(n));
    }
    return text;
}

void setShown(QWidget *w, bool shown) {
    // Visibility is checked against the parent, so a hidden ancestor does not matter, and
    // setVisible is called only on a real change.
    if (w->isVisibleTo(w->parentWidget()) != shown)
        w->setVisible(shown);
}

} // namespace

std::string modeLabel(const cursorcommand::Command &c) {
    // A search is told apart by its direction; any other non-cmdline command, including none,
    // reads "Input".
    if (const auto *search = std::get_if<cursorcommand::Command::Search>(&c.value))
        return search->direction.isUp() ? "Search up" : "Search down";
    if (c.isCmdline())
        return "Cmdline";
    return "Input";
}

CursorCommandMarkView::CursorCommandMarkView(CursorStore store, QWidget *parent)
    : QWidget(parent), m_store(std::move(store)) {
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(3, 0, 0, 0);
    m_chip = new QWidget(this);
    m_chip->setAttribute(Qt::WA_StyledBackground);
    m_chip->setObjectName("mark");
    m_chip->setStyleSheet(QString("#mark { background: %1; }").arg(css(Theme::quinary())));
    Theme::apply(m_chip, Theme::Style::corner(3));
    m_images = new QHBoxLayout(m_chip);
    m_images->setContentsMargins(3, 3, 3, 3);
    m_images->setSpacing(2);
    outer->addWidget(m_chip);
    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

void CursorCommandMarkView::render(const cursor::State &state) {
    auto symbols = state.command.command.symbols();
    // The first render always runs, even with no symbols, so an empty mark starts hidden.
    if (m_rendered && symbols == m_symbols)
        return;
    m_rendered = true;
    m_symbols = std::move(symbols);
    // takeAt returns null once the layout is empty, which ends the loop; both the label and its
    // layout item are deleted.
    while (auto *item = m_images->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto &name : m_symbols) {
        auto *image = new QLabel(m_chip);
        image->setPixmap(tintedSymbol(name, 10, Theme::primary()));
        image->setFixedSize(10, 10);
        m_images->addWidget(image);
    }
    // With no symbols the whole mark view, including its outer margin, is hidden.
    setShown(this, !m_symbols.empty());
}

CursorCommandInputView::CursorCommandInputView(CursorStore store, ShortcutRegistry *shortcuts,
                                               QWidget *parent)
    : QLineEdit(parent), m_store(std::move(store)), m_shortcuts(shortcuts) {
    setFrame(false);
    setPlaceholderText(QString());
    // The fixed width here matches the width sizeHint asks for.
    setMaximumWidth(kMaxWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QString("QLineEdit { padding: 5px; border: none; background: %1; }")
                      .arg(css(QApplication::palette().color(QPalette::Window))));
    Theme::apply(this, Theme::Style::corner(6));
    connect(this, &QLineEdit::textChanged, this, &CursorCommandInputView::onText);
}

QSize CursorCommandInputView::sizeHint() const {
    // The field takes all the width it may have.
    return {kMaxWidth, QLineEdit::sizeHint().height()};
}

void CursorCommandInputView::onText(const QString &text) {
    // clear() below emits textChanged with empty text; returning here keeps that from being sent
    // as input.
    if (text.isEmpty())
        return;
    const auto &state = m_store.state();
    // toUcs4 counts a surrogate pair as one character. When no mode is set yet, that first
    // character is parsed as a mode. If it parses to none, the character stays in the field and a
    // SetCommand with none is still sent.
    if (text.toUcs4().size() == 1 && state.command.command.isNone()) {
        auto mode = cursorcommand::Command::parse(text.toStdString());
        // The mode character never stays in the field.
        if (!mode.isNone())
            clear();
        m_store.send(command(cursorcommand::upd::SetCommand{std::move(mode)}));
        return;
    }
    // Once a mode is set, the whole field text is sent on each edit, not just the change.
    m_store.send(command(cursorcommand::upd::Input{text.toStdString()}));
}

void CursorCommandInputView::showEvent(QShowEvent *event) {
    QLineEdit::showEvent(event);
    // Focus is taken on every show; the filter and shortcuts are installed once until hideEvent
    // calls stopMonitoring.
    setFocus(Qt::OtherFocusReason);
    if (m_monitoring)
        return;
    m_monitoring = true;
    qApp->installEventFilter(this);
    if (m_shortcuts) {
        // The shortcut callbacks capture a copy of the store rather than this.
        auto store = m_store;
        // The returned subscriptions are kept so stopMonitoring can cancel them.
        m_pre = m_shortcuts->onKeyUp(ShortcutName::commandPre.name, [store] {
            store.send(command(cursorcommand::act::Search{cursorvimsearch::act::Pre{}}));
        });
        m_next = m_shortcuts->onKeyUp(ShortcutName::commandNext.name, [store] {
            store.send(command(cursorcommand::act::Search{cursorvimsearch::act::Next{}}));
        });
    }
}

void CursorCommandInputView::hideEvent(QHideEvent *event) {
    // Focus is given up before the base hide runs, and monitoring ends with it.
    clearFocus();
    stopMonitoring();
    QLineEdit::hideEvent(event);
}

void CursorCommandInputView::stopMonitoring() {
    // The guard makes a second call do nothing, so the filter is never removed twice.
    if (!m_monitoring)
        return;
    m_monitoring = false;
    qApp->removeEventFilter(this);
    m_pre.cancel();
    m_next.cancel();
}

bool CursorCommandInputView::eventFilter(QObject *watched, QEvent *event) {
    // A key event reaches its window first and then the widgets inside it: taken once, at the window.
    if (event->type() != QEvent::KeyRelease || !watched->isWindowType())
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // Auto-repeat releases are skipped, so a held key acts once.
    if (key->isAutoRepeat())
        return false;
    switch (key->key()) {
    case Qt::Key_Backspace:
        // The field has already handled the key press, so a Backspace that deletes the last
        // character also leaves the mode.
        if (text().isEmpty())
            m_store.send(command(cursorcommand::upd::SetCommand{cursorcommand::Command::none()}));
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        clearFocus();
        if (m_store.state().command.command.isCmdline()) {
            // The substitution is made before the command line is set back to idle.
            m_store.send(command(cursorcommand::act::Cmdline{cursorvimcmdline::act::Make{}}));
            m_store.send(cursor::act::Show{cursor::Show::idle});
        }
        break;
    default:
        break;
    }
    // Key releases are only observed, never consumed, so they still reach their targets.
    return false;
}

CursorCommandStatusView::CursorCommandStatusView(CursorStore store, QWidget *parent)
    : QWidget(parent), m_store(std::move(store)) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Only the mode chip has a filled, rounded background; the others are transparent.
    m_mode = chip(this, true);
    m_search = chip(this, false);
    m_error = chip(this, false);
    m_substitution = new QWidget(this);
    auto *parts = new QHBoxLayout(m_substitution);
    parts->setContentsMargins(5, 2, 5, 2);
    // Each label pointer is set through its address, so one loop builds all three substitution
    // labels.
    for (QLabel **part : {&m_preview, &m_replacement, &m_count}) {
        *part = new QLabel(m_substitution);
        Theme::apply(*part, Theme::Style::description());
        parts->addWidget(*part);
    }
    row->addWidget(m_mode);
    row->addWidget(m_search);
    row->addWidget(m_substitution);
    row->addWidget(m_error);
    // The stretch keeps the chips packed on the left.
    row->addStretch(1);
    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

void CursorCommandStatusView::render(const cursor::State &state) {
    const auto &command = state.command.command;
    m_mode->setText(QString::fromStdString(ui::modeLabel(command)));
    const auto &search = state.command.search;
    setShown(m_search, search.matches.count > 0);
    if (search.matches.count > 0)
        m_search->setText(formatCounts("find: %lld/%lld", {static_cast<long long>(search.selected) + 1,
                                                           static_cast<long long>(search.matches.count)}));
    const auto &cmdline = state.command.cmdline;
    // The substitution group shows only while there is a preview; its labels keep their last text
    // while hidden.
    setShown(m_substitution, !cmdline.preview.empty());
    if (!cmdline.preview.empty()) {
        m_preview->setText(QString::fromStdString(cmdline.preview));
        m_replacement->setText(QString::fromStdString(cmdline.replacement));
        m_count->setText(formatCounts("find: %lld", {static_cast<long long>(cmdline.matches.count)}));
    }
    // What stopped the current mode's matching: its matches are gone, so the user sees why.
    const std::string *error = nullptr;
    // Input mode leaves the pointer null, which hides the error chip.
    if (std::holds_alternative<cursorcommand::Command::Search>(command.value))
        error = &search.error;
    else if (command.isCmdline())
        error = &cmdline.error;
    setShown(m_error, error && !error->empty());
    if (error && !error->empty())
        m_error->setText(QString::fromStdString(*error));
}

CursorCommandView::CursorCommandView(CursorStore store, ShortcutRegistry *shortcuts, QWidget *parent)
    : QWidget(parent) {
    setObjectName("commandPanel");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("#commandPanel { background: %1; }")
                      .arg(css(QApplication::palette().color(QPalette::Window))));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // SetFixedSize pins the panel to its size hint, so it resizes as chips show or hide.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto *line = new QWidget(this);
    auto *lineRow = new QHBoxLayout(line);
    lineRow->setContentsMargins(1, 1, 1, 1);
    lineRow->setSpacing(2);
    // All three subviews get the same store, so they redraw from one state.
    m_mark = new CursorCommandMarkView(store, line);
    m_input = new CursorCommandInputView(store, shortcuts, line);
    lineRow->addWidget(m_mark);
    lineRow->addWidget(m_input);
    Theme::apply(line, Theme::Style::border(5, 1, Theme::accent()));

    auto *statusRow = new QWidget(this);
    auto *statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(1, 1, 1, 1);
    m_status = new CursorCommandStatusView(store, statusRow);
    statusLayout->addWidget(m_status);

    column->addWidget(line);
    column->addWidget(statusRow);
    Theme::apply(this, Theme::Style::corner(5));
}

} // namespace tw::ui
