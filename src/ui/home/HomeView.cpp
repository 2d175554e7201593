/*
 * Shows the Home state and sends the user's choices back to the store as actions. Sidebar rows,
 * tiles and the search field send Selected or Search, and the store's observer calls render, which
 * brings the sidebar row, search text, tile grid and stacked detail into line with the state. Tool
 * views are built on first use by detailFor from the factories and kept per feature. Sidebar
 * typing goes through an event filter and a single-shot timer so type-ahead moves rows without
 * switching tools until it pauses. The tile grid is rebuilt only when the shown tiles or the
 * column count change.
 */
#include "ui/home/HomeView.h"

#include "ui/common/Icons.h"
#include "ui/common/PlaceholderView.h"
#include "ui/common/TextDrops.h"
#include "ui/common/Theme.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>

namespace tw::ui {

namespace {
constexpr int kTileMinWidth = 100;
constexpr int kSpacing = 8;
} // namespace

HomeTile::HomeTile(home::Feature feature, const QString &title, QWidget *parent)
    : QWidget(parent), m_feature(feature) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, kSpacing * 2, 2, kSpacing * 2);
    layout->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setFixedSize(36, 36);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(tintedSymbol(home::iconName(feature), 30, Theme::primary()));
    m_title = new QLabel(title, this);
    QFont f = m_title->font();
    f.setPixelSize(12);
    m_title->setFont(f);
    m_title->setWordWrap(true);
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(m_title, 0, Qt::AlignHCenter);
    // Matches kTileMinWidth in layoutTiles, so a computed column is never narrower than a tile.
    setMinimumWidth(kTileMinWidth);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab; Return or Space chooses it as a click does.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    QColor c = Theme::secondary();
    c.setAlphaF(0.2);
    shadow->setColor(c);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
}

QString HomeTile::title() const {
    return m_title->text();
}

// m_hovered selects the accent fill in paintEvent; update() repaints for it.
void HomeTile::enterEvent(QEnterEvent *) {
    m_hovered = true;
    update();
}

void HomeTile::leaveEvent(QEvent *) {
    m_hovered = false;
    update();
}

// Counted only when released inside the tile, so pressing and dragging out chooses nothing.
void HomeTile::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit chosen(m_feature);
}

void HomeTile::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        emit chosen(m_feature);
        return;
    default:
        // Other keys go to the base class, leaving Tab and other navigation as they were.
        QWidget::keyPressEvent(event);
    }
}

// Repainted so the focus outline in paintEvent appears; focusOutEvent removes it the same way.
void HomeTile::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    update();
}

void HomeTile::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    update();
}

void HomeTile::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset keeps the antialiased 2-pixel outline inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    QColor fill = Theme::primary();
    fill.setAlphaF(0.06);
    p.fillPath(shape, m_hovered ? Theme::accent() : fill);
    if (hasFocus()) {
        // The keyboard's place, in the accent colour (on a hovered tile, in the text colour).
        p.setPen(QPen(m_hovered ? Theme::primary() : Theme::accent(), 2));
        p.drawPath(shape);
    }
}

