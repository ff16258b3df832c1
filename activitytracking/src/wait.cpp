#include "wait.h"

#include <chrono>
#include <stdexcept>

#include "activitytracking/timed_trackers.h"
#include "tracker_link.h"

namespace activitytracking::detail {
namespace {

TimePoint after(TimePoint start, unsigned int seconds) {
  return start + std::chrono::seconds(seconds);
}

}  // namespace

unsigned int checkedTimeout(unsigned int seconds) {
  if (seconds > kMaxTimeoutSeconds) {
    throw std::invalid_argument("activity time-out above one day");
  }
  return seconds;
}

void Wait::start(TimePoint from, unsigned int seconds) {
  const TimePoint end = after(from, seconds);
  arm(end);
  isRunning = true;
  started = from;
  deadline = end;
}

void Wait::extend(TimePoint from, unsigned int seconds) {
  // Keeps frequent events from re-arming the timer each time.
  const TimePoint end = after(from, seconds);
  if (isRunning && armedExpiry <= end) {
    started = from;
    deadline = end;
    return;
  }
  start(from, seconds);
}

void Wait::cancel() {
  if (!isRunning) return;
  isRunning = false;
  ++generation;
  waitClock().cancel(*timer);
}

void Wait::retime(unsigned int seconds) {
  if (!isRunning) return;
  if (seconds == 0) {
    cancel();
    return;
  }
  deadline = after(started, seconds);
  if (deadline < armedExpiry) arm(deadline);
}

bool Wait::expire(std::uint64_t stamp) {
  // Cancelled or re-armed since this completion: newer activity wins.
  if (!isRunning || stamp != generation) return false;
  if (waitClock().now() < deadline) {
    arm(deadline);
    return false;
  }
  isRunning = false;
  return true;
}

void Wait::arm(TimePoint expiry) {
  // Arming abandons the wait armed before; if that one has completed
  // already, its stale stamp makes expire() ignore it.
  const std::uint64_t stamp = generation + 1;
  waitClock().arm(*timer, expiry,
                  ExpiryNotice{link.shared_from_this(), target, stamp});
  armedExpiry = expiry;
  generation = stamp;
}

}  // namespace activitytracking::detail
