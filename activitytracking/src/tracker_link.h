// What queued requests and timer handlers know of a tracker the dispatcher
// drives (timed trackers and composites).
//
// A TrackerLink is shared (std::shared_ptr) by the tracker, by every queued
// request that names it, by every timer handler armed for it and by the
// registry it is listed in, so it outlives the tracker. The dispatcher acts
// on the tracker only while the link is live; the tracker's destructor
// clears `live` first, and off the dispatcher thread waits only until the
// request being handled at that moment is done.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "activitytracking/trackers.h"

namespace activitytracking::detail {

// Time-outs are measured on the steady clock, so that setting the system
// clock (by hand or by time synchronisation) neither stretches nor cuts a
// wait; microseconds are fine enough for waits of whole seconds.
using TimePoint = std::chrono::time_point<std::chrono::steady_clock,
                                          std::chrono::microseconds>;

// Public operations of a tracker that, called off the dispatcher thread,
// are queued for it instead of racing with it.
enum class TrackerCall : std::int32_t {
  SetState,
  ComponentChange,  // a composite's handleComponentStateChange
  RecordEvent,
  IntervalStart,
  IntervalEnd,
  StartIdleTimer,
  StartBusyTimer,
  SetIdleTimeout,
  SetBusyTimeout,
};

TimePoint now();

// `seconds`, or std::invalid_argument above kMaxTimeoutSeconds.
unsigned int checkedTimeout(unsigned int seconds);

// One idle or busy wait. Used only on the thread driving the tracker (the
// dispatcher thread).
//
// The timer is re-armed lazily: a newer event only moves `deadline`; when
// the armed expiry comes first, the expiry handler re-arms for the rest. A
// completion is acted on only when its stamp equals `generation`, so a wait
// that completed just before it was cancelled or re-armed changes nothing.
struct WaitState {
  bool pending = false;          // a wait is running
  std::uint64_t generation = 0;  // stamp of the wait now armed
  TimePoint start{};             // when the running wait was started
  TimePoint deadline{};          // when it is to end
  TimePoint armedExpiry{};       // when the timer is armed to fire
  // When the latest wait would have started, also while its time-out is 0
  // (the last event or interval end for the idle wait, the interval's
  // start for the busy wait): a time-out raised from 0 counts from here.
  TimePoint since{};
};

struct TrackerLink : std::enable_shared_from_this<TrackerLink> {
  explicit TrackerLink(ActivityTracker* owner) : tracker(owner) {}

  ActivityTracker* const tracker;
  // The registry of the tracker's class; null for trackers of other
  // classes. Set by the concrete constructor before it enlists.
  std::vector<ActivityTracker*>* registry = nullptr;
  // The dispatcher may act on `tracker`. Cleared once: on the dispatcher
  // thread, or by EventDispatcher::cutOff() on the destroying thread.
  std::atomic<bool> live{true};
  // retire() has run. Used by the destroying thread only.
  bool retired = false;

  WaitState idle;
  WaitState busy;
};

// The dispatcher's way into trackers.
struct TrackerAccess {
  // A timer's completion for the wait stamped `generation` (Idle: idle
  // wait, Busy: busy wait).
  static void applyExpiry(TrackerLink& link, State target,
                          std::uint64_t generation);
  // A public operation called off the dispatcher thread and queued.
  static void applyCall(TrackerLink& link, TrackerCall call, State state,
                        unsigned int seconds);
  // Makes `tracker` one the dispatcher drives: its public operations
  // called off the dispatcher thread are queued through `link`.
  static void drive(ActivityTracker& tracker, TrackerLink& link) {
    tracker.driver = &link;
  }
  // Handles a registration request.
  static void enlistNow(TrackerLink& link);
  // Off the registry and out of reach. Dispatcher thread.
  static void retireNow(TrackerLink& link);
  // Called when the last owner of a factory-made tracker lets go on the
  // dispatcher thread: from now on the tracker gets nothing more.
  static void detachNow(ActivityTracker& tracker);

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
