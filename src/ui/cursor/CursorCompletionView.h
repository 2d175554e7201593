// The suggestion panel at the editor's caret: the selected suggestion above a status row with the
// shortcut hints, a numbered marker per suggestion (as many as fit, a mark for the rest) and, when
// the server is not usable, the error view; the four completion shortcuts act while it is on
// screen. The box is never taller or wider than the area available at the caret; a suggestion
// taller than that is cut with a mark. The overlay's root view hosts it as a child of the widget
// that covers the main screen; the panel places itself there.
#pragma once

#include "accessibility/Workspace.h"
#include "features/shared/ShortcutRegistry.h"
#include "ui/cursor/CursorCompletionCodeBlockView.h"
#include "ui/cursor/CursorCompletionErrorView.h"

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
    // The area the panel may take on the screen that holds a point of the desktop (in the
    // coordinates the overlay's origin is given in): the box is never wider or taller than it.
    // Empty: that screen's available area as the window system has it.
    std::function<QRect(QPoint desktopPoint)> availableArea;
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
    // One numbered marker as the row draws it: the row draws every marker itself, so a list of any
    // length costs one widget, and it draws only as many as fit, with a mark ("+12") on the side
    // of those left out. The highlighted one sits on the accent capsule.
    struct ItemView {
        int index = 0;            // of the suggestion
        bool highlighted = false; // the selected one
        QRect frame;              // within markers()
        bool operator==(const ItemView &) const = default;
    };
    // Which markers of `count` a strip `width` pixels wide holds, keeping the selected one (when
    // there is one) among them: suggestions `first` to `last`, the last one drawn leftmost, with a
    // mark for the later ones left out on the left and one for the earlier ones on the right.
    struct Window {
        int first = 0;
        int last = -1;
        bool operator==(const Window &) const = default;
    };
    static Window markerWindow(int count, int selected, int width, int markerWidth,
                               const std::function<int(int leftOut)> &markWidth);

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
    // The row's width with the whole hint shown beside the fewest markers the row shows (and the
    // error, at its narrowest).
    int widthForWholeHint() const;
    // The markers drawn now, left to right (the last suggestion first).
    std::vector<ItemView> items() const;
    // How many markers are left out on the left (later suggestions) and on the right (earlier ones).
    std::pair<int, int> leftOut() const;
    // The widget that draws the markers (and takes their clicks).
    QWidget *markers() const;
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
    // The most the box may take: the width its hint needs (at least kMaxWidth) and the height of
    // the area available at the caret, both within that area.
    QSize bounds(const cursor::State &state) const;
    QRect availableAt(const cursor::State &state) const;
    QPoint caretOnDesktop(const cursor::State &state) const;
    void draw(const cursor::State &state);
    void place(const cursor::State &state);

    OverlayStore m_store;
    CompletionPanelServices m_services;
    Subscription m_observation;
    std::vector<Subscription> m_shortcuts;
    QWidget *m_box;
    CursorCompletionCodeBlockView *m_code;
    CursorCompletionStatusView *m_status;
    // What was drawn last, and where: the same again only moves the box. A list is known by its
    // revision, and the selected suggestion by where its text lies (it may be megabytes: it is
    // never compared).
    struct Rendered {
        std::uint64_t revision = 0;
        std::size_t count = 0;
        int selected = 0;
        const char *text = nullptr;
        std::size_t textSize = 0;
        cursorcompletion::ServerState serverState = cursorcompletion::ServerState::running;
        ax::Rect sysRect;
        std::string language, lightTheme, darkTheme;
        int fontSize = 0;
        std::string acceptError;
        bool operator==(const Rendered &) const = default;
    };
    static Rendered renderedOf(const cursorcompletion::State &state);
    std::optional<Rendered> m_rendered;
    std::optional<cursor::Point> m_renderedPosition;
    // The room the overlay gives the panel at the caret; invalid: the caret screen's available area.
    QSize m_room;
    // The next rendering follows a select shortcut: the highlight glides.
    bool m_glideNext = false;
};

// The panel as the overlay's root view hosts it: made over the overlay's store as a child of the
// widget that covers the main screen, shown while the overlay's status is `completion`.
using CompletionPanelFactory = std::function<QWidget *(OverlayStore store, QWidget *parent)>;
CompletionPanelFactory completionPanelFactory(CompletionPanelServices services);

} // namespace tw::ui
