// Lock rules the compiler checks: Clang's -Wthread-safety attributes (they
// expand to nothing under other compilers), and a mutex and scoped lock that
// carry them, since neither std::mutex nor boost::mutex does. Internal to
// libactivitytrack, which ships without libvesk.
//
// Threading: Mutex is an ordinary non-recursive mutex; MutexLock belongs to
// the thread that made it. The process-wide lock order is in
// docs/locking.md.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ACTIVITYTRACK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ACTIVITYTRACK_THREAD_ANNOTATION(x)
#endif

#define ACTIVITYTRACK_CAPABILITY(name) \
  ACTIVITYTRACK_THREAD_ANNOTATION(capability(name))
#define ACTIVITYTRACK_SCOPED_CAPABILITY \
  ACTIVITYTRACK_THREAD_ANNOTATION(scoped_lockable)
#define ACTIVITYTRACK_GUARDED_BY(x) \
  ACTIVITYTRACK_THREAD_ANNOTATION(guarded_by(x))
#define ACTIVITYTRACK_REQUIRES(...) \
  ACTIVITYTRACK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACTIVITYTRACK_ACQUIRE(...) \
  ACTIVITYTRACK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACTIVITYTRACK_RELEASE(...) \
  ACTIVITYTRACK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ACTIVITYTRACK_EXCLUDES(...) \
  ACTIVITYTRACK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACTIVITYTRACK_ASSERT_CAPABILITY(...) \
  ACTIVITYTRACK_THREAD_ANNOTATION(assert_capability(__VA_ARGS__))
#define ACTIVITYTRACK_NO_THREAD_SAFETY_ANALYSIS \
  ACTIVITYTRACK_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace activitytracking::detail {

class ACTIVITYTRACK_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACTIVITYTRACK_ACQUIRE() { mutex.lock(); }
  void unlock() ACTIVITYTRACK_RELEASE() { mutex.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex;
};

// Holds a Mutex for its scope; waits on a condition with it.
class ACTIVITYTRACK_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACTIVITYTRACK_ACQUIRE(mutex)
      : lock(mutex.mutex) {}
  ~MutexLock() ACTIVITYTRACK_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Blocks until `condition` is signalled (or wakes spuriously): the mutex
  // is released meanwhile and held again on return, so callers wait in a
  // loop that tests what they wait for.
  void wait(std::condition_variable& condition) { condition.wait(lock); }

 private:
  std::unique_lock<std::mutex> lock;
};

}  // namespace activitytracking::detail
