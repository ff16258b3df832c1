// TrackerAccess: the dispatcher's way into trackers. The public tracker
// classes befriend it, so that what only the library needs (their waits,
// the open-interval flag, applying a queued request) stays out of their
// interface.
//
// Threading: the operations that act on a tracker require the dispatcher
// thread; drive() runs in a tracker's constructor; the time-out readers
// may run on any thread. Lock order: docs/locking.md.
#pragma once

#include <atomic>
#include <cstdint>

#include "activitytracking/trackers.h"
#include "dispatcher_thread.h"
#include "tracker_link.h"

namespace activitytracking::detail {

struct TrackerAccess {
  // A timer's completion for the wait stamped `generation` (Idle: idle
  // wait, Busy: busy wait).
  static void applyExpiry(TrackerLink& link, State target,
                          std::uint64_t generation)
      ACTIVITYTRACK_REQUIRES(dispatcherThread);
  // A public operation called off the dispatcher thread and queued.
  static void applyCall(TrackerLink& link, TrackerCall call, State state,
                        unsigned int seconds)
      ACTIVITYTRACK_REQUIRES(dispatcherThread);
  // Makes `tracker` one the dispatcher drives: its public operations
  // called off the dispatcher thread are queued through `link`.
  static void drive(ActivityTracker& tracker, TrackerLink& link) {
    tracker.driver = &link;
  }
  // Handles a registration request.
  static void enlistNow(TrackerLink& link)
      ACTIVITYTRACK_REQUIRES(dispatcherThread);
  // Off the registry and out of reach.
  static void retireNow(TrackerLink& link)
      ACTIVITYTRACK_REQUIRES(dispatcherThread);
  // Called when the last owner of a factory-made tracker lets go on the
  // dispatcher thread: from now on the tracker gets nothing more.
  static void detachNow(ActivityTracker& tracker)
      ACTIVITYTRACK_REQUIRES(dispatcherThread);

  static bool isOpen(const IntervalActivityTracker& tracker) {
    return tracker.inInterval;
  }
  static unsigned int idleTimeoutOf(const EventActivityTracker& tracker) {
    return tracker.idleTimeout.load(std::memory_order_relaxed);
  }
  static unsigned int busyTimeoutOf(const IntervalActivityTracker& tracker) {
    return tracker.busyTimeout.load(std::memory_order_relaxed);
  }
};

}  // namespace activitytracking::detail
