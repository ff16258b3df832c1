#include "activitytracking/timed_trackers.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "event_dispatcher.h"
#include "timer_service.h"
#include "tracker_link.h"

namespace activitytracking {
namespace detail {

TimePoint now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now());
}

unsigned int checkedTimeout(unsigned int seconds) {
  if (seconds > kMaxTimeoutSeconds) {
    throw std::invalid_argument("activity time-out above one day");
  }
  return seconds;
}

namespace {

TimePoint after(TimePoint start, unsigned int seconds) {
  return start + std::chrono::seconds(seconds);
}

// Runs on the timer thread: hands the expiry to the dispatcher, which
// checks it against newer activity before applying it.
void postExpiry(const std::shared_ptr<TrackerLink>& link, State target,
                std::uint64_t generation) {
  DispatcherEvent request(SetState);
  request.state = target;
  request.details().link = link;
  request.details().generation = generation;
  EventDispatcher::instance().post(std::move(request));
}

// Arms `timer` to fire at `expiry` with a new stamp. Setting the expiry
// cancels the wait armed before (its handler sees operation_aborted; if it
// had already completed, its stale stamp makes the dispatcher ignore it).
void armTimer(boost::asio::steady_timer& timer, WaitState& wait,
              const std::shared_ptr<TrackerLink>& link, State target,
              TimePoint expiry) {
  try {
    timer.expires_at(expiry);
  } catch (const boost::system::system_error& failure) {
    throw boost::system::system_error(failure.code(), "expires_from_now");
  }
  wait.armedExpiry = expiry;
  const std::uint64_t stamp = ++wait.generation;
  timer.async_wait(
      [link, target, stamp](const boost::system::error_code& result) {
        if (result == boost::asio::error::operation_aborted) return;
        postExpiry(link, target, stamp);
      });
}

// Starts a wait that ends `seconds` after `start`.
void startWait(boost::asio::steady_timer& timer, WaitState& wait,
               const std::shared_ptr<TrackerLink>& link, State target,
               TimePoint start, unsigned int seconds) {
  const TimePoint deadline = after(start, seconds);
  armTimer(timer, wait, link, target, deadline);
  wait.pending = true;
  wait.start = start;
  wait.deadline = deadline;
}

// As startWait, but when the running wait's timer fires no later than the
// new deadline it is left armed: its expiry re-arms for the rest. This keeps
// frequent events from re-arming the timer each time.
void extendWait(boost::asio::steady_timer& timer, WaitState& wait,
                const std::shared_ptr<TrackerLink>& link, State target,
                TimePoint start, unsigned int seconds) {
  const TimePoint deadline = after(start, seconds);
  if (wait.pending && wait.armedExpiry <= deadline) {
    wait.start = start;
    wait.deadline = deadline;
    return;
  }
  startWait(timer, wait, link, target, start, seconds);
}

void cancelWait(boost::asio::steady_timer& timer, WaitState& wait) {
  if (!wait.pending) return;
  wait.pending = false;
  ++wait.generation;
  timer.cancel();
}

// The time-out changed to `seconds`: the running wait now ends that long
// after it started (at once when that moment has passed); 0 cancels it.
void retimeWait(boost::asio::steady_timer& timer, WaitState& wait,
                const std::shared_ptr<TrackerLink>& link, State target,
                unsigned int seconds) {
  if (!wait.pending) return;
  if (seconds == 0) {
    cancelWait(timer, wait);
    return;
  }
  wait.deadline = after(wait.start, seconds);
  if (wait.deadline < wait.armedExpiry) {
    armTimer(timer, wait, link, target, wait.deadline);
  }
}

}  // namespace

void TrackerAccess::applyExpiry(TrackerLink& link, State target,
                                std::uint64_t generation) {
  if (!link.live.load(std::memory_order_acquire)) return;
  if (target != Idle && target != Busy) return;
  auto& tracker = static_cast<EventActivityTracker&>(*link.tracker);
  WaitState& wait = target == Busy ? link.busy : link.idle;
  // Cancelled or re-armed since this wait completed: newer activity wins.
  if (!wait.pending || wait.generation != generation) return;
  boost::asio::steady_timer& timer =
      target == Busy ? static_cast<IntervalActivityTracker&>(tracker).busyTimer
                     : tracker.idleTimer;
  if (now() < wait.deadline) {
    armTimer(timer, wait, tracker.link, target, wait.deadline);
    return;
  }
  wait.pending = false;
  tracker.setState(target);
}

void TrackerAccess::enlistNow(TrackerLink& link) {
  if (!link.live.load(std::memory_order_acquire) || !link.registry) return;
  enlistTracker(*link.registry, link.shared_from_this());
}

void TrackerAccess::retireNow(TrackerLink& link) {
  link.live.store(false, std::memory_order_release);
  if (link.registry) delistTracker(*link.registry, link);
}

void retireLink(TrackerLink& link) {
  if (link.retired) return;
  link.retired = true;
  EventDispatcher* dispatcher = EventDispatcher::existing();
  if (!dispatcher) {
    // No dispatcher, so nothing can be acting on this tracker.
    link.live.store(false, std::memory_order_release);
    return;
  }
  if (EventDispatcher::onDispatcherThread()) {
    // Between or inside requests on the one thread that acts on trackers:
    // leave its reach at once (waiting for itself would never end).
    TrackerAccess::retireNow(link);
    return;
  }
  // Requests still queued for the tracker find it cut off and do nothing;
  // only the request being handled now may still be using it.
  dispatcher->cutOff(link);
  if (link.registry) {
    DispatcherEvent request(RemoveTracker);
    request.details().link = link.shared_from_this();
    dispatcher->post(std::move(request));
  }
}

}  // namespace detail

