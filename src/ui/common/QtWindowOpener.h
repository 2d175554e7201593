// Opens the feature windows: one top-level window per identifier, kept in a table while open and
// brought to the front when asked for again; also the Settings and About windows and quitting.
#pragma once

#include "features/shared/WindowOpener.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QScreen;

#include <functional>
#include <map>
#include <string>

namespace tw::ui {

struct WindowDefinition {
    std::string title;               // shown as it is (localize before when the window wants it)
    std::function<QWidget *()> view; // the window's content, made when the window is made
    bool dialogLike = false;         // Escape closes it (About), as it closes a dialog
};

// Gives a top-level window a size and a place inside the available area of the screen it opens on
// (the one under the pointer, else the primary one): as large as it asks for, at most that area
// less its frame; centred when `centre`, else left where it is as far as the area allows. Main
// thread.
void fitToScreen(QWidget *window, QSize wanted, bool centre);

// The screen a new window opens on: the one under the pointer, else the primary one.
QScreen *screenForNewWindow();

// Restores the window when it is minimised, shows and raises it and gives it the keyboard (on X11
// through the window manager's activation when one runs). Main thread.
void bringToFront(QWidget *window);

class QtWindowOpener : public QObject, public WindowOpener {
    Q_OBJECT
public:
    static constexpr const char *kSettingsWindow = "settings.window";
    static constexpr const char *kAboutWindow = "about.window";

    explicit QtWindowOpener(QObject *parent = nullptr);
    ~QtWindowOpener() override;

    // What to show for an identifier (also kSettingsWindow and kAboutWindow).
    void define(const std::string &id, WindowDefinition definition);
    // What quit() does; quits the event loop by default.
    void setQuit(std::function<void()> quit) { m_quit = std::move(quit); }

    // Main thread. An identifier nobody defined is logged and ignored.
    void openWindow(const std::string &id) override;
    void openSettings() override { openWindow(kSettingsWindow); }
    void showAbout() override { openWindow(kAboutWindow); }
    void quit() override;

    // The open window of an identifier; null when it is closed.
    QWidget *window(const std::string &id) const;
    std::size_t openCount() const { return m_open.size(); }
    // How many windows were made (not brought forward) since start.
    int created() const { return m_created; }

signals:
    void windowOpened(QString id, bool created);

private:
    bool eventFilter(QObject *watched, QEvent *event) override;
    std::map<std::string, WindowDefinition> m_definitions;
    std::map<std::string, QPointer<QWidget>> m_open;
    std::function<void()> m_quit;
    int m_created = 0;
};

} // namespace tw::ui
