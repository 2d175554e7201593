/*
 * Builds the Shortcuts pane as a scrollable column of sections taken from a fixed table of
 * ShortcutName entries. Each row pairs the name's title with a ShortcutRecorder bound to the
 * shared registry and a Reset button. Both send actions to the store keyed by the shortcut's name.
 * The rows and localized section titles are kept so they can be reached afterwards.
 */
#include "ui/preference/PrefShortcutsView.h"

#include "features/shared/ShortcutName.h"
#include "ui/common/FeatureAlignment.h"
#include "ui/preference/ShortcutRecorder.h"

#include <QHBoxLayout>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tw::ui {

namespace {
// Points at the shared ShortcutName objects rather than copying them, so a row can be compared to
// one by address.
struct Section {
    const char *title;
    std::vector<const ShortcutName *> names;
};
} // namespace

PrefShortcutsView::PrefShortcutsView(Store store, GlobalShortcuts &registry, QWidget *parent)
    : QWidget(parent), m_store(std::move(store)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Scrolls rather than cuts rows off when the window is smaller than they need.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 11, 16, 11);
    // Four sections holding 3, 1, 4 and 1 names, nine rows in all, listed in the order they are
    // shown.
    const std::vector<Section> sections{
        {"Command", {&ShortcutName::command, &ShortcutName::commandPre, &ShortcutName::commandNext}},
        {"Home", {&ShortcutName::home}},
        {"Copilot",
         {&ShortcutName::completionSelectPre, &ShortcutName::completionSelectNext,
          &ShortcutName::completionAccept, &ShortcutName::completionReject}},
        {"ChatGPT", {&ShortcutName::copilotChat}},
    };
    // A single alignment spans every section, so titles line up across section boundaries, not
    // only within one.
    FeatureAlignment alignment;
    // A divider comes before each section except the first.
    for (std::size_t s = 0; s < sections.size(); ++s) {
        if (s > 0)
            column->addWidget(prefDivider(content));
        column->addWidget(prefSectionHeader(sections[s].title, content));
        m_sections << prefText(sections[s].title);
        auto *rows = new QVBoxLayout;
        rows->setContentsMargins(16, 0, 0, 0);
        for (const ShortcutName *name : sections[s].names) {
            auto *row = new QHBoxLayout;
            // Row titles are the names' own, not localized.
            auto *title = new QLabel(QString::fromUtf8(name->title), content);
            QPalette p = title->palette();
            p.setColor(QPalette::WindowText, Theme::secondary());
            title->setPalette(p);
            alignment.add(title);
            auto *recorder = new ShortcutRecorder(
                name->name, registry,
                [this, n = std::string(name->name)](std::optional<KeyboardShortcut> shortcut) {
                    m_store.send(prefshortcuts::act::SetShortcut{n, shortcut});
                },
                content);
            auto *reset = new PrefButton("Reset", false, 0, content);
            row->addWidget(title);
            row->addWidget(recorder);
            row->addWidget(reset);
            // Only the Command row has a note: the regex turns the **…** marks that survive
            // localization into <b>…</b>, which is why the label needs rich text.
            if (name == &ShortcutName::command) {
                auto *note = new QLabel(prefText("Hiden also works with **Escape** key")
                                            .replace(QRegularExpression("\\*\\*(.+)\\*\\*"), "<b>\\1</b>"),
                                        content);
                note->setTextFormat(Qt::RichText);
                Theme::apply(note, Theme::Style::description());
                row->addWidget(note, 0, Qt::AlignBottom);
            }
            row->addStretch(1);
            rows->addLayout(row);
            connect(reset, &PrefButton::clicked, this,
                    [this, n = std::string(name->name)] { m_store.send(prefshortcuts::act::Reset{{n}}); });
            m_rows.push_back({name->name, title, recorder, reset});
        }
        column->addLayout(rows);
    }
    // Applied after the last row is added, so every title takes part in the width.
    alignment.apply();
    column->addStretch(1);
    // The content is put in the scroll area only after its layout is complete.
    scroll->setWidget(content);
}

} // namespace tw::ui