HomeView::HomeView(Store store, DetailFactories details,
                   std::function<std::string(const std::string &)> localized, QWidget *parent)
    : QWidget(parent), m_store(std::move(store)), m_factories(std::move(details)),
      m_localized(std::move(localized)) {
    // As small as a screen of 800 by 600 points holds, frame and all; it opens larger (sizeHint).
    setMinimumSize(480, 360);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_sidebar = new QListWidget(this);
    m_sidebar->setFixedWidth(200);
    m_sidebar->setIconSize(QSize(16, 16));
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setContentsMargins(0, 8, 0, 8);
    m_sidebar->setStyleSheet("QListWidget { padding-top: 8px; padding-bottom: 8px; }");
    // Every feature, Home included, gets a row in allFeatures order with the feature stored as an
    // int; chooseRow reads it back and render relies on row index matching that order.
    for (auto f : home::allFeatures()) {
        auto *row = new QListWidgetItem(themedIcon(home::iconName(f)), title(f), m_sidebar);
        row->setData(Qt::UserRole, static_cast<int>(f));
    }
    // Typing a tool's name in the sidebar moves along the rows as the user types; the tool is
    // switched to once typing pauses, and the keyboard stays in the sidebar.
    m_typeAhead = new QTimer(this);
    m_typeAhead->setSingleShot(true);
    // The platform's pause between keystrokes of one type-ahead search.
    m_typeAhead->setInterval(QApplication::keyboardInputInterval());
    connect(m_typeAhead, &QTimer::timeout, this, [this] { chooseRow(m_sidebar->currentRow()); });
    m_sidebar->installEventFilter(this);
    // The filter starts the timer before the list handles the key, so a row change from type-ahead
    // finds it active and is left to the timeout; clicks and arrow keys choose at once.
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_typeAhead->isActive())
            chooseRow(row);
    });
    layout->addWidget(m_sidebar);

    // The detail sits at the top leading corner of its pane. A tool wider or taller than the pane
    // scrolls inside it, the sidebar staying in view.
    m_pane = new QScrollArea(this);
    m_pane->setFrameShape(QFrame::NoFrame);
    m_pane->setWidgetResizable(true);
    // Transparent viewport and pane let the window's background show behind the tools.
    m_pane->viewport()->setAutoFillBackground(false);
    auto *pane = new QWidget;
    pane->setAutoFillBackground(false);
    m_detail = new QStackedWidget(pane);
    auto *paneLayout = new QVBoxLayout(pane);
    paneLayout->setContentsMargins(16, 16, 16, 16);
    paneLayout->addWidget(m_detail, 1);
    m_pane->setWidget(pane);
    layout->addWidget(m_pane, 1);
    // Only the tool shown asks for room: one shown before does not keep the pane large.
    connect(m_detail, &QStackedWidget::currentChanged, this, [this](int current) {
        // Ignored policy makes hidden pages add nothing to the stack's size hint.
        for (int i = 0; i < m_detail->count(); ++i)
            m_detail->widget(i)->setSizePolicy(i == current ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                               i == current ? QSizePolicy::Preferred : QSizePolicy::Ignored);
        m_detail->updateGeometry();
    });

    // The Home grid is built here and put in m_details, so detailFor never asks a factory for
    // Home.
    m_homeDetail = new QWidget(m_detail);
    auto *homeLayout = new QVBoxLayout(m_homeDetail);
    homeLayout->setContentsMargins(0, 0, 0, 0);
    m_search = new QLineEdit(m_homeDetail);
    m_search->setClearButtonEnabled(true);
    takeOnlyTextDrops(m_search);
    connect(m_search, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_store.send(home::upd::Search{text.toStdString()}); });
    homeLayout->addWidget(m_search);
    m_scroll = new QScrollArea(m_homeDetail);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_grid = new QWidget(m_scroll);
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setSpacing(kSpacing);
    m_gridLayout->setContentsMargins(4, 4, 4, 8);
    m_gridLayout->setAlignment(Qt::AlignTop);
    m_scroll->setWidget(m_grid);
    // Viewport resizes reach eventFilter, which lays the tiles out again for the new width.
    m_scroll->viewport()->installEventFilter(this);
    homeLayout->addWidget(m_scroll, 1);
    m_detail->addWidget(m_homeDetail);
    m_details[home::Feature::home] = m_homeDetail;

    for (auto f : home::allFeatures()) {
        if (f == home::Feature::home)
            continue;
        auto *tile = new HomeTile(f, title(f), m_grid);
        // Tiles stay hidden until layoutTiles places the ones the state lists.
        tile->hide();
        connect(tile, &HomeTile::chosen, this,
                [this](home::Feature chosen) { m_store.send(home::upd::Selected{chosen}); });
        m_tiles[f] = tile;
    }

    m_observation = m_store.observe([this] { render(m_store.state()); });
    // Renders once now so the view shows the current state before any change arrives.
    render(m_store.state());
}

void HomeView::chooseRow(int row) {
    // currentRow() is -1 when no row is current; that and any other out-of-range row are ignored.
    if (row < 0 || row >= m_sidebar->count())
        return;
    auto f = static_cast<home::Feature>(m_sidebar->item(row)->data(Qt::UserRole).toInt());
    // Choosing the tool already shown sends nothing.
    if (f == m_store.state().selectedFeature)
        return;
    // Read before sending, since the newly shown tool can take the keyboard.
    const bool keepFocus = m_sidebar->hasFocus();
    m_store.send(home::upd::Selected{f});
    // A tool that takes the keyboard when shown does not take it from the sidebar.
    if (keepFocus) {
        m_sidebar->setFocus(Qt::OtherFocusReason);
        // Reclaimed again on the next event-loop turn, after anything queued by the new tool, but
        // only while its window is active or not yet visible, so another active window keeps its
        // focus.
        QTimer::singleShot(0, m_sidebar, [sidebar = m_sidebar] {
            if (sidebar->window()->isActiveWindow() || !sidebar->window()->isVisible())
                sidebar->setFocus(Qt::OtherFocusReason);
        });
    }
}

