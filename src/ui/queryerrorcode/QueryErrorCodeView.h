// The error-code lookup's screen: a heading, the code field with its "Search" button, the table of
// the rows the site gave and a credit line naming the site.
#pragma once

#include "features/queryerrorcode/QueryErrorCodeFeature.h"
#include "store/Store.h"
#include "ui/common/ToolView.h"

#include <QLabel>

#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QTableView;

namespace tw::ui {

class ShowIndicator;
class ErrorCodeRowModel;

class QueryErrorCodeView : public ToolView {
    Q_OBJECT
public:
    using Store = tw::Store<queryerrorcode::State, queryerrorcode::Action>;
    // `site` is the search site's address, named in the credit line.
    QueryErrorCodeView(Store queryStore, std::string site, QWidget *parent = nullptr);

    void render(const queryerrorcode::State &state);

    QLineEdit *codeField() const { return m_code; }
    QPushButton *searchButton() const { return m_search; }
    ShowIndicator *searchIndicator() const { return m_searchIndicator; }
    // The table draws its cells itself: no row has widgets of its own, so a page of any size
    // shows as quickly as one of ten rows. At most kRowLimit rows are listed; the line under the
    // table tells how many more the page held.
    static constexpr int kRowLimit = 10000;
    QTableView *table() const { return m_table; }
    int rowCount() const;
    // The lines a cell shows at its present width (the framework cell: framework, then header).
    QStringList cellLines(int row, int column) const;
    // The whole texts of a cell, as the page gave them.
    QStringList cellTexts(int row, int column) const;
    QLabel *leftOutLabel() const { return m_leftOut; }
    QLabel *credit() const { return m_credit; }
    // Under the search row: why the last lookup failed; hidden when it did not.
    QLabel *errorLabel() const { return m_error; }
    // The platform images of a table row, as the symbol names shown, with their grid positions
    // (row, column).
    struct PlatformCell {
        std::string symbol;
        int row, column;
        bool operator==(const PlatformCell &) const = default;
    };
    std::vector<PlatformCell> platformCells(int row) const;

protected:
    void appeared() override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fetch();
    void fitFixedColumn();
    void showRows(const std::vector<queryerrorcode::Row> &rows);

    Store m_store;
    Subscription m_observation;
    QLineEdit *m_code;
    QPushButton *m_search;
    ShowIndicator *m_searchIndicator;
    QLabel *m_error = nullptr;
    QTableView *m_table = nullptr;
    ErrorCodeRowModel *m_model = nullptr;
    QLabel *m_leftOut = nullptr;
    QLabel *m_credit;
    int m_searchStyle = -1; // 1 highlight, 0 normal
};

} // namespace tw::ui
