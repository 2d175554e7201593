/*
 * Runs the highlight.js library inside a QJSEngine on a single worker thread, started by the first
 * accepted job, and turns code into rich-text HTML with a theme's CSS classes rewritten as inline
 * styles. Callers either block through runThere, which posts a job and waits unless it is already
 * on the worker, or queue droppable work with htmlLater, whose result comes back to the main
 * thread through the scheduler. Theme files are parsed on the asking thread under their own mutex
 * and cached for good. stop ends the thread, drops queued jobs and may leave the engine to the
 * process's end.
 */
#include "platform_qt/Highlighter.h"

#include "base/ThreadName.h"
#include "platform_qt/QtScheduler.h"

#include "support/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <atomic>
#include <future>

namespace tw {

QString Highlighter::defaultLibraryFolder() {
    QByteArray env = qgetenv("TARNWICK_HIGHLIGHT_JS_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QStringLiteral("/usr/share/javascript/highlight.js");
}

namespace {
// Set only once shared() has run, so stopShared never builds the shared highlighter just to stop
// it.
std::atomic<Highlighter *> g_shared{nullptr};

// A leak checker cannot follow pointers held in the script engine's own heap (pages it maps for
// itself), so an engine left for the process's end reads as thousands of leaks, and symbolizing
// them keeps the process from ending for a minute. Builds with one take the engine apart.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif
#else
constexpr bool kLeakChecked = false;
#endif
} // namespace

Highlighter &Highlighter::shared() {
    static Highlighter instance(defaultLibraryFolder(), QtScheduler::mainThread());
    g_shared.store(&instance, std::memory_order_release);
    // Quitting does not wait for highlighting nobody will see.
    static std::once_flag hooked;
    // The quit hook is made once, on the first call; if no application exists then, it is never
    // made.
    std::call_once(hooked, [] {
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { instance.cancelPending(); });
    });
    return instance;
}

void Highlighter::stopShared() {
    if (Highlighter *made = g_shared.load(std::memory_order_acquire))
        made->stop(true);
}

Highlighter::Highlighter(QString libraryFolder, Scheduler &mainThread)
    : m_folder(std::move(libraryFolder)), m_main(mainThread) {}

Highlighter::~Highlighter() {
    stop();
}

// Once m_stopping is set, post refuses new jobs. Interrupting the running engine makes a long
// highlight return early so the join does not wait for it. m_leaveEngine only ever turns on.
void Highlighter::stop(bool processEnding) {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_leaveEngine = m_leaveEngine || (processEnding && !kLeakChecked);
        m_jobs.clear();
        if (m_running)
            m_running->setInterrupted(true);
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Highlighter::work() {
    nameThisThread("tw-highlight");
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            // Stopping wins over queued jobs: they are not run but dropped below.
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Published under the lock so stop and cancelPending can interrupt it; the flag is
            // cleared so an earlier cancel does not cut this job short. Before the first load the
            // engine is null, so that job cannot be interrupted.
            m_running = m_engine.get();
            if (m_running)
                m_running->setInterrupted(false);
        }
        job.run();
        std::lock_guard lock(m_mutex);
        m_running = nullptr;
    }
    // The engine belongs to this thread; jobs somebody waits for are let go.
    std::deque<Job> left;
    {
        std::lock_guard lock(m_mutex);
        left.swap(m_jobs);
    }
    // Destroyed outside the lock: a runThere job's Keep sets its promise here, releasing the
    // caller waiting on it.
    left.clear();
    bool leave = false;
    {
        std::lock_guard lock(m_mutex);
        leave = m_leaveEngine;
    }
    if (leave) {
        // Taking the engine apart collects the whole library's heap: hundreds of milliseconds on a
        // busy machine, spent on memory the process's end gives back anyway. It is kept, reachable,
        // until then; nothing runs it any more.
        static QJSEngine *leftForTheEnd = nullptr;
        leftForTheEnd = m_engine.release();
        (void)leftForTheEnd;
    }
    // Does nothing when the engine was just released above.
    m_engine.reset();
}

