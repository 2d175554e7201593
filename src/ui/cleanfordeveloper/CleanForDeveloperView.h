// The clean-up window's content: the eight cache categories with their sizes, the folders of the
// chosen category with their sizes and dates and buttons to reveal or remove each, the running
// total of bytes cleaned and the button that starts a scan. Every decision is the feature's.
#pragma once

#include "features/cleanfordeveloper/CleanForDeveloperFeature.h"
#include "store/Store.h"
#include "ui/common/LineLimitedLabel.h"
#include "ui/common/ToolView.h"

#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;

namespace tw::ui {

class ShowIndicator;

// A date in UTC: "2024-03-01 09:15:00 +0000".
std::string formatDate(cleanfordeveloper::Date date);

// One category of the sidebar: its title over its size, or a busy indicator while it is walked.
class CleanCategoryRow : public QWidget {
    Q_OBJECT
public:
    CleanCategoryRow(const QString &title, QWidget *parent = nullptr);
    void render(const cleanfordeveloper::Item &item);
    QString title() const;
    QLabel *sizeLabel() const { return m_size; }
    ShowIndicator *busy() const { return m_busy; }

private:
    QLabel *m_title;
    QLabel *m_size;
    ShowIndicator *m_busy;
};

// One folder of the chosen category: title, size and date, and its buttons. The reveal button is
// null for simulator runtimes, which are no folders of their own.
class CleanFolderRow : public QWidget {
    Q_OBJECT
public:
    CleanFolderRow(const cleanfordeveloper::Folder &folder, bool canReveal, QWidget *parent = nullptr);
    QString title() const;
    QLabel *titleLabel() const { return m_title; }
    QString sizeText() const;
    QString dateText() const;
    QToolButton *revealButton() const { return m_reveal; }
    QToolButton *trashButton() const { return m_trash; }

signals:
    void reveal();
    void trash();

private:
    LineLimitedLabel *m_title;
    QLabel *m_size;
    QLabel *m_date;
    QToolButton *m_reveal = nullptr;
    QToolButton *m_trash;
};

class CleanForDeveloperView : public ToolView {
    Q_OBJECT
public:
    using Store = tw::Store<cleanfordeveloper::State, cleanfordeveloper::Action>;
    explicit CleanForDeveloperView(Store cleanStore, QWidget *parent = nullptr);
    ~CleanForDeveloperView() override;

    void render(const cleanfordeveloper::State &state);

    QListWidget *sidebar() const { return m_sidebar; }
    CleanCategoryRow *categoryRow(int index) const;
    // The rows of the chosen category, in order.
    std::vector<CleanFolderRow *> folderRows() const;
    QLabel *totalLabel() const { return m_total; }
    QPushButton *scanButton() const { return m_scan; }
    // The line the detail pane shows in place of an empty list: scanning, nothing there, or not
    // readable.
    QLabel *foldersNote() const { return m_foldersNote; }

protected:
    void appeared() override;
    void disappeared() override;

private:
    void showFolders(const cleanfordeveloper::Item &item);

    Store m_store;
    Subscription m_observation;
    QListWidget *m_sidebar;
    std::vector<CleanCategoryRow *> m_categories;
    QListWidget *m_folders;
    QLabel *m_foldersNote;
    QLabel *m_total;
    QPushButton *m_scan;
    // What the detail list shows, so that it is built again only when that changes.
    std::vector<cleanfordeveloper::Folder> m_shownFolders;
    bool m_shownRuntimes = false;
    bool m_foldersBuilt = false;
    static QString emptyNote(const cleanfordeveloper::Item &item);
    int m_scanStyle = -1; // 1 highlight, 0 normal
};

} // namespace tw::ui
