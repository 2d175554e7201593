#include "ui/chat/ChatMarkdownView.h"

#include "base/StringHelpers.h"
#include "features/chat/AnswerPace.h"
#include "features/chat/ChatFeature.h"
#include "platform_qt/Highlighter.h"
#include "ui/common/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tw::ui {

namespace {

// The column of pages. Given less height than its pages need (a page grew and the message around
// it has not grown yet: each level hears of it a turn of the event loop after the one inside it),
// the pages keep their heights and run past its end until it is given theirs: squeezed, every
// page would take a smaller height and back, laid out and painted twice, and a page put away far
// out of view would keep the squeezed height as its own.
class PageColumn : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    void setGeometry(const QRect &rect) override {
        QRect given = rect;
        if (hasHeightForWidth())
            given.setHeight(std::max(given.height(), heightForWidth(given.width())));
        QVBoxLayout::setGeometry(given);
        // Every level up to the one placed by hand (the row in its list) hears of it at once.
        if (given.height() > rect.height())
            for (QWidget *level = parentWidget(); level && !level->isWindow();
                 level = level->parentWidget()) {
                level->updateGeometry();
                if (!level->parentWidget() || !level->parentWidget()->layout())
                    break;
            }
    }
};
// Hands the events it filters to a function (an application-wide filter of a part of a view).
class EventHook : public QObject {
public:
    EventHook(QObject *parent, std::function<bool(QObject *, QEvent *)> hook)
        : QObject(parent), m_hook(std::move(hook)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override { return m_hook(watched, event); }

private:
    std::function<bool(QObject *, QEvent *)> m_hook;
};
// An open end of more bytes is shown as written rather than rendered again at every frame.
constexpr std::size_t kLongestRenderedOpenEnd = 2 * 1024;
// A block of more bytes other than code is shown as written, also once it ends.
constexpr std::size_t kLongestRenderedBlock = 64 * 1024;

// An answer whose links' definitions came after them is shown anew up to this size (a longer one
// keeps those links as written: showing it anew would cost as much as showing it at first).
constexpr std::size_t kLongestShownAgain = 4 * 1024 * 1024;

// Light text means a dark theme. (Our own palette's background is transparent, so it cannot tell.)
bool isDark() {
    return Theme::primary().lightness() > 128;
}

// A new page once the last holds this many tables or characters.
constexpr int kTablesPerPage = 16;
constexpr int kCharactersPerPage = 32 * 1024;

} // namespace