// The thread id is recorded under the same lock as the start, for runThere to tell whether it is
// already on the worker.
bool Highlighter::post(Job job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { work(); });
            m_threadId = m_thread.get_id();
        }
    }
    m_wake.notify_one();
    return true;
}

void Highlighter::runThere(const std::function<void()> &job) {
    {
        std::lock_guard lock(m_mutex);
        // On the worker itself the job runs inline; posting and waiting there would wait on itself
        // forever.
        if (!m_thread.joinable() || std::this_thread::get_id() != m_threadId) {
            auto done = std::make_shared<std::promise<void>>();
            auto finished = done->get_future();
            // The promise is kept by the job: a job dropped unrun (the highlighter is going away)
            // still lets the caller go on.
            struct Keep {
                explicit Keep(std::shared_ptr<std::promise<void>> p) : promise(std::move(p)) {}
                Keep(const Keep &) = delete;
                std::shared_ptr<std::promise<void>> promise;
                ~Keep() {
                    try {
                        promise->set_value();
                    } catch (const std::future_error &) {
                    }
                }
            };
            // Keep's destructor sets the promise when the last copy of the job goes, whether it
            // ran or was dropped unrun.
            auto keep = std::make_shared<Keep>(done);
            // post takes the mutex itself, so it is let go here and taken back before returning
            // for the lock_guard to release.
            m_mutex.unlock();
            // Capturing `job` by reference is enough because this caller waits until the job is
            // done or dropped.
            const bool posted = post({[&job, keep] { job(); }, false});
            // After this only the queued job holds Keep; when post refused it, Keep is destroyed
            // here and `posted` false skips the wait.
            keep.reset();
            if (posted)
                finished.wait();
            m_mutex.lock();
            return;
        }
    }
    job();
}

void Highlighter::warmUp() {
    // Droppable, so quitting can discard a warm-up nobody waited for.
    post({[this] { load(); }, true});
}

void Highlighter::cancelPending() {
    std::lock_guard lock(m_mutex);
    // Only droppable jobs go; blocking jobs stay queued, and their callers keep waiting for them.
    std::erase_if(m_jobs, [](const Job &job) { return job.droppable; });
    if (m_running)
        m_running->setInterrupted(true);
}

