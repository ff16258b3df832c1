#include "tolb/gate.h"

#include <algorithm>
#include <chrono>

namespace TOLB {

Gate::Gate(int initialPermits) : permits_(initialPermits) {}

Gate::~Gate() = default;

bool Gate::tryPassAtEntry() {
  if (permits_ == 0) return false;
  if (permits_ > 0) --permits_;
  return true;
}

void Gate::wait() {
  detail::StdMutexLock lock(mutex_);
  if (tryPassAtEntry()) return;
  ++waiters_;
  // Only a grant lets a blocked waiter pass; spurious wake-ups wait again.
  while (wakeGrants_ == 0) condition_.wait(lock.forWaiting());
  --wakeGrants_;
  --waiters_;
}

namespace {

// now + milliseconds, saturated at the clock's last time point: a long wait
// (ULONG_MAX for "for ever") must not wrap round into the past.
std::chrono::steady_clock::time_point deadlineAfter(
    unsigned long milliseconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
                        Clock::time_point::max() - now)
                        .count();
  if (room <= 0 || milliseconds >= static_cast<unsigned long>(room)) {
    return Clock::time_point::max();
  }
  return now + std::chrono::milliseconds(static_cast<long long>(milliseconds));
}

}  // namespace

bool Gate::wait(unsigned long milliseconds) {
  const auto deadline = deadlineAfter(milliseconds);
  detail::StdMutexLock lock(mutex_);
  if (tryPassAtEntry()) return false;
  ++waiters_;
  // A waiter that finds a grant passes even at its deadline: it was let
  // through, and leaving the grant behind would let a later waiter pass.
  bool granted = wakeGrants_ > 0;
  while (!granted) {
    const bool timedOut = condition_.wait_until(lock.forWaiting(), deadline) ==
                          std::cv_status::timeout;
    granted = wakeGrants_ > 0;
    if (timedOut) break;
  }
  if (granted) --wakeGrants_;
  --waiters_;
  return !granted;
}

int Gate::grantWakeUps(int count) {
  const int granted = std::clamp(waiters_ - wakeGrants_, 0, std::max(count, 0));
  wakeGrants_ += granted;
  return granted;
}

void Gate::notify(int granted) {
  if (granted == 1) {
    condition_.notify_one();
  } else if (granted > 1) {
    condition_.notify_all();
  }
}

void Gate::open() {
  int granted;
  {
    detail::StdMutexLock lock(mutex_);
    permits_ = -1;
    granted = grantWakeUps(waiters_);
  }
  notify(granted);
}

void Gate::open(int n) {
  int granted = 0;
  {
    detail::StdMutexLock lock(mutex_);
    if (n > 0) granted = grantWakeUps(n);
    permits_ = n > 0 ? n - granted : 0;
  }
  notify(granted);
}

void Gate::close() {
  detail::StdMutexLock lock(mutex_);
  permits_ = 0;
}

void Gate::wakeOne() {
  int granted;
  {
    detail::StdMutexLock lock(mutex_);
    granted = grantWakeUps(1);
  }
  notify(granted);
}

void Gate::wakeAll() {
  int granted;
  {
    detail::StdMutexLock lock(mutex_);
    granted = grantWakeUps(waiters_);
  }
  notify(granted);
}

int Gate::waitingThreads() const {
  detail::StdMutexLock lock(mutex_);
  return waiters_;
}

}  // namespace TOLB
