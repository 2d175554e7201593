/*
 * Reduces the update feature's actions: the set-up starts the checker and subscribes to its
 * notices, the flag and the manual check reach the checker only after that, and notices, dismissal
 * and the release-notes link update or read the shown notice. Each incoming notice replaces
 * whatever was shown.
 */
#include "features/updater/UpdaterFeature.h"

#include "base/Overloaded.h"
#include "features/shared/UrlOpener.h"

namespace tw::updater {

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    using E = Effect<Action>;
    return std::visit(
        overloaded{
            [&](const act::Setup &) {
                // Without a controller, started stays false, so every later flag change and manual
                // check is ignored.
                if (!deps.controller)
                    return E::none();
                state.started = true;
                // The interval and the profile flag are set before start, which schedules the
                // first check from them; the flag is read afterwards and handed to the parent.
                auto start = E::main([controller = deps.controller](const Send<Action> &send) {
                    controller->setUpdateCheckInterval(kCheckInterval);
                    controller->setSendsSystemProfile(true);
                    controller->start();
                    send(dlg::UpdateAutoCheckUpdate{controller->automaticallyChecksForUpdates()});
                });
                auto notices = E::publisher([controller = deps.controller](const Send<Action> &send) {
                                   // Each notice, whatever thread its check ran on, comes back as
                                   // an upd::Notice.
                                   return controller->onNotice(
                                       [send](const UpdateNotice &notice) { send(upd::Notice{notice}); });
                               }).cancellable(kNoticesId, true);
                return E::merge({std::move(notices), std::move(start)});
            },
            [&](const act::UpdateAutoCheck &a) {
                if (!state.started)
                    return E::none();
                return E::main([controller = deps.controller, value = a.value](const Send<Action> &) {
                    controller->setAutomaticallyChecksForUpdates(value);
                });
            },
            [&](const act::CheckUpdate &) {
                if (!state.started)
                    return E::none();
                // Told at once, so the user sees that it runs.
                state.checking = true;
                // Dropping the previous outcome lets the view show the running check instead.
                state.notice.reset();
                return E::fireAndForget([controller = deps.controller] { controller->checkForUpdates(); });
            },
            [&](const upd::Notice &a) {
                state.checking = false;
                state.notice = a.notice;
                return E::none();
            },
            [&](const act::DismissNotice &) {
                state.checking = false;
                state.notice.reset();
                return E::none();
            },
            [&](const act::OpenReleaseNotes &) {
                // Without a notice or with an empty link, nothing opens.
                if (!state.notice || state.notice->releaseNotesURL.empty())
                    return E::none();
                return E::fireAndForget([urls = deps.urls, url = state.notice->releaseNotesURL] {
                    if (urls)
                        urls->open(url);
                });
            },
            [](const dlg::UpdateAutoCheckUpdate &) { return E::none(); },
        },
        action);
}

} // namespace tw::updater
