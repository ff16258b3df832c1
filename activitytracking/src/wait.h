// Wait: one idle or busy wait of a tracker the dispatcher drives. When it
// ends, the tracker's state becomes the wait's target (Idle or Busy), on
// the dispatcher thread.
//
//   start    runs a wait ending `seconds` after a given moment
//   extend   the same, leaving the timer armed when it fires no later
//   cancel   no wait runs any more
//   retime   the time-out changed: the running wait ends that long after
//            it started (at once when that has passed); 0 cancels it
//   expire   the timer's completion came up: true when the wait is over
//
// The timer is re-armed lazily: a newer event only moves the deadline while
// the armed expiry comes first, and expire() re-arms for the rest. A
// completion counts only when its stamp is the one armed last, so a wait
// that completed just before it was cancelled or re-armed changes nothing.
//
// Threading: dispatcher thread only (a tracker's waits are guarded by it).
// Ownership: belongs to its TrackerLink; uses the tracker's timer, which
// lives as long as the tracker.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <cstdint>

#include "activitytracking/activity.h"
#include "wait_clock.h"

namespace activitytracking::detail {

struct TrackerLink;

// `seconds`, or std::invalid_argument above kMaxTimeoutSeconds.
unsigned int checkedTimeout(unsigned int seconds);

class Wait {
 public:
  // A wait of `link`'s tracker leading to `target`, on `timer` (null for a
  // tracker without that wait).
  Wait(TrackerLink& owner, State waitTarget,
       boost::asio::steady_timer* waitTimer)
      : link(owner), target(waitTarget), timer(waitTimer) {}
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

  // Sets the timer once, while the tracker is being built.
  void attach(boost::asio::steady_timer& waitTimer) { timer = &waitTimer; }

  bool running() const { return isRunning; }

  // When the latest wait would have started, also while its time-out is 0
  // (the last event or interval end for the idle wait, the interval's
  // start for the busy wait): a time-out raised from 0 counts from here.
  TimePoint lastActivity() const { return since; }
  void noteActivity(TimePoint at) { since = at; }

  void start(TimePoint from, unsigned int seconds);
  void extend(TimePoint from, unsigned int seconds);
  void cancel();
  void retime(unsigned int seconds);
  bool expire(std::uint64_t stamp);

 private:
  // Arms the timer for `expiry` with a new stamp.
  void arm(TimePoint expiry);

  TrackerLink& link;
  const State target;
  boost::asio::steady_timer* timer;

  bool isRunning = false;
  std::uint64_t generation = 0;  // stamp of the wait now armed
  TimePoint started{};           // when the running wait was started
  TimePoint deadline{};          // when it is to end
  TimePoint armedExpiry{};       // when the timer is armed to fire
  TimePoint since{};
};

}  // namespace activitytracking::detail
