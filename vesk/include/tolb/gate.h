// Gate: threads wait here until another thread lets them through.
//
//   permits -1: open, every caller passes and nothing is consumed
//   permits  0: closed, callers block
//   permits  n: the next n callers pass, each consuming one permit
//
// Waking: open(), open(n), wakeOne() and wakeAll() release threads that are
// blocked in wait() at the moment of the call, oldest first, and no one
// else. A released thread passes without consuming a permit, even when its
// time-out runs out before it gets going again. A thread that comes to the
// gate after the call is not released by it and cannot take the place of
// one that was: it passes only on a permit (open(n) leaves the passes it did
// not hand to blocked threads as permits; open() leaves the gate open) or
// by a later wake. Spurious wake-ups of the underlying condition variables
// never let a thread pass. A timed waiter whose time runs out before it is
// released leaves without taking anything, and a later wake goes to the
// threads still blocked.
//
// Thread-safety: every operation may be called from any thread. The gate's
// own mutex is a leaf lock: nothing else is taken while it is held
// (docs/locking.md). A thread that has passed may destroy the gate as soon
// as no other thread will call it again: the call that released it is done
// with the gate by then.
// Memory: writes made before open()/open(n)/wakeOne()/wakeAll() are visible to
// the waiters they release.
//
// Ownership: each blocked thread keeps its own place in the line (on its
// stack); the gate allocates nothing.
#pragma once

#include "tolb/detail/std_mutex.h"
#include "tolb/export.h"
#include "tolb/thread_annotations.h"

namespace TOLB {

class VESK_EXPORT Gate {
 public:
  explicit Gate(int initialPermits = 0);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  // No thread may be blocked in wait() any more.
  ~Gate();

  // Blocks until the gate lets the caller pass.
  void wait() TOLB_EXCLUDES(mutex_);
  // As wait(), for at most `milliseconds`. Returns true when the wait timed
  // out (nothing consumed), false when the caller passed.
  bool wait(unsigned long milliseconds) TOLB_EXCLUDES(mutex_);

  // Opens the gate: releases every blocked thread, and every later caller
  // passes.
  void open() TOLB_EXCLUDES(mutex_);
  // Lets n callers pass: releases up to n blocked threads (the oldest) and
  // keeps the rest of the n passes as permits. n <= 0 closes the gate and
  // releases no one.
  void open(int n) TOLB_EXCLUDES(mutex_);
  // Closes the gate; threads already waiting stay waiting.
  void close() TOLB_EXCLUDES(mutex_);
  // Release the oldest blocked thread / every blocked thread, without
  // changing the permits.
  void wakeOne() TOLB_EXCLUDES(mutex_);
  void wakeAll() TOLB_EXCLUDES(mutex_);

  // Threads blocked in wait() right now, released ones that have not left
  // yet included (for diagnostics and tests).
  int waitingThreads() const TOLB_EXCLUDES(mutex_);

 private:
  // A blocked thread's place in the line; lives on that thread's stack.
  struct Waiter;

  // Takes a permit if the gate is not closed.
  bool tryPassAtEntry() TOLB_REQUIRES(mutex_);
  // Puts `waiter` at the end of the line.
  void joinLine(Waiter& waiter) TOLB_REQUIRES(mutex_);
  // Takes `waiter`, which was not released, out of the line.
  void leaveLine(Waiter& waiter) TOLB_REQUIRES(mutex_);
  // Releases up to `count` threads from the front of the line and wakes
  // each; returns how many it released. Wakes under the lock, so that a
  // released thread cannot leave (and perhaps destroy the gate) before the
  // wake-up has been sent.
  int release(int count) TOLB_REQUIRES(mutex_);

  mutable detail::StdMutex mutex_;
  // Blocked threads not yet released, oldest first (a list through the
  // waiters' own records).
  Waiter* first_ TOLB_GUARDED_BY(mutex_) = nullptr;
  Waiter* last_ TOLB_GUARDED_BY(mutex_) = nullptr;
  // Threads inside wait() that blocked, released or not, until they leave.
  int waiters_ TOLB_GUARDED_BY(mutex_) = 0;
  // -1 open, 0 closed, n > 0 counting.
  int permits_ TOLB_GUARDED_BY(mutex_) = 0;
};

}  // namespace TOLB