ChatMarkdownView::ChatMarkdownView(Highlighter &highlighter, QWidget *parent)
    : QWidget(parent), m_highlighter(highlighter) {
    setAttribute(Qt::WA_StaticContents);
    auto *column = new PageColumn(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_more = new QTimer(this);
    m_more->setSingleShot(true);
    m_more->setInterval(0);
    connect(m_more, &QTimer::timeout, this, [this] { catchUp(); });
    m_widths = new QTimer(this);
    m_widths->setSingleShot(true);
    m_widths->setInterval(0);
    connect(m_widths, &QTimer::timeout, this, [this] { takeWidths(); });
    m_shelves = new QTimer(this);
    m_shelves->setSingleShot(true);
    m_shelves->setInterval(0);
    connect(m_shelves, &QTimer::timeout, this, [this] { tendShelves(); });
    m_wheelWhileDragging = new EventHook(
        this, [this](QObject *watched, QEvent *event) { return wheelWhileDragging(watched, event); });
    m_dragScroll = new QTimer(this);
    m_dragScroll->setInterval(40);
    connect(m_dragScroll, &QTimer::timeout, this, [this] { scrollWhileDragging(); });
}

ChatMarkdownView::~ChatMarkdownView() {
    if (m_drag.pressed)
        qApp->removeEventFilter(m_wheelWhileDragging);
}

void ChatMarkdownView::takeWidths() {
    QElapsedTimer spent;
    spent.start();
    // The pages in view first, then the others in order.
    for (const bool inViewOnly : {true, false})
        for (auto *page : m_pages) {
            if (!page->widthPending() || (inViewOnly && page->viewport()->visibleRegion().isEmpty()))
                continue;
            page->takeWidth();
            if (spent.elapsed() >= chat::pace::kWidthStep.count()) {
                m_widths->start();
                return;
            }
        }
}

ChatMarkdownPage *ChatMarkdownView::addPage() {
    auto *page = new ChatMarkdownPage(ChatCodeTheme(m_highlighter, m_dark), this);
    connect(page, &QTextBrowser::anchorClicked, this, &ChatMarkdownView::anchorClicked);
    connect(page, &ChatMarkdownPage::widthPutOff, m_widths, qOverload<>(&QTimer::start));
    // The mouse's selection, Select All and Copy are the message's; a selection made with the keys
    // in one page becomes the message's.
    page->installEventFilter(this);
    page->viewport()->installEventFilter(this);
    connect(page, &QTextEdit::selectionChanged, this, [this, page] {
        const QTextCursor cursor = page->textCursor();
        if (m_showingSelection || m_drag.pressed || !cursor.hasSelection())
            return;
        const int index = static_cast<int>(std::find(m_pages.begin(), m_pages.end(), page) - m_pages.begin());
        startSelection({index, cursor.anchor()}, {index, cursor.position()});
    });
    page->setFill(m_fill);
    // Before the note of what is not shown.
    static_cast<QBoxLayout *>(layout())->insertWidget(static_cast<int>(m_pages.size()), page);
    m_pages.push_back(page);
    if (isVisible())
        page->show();
    return page;
}

void ChatMarkdownView::setFill(const QColor &fill) {
    m_fill = fill;
    for (auto *page : m_pages)
        page->setFill(fill);
}

int ChatMarkdownView::widestNatural() const {
    int widest = 0;
    for (const auto *page : m_pages)
        widest = std::max(widest, page->naturalTextWidth());
    return widest;
}

ChatMarkdownPage *ChatMarkdownView::lastPage() {
    return m_pages.empty() ? addPage() : m_pages.back();
}

void ChatMarkdownView::setMarkdown(const std::string &given, bool complete, std::size_t grownFrom) {
    // Only a text longer than can be shown is kept whole (for a copy of all of it).
    if (given.size() <= chat::kMostShownBytes) {
        static const auto kNone = std::make_shared<const std::string>();
        setMarkdown(std::shared_ptr<const std::string>(kNone, &given), complete, grownFrom);
        m_whole.reset();
        return;
    }
    setMarkdown(std::make_shared<const std::string>(given), complete, grownFrom);
}

void ChatMarkdownView::setMarkdown(std::shared_ptr<const std::string> text, bool complete,
                                   std::size_t grownFrom) {
    const std::string &given = *text;
    // A text longer than can be shown shows its front, as a complete text, and a note of the rest.
    if (m_stream && m_cut && grownFrom != std::string::npos && grownFrom >= m_text.size()) {
        // Grown past the front shown: only the note changes (the rest is read from the text shared
        // when copied).
        m_whole = std::move(text);
        showRest(m_text.size(), given.size());
        return;
    }
    std::size_t shown = chat::shownPrefixSize(given);
    const bool cut = shown < given.size();
    // A streaming text that reaches the bound keeps what it shows so far (within the bound).
    if (cut && m_stream && !m_complete && grownFrom == m_text.size() && m_text.size() > shown)
        shown = m_text.size();
    const std::string_view markdown = std::string_view(given).substr(0, shown);
    if (cut)
        complete = true;
    m_cut = cut;
    if (cut)
        m_whole = std::move(text);
    else
        m_whole.reset();
    showRest(shown, given.size());
    const bool extends =
        m_stream && !m_complete && markdown.size() >= m_text.size() &&
        (grownFrom == m_text.size() || std::equal(m_text.begin(), m_text.end(), markdown.begin()));
    if (extends) {
        if (markdown.size() == m_text.size() && complete == m_complete)
            return;
        // (A long front takes the room it may need at once: not copied into larger buffers again.)
        chat::appendAnswerText(m_text, markdown.substr(m_text.size()), chat::kMostShownBytes);
        // The front of a text cut is all it shows of it: held no larger than that.
        if (m_cut && m_text.capacity() > chat::kMostShownBytes)
            m_text.shrink_to_fit();
        m_complete = complete;
    } else {
        if (m_stream && markdown == m_text && complete == m_complete)
            return;
        m_text = std::string(markdown);
        m_complete = complete;
        m_shownAgainForLinks = false;
        restart();
        return;
    }
    catchUp();
}

void ChatMarkdownView::showRest(std::size_t shown, std::size_t size) {
    if (shown >= size) {
        if (m_rest)
            m_rest->hide();
        return;
    }
    if (!m_rest) {
        m_rest = new QLabel(this);
        m_rest->setWordWrap(true);
        QPalette palette = m_rest->palette();
        palette.setColor(QPalette::WindowText, Theme::secondary());
        m_rest->setPalette(palette);
        layout()->addWidget(m_rest);
    }
    const auto megabytes = [](std::size_t bytes) { return QString::number(bytes / 1048576.0, 'f', 1); };
    const QString text =
        tr("Only the first %1 MB of this answer's %2 MB are shown; a copy of all of it holds the rest as "
           "written.")
            .arg(megabytes(shown), megabytes(size));
    if (m_rest->text() != text)
        m_rest->setText(text);
    if (m_rest->isHidden())
        m_rest->show();
}

QString ChatMarkdownView::restNote() const {
    return m_rest && !m_rest->isHidden() ? m_rest->text() : QString();
}

std::string ChatMarkdownView::markdown() const {
    return trimmingWhitespaceAndNewlines(m_text);
}

bool ChatMarkdownView::caughtUp() const {
    if (std::any_of(m_pages.begin(), m_pages.end(),
                    [](const ChatMarkdownPage *page) { return page->widthPending() || page->partlyBuilt(); }))
        return false;
    return !m_stream || (m_fed == m_text.size() && (!m_complete || m_streamFinished));
}

QString ChatMarkdownView::toPlainText() const {
    QStringList texts;
    for (auto *page : m_pages) {
        while (page->shelved())
            page->unshelve(1000);
        texts << page->toPlainText();
    }
    return texts.join('\n');
}

int ChatMarkdownView::colouredCodeBlocks() const {
    int coloured = 0;
    for (const auto *page : m_pages)
        coloured += page->colouredCodeBlocks();
    return coloured;
}

long long ChatMarkdownView::charactersTakenIn() const {
    long long taken = m_takenInBefore;
    for (const auto *page : m_pages)
        taken += page->charactersTakenIn();
    return taken;
}

void ChatMarkdownView::restart() {
    m_dark = isDark();
    m_stream = std::make_unique<chat::MarkdownStream>(
        [this](const std::string &code, const std::string &language) { return finishedCode(code, language); },
        [theme = ChatCodeTheme(m_highlighter, m_dark)](const std::string &code, const std::string &) {
            return theme.plainBlock(code);
        });
    // A complete answer's links resolve with definitions that come after them.
    if (m_complete)
        m_stream->setLinkDefinitions(chat::linkDefinitions(m_text));
    m_fed = 0;
    m_streamFinished = false;
    m_codeToRegister.clear();
    m_adopt = m_adoptAsFinished = false;
    // A text shown anew has no selection.
    m_anchor.reset();
    m_focus.reset();
    m_all = false;
    // The pages leave the list before they go: taking a page apart sends its children's events
    // through this view's filter, which must not take a page half taken apart for one of its own.
    std::vector<ChatMarkdownPage *> pages;
    pages.swap(m_pages);
    for (auto *page : pages) {
        m_takenInBefore += page->charactersTakenIn();
        delete page;
    }
    catchUp();
}

std::string ChatMarkdownView::finishedCode(const std::string &code, const std::string &language) {
    if (!m_pages.empty() && m_pages.back()->provisionalCode() && !m_adopt) {
        // The first code block that ends while one is shown open is that one.
        m_adopt = true;
        if (ChatCodeTheme::tooLongToColour(code)) {
            // A long one stays as shown; one that starts as shown keeps only what comes after, not
            // a second copy of it all.
            const ChatMarkdownPage *page = m_pages.back();
            m_adoptAfterShown = page->showsStartOf(code);
            m_adoptCode = m_adoptAfterShown ? code.substr(page->codeShownSize()) : code;
            m_adoptLanguage = language;
            return {};
        }
        // A short one (that takes colours) goes in as a finished block, once the open one shown is
        // taken out: on the page the whole text shown at once puts it on.
        m_adoptAsFinished = true;
    }
    m_codeToRegister.push_back({nullptr, code, language, false, {}});
    return ChatCodeTheme(m_highlighter, m_dark).plainBlock(code);
}

void ChatMarkdownView::catchUp() {
    if (!m_stream || m_paused)
        return;
    // A long text that comes at once (a fast answer, a long one shown anew) is rendered a slice at a
    // time for a step's time (pace::kRenderStep); the rest follows at the next turns of the event
    // loop, so the window keeps answering meanwhile.
    using namespace chat::pace;
    QElapsedTimer spent;
    spent.start();
    // The pages' own cursors move as their text changes: that is not a selection of the reader's.
    const bool showing = std::exchange(m_showingSelection, true);
    // A selection that reached the end grows with the text.
    const bool grows = !m_all && selectionReachesEnd();
    // (The open end shown stays until something changes at the end: an open end that did not
    // change is not shown again.)
    // What finished goes into the page a few slices at a time (pace::kAddedAtOnce), at the same
    // places of the text however the steps fall (a step ends only there, or once all of it is in),
    // so that an answer breaks into the same pages each time it is shown.
    const std::size_t fedBefore = m_fed;
    bool notAdded = false;
    while (m_fed < m_text.size()) {
        const std::size_t size = std::min(kRenderSlice, m_text.size() - m_fed);
        m_stream->append(std::string_view(m_text).substr(m_fed, size));
        m_fed += size;
        notAdded = true;
        if ((m_fed - size) / kAddedAtOnce != m_fed / kAddedAtOnce) {
            appendFinished();
            notAdded = false;
        }
        if (!notAdded && (spent.elapsed() >= kRenderStep.count() || m_fed - fedBefore >= kMostPerRenderStep))
            break;
    }
    if (notAdded)
        appendFinished();
    if (m_fed == m_text.size() && m_complete && !m_streamFinished) {
        // A very long open block is shown as written, as it would have been had more come after it:
        // rendered, it would be laid out in one step.
        if (!m_stream->openIsFencedCode() && m_stream->openText().size() > kLongestRenderedBlock &&
            !(!m_pages.empty() && m_pages.back()->kept()))
            m_stream->keepOpenBlockAsWritten();
        m_stream->finish();
        m_streamFinished = true;
        appendFinished();
        if (m_stream->definitionsCameLate() && !m_shownAgainForLinks && !m_cut &&
            m_text.size() <= kLongestShownAgain) {
            m_shownAgainForLinks = true;
            // Links shown before their definitions came: the answer is shown again, all of its
            // definitions known from the start (a step at a time, as any text shown anew).
            m_showingSelection = showing;
            restart();
            return;
        }
    }
    showOpen();
    m_showingSelection = showing;
    if (grows) {
        const Place end{static_cast<int>(m_pages.size()) - 1, kPageEnd};
        (*m_anchor < *m_focus ? m_focus : m_anchor) = end;
    }
    if (m_all || m_anchor)
        showSelection();
    updateGeometry();
    if (m_fed < m_text.size() || (m_complete && !m_streamFinished))
        m_more->start();
    // (Started again, a waiting timer would wait for good while text keeps coming.)
    if (m_pages.size() > 1 && !m_shelves->isActive())
        m_shelves->start();
}

void ChatMarkdownView::takeBackOpen() {
    if (!m_pages.empty())
        m_pages.back()->takeBackOpen();
}

void ChatMarkdownView::appendFinished() {
    const std::string finished = m_stream->takeFinishedHTML();
    ChatMarkdownPage *page = m_pages.empty() ? nullptr : m_pages.back();
    std::optional<std::string> kept = m_stream->takeKeptText();
    const bool provisionalEnds =
        page && page->provisional() && m_stream->openGeneration() != page->provisionalGeneration();
    if (finished.empty() && !kept && !provisionalEnds && !m_adopt) {
        m_codeToRegister.clear();
        return;
    }
    takeBackOpen();
    if (kept) {
        if (!page || !page->provisional()) {
            // Not shown yet: shown as written now.
            page = lastPage();
            if (page->document()->characterCount() >= kCharactersPerPage)
                page = addPage();
            page->showProvisional(*kept, false, m_stream->openGeneration());
        }
        page->keepProvisional(*kept);
    }
    if (page && page->provisional() && m_stream->openGeneration() != page->provisionalGeneration()) {
        if (m_adopt && !m_adoptAsFinished)
            page->adoptProvisional(m_adoptCode, m_adoptLanguage, m_adoptAfterShown);
        else
            page->dropProvisional();
    }
    m_adopt = m_adoptAsFinished = false;
    std::string().swap(m_adoptCode);
    if (!finished.empty()) {
        page = lastPage();
        if (page->tables() >= kTablesPerPage || page->document()->characterCount() >= kCharactersPerPage)
            page = addPage();
        // From the widest so far: once that is as wide as can be shown, no part is measured.
        int natural = widestNatural();
        page->appendHTML(QString::fromStdString(finished), natural, std::move(m_codeToRegister));
    }
    m_codeToRegister.clear();
}

void ChatMarkdownView::showOpen() {
    const std::string_view open = m_stream->openText();
    ChatMarkdownPage *page = m_pages.empty() ? nullptr : m_pages.back();
    if (page && page->provisional() && page->provisionalGeneration() != m_stream->openGeneration()) {
        takeBackOpen();
        page->dropProvisional();
    }
    // An open code block is shown as written once it has code: lines added to, rather than a table
    // put in anew at every step. (Not when its fence is indented: its lines lose that indentation.)
    const auto codeFrom = open.find('\n');
    const bool code = m_stream->openIsFencedCode() && !open.empty() &&
                      (open.front() == '`' || open.front() == '~') && codeFrom != std::string_view::npos &&
                      open.find_first_not_of(" \t\r\n", codeFrom) != std::string_view::npos;
    if ((page && page->provisional()) || open.size() > kLongestRenderedOpenEnd || code) {
        takeBackOpen();
        page = lastPage();
        // (A short open code block stays on the last page, as a rendered open end would.)
        if (!page->provisional() && open.size() > kLongestRenderedOpenEnd &&
            page->document()->characterCount() >= kCharactersPerPage)
            page = addPage();
        page->showProvisional(open, m_stream->openIsFencedCode(), m_stream->openGeneration());
        // A very long block other than code stays as written when it ends: rendering it then would
        // lay out all of it in one step.
        if (!m_stream->openIsFencedCode() && open.size() > kLongestRenderedBlock && !page->kept()) {
            m_stream->keepOpenBlockAsWritten();
            page->setKept();
        }
        return;
    }
    const std::string &html = m_stream->openHTML();
    // The open end shown already is left as it is.
    if (page && page->openShown() && page->openShownFrom() == html)
        return;
    takeBackOpen();
    if (html.empty())
        return;
    int natural = widestNatural();
    page = lastPage();
    page->showOpen(QString::fromStdString(html), natural);
    page->setOpenShownFrom(html);
}

void ChatMarkdownView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_paused) {
        m_paused = false;
        catchUp();
    }
}

