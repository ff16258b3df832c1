// Timed trackers: states that decay on their own.
//
// EventActivityTracker follows discrete events: an event makes the activity
// Active, and `idleTimeout` seconds without a further event make it Idle.
// IntervalActivityTracker follows activities with a start and an end: Active
// while an interval is open, Busy once the open interval has lasted
// `busyTimeout` seconds, Active again at its end and Idle `idleTimeout`
// seconds after that. A time-out of 0 disables its timer.
//
//   from                 input                    to
//   Idle/Active          recordEvent              Active (idle wait restarted)
//   Active               idle wait ends           Idle
//   any, closed          recordIntervalStart      Active, open (busy wait)
//   Active, open         busy wait ends           Busy
//   Active/Busy, open    recordIntervalEnd        Active, closed (idle wait)
//   anything else                                 unchanged
//
// Time-outs are whole seconds measured on the steady clock: setting the
// system clock does not change when a wait ends. The largest accepted value
// is kMaxTimeoutSeconds (one day); larger ones (such as -1 converted to
// unsigned, 136 years) are refused with std::invalid_argument. Use 0 for
// "never by itself".
//
// Threading: the timers run on the library's timer thread, whose completion
// handlers only queue the resulting state change for the dispatcher thread;
// a change is applied only if no newer activity has re-armed or cancelled
// that wait in the meantime. The record..., start...Timer and set...Timeout
// operations (and setState) belong to the dispatcher thread: called on any
// other thread they queue the same call there and return, so they never
// race with it. The time-outs themselves may be read from any thread.
//
// Lifetime: destroying a tracker cuts it off at once: requests still queued
// for it do nothing. Off the dispatcher thread the destructor waits only if
// the dispatcher is handling a request at that moment, until that request is
// done (not for the backlog). So do not destroy a tracker while holding a
// lock that one of the library's listeners takes.
#pragma once

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <vector>

#include "activitytracking/activity_tracker.h"
#include "activitytracking/export.h"

namespace activitytracking {

// The largest time-out accepted, in seconds: one day.
inline constexpr unsigned int kMaxTimeoutSeconds = 24u * 60u * 60u;

namespace detail {
struct TrackerLink;
}

class ACTIVITYTRACK_EXPORT EventActivityTracker : public ActivityTracker {
 public:
  // Idle, no wait pending; obtains the timer service. Throws
  // std::invalid_argument for a time-out above kMaxTimeoutSeconds.
  EventActivityTracker(Activity activity, unsigned int idleTimeout);
  ~EventActivityTracker() override;

  // An event of this activity happened now: Active, and the idle wait ends
  // idleTimeout seconds from now (none when 0).
  virtual void recordEvent();

  // (Re)starts the idle wait to end `seconds` from now.
  void startIdleTimer(unsigned int seconds);

  // Changes the idle time-out for every later wait. A wait pending now is
  // moved to end `seconds` after the moment it started (at once when that
  // has passed); 0 cancels it. Raised from 0 while the tracker is Active
  // (and no interval is open), the wait starts as if it had been `seconds`
  // since the last activity. Nothing happens for the current value. Throws
  // std::invalid_argument above kMaxTimeoutSeconds.
  void setIdleTimeout(unsigned int seconds);

 protected:
  // Joins this tracker to `registry`: queues its registration.
  void enlist(std::vector<ActivityTracker*>* registry);
  // Takes this tracker out of the dispatcher's reach: off its registry, and
  // no queued request acts on it any more. Idempotent; every destructor of
  // the library's tracker classes calls it first.
  void retire();

  // Seconds from the last event (or interval end) to Idle. Written on the
  // dispatcher thread; read from any thread.
  std::atomic<unsigned int> idleTimeout;
  // The idle wait, on the timer service's io_context.
  boost::asio::steady_timer idleTimer;
  // What queued requests and timer handlers hold of this tracker; outlives
  // it.
  const std::shared_ptr<detail::TrackerLink> link;

 private:
  friend struct detail::TrackerAccess;
};

class ACTIVITYTRACK_EXPORT IntervalActivityTracker
    : public EventActivityTracker {
 public:
  IntervalActivityTracker(Activity activity, unsigned int idleTimeout,
                          unsigned int busyTimeout);
  ~IntervalActivityTracker() override;

  // Plain events do not concern interval trackers: does nothing.
  void recordEvent() override;

  // An interval starts now. Ignored while one is open (starts do not nest).
  void recordIntervalStart();
  // The open interval ends now. Ignored when none is open.
  void recordIntervalEnd();

  // (Re)starts the busy wait to end `seconds` from now.
  void startBusyTimer(unsigned int seconds);

  // As setIdleTimeout, for the busy time-out and the busy wait; raised from
  // 0 while an interval is open, the wait counts from the interval's start.
  void setBusyTimeout(unsigned int seconds);

 protected:
  // Seconds an interval may stay open before the activity is Busy. Written
  // on the dispatcher thread; read from any thread.
  std::atomic<unsigned int> busyTimeout;
  // The busy wait, on the timer service's io_context.
  boost::asio::steady_timer busyTimer;
  // An interval is open. Used on the dispatcher thread only.
  bool inInterval = false;

 private:
  friend struct detail::TrackerAccess;
};

}  // namespace activitytracking
