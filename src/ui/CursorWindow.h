// The caret overlay's window: borderless, transparent and above other windows, covering the main
// screen, with the overlay's root view as its content. Only the content's own area (and a margin for
// its shadow) is part of the window, so clicks elsewhere reach what lies beneath; it takes the
// keyboard only while the command line is open.
#pragma once

#include "accessibility/Workspace.h"
#include "ui/CursorView.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace tw::ui {

class CursorWindow : public QWidget, public cursor::OverlayWindow {
    Q_OBJECT
public:
    // `screens` gives the layout the main screen is taken from. Not shown until present(). Main thread.
    CursorWindow(CursorStore store, CursorView::Options options, std::function<ax::ScreenLayout()> screens);

    // Opaque, over the whole main screen (the zero rectangle without one), in front, without taking
    // the keyboard.
    void present() override;
    // When opaque: transparent, and really hidden, since without a compositor a transparent window
    // would still cover what lies beneath. Keeps its frame.
    void dismiss() override;
    // This program came forward for the command line: in front, with the keyboard.
    void activate();

    double alpha() const { return m_alpha; }
    bool keyCapable() const { return m_keyCapable; }
    CursorView *view() const { return m_view; }
    // Around the content, also part of the window, for shadows.
    static constexpr int kMargin = 12;

private:
    void setKeyCapable(bool capable);
    void clip(QRect content);

    std::function<ax::ScreenLayout()> m_screens;
    CursorView *m_view;
    double m_alpha = 0;
    bool m_keyCapable = false;
};

// The one overlay window of the program, made at its first use (the start-up's show) and kept for the
// life of the program; the coordinator reaches it through this.
class LazyCursorWindow : public cursor::OverlayWindow {
public:
    explicit LazyCursorWindow(std::function<std::unique_ptr<CursorWindow>()> make)
        : m_make(std::move(make)) {}
    void present() override { window().present(); }
    void dismiss() override { window().dismiss(); }
    // Makes the window when there is none yet.
    CursorWindow &window();
    // None until the first use.
    CursorWindow *existing() const { return m_window.get(); }

private:
    std::function<std::unique_ptr<CursorWindow>()> m_make;
    std::unique_ptr<CursorWindow> m_window;
};

} // namespace tw::ui