void ChatMarkdownView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Its window closed: the rest is rendered once it is shown again.
    if (!event->spontaneous() && !isVisible() && !caughtUp()) {
        m_paused = true;
        m_more->stop();
    }
}

void ChatMarkdownView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_stream && isDark() != m_dark)
        restart();
}

void ChatMarkdownView::tendShelves() {
    // Only inside a scrolling list: the part of it in view decides.
    QAbstractScrollArea *area = scrollArea();
    if (!area || !isVisible())
        return;
    if (m_followedScroll != area->verticalScrollBar()) {
        m_followedScroll = area->verticalScrollBar();
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, m_shelves, [this] {
            if (!m_shelves->isActive())
                m_shelves->start();
        });
    }
    QWidget *port = area->viewport();
    const QRect shown(mapFrom(port, QPoint(0, 0)), port->size());
    // Built again within a view of what is shown (at least 1,000 px), put away past two.
    const int reach = std::max(shown.height(), 1000);
    constexpr int kBudgetMilliseconds = static_cast<int>(chat::pace::kShelfStep.count());
    QElapsedTimer spent;
    spent.start();
    bool more = false;
    // A page built again or put away moves its cursor: not a selection of the reader's.
    const bool showing = std::exchange(m_showingSelection, true);
    for (auto *const &page : m_pages) {
        const QRect at = page->geometry();
        const int distance = at.bottom() < shown.top()   ? shown.top() - at.bottom()
                             : at.top() > shown.bottom() ? at.top() - shown.bottom()
                                                         : 0;
        // (A page half built again is finished even if the list has moved away meanwhile: left so, it
        // would hold part of its text and could not be put away again. Once whole it is put away as
        // any other.)
        const bool build = page->shelved() && (distance <= reach || page->partlyBuilt());
        if (spent.elapsed() >= kBudgetMilliseconds) {
            more = more || build || (distance > 2 * reach && page->canShelve());
            continue;
        }
        if (build) {
            const bool whole = page->unshelve(kBudgetMilliseconds - static_cast<int>(spent.elapsed()));
            more = !whole || more;
            if (whole) {
                m_showingSelection = showing;
                showSelection();
                m_showingSelection = true;
            }
        } else if (distance > 2 * reach && page != m_pages.back() && page->canShelve() &&
                   !holdsSelectionEnd(static_cast<std::size_t>(&page - m_pages.data()))) {
            page->shelve();
        }
    }
    m_showingSelection = showing;
    if (more)
        m_shelves->start();
}

