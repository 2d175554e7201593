// The Home window's content: a sidebar of every tool and a detail pane showing either the
// searchable tile grid (for Home) or the chosen tool, rendered from the Home state.
#pragma once

#include "features/home/HomeFeature.h"
#include "store/Store.h"

#include <QWidget>

#include <functional>
#include <map>
#include <string>

class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QStackedWidget;
class QTimer;

namespace tw::ui {

// Builds the view of a tool shown in the detail pane; the Home window owns what it returns.
// An empty function shows a placeholder.
using DetailFactory = std::function<QWidget *()>;
using DetailFactories = std::map<home::Feature, DetailFactory>;

class HomeTile;

class HomeView : public QWidget {
    Q_OBJECT
public:
    using Store = tw::Store<home::State, home::Action>;
    // `localized` turns the English titles into the shown ones (identity when unset).
    HomeView(Store store, DetailFactories details, std::function<std::string(const std::string &)> localized,
             QWidget *parent = nullptr);

    void render(const home::State &state);

    QListWidget *sidebar() const { return m_sidebar; }
    QLineEdit *searchField() const { return m_search; }
    // Titles of the tiles shown, in order.
    QStringList tileTitles() const;
    HomeTile *tile(home::Feature feature) const;
    // The view the detail pane shows now.
    QWidget *currentDetail() const;
    // Opens at 900 by 700 points where the screen has the room; fits a screen of 800 by 600 points.
    QSize sizeHint() const override { return {900, 700}; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *detailFor(home::Feature feature);
    void chooseRow(int row);
    void layoutTiles();
    QString title(home::Feature f) const;

    Store m_store;
    DetailFactories m_factories;
    std::function<std::string(const std::string &)> m_localized;
    Subscription m_observation;
    QListWidget *m_sidebar;
    QStackedWidget *m_detail;
    QScrollArea *m_pane;
    QWidget *m_homeDetail;
    QLineEdit *m_search;
    QScrollArea *m_scroll;
    QWidget *m_grid;
    QGridLayout *m_gridLayout;
    std::map<home::Feature, HomeTile *> m_tiles;
    std::map<home::Feature, QWidget *> m_details;
    std::vector<home::Feature> m_shownTiles;
    int m_columns = 0;
    QTimer *m_typeAhead = nullptr;
};

// One tool in the grid: its icon over its title; highlighted while the pointer is over it; a
// click chooses the tool.
class HomeTile : public QWidget {
    Q_OBJECT
public:
    HomeTile(home::Feature feature, const QString &title, QWidget *parent = nullptr);
    home::Feature feature() const { return m_feature; }
    QString title() const;

signals:
    void chosen(home::Feature feature);

protected:
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *) override;

private:
    home::Feature m_feature;
    QLabel *m_title;
    bool m_hovered = false;
};

} // namespace tw::ui
