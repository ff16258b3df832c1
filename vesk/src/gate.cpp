#include "tolb/gate.h"

#include <chrono>
#include <condition_variable>
#include <limits>

namespace TOLB {

// Each blocked thread sleeps on a condition variable of its own, so that a
// wake reaches exactly the threads it released and no late comer can take
// a wake-up meant for another.
struct Gate::Waiter {
  std::condition_variable wakeUp;
  // The gate's line; written under the gate's mutex.
  Waiter* previous = nullptr;
  Waiter* next = nullptr;
  // Set under the gate's mutex when a wake releases this thread.
  bool released = false;
};

namespace {

constexpr int kEveryone = std::numeric_limits<int>::max();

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

Gate::Gate(int initialPermits) : permits_(initialPermits) {}

Gate::~Gate() = default;

bool Gate::tryPassAtEntry() {
  if (permits_ == 0) return false;
  if (permits_ > 0) --permits_;
  return true;
}

void Gate::joinLine(Waiter& waiter) {
  waiter.previous = last_;
  if (last_) {
    last_->next = &waiter;
  } else {
    first_ = &waiter;
  }
  last_ = &waiter;
  ++waiters_;
}

void Gate::leaveLine(Waiter& waiter) {
  if (waiter.previous) {
    waiter.previous->next = waiter.next;
  } else {
    first_ = waiter.next;
  }
  if (waiter.next) {
    waiter.next->previous = waiter.previous;
  } else {
    last_ = waiter.previous;
  }
}

int Gate::release(int count) {
  int released = 0;
  while (released < count && first_) {
    Waiter& waiter = *first_;
    leaveLine(waiter);
    waiter.released = true;
    // Under the lock: the released thread cannot return (and free its
    // record) before this call has unlocked.
    waiter.wakeUp.notify_one();
    ++released;
  }
  return released;
}

void Gate::wait() {
  detail::StdMutexLock lock(mutex_);
  if (tryPassAtEntry()) return;
  Waiter self;
  joinLine(self);
  while (!self.released) self.wakeUp.wait(lock.forWaiting());
  --waiters_;
}

bool Gate::wait(unsigned long milliseconds) {
  const auto deadline = deadlineAfter(milliseconds);
  detail::StdMutexLock lock(mutex_);
  if (tryPassAtEntry()) return false;
  Waiter self;
  joinLine(self);
  bool timedOut = false;
  while (!self.released && !timedOut) {
    timedOut = self.wakeUp.wait_until(lock.forWaiting(), deadline) ==
               std::cv_status::timeout;
  }
  // Released at the deadline still passes: the wake was meant for it.
  if (!self.released) leaveLine(self);
  --waiters_;
  return !self.released;
}

void Gate::open() {
  detail::StdMutexLock lock(mutex_);
  permits_ = -1;
  release(kEveryone);
}

void Gate::open(int n) {
  detail::StdMutexLock lock(mutex_);
  if (n <= 0) {
    permits_ = 0;
    return;
  }
  permits_ = n - release(n);
}

void Gate::close() {
  detail::StdMutexLock lock(mutex_);
  permits_ = 0;
}

void Gate::wakeOne() {
  detail::StdMutexLock lock(mutex_);
  release(1);
}

void Gate::wakeAll() {
  detail::StdMutexLock lock(mutex_);
  release(kEveryone);
}

int Gate::waitingThreads() const {
  detail::StdMutexLock lock(mutex_);
  return waiters_;
}

}  // namespace TOLB
