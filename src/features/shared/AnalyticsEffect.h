// The effect through which a reducer logs an analytics event: logging is work outside the state,
// so it runs after the action like every other effect, never in a view.
#pragma once

#include "features/shared/AnalyticsEvent.h"
#include "store/Effect.h"

#include <utility>

namespace tw {

// Logs `event` on the main thread and sends nothing back; nothing when `analytics` is null.
template <class A> Effect<A> logAnalytics(Analytics *analytics, AnalyticsEvent event) {
    if (!analytics)
        return Effect<A>::none();
    return Effect<A>::main([analytics, event = std::move(event)](const Send<A> &) { analytics->log(event); });
}

} // namespace tw
