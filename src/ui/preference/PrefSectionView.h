// The building blocks the preference panes share: section headers, the secondary row labels that
// line up on one column, the rounded info boxes, dividers and capsule buttons that give way to an
// activity indicator while their work runs.
#pragma once

#include "ui/common/FeatureAlignment.h"
#include "ui/common/Theme.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <string>

class QBoxLayout;
class QCheckBox;

namespace tw::ui {

class ShowIndicator;

// A localized fixed text of the panes.
QString prefText(const char *english);

// "Service", "Status", ...: system font 12, bold.
QLabel *prefSectionHeader(const char *title, QWidget *parent);
// A section: its header, then `body` indented by `indent`.
QWidget *prefSection(const char *title, QWidget *body, int indent, QWidget *parent);
// A row's name in the secondary style; `alignment` lines the labels up on their trailing edges.
QLabel *prefRowLabel(const char *title, FeatureAlignment &alignment, QWidget *parent);
// A horizontal rule between sections.
QFrame *prefDivider(QWidget *parent);

// Content padded by 8 on a faint rounded background (corner radius 5).
class PrefInfoBox : public QFrame {
    Q_OBJECT
public:
    explicit PrefInfoBox(QWidget *parent = nullptr);
    QBoxLayout *content() const { return m_content; }
    // A row of the box: `caption` in the secondary style, 8 points, `value` and `extra` (if any).
    void addRow(const char *caption, QWidget *value, QWidget *extra = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QBoxLayout *m_content;
};

// A capsule button in the normal or highlight style, optionally replaced by an indicator of the
// given length while its work runs (length 0: no indicator).
class PrefButton : public QWidget {
    Q_OBJECT
public:
    PrefButton(const char *title, bool highlighted, double indicatorLength, QWidget *parent = nullptr);
    QPushButton *button() const { return m_button; }
    ShowIndicator *indicator() const { return m_indicator; }
    bool highlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    void setBusy(bool busy);
    bool busy() const;

signals:
    void clicked();

private:
    QPushButton *m_button;
    ShowIndicator *m_indicator = nullptr;
    bool m_highlighted;
};

// Adds to `rows` a row of a labelled check box: the row label, `gap` points, the box titled `title`.
QCheckBox *prefCheckRow(QBoxLayout *rows, const char *label, const char *title, int gap,
                        FeatureAlignment &alignment, QWidget *parent);

// Sets a check box without emitting its change signal (a render, not the user).
void setCheckedQuietly(QAbstractButton *box, bool on);

} // namespace tw::ui