QAbstractScrollArea *ChatMarkdownView::scrollArea() const {
    QAbstractScrollArea *area = nullptr;
    for (QWidget *up = parentWidget(); up && !area; up = up->parentWidget())
        area = qobject_cast<QAbstractScrollArea *>(up);
    return area && area->viewport()->isAncestorOf(this) ? area : nullptr;
}

bool ChatMarkdownView::hasSelection() const {
    return m_all || (m_anchor && m_focus && *m_anchor != *m_focus);
}

std::optional<std::pair<int, int>> ChatMarkdownView::selectedRange(std::size_t index) const {
    if (m_all)
        return std::pair{0, kPageEnd};
    if (!hasSelection())
        return std::nullopt;
    const auto [low, high] = std::minmax(*m_anchor, *m_focus);
    const int page = static_cast<int>(index);
    if (page < low.page || page > high.page)
        return std::nullopt;
    return std::pair{page == low.page ? low.position : 0, page == high.page ? high.position : kPageEnd};
}

bool ChatMarkdownView::selectionReachesEnd() const {
    if (!m_anchor || !m_focus || *m_anchor == *m_focus || m_pages.empty())
        return false;
    const Place high = std::max(*m_anchor, *m_focus);
    const ChatMarkdownPage *last = m_pages.back();
    return high.page == static_cast<int>(m_pages.size()) - 1 &&
           (high.position == kPageEnd || high.position >= last->document()->characterCount() - 1);
}

