// Text cut to a few lines at the width it is given, the last line ending in an ellipsis when the
// text needs more.
#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>

namespace tw::ui {

// The lines `text` takes at `width` pixels in `font`, at most `maxLines` of them, the last one cut
// with "…" when the text needs more. Line breaks in the text are kept; blanks around lines are not.
QStringList clampedLines(const QString &text, const QFont &font, int width, int maxLines);

// A text of at most `maxLines` lines at the width it is given (its height follows its width).
class ClampedText : public QWidget {
    Q_OBJECT
public:
    ClampedText(QString text, int maxLines, QWidget *parent = nullptr);
    const QString &text() const { return m_text; }
    // The lines drawn at the present width, joined by "\n".
    QString shownText() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    int m_maxLines;
};

} // namespace tw::ui
