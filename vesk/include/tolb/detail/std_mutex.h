// StdMutex and StdMutexLock: std::mutex and a scoped hold of it, as lock
// types that Clang's lock-rule analysis knows (libstdc++'s std::mutex
// carries no annotations). For libvesk's own guarded state; not part of the
// library's interface. Same size and layout as std::mutex.
//
// Thread-safety: as std::mutex. A StdMutexLock belongs to the thread that
// made it.
#pragma once

#include <mutex>

#include "tolb/thread_annotations.h"

namespace TOLB::detail {

class TOLB_CAPABILITY("mutex") StdMutex {
 public:
  StdMutex() = default;
  StdMutex(const StdMutex&) = delete;
  StdMutex& operator=(const StdMutex&) = delete;

  void lock() TOLB_ACQUIRE() { mutex_.lock(); }
  void unlock() TOLB_RELEASE() { mutex_.unlock(); }

 private:
  friend class StdMutexLock;
  std::mutex mutex_;
};

class TOLB_SCOPED_CAPABILITY StdMutexLock {
 public:
  explicit StdMutexLock(StdMutex& mutex) TOLB_ACQUIRE(mutex)
      : lock_(mutex.mutex_) {}
  ~StdMutexLock() TOLB_RELEASE() {}
  StdMutexLock(const StdMutexLock&) = delete;
  StdMutexLock& operator=(const StdMutexLock&) = delete;

  // For a condition variable's wait, which gives the mutex back while it
  // sleeps and holds it again when it returns: the analysis counts it as
  // held throughout, which is what the code around the wait sees.
  std::unique_lock<std::mutex>& forWaiting() noexcept { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace TOLB::detail
