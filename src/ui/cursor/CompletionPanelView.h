// The suggestion panel at the editor's caret: the selected suggestion above a status row with the
// shortcut hints, one numbered marker per suggestion and, when the server is not usable, the error
// view; the four completion shortcuts act while it is on screen. The overlay's root view hosts it
// as a child of the widget that covers the main screen; the panel places itself there.
#pragma once

#include "accessibility/Workspace.h"
#include "features/shared/Services.h"
#include "ui/cursor/CompletionErrorView.h"
#include "ui/cursor/SuggestionCodeBlockView.h"

#include <QKeySequence>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace tw::ui {

class MarkerRow;

// What the panel needs of the platform.
struct CompletionPanelServices {
    // The completion shortcuts are listened to here while the panel is on screen; none: no shortcuts.
    ShortcutRegistry *shortcuts = nullptr;
    // The key a shortcut name is set to, as the hint shows it; none when no key is set.
    std::function<std::optional<QKeySequence>(const std::string &name)> keySequence;
    // Colours the suggestion; empty: plain text.
    Highlight highlight;
};

// Where the panel's top-left corner goes, in the overlay's coordinates (origin at the main
// screen's top-left corner, y downwards): 1 point above the caret, or, while the editor's own
// completion list is open and there are suggestions, beside that list (left, right, below, then
// above it, the first that fits on the primary screen, or within `area` when one is given).
struct CursorCompletionViewOffsetModifier {
    // Whether the placement depends on the panel's size.
    static bool measuresSize(const cursor::State &state);
    static ax::Point offset(const cursor::State &state, ax::Size size, const ax::ScreenLayout &layout,
                            std::optional<ax::Rect> area = std::nullopt);
};

class CursorCompletionStatusView : public QWidget {
    Q_OBJECT
public:
    // One numbered marker; the highlighted one sits on an accent capsule.
    class ItemView : public QWidget {
    public:
        ItemView(int index, QWidget *parent = nullptr);
        int index() const { return m_index; }
        void setSelected(bool selected);
        // Selected, and drawn in the row's own coordinate space (the row passes an empty one).
        bool highlighted() const { return m_selected; }
        std::function<void(int)> onClick;

    protected:
        void paintEvent(QPaintEvent *) override;
        void mousePressEvent(QMouseEvent *event) override;

    private:
        int m_index;
        bool m_selected = false;
    };

    CursorCompletionStatusView(OverlayStore store,
                               std::function<std::optional<QKeySequence>(const std::string &)> keySequence,
                               QWidget *parent = nullptr);
    // With `glide`, a new selection's accent capsule moves over from the old marker; otherwise it
    // jumps there.
    void render(const cursor::State &state, bool glide = false);
    // The accent capsule is on its way to the selected marker.
    bool gliding() const;

    QLabel *hint() const { return m_hint; }
    // The hint did not fit and ends in "…".
    bool hintElided() const;
    // The least room between the hint and the markers.
    static constexpr int kMinimumGap = 20;
    // The row's width with the whole hint shown beside the markers (and the error, at its narrowest).
    int widthForWholeHint() const;
    // Left to right: the last suggestion first.
    const std::vector<ItemView *> &items() const { return m_items; }
    CursorCompletionErrorView *errorView() const { return m_error; }

    // "<b>A</b>: Select. <b>B</b>: Accept/Reject." with A the select keys and B the accept and
    // reject keys, each pair divided by "/"; a name without a key gives "".
    static QString
    hintText(const std::function<std::optional<QKeySequence>(const std::string &)> &keySequence);

private:
    OverlayStore m_store;
    std::function<std::optional<QKeySequence>(const std::string &)> m_keySequence;
    QLabel *m_hint;
    MarkerRow *m_markers;
    std::vector<ItemView *> m_items;
    CursorCompletionErrorView *m_error;
};

class CursorCompletionView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 400;

    CursorCompletionView(OverlayStore store, CompletionPanelServices services, QWidget *parent = nullptr);
    void render(const cursor::State &state);
    // The most the panel may take, its shadow included (the room on the caret's screen); none: no
    // limit. The host places the panel; this only sizes it.
    void setRoom(QSize room);

    // The box itself, within this widget (which leaves room around it for its shadow).
    QWidget *box() const { return m_box; }
    // The box's frame in the parent's coordinates.
    QRect boxGeometry() const;
    CursorCompletionCodeBlockView *codeBlock() const { return m_code; }
    CursorCompletionStatusView *statusView() const { return m_status; }
    bool listening() const { return !m_shortcuts.empty(); }

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *event) override;

private:
    void draw(const cursor::State &state);
    void place(const cursor::State &state);

    OverlayStore m_store;
    CompletionPanelServices m_services;
    Subscription m_observation;
    std::vector<Subscription> m_shortcuts;
    QWidget *m_box;
    CursorCompletionCodeBlockView *m_code;
    CursorCompletionStatusView *m_status;
    std::optional<cursor::Point> m_renderedPosition;
    std::optional<cursorcompletion::State> m_rendered;
    std::optional<cursor::State> m_last;
    QSize m_room;
    // The next rendering follows a select shortcut: the highlight glides.
    bool m_glideNext = false;
};

// The panel as the overlay's root view hosts it: made over the overlay's store as a child of the
// widget that covers the main screen, shown while the overlay's status is `completion`.
using CompletionPanelView = CursorCompletionView;
using CompletionPanelFactory = std::function<QWidget *(OverlayStore store, QWidget *parent)>;
CompletionPanelFactory completionPanelFactory(CompletionPanelServices services);

} // namespace tw::ui
