/*
 * Applies the dispatcher thread's work to trackers through their TrackerLink: timer expiries,
 * queued public calls, registry enlisting and retiring, and cutting off a factory-made tracker
 * dropped during a request. Except for detachNow, each entry point first reads `live`, so once a
 * destructor has cleared it through retireLink, any queued requests and timer completions that
 * name the link do nothing. Registry changes go through enlistTracker and delistTracker.
 */
#include "tracker_access.h"

#include "tracker_registry.h"

namespace activitytracking::detail {

void TrackerAccess::applyExpiry(TrackerLink& link, State target,
                                std::uint64_t generation) {
  if (!link.live.load(std::memory_order_acquire)) return;
  // Only Idle and Busy have a wait, so any other target is ignored.
  if (target != Idle && target != Busy) return;
  Wait& wait = target == Busy ? link.busy : link.idle;
  // expire() is false for a stale stamp or a deadline not yet reached (it re-arms then), so the
  // state changes only when the wait is really over.
  if (wait.expire(generation)) link.tracker->setState(target);
}

void TrackerAccess::applyCall(TrackerLink& link, TrackerCall call, State state,
                              unsigned int seconds) {
  if (!link.live.load(std::memory_order_acquire)) return;
  ActivityTracker& tracker = *link.tracker;
  // Each call was queued by the class that owns the operation.
  auto& timed = static_cast<EventActivityTracker&>(tracker);
  auto& interval = static_cast<IntervalActivityTracker&>(tracker);
  switch (call) {
    case TrackerCall::SetState:
      tracker.setState(state);
      break;
    case TrackerCall::ComponentChange:
      static_cast<CompositeActivityTracker&>(tracker)
          .handleComponentStateChange(state, static_cast<State>(seconds));
      break;
    case TrackerCall::RecordEvent:
      timed.recordEvent();
      break;
    case TrackerCall::IntervalStart:
      interval.recordIntervalStart();
      break;
    case TrackerCall::IntervalEnd:
      interval.recordIntervalEnd();
      break;
    case TrackerCall::StartIdleTimer:
      timed.startIdleTimer(seconds);
      break;
    case TrackerCall::StartBusyTimer:
      interval.startBusyTimer(seconds);
      break;
    case TrackerCall::SetIdleTimeout:
      timed.setIdleTimeout(seconds);
      break;
    case TrackerCall::SetBusyTimeout:
      interval.setBusyTimeout(seconds);
      break;
  }
}

void TrackerAccess::enlistNow(TrackerLink& link) {
  if (!link.live.load(std::memory_order_acquire) || !link.registry) return;
  // The registry gets its own reference to the link, so the link outlives the tracker while it is
  // listed.
  enlistTracker(*link.registry, link.shared_from_this());
}

void TrackerAccess::retireNow(TrackerLink& link) {
  // Cleared before delisting, so requests still queued for this tracker skip it.
  link.live.store(false, std::memory_order_release);
  if (link.registry) delistTracker(*link.registry, link);
}

void TrackerAccess::detachNow(ActivityTracker& tracker) {
  // Trackers that are neither event trackers nor composites are left as they are.
  if (auto* timed = dynamic_cast<EventActivityTracker*>(&tracker)) {
    timed->retire();
  } else if (auto* composite =
                 dynamic_cast<CompositeActivityTracker*>(&tracker)) {
    retireLink(*composite->link);
    composite->unsubscribe();
  }
}

}  // namespace activitytracking::detail