QString HomeView::title(home::Feature f) const {
    std::string t = home::titleText(f);
    return QString::fromStdString(m_localized ? m_localized(t) : t);
}

// Each feature's view is built at most once: a cached one is returned; otherwise the factory's, or
// a placeholder when there is no factory or it returns null, is added to the stack and cached.
QWidget *HomeView::detailFor(home::Feature feature) {
    auto it = m_details.find(feature);
    if (it != m_details.end())
        return it->second;
    QWidget *view = nullptr;
    auto factory = m_factories.find(feature);
    if (factory != m_factories.end() && factory->second)
        view = factory->second();
    if (!view)
        view = new PlaceholderView(title(feature), tr("This tool is not part of this build yet."));
    m_detail->addWidget(view);
    m_details[feature] = view;
    return view;
}

void HomeView::render(const home::State &state) {
    // The feature's index in allFeatures is its sidebar row, as built in the constructor.
    auto selectedRow =
        std::find(home::allFeatures().begin(), home::allFeatures().end(), state.selectedFeature) -
        home::allFeatures().begin();
    if (m_sidebar->currentRow() != selectedRow) {
        // Blocking currentRowChanged keeps this state-driven change from calling chooseRow and
        // sending Selected again.
        QSignalBlocker block(m_sidebar);
        m_sidebar->setCurrentRow(static_cast<int>(selectedRow));
    }
    QString search = QString::fromStdString(state.searchText);
    // Set only when different, so the field is not reset while the user types the same text.
    if (m_search->text() != search)
        m_search->setText(search);

    std::vector<home::Feature> shown;
    for (auto f : state.homeFeatures)
        if (f != home::Feature::home)
            shown.push_back(f);
    if (shown != m_shownTiles) {
        m_shownTiles = shown;
        // Resetting the column count stops layoutTiles returning early when the width did not
        // change.
        m_columns = 0; // lay out again
        layoutTiles();
    }
    m_detail->setCurrentWidget(detailFor(state.selectedFeature));
}

bool HomeView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        layoutTiles();
    if (watched == m_sidebar && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QString text = key->text();
        // A printable key without Ctrl or Alt restarts the timer, so each keystroke extends the
        // search; the event is still passed on for the list to move its row.
        if (!text.isEmpty() && text.at(0).isPrint() &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            m_typeAhead->start();
        else if (m_typeAhead->isActive()) {
            // Any other key ends the typing: the row reached is chosen first.
            m_typeAhead->stop();
            chooseRow(m_sidebar->currentRow());
        }
    }
    return QWidget::eventFilter(watched, event);
}

// As many columns of at least 100 as the pane's width holds.
void HomeView::layoutTiles() {
    // Example: a viewport 450 wide gives width 438 and (438 + 8) / 108 = 4 columns, since four
    // tiles of 100 with three gaps of 8 take 424.
    int width = m_scroll->viewport()->width() - 12;
    int columns = std::max(1, (width + kSpacing) / (kTileMinWidth + kSpacing));
    // The grid is rebuilt only when the column count changed, or render reset it to 0.
    if (columns == m_columns)
        return;
    m_columns = columns;
    while (m_gridLayout->count() > 0)
        delete m_gridLayout->takeAt(0);
    for (auto &[f, tile] : m_tiles)
        tile->hide();
    for (std::size_t i = 0; i < m_shownTiles.size(); ++i) {
        HomeTile *tile = m_tiles[m_shownTiles[i]];
        m_gridLayout->addWidget(tile, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
        tile->show();
    }
    // columnCount keeps columns from a wider layout; giving them no stretch leaves the real
    // columns sharing the width.
    for (int c = 0; c < m_gridLayout->columnCount(); ++c)
        m_gridLayout->setColumnStretch(c, c < columns ? 1 : 0);
}

QStringList HomeView::tileTitles() const {
    QStringList titles;
    for (auto f : m_shownTiles)
        titles << m_tiles.at(f)->title();
    return titles;
}

HomeTile *HomeView::tile(home::Feature feature) const {
    auto it = m_tiles.find(feature);
    // Null for Home, which has no tile, and for any feature not built.
    return it == m_tiles.end() ? nullptr : it->second;
}

QWidget *HomeView::currentDetail() const {
    return m_detail->currentWidget();
}

} // namespace tw::ui
