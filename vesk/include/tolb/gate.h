// Gate: threads wait here until another thread lets them through.
//
//   permits -1: open, every waiter passes and nothing is consumed
//   permits  0: closed, waiters block
//   permits  n: the next n waiters pass, each consuming one permit
//
// A blocked waiter passes only when it is let through by open(), open(n),
// wakeOne() or wakeAll(); it then consumes no permit. Spurious wake-ups of the
// underlying condition variable never let a waiter pass: each of those
// operations hands out wake-up grants, one per waiter it releases, and a
// woken waiter passes only by taking one.
//
// Thread-safety: every operation may be called from any thread. The gate's
// own mutex is a leaf lock: nothing else is taken while it is held
// (docs/locking.md).
// Memory: writes made before open()/open(n)/wakeOne()/wakeAll() are visible to
// the waiters they release.
#pragma once

#include <condition_variable>

#include "tolb/detail/std_mutex.h"
#include "tolb/export.h"
#include "tolb/thread_annotations.h"

namespace TOLB {

class VESK_EXPORT Gate {
 public:
  explicit Gate(int initialPermits = 0);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate();

  // Blocks until the gate lets the caller pass.
  void wait() TOLB_EXCLUDES(mutex_);
  // As wait(), for at most `milliseconds`. Returns true when the wait timed
  // out (nothing consumed), false when the caller passed.
  bool wait(unsigned long milliseconds) TOLB_EXCLUDES(mutex_);

  // Opens the gate for every current and later waiter.
  void open() TOLB_EXCLUDES(mutex_);
  // Lets n callers pass: up to n current waiters are released and the rest
  // of the n passes stay as permits. n <= 0 closes the gate.
  void open(int n) TOLB_EXCLUDES(mutex_);
  // Closes the gate; threads already waiting stay waiting.
  void close() TOLB_EXCLUDES(mutex_);
  // Release one / all current waiters without changing the permits.
  void wakeOne() TOLB_EXCLUDES(mutex_);
  void wakeAll() TOLB_EXCLUDES(mutex_);

  // Threads blocked in wait() right now (for diagnostics and tests).
  int waitingThreads() const TOLB_EXCLUDES(mutex_);

 private:
  // Takes a permit if the gate is not closed.
  bool tryPassAtEntry() TOLB_REQUIRES(mutex_);
  // Grants up to `count` blocked waiters a wake-up; returns how many it
  // granted.
  int grantWakeUps(int count) TOLB_REQUIRES(mutex_);
  // Called after mutex_ has been released.
  void notify(int granted) TOLB_EXCLUDES(mutex_);

  mutable detail::StdMutex mutex_;
  std::condition_variable condition_;
  int waiters_ TOLB_GUARDED_BY(mutex_) = 0;  // blocked waiters
  // -1 open, 0 closed, n > 0 counting.
  int permits_ TOLB_GUARDED_BY(mutex_) = 0;
  // Grants not yet taken, <= waiters_.
  int wakeGrants_ TOLB_GUARDED_BY(mutex_) = 0;
};

}  // namespace TOLB