// Worker thread only, as the engine belongs to it. The first attempt decides: a failed load is
// remembered and never retried.
bool Highlighter::load() {
    if (m_tried)
        return m_loaded;
    m_tried = true;
    QFile file(QDir(m_folder).filePath("highlight.min.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        TW_ERROR("highlighter error: cannot read " + file.fileName().toStdString());
        return false;
    }
    // The engine's compiler warns about the minified library's hoisted variables; they are harmless.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.compiler=false"));
    m_engine = std::make_unique<QJSEngine>();
    // The library attaches itself to `self` when there is no module system, and may write warnings
    // to a console.
    m_engine->evaluate(
        QStringLiteral("var self = this; var console = {log: function() {}, warn: function() {},"
                       " error: function() {}, info: function() {}};"));
    QJSValue result = m_engine->evaluate(QString::fromUtf8(file.readAll()), file.fileName());
    // A script can evaluate without error yet not define hljs; both cases count as a failed load.
    if (result.isError() || !m_engine->globalObject().property("hljs").isObject()) {
        TW_ERROR("highlighter error: " + result.toString().toStdString());
        m_engine.reset();
        return false;
    }
    m_loaded = true;
    return true;
}

bool Highlighter::available() {
    bool loaded = false;
    runThere([&] { loaded = load(); });
    return loaded;
}

std::optional<QString> Highlighter::libraryLanguage(const QString &language) {
    std::optional<QString> name;
    runThere([&] { name = libraryLanguageHere(language); });
    return name;
}

// Returns the spelling the library accepted, which is what highlight is then called with; for
// example "objective-c" is tried as given, then as "objectivec".
std::optional<QString> Highlighter::libraryLanguageHere(const QString &language) {
    if (!load() || language.isEmpty())
        return std::nullopt;
    QJSValue getLanguage = m_engine->globalObject().property("hljs").property("getLanguage");
    // File-type names are mostly the library's names; a few differ only by their punctuation.
    for (const QString &candidate :
         {language, QString(language).remove('-'), QString(language).remove('_')}) {
        if (getLanguage.callWithInstance(m_engine->globalObject().property("hljs"), {candidate}).isObject())
            return candidate;
    }
    return std::nullopt;
}

QStringList Highlighter::themes() const {
    QStringList names;
    // chopped(4) drops the ".css" suffix; no engine is needed, so this runs on the caller's
    // thread.
    for (const QString &f : QDir(QDir(m_folder).filePath("styles")).entryList({"*.css"}, QDir::Files))
        names << f.chopped(4);
    names.sort();
    return names;
}

namespace {
// Keeps only colour, background, bold, italic and underline, with colours normalised by QColor;
// for "background: #f0f0f0 url(x)" only the first word "#f0f0f0" is read. An invalid colour is
// dropped, and "font-weight: 700" yields nothing because it lacks "bold".
QString declarationsToInline(const QString &block, QColor *color, QColor *background) {
    QStringList out;
    for (const QString &decl : block.split(';', Qt::SkipEmptyParts)) {
        auto colon = decl.indexOf(':');
        if (colon < 0)
            continue;
        QString property = decl.left(colon).trimmed().toLower();
        QString value = decl.mid(colon + 1).trimmed();
        if (property == "color") {
            QColor c(value);
            if (!c.isValid())
                continue;
            if (color)
                *color = c;
            out << "color:" + c.name();
        } else if (property == "background" || property == "background-color") {
            QColor c(value.section(' ', 0, 0));
            if (!c.isValid())
                continue;
            if (background)
                *background = c;
            out << "background-color:" + c.name();
        } else if (property == "font-weight" && value.contains("bold")) {
            out << "font-weight:bold";
        } else if (property == "font-style" && value.contains("italic")) {
            out << "font-style:italic";
        } else if (property == "text-decoration" && value.contains("underline")) {
            out << "text-decoration:underline";
        }
    }
    return out.join(';');
}
} // namespace

const Highlighter::Theme &Highlighter::theme(const QString &name) {
    // Themes are never removed, so a reference stays good after the lock.
    std::lock_guard lock(m_themesMutex);
    // A theme whose file is missing is cached empty too, so its error is logged once per name.
    auto it = m_themes.find(name);
    if (it != m_themes.end())
        return it->second;
    Theme theme;
    QFile file(QDir(QDir(m_folder).filePath("styles")).filePath(name + ".css"));
    if (!file.open(QIODevice::ReadOnly)) {
        TW_ERROR("highlighter error: no theme " + name.toStdString());
    } else {
        QString css = QString::fromUtf8(file.readAll());
        // Comments go first so braces inside them cannot split a rule.
        css.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"),
                                      QRegularExpression::DotMatchesEverythingOption));
        static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
        for (auto m = rule.globalMatch(css); m.hasNext();) {
            auto match = m.next();
            QString block = match.captured(2);
            for (QString selector : match.captured(1).split(',')) {
                selector = selector.trimmed();
                if (selector == ".hljs") {
                    // The .hljs rule sets the pre's colours; its style string is not used.
                    declarationsToInline(block, &theme.foreground, &theme.background);
                    continue;
                }
                // Only plain class selectors: the library marks each token with one class.
                static const QRegularExpression single(QStringLiteral("^\\.(hljs-[A-Za-z0-9_-]+)$"));
                auto s = single.match(selector);
                if (!s.hasMatch())
                    continue;
                QString style = declarationsToInline(block, nullptr, nullptr);
                QString &entry = theme.classes[s.captured(1)];
                // Several rules for one class append, later declarations after earlier ones.
                entry = entry.isEmpty() ? style : entry + ';' + style;
            }
        }
    }
    return m_themes.emplace(name, std::move(theme)).first->second;
}

QColor Highlighter::background(const QString &name) {
    return theme(name).background;
}
QColor Highlighter::foreground(const QString &name) {
    return theme(name).foreground;
}

