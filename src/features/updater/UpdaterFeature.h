// The software-update glue: starts the update checker at launch, mirrors its automatic-check flag,
// runs a manual check from the menu, and holds what the user is told of updates (a manual check
// under way, a newer version, or a manual check's outcome) for the update notice's view.
#pragma once

#include "base/Signal.h"
#include "base/Subscription.h"
#include "store/Effect.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tw {
class UrlOpener;
}

namespace tw::updater {

// A check's outcome, when there is something to tell: a newer version, or any outcome of a check
// the user asked for.
struct UpdateNotice {
    bool available = false;
    std::string version;         // the feed's version
    std::string releaseNotesURL; // http or https only; empty otherwise
    bool userInitiated = false;  // a manual check also reports "up to date" and failures
    std::string error;           // why a check failed
    bool operator==(const UpdateNotice &) const = default;
};

// The update checker this feature drives (the application's is updater::UpdateChecker, in
// features/updater/UpdateChecker.h). Main thread, but for checkForUpdates.
class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    // Starts the periodic checks; a second call changes nothing.
    virtual void start() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual void setUpdateCheckInterval(double seconds) = 0;
    virtual void setSendsSystemProfile(bool value) = 0;
    virtual void checkForUpdates() = 0;
    // Hands each notice to `handler`, on the thread of the check that made it, until the
    // subscription ends.
    virtual Subscription onNotice(std::function<void(const UpdateNotice &)> handler) = 0;
};

struct State {
    // Whether the set-up has started the checker: the flag and the manual check reach it only then.
    bool started = false;
    // A manual check is under way: its notice says so until the outcome takes its place.
    bool checking = false;
    // The notice shown now, until the user closes it.
    std::optional<UpdateNotice> notice;
    bool operator==(const State &) const = default;
};

namespace act {
struct UpdateAutoCheck {
    bool value;
    bool operator==(const UpdateAutoCheck &) const = default;
};
struct Setup : Signal<Setup> {};
struct CheckUpdate : Signal<CheckUpdate> {};
// The user closed the notice (a check under way goes on; its outcome is told when it comes).
struct DismissNotice : Signal<DismissNotice> {};
// The notice's "Release Notes".
struct OpenReleaseNotes : Signal<OpenReleaseNotes> {};
} // namespace act
namespace upd {
// From the checker, any thread.
struct Notice {
    UpdateNotice notice;
    bool operator==(const Notice &) const = default;
};
} // namespace upd
namespace dlg {
struct UpdateAutoCheckUpdate {
    bool value;
    bool operator==(const UpdateAutoCheckUpdate &) const = default;
};
} // namespace dlg
using Action = std::variant<act::UpdateAutoCheck, dlg::UpdateAutoCheckUpdate, act::Setup, act::CheckUpdate,
                            act::DismissNotice, act::OpenReleaseNotes, upd::Notice>;

inline constexpr double kCheckInterval = 43200; // seconds
// The checker's notices reach the store under this id, from the set-up on.
inline constexpr const char *kNoticesId = "updater.notices";

struct Deps {
    // The checker, made but not started; none where nothing checks for updates.
    std::shared_ptr<UpdaterController> controller;
    UrlOpener *urls = nullptr; // release notes
};

Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::updater

namespace tw {
struct UpdaterFeature {
    using State = updater::State;
    using Action = updater::Action;
};
} // namespace tw
