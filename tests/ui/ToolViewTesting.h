// Helpers of the developer tools' view tests: a store that only writes down what reaches it, a
// wait for a real store to settle, the pool and main queue of a view's own work, and a look at the
// capsule style a control is drawn with.
#pragma once

#include "Screenshot.h"
#include "base/Executor.h"
#include "platform_qt/QtScheduler.h"
#include "store/Store.h"
#include "testing/Describe.h"
#include "testing/Fakes.h"
#include "testing/TestScheduler.h"
#include "ui/common/Theme.h"
#include "ui/common/ViewWork.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QTextDocument>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw::testing {

// A store over a fixed state whose reducer keeps every action, writes "send <action>" into the
// journal and changes nothing, so a test sees exactly which actions a view sends, in order with
// what it logs.
template <class S, class A> class RecordingStore {
public:
    RecordingStore(S state, Journal &journal)
        : m_runtime(Runtime<S, A>::make(
              std::move(state),
              [this, &journal](S &, const A &a) {
                  m_actions.push_back(a);
                  journal.add("send " + describe(a));
                  return Effect<A>::none();
              },
              m_scheduler, m_pool)) {}
    Store<S, A> store() const { return Store<S, A>::template root<S, A>(m_runtime); }
    const std::vector<A> &actions() const { return m_actions; }

private:
    TestScheduler m_scheduler;
    ThreadPool m_pool;
    std::vector<A> m_actions;
    std::shared_ptr<Runtime<S, A>> m_runtime;
};

// The pool and the main queue a view's own work runs on, as the application gives them. Made after
// the application object; the pool ends first.
struct TestViewWork {
    QtScheduler main;
    ThreadPool pool{4, std::chrono::seconds(10), "tw-view-build"};
    ui::ViewWork work() { return {pool, main}; }
};

// Runs what a store's effects send back until `done` holds (or a generous time has passed),
// without checking the actions one by one.
template <class Store>
bool settle(Store &store, const std::function<bool()> &done,
            std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    store.skipReceivedActions();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        store.scheduler().waitForWork(std::chrono::milliseconds(100));
        store.skipReceivedActions();
    }
    return true;
}

// Runs the store until no job is left: what the last input started has ended and its results are
// in the state (and so on screen).
template <class Store> bool idle(Store &store) {
    return settle(store, [&] { return store.runtime()->runningJobs() == 0; });
}

// What a label shows to the eye: its text, or what that text renders to when the label takes it
// for markup.
inline QString shownText(const QLabel *label) {
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich)
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// Lays the widget out as the event loop would, then saves what it shows under build/screenshots.
inline void screenshot(QWidget *w, const std::string &name) {
    QCoreApplication::processEvents();
    saveScreenshot(w, name);
}

// Whether a capsule control is drawn on the accent colour (the highlight style) rather than the
// faint fill of the normal style: the colour just inside its top padding.
inline bool drawnHighlighted(QWidget *w) {
    const QImage image = w->grab().toImage();
    const QColor at = image.pixelColor(image.width() / 2, 2);
    const QColor accent = ui::Theme::accent();
    return std::abs(at.red() - accent.red()) < 8 && std::abs(at.green() - accent.green()) < 8 &&
           std::abs(at.blue() - accent.blue()) < 8;
}

} // namespace tw::testing