bool ChatMarkdownView::holdsSelectionEnd(std::size_t index) const {
    const int page = static_cast<int>(index);
    return !m_all && m_anchor && m_focus && (m_anchor->page == page || m_focus->page == page);
}

void ChatMarkdownView::showSelection() {
    m_showingSelection = true;
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        m_pages[i]->showSelection(selectedRange(i));
    m_showingSelection = false;
}

void ChatMarkdownView::startSelection(Place anchor, Place focus) {
    emit selectionStarted();
    m_all = false;
    m_anchor = anchor;
    m_focus = focus;
    showSelection();
}

void ChatMarkdownView::selectAll() {
    emit selectionStarted();
    m_all = true;
    showSelection();
}

void ChatMarkdownView::clearSelection() {
    if (!m_all && !m_anchor)
        return;
    m_all = false;
    m_anchor.reset();
    m_focus.reset();
    showSelection();
}

QString ChatMarkdownView::selectedText() {
    ChatCopyText copy;
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        const auto range = selectedRange(i);
        if (!range)
            continue;
        ChatMarkdownPage *page = m_pages[i];
        // A page put away knows its whole text only.
        if (page->shelved() && (range->first > 0 || range->second != kPageEnd))
            while (!page->unshelve(1000)) {
            }
        copy.add(page->copied(range->first, range->second));
    }
    // A text shown in part: a selection that reaches the end of what is shown takes the rest too, as
    // written (it is never rendered).
    const auto last = m_pages.empty() ? std::nullopt : selectedRange(m_pages.size() - 1);
    if (m_cut && m_whole && m_whole->size() > m_text.size() && last && last->second == kPageEnd) {
        QString text = copy.text();
        const QString rest = QString::fromStdString(
            trimmingWhitespaceAndNewlines(std::string_view(*m_whole).substr(m_text.size())));
        if (!text.isEmpty() && !rest.isEmpty())
            text += QStringLiteral("\n\n");
        return text + rest;
    }
    return copy.text();
}

