/*
 * Makes the widgets the "Xcode & Runtimes" views share, each with its styling fixed at creation.
 * DownloadProgress turns a downloader status into a text line and a bar, using progressValue for
 * the bar's value. The last two functions map a runtime's platform to a symbol name and build a
 * runtime's title.
 */
#include "ui/xcoderuntime/XcodeRuntimesViewSupport.h"

#include "ui/common/Icons.h"

#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tw::ui {

using xcoderuntime::AppleDownloader;

QToolButton *symbolButton(const std::string &symbol, const Theme::Style &style, const QString &name,
                          QWidget *parent, const QColor &tint) {
    auto *button = new QToolButton(parent);
    // A valid tint wins. Otherwise a highlight-style button gets white, and every other style gets
    // the theme's primary colour.
    const QColor color = tint.isValid()                                ? tint
                         : style.kind == Theme::Style::Kind::highlight ? QColor(Qt::white)
                                                                       : Theme::primary();
    // The symbol is drawn at 24 pixels and shown at 12. A second pixmap in the disabled colour is
    // used when the button is disabled.
    QIcon icon(tintedSymbol(symbol, 24, color));
    icon.addPixmap(tintedSymbol(symbol, 24, Theme::disabledForeground()), QIcon::Disabled);
    button->setIcon(icon);
    button->setIconSize(QSize(12, 12));
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setCursor(Qt::PointingHandCursor);
    Theme::apply(button, style);
    return button;
}

QFrame *verticalDivider(int height, QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(height);
    // The line colour is a grey at 40% opacity, so it suits both light and dark backgrounds.
    line->setStyleSheet(QString("color: rgba(128,128,128,0.4);"));
    return line;
}

QFrame *horizontalDivider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QString("color: rgba(128,128,128,0.4);"));
    return line;
}

QLabel *markdownLabel(const QString &markdown, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::MarkdownText);
    label->setText(markdown);
    return label;
}

QLabel *plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QScrollArea *scrollingPage(QWidget *content, QWidget *parent) {
    auto *page = new QScrollArea(parent);
    page->setFrameShape(QFrame::NoFrame);
    // A resizable widget takes the viewport's width, and with no horizontal scroll bar only
    // vertical scrolling remains.
    page->setWidgetResizable(true);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->setWidget(content);
    // The page shows the window's own background, as the content did.
    page->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return page;
}

QLabel *errorLabel(QWidget *parent) {
    auto *label = plainLabel(QString(), parent);
    QFont f = label->font();
    f.setPixelSize(10);
    label->setFont(f);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    label->setStyleSheet("color: red;");
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Downloaded and Verifying both give 100, and Downloading gives its percent clamped to the 0–100
// range (130 gives 100, -5 gives 0). Every other status gives 0.
int progressValue(const AppleDownloader::Status &status) {
    if (std::holds_alternative<AppleDownloader::Downloaded>(status) ||
        std::holds_alternative<AppleDownloader::Verifying>(status))
        return 100;
    if (auto *d = std::get_if<AppleDownloader::Downloading>(&status))
        return std::clamp(d->percent, 0, 100);
    return 0;
}

DownloadProgress::DownloadProgress(QWidget *parent, bool wrap) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // The engine's texts carry outside text (aria2c's errors, addresses, paths).
    m_status = plainLabel(QString(), this);
    Theme::apply(m_status, Theme::Style::description());
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Without wrapping, the Ignored horizontal policy lets the label be narrower than its text, so
    // the text is cut at the edge.
    if (wrap)
        m_status->setWordWrap(true);
    else
        m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    layout->addWidget(m_status);
    layout->addWidget(m_bar);
}

void DownloadProgress::render(const AppleDownloader::Status &status, bool showBar, bool barEnabled) {
    // Only the Unknown status hides the line; any other status shows its text, even when that text
    // is empty.
    const bool hasText = !std::holds_alternative<AppleDownloader::Unknown>(status);
    m_status->setVisible(hasText);
    const QString text = QString::fromStdString(AppleDownloader::text(status));
    m_status->setText(text);
    // A tool tip takes anything that looks like markup as markup: this one is markup that shows
    // the text as it is.
    m_status->setToolTip(text.isEmpty() ? QString() : "<span>" + text.toHtmlEscaped() + "</span>");
    m_bar->setVisible(showBar);
    m_bar->setValue(progressValue(status));
    m_bar->setEnabled(barEnabled);
}

std::string platformSymbol(xcoderuntime::Platform platform) {
    // A value outside the listed platforms falls through the switch and gets an empty symbol name.
    switch (platform) {
    case xcoderuntime::Platform::macOS:
        return "macbook.gen2";
    case xcoderuntime::Platform::iOS:
        return "iphone.gen2";
    case xcoderuntime::Platform::watchOS:
        return "applewatch";
    case xcoderuntime::Platform::tvOS:
        return "appletv";
    case xcoderuntime::Platform::visionOS:
        return "visionpro";
    }
    return {};
}

QString runtimeTitle(const xcoderuntime::Runtime &runtime) {
    // The platform name, version and build are joined as "name version (build)".
    return QString::fromStdString(std::string(xcoderuntime::name(runtime.platform)) + " " + runtime.version +
                                  " (" + runtime.build + ")");
}

} // namespace tw::ui