QString Highlighter::html(const QString &code, const QString &language, const QString &themeName,
                          int fontSize) {
    QString out;
    runThere([&] { out = htmlHere(code, language, themeName, fontSize); });
    // Empty only when the job never ran, as htmlHere always returns a pre; the fallback has no
    // theme colours.
    if (out.isEmpty()) // the highlighter is going away
        return QStringLiteral("<pre style=\"margin:0; font-family:monospace; font-size:%1px;\">%2</pre>")
            .arg(fontSize)
            .arg(code.toHtmlEscaped());
    return out;
}

void Highlighter::htmlLater(const QString &code, const QString &language, const QString &themeName,
                            int fontSize, std::weak_ptr<void> wanted,
                            std::function<void(const QString &html)> done) {
    post({[this, code, language, themeName, fontSize, wanted = std::move(wanted), done = std::move(done)] {
              // `wanted` is checked before the work, after it and on the main thread, so a
              // requester gone meanwhile gets no callback.
              if (wanted.expired())
                  return;
              QString out = htmlHere(code, language, themeName, fontSize);
              {
                  // Cut short: what came out is not the highlighting.
                  std::lock_guard lock(m_mutex);
                  // An interrupted highlight comes back as plain escaped code; delivering it would
                  // replace real highlighting with plain text.
                  if (m_running && m_running->isInterrupted())
                      return;
              }
              // No application means no main-thread loop to deliver to.
              if (wanted.expired() || !QCoreApplication::instance())
                  return;
              m_main.post([wanted, done, out = std::move(out)] {
                  if (!wanted.expired())
                      done(out);
              });
          },
          true});
}

// Worker thread only, as it calls into the engine; the theme lookup works from any thread.
QString Highlighter::htmlHere(const QString &code, const QString &language, const QString &themeName,
                              int fontSize) {
    const Theme &t = theme(themeName);
    QString body;
    if (auto lang = libraryLanguageHere(language)) {
        QJSValue hljs = m_engine->globalObject().property("hljs");
        QJSValue result = hljs.property("highlight").callWithInstance(hljs, {*lang, code, true});
        // A result without a value would print as "undefined": the plain code shows instead.
        if (!result.isError() && !result.property("value").isUndefined()) {
            body = result.property("value").toString();
            // Class names become the theme's inline styles (rich text has no style sheets).
            static const QRegularExpression span(QStringLiteral("<span class=\"([^\"]*)\">"));
            QString styled;
            qsizetype last = 0;
            for (auto m = span.globalMatch(body); m.hasNext();) {
                auto match = m.next();
                styled += body.mid(last, match.capturedStart() - last);
                QString style;
                for (const QString &cls : match.captured(1).split(' ', Qt::SkipEmptyParts))
                    if (auto s = t.classes.constFind(cls); s != t.classes.constEnd())
                        style += *s + ';';
                // Only opening tags change, so closing tags still balance; a span whose classes
                // the theme lacks becomes a bare <span>. With "hljs-title" styled "color:#795e26",
                // class="hljs-title function_" becomes style="color:#795e26;".
                styled += style.isEmpty() ? QStringLiteral("<span>") : "<span style=\"" + style + "\">";
                last = match.capturedEnd();
            }
            styled += body.mid(last);
            body = styled;
        } else if (result.isError() && !m_engine->isInterrupted()) {
            TW_ERROR("highlighter error: " + result.toString().toStdString());
        }
    }
    // Reached when the language is unknown, the library failed or returned no value.
    if (body.isEmpty() && !code.isEmpty())
        body = code.toHtmlEscaped();
    // The three-string arg fills %2 to %4 in one pass, so a "%" sequence inside the code is not
    // replaced in turn.
    return QStringLiteral("<pre style=\"margin:0; font-family:monospace; font-size:%1px; color:%2; "
                          "background-color:%3;\">%4</pre>")
        .arg(fontSize)
        .arg(t.foreground.name(), t.background.name(), body);
}

} // namespace tw
