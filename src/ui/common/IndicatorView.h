// The activity indicator: rings turning in the accent colour, and the wrapper that shows it in
// place of a control while its work runs.
#pragma once

#include <QWidget>

#include <vector>

class QVariantAnimation;

namespace tw::ui {

// A spinner of `count` rings in the accent colour, each with its own arc and speed, turning for as
// long as it is shown. Fills the square that fits in its rectangle.
class IndicatorView : public QWidget {
    Q_OBJECT
public:
    IndicatorView(unsigned count, double width, double spacing, QWidget *parent = nullptr);
    unsigned count() const { return static_cast<unsigned>(m_rings.size()); }
    // The radius of ring `index` in an indicator `side` wide (0 is the outermost).
    static double ringRadius(double side, double width, double spacing, unsigned index);
    bool animating() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    struct Ring {
        int startDegrees;
        int endDegrees;
        double degreesRotating = 0;
        QVariantAnimation *animation = nullptr;
    };
    double m_width, m_spacing;
    std::vector<Ring> m_rings;
};

// Shows `content`, or in its place a `length` x `length` indicator of three rings while the flag is
// on; the hidden content takes no room.
class ShowIndicator : public QWidget {
    Q_OBJECT
public:
    ShowIndicator(QWidget *content, double length, QWidget *parent = nullptr);
    void setShowIndicator(bool show);
    bool showIndicator() const { return m_show; }
    QWidget *content() const { return m_content; }
    IndicatorView *indicator() const { return m_indicator; }

private:
    QWidget *m_content;
    IndicatorView *m_indicator;
    bool m_show = false;
};

} // namespace tw::ui
