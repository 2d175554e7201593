// The overlay's store over an in-memory desktop: the editor model, another application and this
// program, the accessibility hub on the store's virtual-time main queue, and a job queue the test
// drains, so every hop between threads happens on the test's thread in a known order.
#pragma once

#include "accessibility/DesktopFixture.h"
#include "accessibility/GeometryUtils.h"
#include "accessibility/XcodeQueries.h"
#include "features/cursor/CursorFeature.h"
#include "testing/TestStore.h"

#include <string>
#include <vector>

namespace tw::cursor::testing {

inline constexpr const char *kOwnIdentifier = "fun.orvenna.Tarnwick";

struct RecordingWindow : OverlayWindow {
    std::vector<std::string> calls;
    void present() override { calls.push_back("show"); }
    void dismiss() override { calls.push_back("dismiss"); }
};

struct Overlay {
    explicit Overlay(ax::XcodeModel::Options editor = {})
        : store(State{}, [this](State &s, const Action &a) { return reduce(s, a, deps); }),
          desktop(ax::InMemoryAccessibility::create(store.scheduler())),
          hub(ax::ActiveApplication::create(
              ax::Platform{desktop, desktop, desktop, &store.scheduler(), &executor, kOwnIdentifier})),
          xcode(desktop, std::move(editor)), other(desktop->launch("org.example.Other", "Other")),
          own(desktop->launch(kOwnIdentifier, "Tarnwick")),
          apps(*hub, desktop, kOwnIdentifier, [this] { activatedSelf++; }) {
        desktop->setScreens(ax::ScreenLayout{{ax::Rect{0, 0, 1440, 900}}, 0});
        deps.window = &window;
        deps.applications = &apps;
        deps.ownBundleIdentifier = kOwnIdentifier;
        deps.subscriptions =
            liveSubscriptions(Surroundings{hub.get(), &store.scheduler(), &executor,
                                           [d = desktop] { return d->screens(); }, kOwnIdentifier});
        deps.color.followSelection = [this](const Send<cursorcolor::Action> &send) {
            return cursorcolor::followSelection(*hub, store.scheduler(), executor, send);
        };
    }
    ~Overlay() { store.skipInFlightEffects(); }

    // Runs the main queue and the job queue, and waits for the store's jobs, until nothing is left
    // to do (no virtual time passes).
    void settle() {
        for (;;) {
            while (store.scheduler().runPending() + executor.runAll() > 0) {
            }
            if (store.runtime()->runningJobs() == 0)
                return;
            store.scheduler().waitForWork(std::chrono::milliseconds(100));
        }
    }
    // Lets `seconds` of virtual time pass, settling before and after.
    void wait(double seconds) {
        settle();
        store.advance(seconds);
        settle();
    }
    // Settles and takes whatever the store received without checking it.
    void skip() {
        settle();
        store.skipReceivedActions();
    }
    const State &state() const { return store.state(); }
    // The overlay point of the editor's caret now, with the height of its line.
    Point caret() const {
        ax::Rect r = ax::caretRect(xcode.editor());
        ax::Point p = ax::GeometryUtils::flipPoint(ax::Point{r.x, r.y}, desktop->screens());
        return Point{p.x, p.y, r.height};
    }

    Deps deps;
    tw::testing::TestStore<State, Action> store;
    ax::testing::QueueExecutor executor;
    std::shared_ptr<ax::InMemoryAccessibility> desktop;
    std::shared_ptr<ax::ActiveApplication> hub;
    ax::XcodeModel xcode;
    ax::RunningApplication other;
    ax::RunningApplication own;
    RecordingWindow window;
    int activatedSelf = 0;
    DesktopApplications apps;
};

} // namespace tw::cursor::testing
