/*
 * Implements the two timed trackers. The event tracker becomes Active on each event and keeps an
 * idle wait. The interval tracker keeps a busy wait while an interval is open and an idle wait
 * once it closes. The record, start and set operations, called off the dispatcher thread, queue
 * themselves as a Call request through the shared link and return. On the dispatcher thread they
 * act directly on the link's idle and busy waits, timed by waitClock, and a stored time-out of 0
 * arms no wait.
 */
#include "activitytracking/timed_trackers.h"

#include <memory>
#include <utility>

#include "event_dispatcher.h"
#include "timer_service.h"
#include "tracker_access.h"
#include "tracker_link.h"
#include "wait.h"
#include "wait_clock.h"

namespace activitytracking {

using detail::dispatcherThread;
using detail::EventDispatcher;
using detail::waitClock;

// Requests posted for this tracker carry the link, which pairs the tracker with its idle timer,
// rather than the tracker itself.
EventActivityTracker::EventActivityTracker(Activity activityKind,
                                           unsigned int idleSeconds)
    : ActivityTracker(activityKind),
      idleTimeout(detail::checkedTimeout(idleSeconds)),
      idleTimer(detail::TimerService::instance()),
      link(std::make_shared<detail::TrackerLink>(this, &idleTimer)) {
  detail::TrackerAccess::drive(*this, *link);
}

EventActivityTracker::~EventActivityTracker() { retire(); }

void EventActivityTracker::recordEvent() {
  // Off the dispatcher thread the event is only queued; its time is taken when the dispatcher
  // handles it.
  if (detail::offDispatcherThread()) {
    detail::postCall(*link, detail::TrackerCall::RecordEvent);
    return;
  }
  dispatcherThread.assertCurrent();
  const detail::TimePoint eventTime = waitClock().now();
  link->idle.noteActivity(eventTime);
  // With a time-out of 0 the activity is still noted, so a later non-zero time-out can count from
  // it, but no wait is extended.
  const unsigned int seconds = idleTimeout.load(std::memory_order_relaxed);
  if (seconds != 0) link->idle.extend(eventTime, seconds);
  setState(Active);
}

void EventActivityTracker::startIdleTimer(unsigned int seconds) {
  if (detail::offDispatcherThread()) {
    detail::postCall(*link, detail::TrackerCall::StartIdleTimer, Idle, seconds);
    return;
  }
  dispatcherThread.assertCurrent();
  link->idle.start(waitClock().now(), seconds);
}

void EventActivityTracker::setIdleTimeout(unsigned int seconds) {
  // The time-out is checked on the calling thread, before anything is queued.
  detail::checkedTimeout(seconds);
  if (detail::offDispatcherThread()) {
    detail::postCall(*link, detail::TrackerCall::SetIdleTimeout, Idle, seconds);
    return;
  }
  dispatcherThread.assertCurrent();
  const unsigned int previous = idleTimeout.load(std::memory_order_relaxed);
  // An unchanged time-out leaves the running wait untouched.
  if (seconds == previous) return;
  idleTimeout.store(seconds, std::memory_order_relaxed);
  const auto* interval = dynamic_cast<const IntervalActivityTracker*>(this);
  // An idle wait is due only while the tracker is Active and is not an interval tracker with an
  // open interval, which uses its busy wait instead.
  const bool idleWaitDue =
      state == Active &&
      !(interval && detail::TrackerAccess::isOpen(*interval));
  detail::Wait& wait = link->idle;
  if (previous == 0 && !wait.running() && idleWaitDue) {
    // No wait ran while the time-out was 0: start the one that would have
    // run, counted from the last activity.
    wait.start(wait.lastActivity(), seconds);
    return;
  }
  // Any other case hands the new time-out to the wait as it stands.
  wait.retime(seconds);
}

// The registry is stored on the link before the AddTracker request is queued, so the dispatcher
// finds it when it handles the request.
void EventActivityTracker::enlist(std::vector<ActivityTracker*>* registry) {
  link->registry = registry;
  detail::DispatcherEvent request(detail::AddTracker);
  request.details().link = link;
  EventDispatcher::instance().post(std::move(request));
}

void EventActivityTracker::retire() { detail::retireLink(*link); }

IntervalActivityTracker::IntervalActivityTracker(Activity activityKind,
                                                 unsigned int idleSeconds,
                                                 unsigned int busySeconds)
    : EventActivityTracker(activityKind, idleSeconds),
      busyTimeout(detail::checkedTimeout(busySeconds)),
      busyTimer(detail::TimerService::instance()) {
  // The link then holds both timers: the idle one given by the base constructor and this busy one.
  link->attachBusyTimer(busyTimer);
}

IntervalActivityTracker::~IntervalActivityTracker() { retire(); }

// Plain events have no effect here; activity comes only from interval starts and ends.
void IntervalActivityTracker::recordEvent() {}

void IntervalActivityTracker::recordIntervalStart() {
  if (detail::offDispatcherThread()) {
    detail::postCall(*link, detail::TrackerCall::IntervalStart);
    return;
  }
  dispatcherThread.assertCurrent();
  // A repeated start is ignored until the interval ends.
  if (inInterval) return;
  inInterval = true;
  // The waits are settled before listeners run, so a throwing listener
  // cannot leave a stale wait behind.
  link->idle.cancel();
  const detail::TimePoint startTime = waitClock().now();
  // Noting the start lets setBusyTimeout later begin a busy wait from the interval's start.
  link->busy.noteActivity(startTime);
  const unsigned int seconds = busyTimeout.load(std::memory_order_relaxed);
  if (seconds != 0) link->busy.start(startTime, seconds);
  setState(Active);
}

void IntervalActivityTracker::recordIntervalEnd() {
  if (detail::offDispatcherThread()) {
    detail::postCall(*link, detail::TrackerCall::IntervalEnd);
    return;
  }
  dispatcherThread.assertCurrent();
  // An end without an open interval is ignored.
  if (!inInterval) return;
  inInterval = false;
  link->busy.cancel();
  const detail::TimePoint endTime = waitClock().now();
  link->idle.noteActivity(endTime);
  // Closing the interval starts the idle wait from the end time. For example, with a 30-second
  // time-out, an end at t arms a wait up to t+30.
  const unsigned int seconds = idleTimeout.load(std::memory_order_relaxed);
  if (seconds != 0) link->idle.start(endTime, seconds);
  setState(Active);
}

void IntervalActivityTracker::startBusyTimer(unsigned int seconds) {
  if (detail::offDispatcherThread()) {
    detail::postCall(*link, detail::TrackerCall::StartBusyTimer, Busy, seconds);
    return;
  }
  dispatcherThread.assertCurrent();
  link->busy.start(waitClock().now(), seconds);
}

void IntervalActivityTracker::setBusyTimeout(unsigned int seconds) {
  detail::checkedTimeout(seconds);
  if (detail::offDispatcherThread()) {
    detail::postCall(*link, detail::TrackerCall::SetBusyTimeout, Busy, seconds);
    return;
  }
  dispatcherThread.assertCurrent();
  const unsigned int previous = busyTimeout.load(std::memory_order_relaxed);
  if (seconds == previous) return;
  busyTimeout.store(seconds, std::memory_order_relaxed);
  detail::Wait& wait = link->busy;
  if (previous == 0 && !wait.running() && inInterval && state == Active) {
    // The open interval had no busy wait: start it from the interval's
    // start.
    wait.start(wait.lastActivity(), seconds);
    return;
  }
  wait.retime(seconds);
}

}  // namespace activitytracking
