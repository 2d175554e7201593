// Syntax highlighting of code text in named themes, by the highlight.js library (run in a
// JavaScript engine on a thread of its own) and its style sheets. Every operation may be called
// from any thread.
#pragma once

#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QJSEngine;

namespace tw {

class Scheduler;

class Highlighter {
public:
    // Where highlight.min.js and styles/ are: $TARNWICK_HIGHLIGHT_JS_DIR, else Debian's
    // /usr/share/javascript/highlight.js.
    static QString defaultLibraryFolder();

    // The process's highlighter on the default folder, made on first use (on any thread). Once an
    // application object exists, quitting it cancels what is pending.
    static Highlighter &shared();
    // stop(true) on the process's highlighter when it was made; nothing otherwise. The orderly quit
    // calls it before `main` returns, so that the highlighting thread ends within the quit and not
    // among the statics after it. Main thread.
    static void stopShared();

    // htmlLater hands its answers to `mainThread`, the main queue, which outlives the highlighter.
    Highlighter(QString libraryFolder, Scheduler &mainThread);
    // Stops the highlighting thread (stop()).
    ~Highlighter();
    Highlighter(const Highlighter &) = delete;
    Highlighter &operator=(const Highlighter &) = delete;

    // Loads the library on the highlighting thread without waiting for it (the first load takes a
    // few hundred milliseconds), so that the first highlighting need not wait.
    void warmUp();

    // Whether the library loaded; without it every text is shown plain. Waits for the load.
    bool available();

    // `code` as an HTML fragment (a <pre> block) in `theme`'s colours at `fontSize` pixels. A
    // language the library does not know, or no library, gives the text escaped and uncoloured in
    // the theme's foreground. The language is a file-type name such as "swift", "objective-c" or
    // "plaintext".
    // Waits for the highlighting thread (runs on it when called there).
    QString html(const QString &code, const QString &language, const QString &theme, int fontSize);

    // The same without waiting: `done` gets the HTML later on the application's main thread, unless
    // `wanted` has expired by the time the highlighting would start or end (whoever asked is gone).
    // Requests run one at a time in the order they came.
    void htmlLater(const QString &code, const QString &language, const QString &theme, int fontSize,
                   std::weak_ptr<void> wanted, std::function<void(const QString &html)> done);
    // Drops every request not started yet and cuts short the one running (its `done` is not called).
    // The process is quitting, or nothing asked is wanted any more.
    void cancelPending();
    // Stops the highlighting thread for good, cutting short a highlighting that is running;
    // afterwards every text is given plain. The script engine is taken apart there, unless
    // `processEnding`: then it is left as it is for the process's end to give back (its teardown is a
    // collection of the library's whole heap). Any thread but the highlighting one; more than once is
    // fine.
    void stop(bool processEnding = false);

    // The names of the themes there are style sheets for, sorted.
    QStringList themes() const;
    QColor background(const QString &theme);
    QColor foreground(const QString &theme);

    // The library's name for a language, or nothing when it has none.
    std::optional<QString> libraryLanguage(const QString &language);

private:
    struct Style {
        QString css; // inline declarations for a span
    };
    struct Theme {
        QColor background{Qt::white};
        QColor foreground{Qt::black};
        QHash<QString, QString> classes; // "hljs-keyword" -> "color:#aa0d91;font-weight:bold"
    };
    const Theme &theme(const QString &name);
    // On the highlighting thread.
    bool load();
    QString htmlHere(const QString &code, const QString &language, const QString &theme, int fontSize);
    std::optional<QString> libraryLanguageHere(const QString &language);
    // Runs `job` on the highlighting thread and waits for it.
    void runThere(const std::function<void()> &job);
    struct Job {
        std::function<void()> run;
        bool droppable = true; // nobody waits for it
    };
    bool post(Job job);
    void work();

    QString m_folder;
    Scheduler &m_main;
    // Only the highlighting thread touches the engine.
    std::unique_ptr<QJSEngine> m_engine;
    bool m_tried = false;
    bool m_loaded = false;
    std::mutex m_themesMutex;
    std::map<QString, Theme> m_themes;

    std::mutex m_mutex; // guards what follows
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    bool m_leaveEngine = false;     // the process is ending: the engine is not taken apart
    QJSEngine *m_running = nullptr; // the engine while a job runs, to cut it short
    std::thread m_thread;           // started with the first job
    std::thread::id m_threadId;
};

} // namespace tw
