// What queued requests and timer handlers know of a tracker the dispatcher
// drives (timed trackers and composites).
//
// A TrackerLink is shared (std::shared_ptr) by the tracker, by every queued
// request that names it, by every timer handler armed for it and by the
// registry it is listed in, so it outlives the tracker. The dispatcher acts
// on the tracker only while the link is live; the tracker's destructor
// clears `live` first (retireLink), and off the dispatcher thread waits
// only until the request being handled at that moment is done.
//
// Threading: see each field. Lock order: docs/locking.md.
#pragma once

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "activitytracking/activity_tracker.h"
#include "dispatcher_thread.h"
#include "wait.h"

namespace activitytracking::detail {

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

struct TrackerLink : std::enable_shared_from_this<TrackerLink> {
  // `idleTimer` is the timed tracker's idle timer; null for a composite.
  explicit TrackerLink(ActivityTracker* owner,
                       boost::asio::steady_timer* idleTimer = nullptr)
      : tracker(owner),
        idle(*this, Idle, idleTimer),
        busy(*this, Busy, nullptr) {}

  // Gives the busy wait its timer; called by the interval tracker's
  // constructor.
  void attachBusyTimer(boost::asio::steady_timer& timer);

  ActivityTracker* const tracker;
  // The registry of the tracker's class; null for trackers of other
  // classes. Set by the concrete constructor before it enlists.
  std::vector<ActivityTracker*>* registry = nullptr;
  // The dispatcher may act on `tracker`. Cleared once: on the dispatcher
  // thread, or by EventDispatcher::cutOff() on the destroying thread.
  std::atomic<bool> live{true};
  // retireLink() has run. Used by the destroying thread only.
  bool retired = false;

  Wait idle ACTIVITYTRACK_GUARDED_BY(dispatcherThread);
  Wait busy ACTIVITYTRACK_GUARDED_BY(dispatcherThread);
};

// First step of destroying a tracker the dispatcher drives: no request acts
// on it any more once this returns (see EventDispatcher::cutOff), and its
// registry entry, if any, is removed in queue order. Idempotent.
void retireLink(TrackerLink& link);

}  // namespace activitytracking::detail
