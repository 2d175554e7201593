// A label that shows at most a given number of lines of its text, the last one cut with an
// ellipsis when the text needs more at the label's width.
#pragma once

#include <QLabel>
#include <QString>

namespace tw::ui {

class LineLimitedLabel : public QLabel {
    Q_OBJECT
public:
    LineLimitedLabel(const QString &text, int maxLines, QWidget *parent = nullptr);
    QString fullText() const { return m_full; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout(int width);
    QString m_full;
    int m_maxLines;
    int m_lines = 1; // shown now
};

} // namespace tw::ui
