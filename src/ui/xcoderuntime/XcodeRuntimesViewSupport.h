// What the views of the "Xcode & Runtimes" window share: capsule symbol buttons, short dividers,
// inline-Markdown labels for our own texts, plain labels for everything from outside, pages that
// scroll, and the progress line of a download.
#pragma once

#include "features/xcoderuntime/AppleDownloader.h"
#include "features/xcoderuntime/SimctlRuntime.h"
#include "ui/common/Theme.h"

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <string>

class QProgressBar;
class QScrollArea;

namespace tw::ui {

// A capsule button showing a system symbol in the style's foreground colour (or `tint`); `name`
// is its accessible name and tool tip.
QToolButton *symbolButton(const std::string &symbol, const Theme::Style &style, const QString &name,
                          QWidget *parent, const QColor &tint = QColor());

// A vertical line `height` points high.
QFrame *verticalDivider(int height, QWidget *parent);
QFrame *horizontalDivider(QWidget *parent);

// A label whose text is inline Markdown (**bold**, `code`): for the application's own texts only.
QLabel *markdownLabel(const QString &markdown, QWidget *parent);

// A label that shows its text as it is, never as markup: for whatever comes from outside (the
// release feed, `xcrun`, aria2c, a path).
QLabel *plainLabel(const QString &text, QWidget *parent);

// A failure text, shown as it is: size 10, red, wrapping, as tall as it needs.
QLabel *errorLabel(QWidget *parent);

// A frameless page that scrolls `content` vertically when it is taller than the room it gets;
// the content keeps its natural height and takes the page's width.
QScrollArea *scrollingPage(QWidget *content, QWidget *parent);

// The status line and the bar of one download: the engine's text (hidden for Unknown) over a bar
// from 0 to 100 (100 once downloaded, the percentage while downloading, else 0). The text wraps
// when `wrap`, else it is cut at the available width and shown whole in its tool tip.
class DownloadProgress : public QWidget {
    Q_OBJECT
public:
    explicit DownloadProgress(QWidget *parent = nullptr, bool wrap = false);
    void render(const xcoderuntime::AppleDownloader::Status &status, bool showBar, bool barEnabled);
    QLabel *statusLabel() const { return m_status; }
    QProgressBar *bar() const { return m_bar; }

private:
    QLabel *m_status;
    QProgressBar *m_bar;
};

// The bar's value for a status.
int progressValue(const xcoderuntime::AppleDownloader::Status &status);

// The symbol of a runtime's platform, and a runtime row's title ("iOS 17.2 (21C62)").
std::string platformSymbol(xcoderuntime::Platform platform);
QString runtimeTitle(const xcoderuntime::Runtime &runtime);

} // namespace tw::ui