void ChatMarkdownView::copy() {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

ChatMarkdownView::Place ChatMarkdownView::placeAt(const QPointF &global) {
    if (m_pages.empty())
        return {};
    const QPoint at = mapFromGlobal(global.toPoint());
    // The pages lie one under the other, in their order.
    const auto it = std::partition_point(m_pages.begin(), m_pages.end(), [&](const ChatMarkdownPage *page) {
        return page->geometry().bottom() < at.y();
    });
    if (it == m_pages.end())
        return {static_cast<int>(m_pages.size()) - 1, kPageEnd};
    const int index = static_cast<int>(it - m_pages.begin());
    ChatMarkdownPage *page = *it;
    if (at.y() < page->geometry().top())
        return {index, 0};
    if (page->shelved()) {
        while (!page->unshelve(1000)) {
        }
        showSelection();
    }
    page->takeWidth();
    const QPoint local = page->viewport()->mapFrom(this, at);
    const int position = page->document()->documentLayout()->hitTest(local, Qt::FuzzyHit);
    return {index, std::max(0, position)};
}

void ChatMarkdownView::scrollWhileDragging() {
    QAbstractScrollArea *area = scrollArea();
    if (!m_drag.pressed || !area) {
        m_dragScroll->stop();
        return;
    }
    // Held within this far of the list's top or bottom edge, or past it, the list scrolls, the
    // faster the farther.
    constexpr int kEdge = 24;
    constexpr int kFastest = 400;
    QWidget *port = area->viewport();
    const int top = port->mapToGlobal(QPoint(0, 0)).y();
    const int bottom = top + port->height();
    const int y = static_cast<int>(m_drag.at.y());
    int step = 0;
    if (y < top + kEdge)
        step = -std::min(kFastest, 4 + (top + kEdge - y));
    else if (y > bottom - kEdge)
        step = std::min(kFastest, 4 + (y - bottom + kEdge));
    QScrollBar *bar = area->verticalScrollBar();
    const int before = bar->value();
    if (step != 0)
        bar->setValue(before + step);
    if (step == 0 || bar->value() == before) {
        m_dragScroll->stop();
        return;
    }
    m_focus = placeAt(m_drag.at);
    showSelection();
}

void ChatMarkdownView::showContextMenu(ChatMarkdownPage *page, const QPoint &local, const QPoint &global) {
    QMenu menu(page);
    QAction *copyAction = menu.addAction(tr("&Copy"), this, [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    const QString link = page->anchorAt(local);
    if (!link.isEmpty())
        menu.addAction(tr("Copy &Link Location"), this,
                       [link] { QGuiApplication::clipboard()->setText(link); });
    menu.addSeparator();
    QAction *all = menu.addAction(tr("Select All"), this, [this] { selectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(global);
}

bool ChatMarkdownView::wheelWhileDragging(QObject *watched, QEvent *event) {
    // While a press is held, the wheel scrolls the list wherever the pointer is over the window,
    // and the selection follows.
    QAbstractScrollArea *area = scrollArea();
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!m_drag.pressed || event->type() != QEvent::Wheel || !area || !widget ||
        watched == area->verticalScrollBar() || widget->window() != window())
        return false;
    auto *wheel = static_cast<QWheelEvent *>(event);
    QCoreApplication::sendEvent(area->verticalScrollBar(), wheel);
    m_drag.at = wheel->globalPosition();
    m_drag.moved = true;
    m_focus = placeAt(m_drag.at);
    showSelection();
    return true;
}

bool ChatMarkdownView::eventFilter(QObject *watched, QEvent *event) {
    for (ChatMarkdownPage *page : m_pages)
        if (watched == page || watched == page->viewport())
            return pageEvent(page, event);
    return QWidget::eventFilter(watched, event);
}

bool ChatMarkdownView::pageEvent(ChatMarkdownPage *page, QEvent *event) {
    const int index = static_cast<int>(std::find(m_pages.begin(), m_pages.end(), page) - m_pages.begin());
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::SelectAll)) {
            selectAll();
            return true;
        }
        if (key->matches(QKeySequence::Copy)) {
            copy();
            return true;
        }
        return false;
    }
    case QEvent::ContextMenu: {
        auto *menu = static_cast<QContextMenuEvent *>(event);
        if (event->spontaneous() || menu->reason() == QContextMenuEvent::Mouse) {
            const QPoint local = page->viewport()->mapFromGlobal(menu->globalPos());
            showContextMenu(page, local, menu->globalPos());
        } else {
            showContextMenu(page, page->viewport()->rect().center(),
                            page->viewport()->mapToGlobal(page->viewport()->rect().center()));
        }
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        page->setFocus(Qt::MouseFocusReason);
        const Place at = placeAt(mouse->globalPosition());
        const bool again = m_doubleClicked &&
                           mouse->timestamp() - *m_doubleClicked <
                               static_cast<quint64>(QApplication::doubleClickInterval()) &&
                           (mouse->globalPosition() - m_drag.pressedAt).manhattanLength() <
                               QApplication::startDragDistance();
        if (event->type() == QEvent::MouseButtonDblClick || again) {
            // A double click selects a word, a third click its line.
            QTextCursor word(page->document());
            word.setPosition(std::clamp(at.position, 0, page->document()->characterCount() - 1));
            if (event->type() == QEvent::MouseButtonDblClick) {
                word.select(QTextCursor::WordUnderCursor);
            } else {
                word.movePosition(QTextCursor::StartOfBlock);
                word.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            }
            if (event->type() == QEvent::MouseButtonDblClick)
                m_doubleClicked = mouse->timestamp();
            else
                m_doubleClicked.reset();
            startSelection({index, word.selectionStart()}, {index, word.selectionEnd()});
        } else if (mouse->modifiers().testFlag(Qt::ShiftModifier) && hasSelection() && !m_all) {
            m_focus = at;
            showSelection();
        } else {
            m_doubleClicked.reset();
            startSelection(at, at);
        }
        if (!m_drag.pressed)
            qApp->installEventFilter(m_wheelWhileDragging);
        m_drag = Drag{true, false, mouse->globalPosition(), mouse->globalPosition(),
                      page->anchorAt(mouse->position().toPoint())};
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_drag.pressed)
            return false;
        if (!mouse->buttons().testFlag(Qt::LeftButton)) {
            endDrag();
            return false;
        }
        m_drag.at = mouse->globalPosition();
        if (!m_drag.moved &&
            (m_drag.at - m_drag.pressedAt).manhattanLength() < QApplication::startDragDistance())
            return true;
        m_drag.moved = true;
        m_focus = placeAt(m_drag.at);
        if (!m_anchor)
            m_anchor = m_focus;
        showSelection();
        if (!m_dragScroll->isActive()) {
            m_dragScroll->start();
            scrollWhileDragging();
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_drag.pressed || mouse->button() != Qt::LeftButton)
            return false;
        const Drag drag = m_drag;
        endDrag();
        if (!drag.moved && !drag.link.isEmpty() && page->anchorAt(mouse->position().toPoint()) == drag.link)
            emit anchorClicked(QUrl(drag.link));
        else if (hasSelection() && QGuiApplication::clipboard()->supportsSelection())
            QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
        return true;
    }
    default:
        return false;
    }
}

void ChatMarkdownView::endDrag() {
    if (m_drag.pressed)
        qApp->removeEventFilter(m_wheelWhileDragging);
    m_drag.pressed = false;
    m_dragScroll->stop();
}

} // namespace tw::ui