using detail::EventDispatcher;

EventActivityTracker::EventActivityTracker(Activity activityKind,
                                           unsigned int idleSeconds)
    : ActivityTracker(activityKind),
      idleTimeout(detail::checkedTimeout(idleSeconds)),
      idleTimer(detail::TimerService::instance()),
      link(std::make_shared<detail::TrackerLink>(this)) {
  detail::TrackerAccess::drive(*this, *link);
}

EventActivityTracker::~EventActivityTracker() { retire(); }

void EventActivityTracker::recordEvent() {
  if (detail::offDispatcherThread()) {
    detail::postCall(*link, detail::TrackerCall::RecordEvent);
    return;
  }
  const detail::TimePoint eventTime = detail::now();
  link->idle.since = eventTime;
  const unsigned int seconds = idleTimeout.load(std::memory_order_relaxed);
  if (seconds != 0) {
    detail::extendWait(idleTimer, link->idle, link, Idle, eventTime, seconds);
  }
  setState(Active);
}

void EventActivityTracker::startIdleTimer(unsigned int seconds) {
  if (detail::offDispatcherThread()) {
    detail::postCall(*link, detail::TrackerCall::StartIdleTimer, Idle, seconds);
    return;
  }
  detail::startWait(idleTimer, link->idle, link, Idle, detail::now(), seconds);
}

void EventActivityTracker::setIdleTimeout(unsigned int seconds) {
  detail::checkedTimeout(seconds);
  if (detail::offDispatcherThread()) {
    detail::postCall(*link, detail::TrackerCall::SetIdleTimeout, Idle, seconds);
    return;
  }
  const unsigned int previous = idleTimeout.load(std::memory_order_relaxed);
  if (seconds == previous) return;
  idleTimeout.store(seconds, std::memory_order_relaxed);
  const auto* interval = dynamic_cast<const IntervalActivityTracker*>(this);
  const bool idleWaitDue =
      state == Active &&
      !(interval && detail::TrackerAccess::isOpen(*interval));
  if (previous == 0 && !link->idle.pending && idleWaitDue) {
    // No wait ran while the time-out was 0: start the one that would have
    // run, counted from the last activity.
    detail::startWait(idleTimer, link->idle, link, Idle, link->idle.since,
                      seconds);
    return;
  }
  detail::retimeWait(idleTimer, link->idle, link, Idle, seconds);
}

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
      busyTimer(detail::TimerService::instance()) {}

IntervalActivityTracker::~IntervalActivityTracker() { retire(); }

void IntervalActivityTracker::recordEvent() {}

void IntervalActivityTracker::recordIntervalStart() {
  if (detail::offDispatcherThread()) {
    detail::postCall(*link, detail::TrackerCall::IntervalStart);
    return;
  }
  if (inInterval) return;
  inInterval = true;
  // The waits are settled before listeners run, so a throwing listener
  // cannot leave a stale wait behind.
  detail::cancelWait(idleTimer, link->idle);
  const detail::TimePoint startTime = detail::now();
  link->busy.since = startTime;
  const unsigned int seconds = busyTimeout.load(std::memory_order_relaxed);
  if (seconds != 0) {
    detail::startWait(busyTimer, link->busy, link, Busy, startTime, seconds);
  }
  setState(Active);
}

void IntervalActivityTracker::recordIntervalEnd() {
  if (detail::offDispatcherThread()) {
    detail::postCall(*link, detail::TrackerCall::IntervalEnd);
    return;
  }
  if (!inInterval) return;
  inInterval = false;
  detail::cancelWait(busyTimer, link->busy);
  const detail::TimePoint endTime = detail::now();
  link->idle.since = endTime;
  const unsigned int seconds = idleTimeout.load(std::memory_order_relaxed);
  if (seconds != 0) {
    detail::startWait(idleTimer, link->idle, link, Idle, endTime, seconds);
  }
  setState(Active);
}

void IntervalActivityTracker::startBusyTimer(unsigned int seconds) {
  if (detail::offDispatcherThread()) {
    detail::postCall(*link, detail::TrackerCall::StartBusyTimer, Busy, seconds);
    return;
  }
  detail::startWait(busyTimer, link->busy, link, Busy, detail::now(), seconds);
}

void IntervalActivityTracker::setBusyTimeout(unsigned int seconds) {
  detail::checkedTimeout(seconds);
  if (detail::offDispatcherThread()) {
    detail::postCall(*link, detail::TrackerCall::SetBusyTimeout, Busy, seconds);
    return;
  }
  const unsigned int previous = busyTimeout.load(std::memory_order_relaxed);
  if (seconds == previous) return;
  busyTimeout.store(seconds, std::memory_order_relaxed);
  if (previous == 0 && !link->busy.pending && inInterval && state == Active) {
    // The open interval had no busy wait: start it from the interval's
    // start.
    detail::startWait(busyTimer, link->busy, link, Busy, link->busy.since,
                      seconds);
    return;
  }
  detail::retimeWait(busyTimer, link->busy, link, Busy, seconds);
}

}  // namespace activitytracking
