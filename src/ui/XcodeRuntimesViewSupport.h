// What the views of the "Xcode & Runtimes" window share: capsule symbol buttons, short dividers,
// inline-Markdown labels and the progress line of a download.
#pragma once

#include "features/xcoderuntime/AppleDownloader.h"
#include "features/xcoderuntime/SimctlRuntime.h"
#include "ui/Theme.h"

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <string>

class QProgressBar;

namespace tw::ui {

// A capsule button showing a system symbol in the style's foreground colour (or `tint`); `name`
// is its accessible name and tool tip.
QToolButton *symbolButton(const std::string &symbol, const Theme::Style &style, const QString &name,
                          QWidget *parent, const QColor &tint = QColor());

// A vertical line `height` points high.
QFrame *verticalDivider(int height, QWidget *parent);
QFrame *horizontalDivider(QWidget *parent);

// A label whose text is inline Markdown (**bold**, `code`).
QLabel *markdownLabel(const QString &markdown, QWidget *parent);

// A failure text: size 10, red, wrapping, as tall as it needs.
QLabel *errorLabel(QWidget *parent);

// The status line and the bar of one download: the engine's text (hidden for Unknown) over a bar
// from 0 to 100 (100 once downloaded, the percentage while downloading, else 0).
class DownloadProgress : public QWidget {
    Q_OBJECT
public:
    explicit DownloadProgress(QWidget *parent = nullptr);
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
