// A tool's view that knows when it is shown and taken down: each showing starts the tool's work
// (the view sends its screen-shown action), each taking down may stop it.
#pragma once

#include <QWidget>

namespace tw::ui {

// `appeared` runs each time the view is shown (its window opens, or the Home window switches to
// it) and `disappeared` each time it is taken down (hidden, or destroyed while shown). Minimising
// and restoring the window are neither. Main thread.
class ToolView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Whether the view is shown now, in the sense above.
    bool isOnScreen() const { return m_onScreen; }

protected:
    virtual void appeared() {}
    virtual void disappeared() {}
    // For the destructor of a derived view, while its members still exist: a view destroyed while
    // shown is taken down first.
    void takeDown();

    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    bool m_onScreen = false;
};

} // namespace tw::ui
