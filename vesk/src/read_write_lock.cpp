#include "tolb/read_write_lock.h"

#include <pthread.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "read_write_lock_internals.h"
#include "reader_marks.h"

namespace TOLB {

struct ReadWriteLock::Impl {
  pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
  // The global connection lock: readers take the fast path of reader
  // marks where they can (reader_marks.h).
  bool readerMarks = false;
};

namespace {

void throwIfDeadlock(int result, const char* what) {
  if (result == EDEADLK) {
    throw std::system_error(EDEADLK, std::generic_category(), what);
  }
}

void sharedAcquire(pthread_rwlock_t& lock) {
  int result;
  // EAGAIN: the maximum number of readers is reached; try again at once.
  while ((result = pthread_rwlock_rdlock(&lock)) == EAGAIN) {
  }
  throwIfDeadlock(result, "ReadWriteLock::readLock");
}

void lookAgainAtKept(ReadWriteLock& lock) {
  // An emission of another thread held what this hold kept, and may have
  // ended just now without seeing that it was told to reclaim. Once every
  // thread has passed a fence, either it has seen that or its end shows.
  thread_local bool lookingAgain = false;
  if (lookingAgain) return;
  lookingAgain = true;
  VESK::detail::fenceEveryThread();
  try {
    lock.writeLock();
    lock.unlockWrite();
  } catch (...) {
    // Left to the next write hold, which reclaims as well.
  }
  lookingAgain = false;
}

}  // namespace

ReadWriteLock* detail::ReadWriteLockAccess::makeWithReaderMarks() {
  auto* lock = new ReadWriteLock;
  lock->impl_->readerMarks = true;
  VESK::detail::enableReaderMarks();
  return lock;
}

ReadWriteLock::ReadWriteLock() : impl_(new Impl) {}

ReadWriteLock::~ReadWriteLock() {
  pthread_rwlock_destroy(&impl_->lock);
  delete impl_;
}

void ReadWriteLock::readLock() {
  if (!impl_->readerMarks) {
    sharedAcquire(impl_->lock);
    return;
  }
  if (VESK::detail::tryReadFast()) return;
  // Claimed before the hold is taken: a failure then leaves nothing held.
  VESK::detail::registerThisThread();
  sharedAcquire(impl_->lock);
  ++VESK::detail::slowReadHolds;
}

void ReadWriteLock::unlockRead() {
  if (impl_->readerMarks) {
    VESK::detail::ReaderMark* mark = VESK::detail::threadMark;
    if (mark && mark->reading.load(std::memory_order_relaxed) != 0) {
      VESK::detail::endReadFast(*mark);
      return;
    }
    if (VESK::detail::slowReadHolds != 0) --VESK::detail::slowReadHolds;
  }
  pthread_rwlock_unlock(&impl_->lock);
}

void ReadWriteLock::writeLock() {
  if (impl_->readerMarks) {
    VESK::detail::ReaderMark* mark = VESK::detail::threadMark;
    if (VESK::detail::slowReadHolds != 0 ||
        (mark && mark->reading.load(std::memory_order_relaxed) != 0)) {
      // Waiting for this thread's own read hold would never end.
      throw std::system_error(EDEADLK, std::generic_category(),
                              "ReadWriteLock::writeLock");
    }
  }
  throwIfDeadlock(pthread_rwlock_wrlock(&impl_->lock),
                  "ReadWriteLock::writeLock");
  if (impl_->readerMarks) VESK::detail::beginWrite();
}

void ReadWriteLock::unlockWrite() {
  if (!impl_->readerMarks) {
    pthread_rwlock_unlock(&impl_->lock);
    return;
  }
  // Kept connections that no emission holds any longer leave with this
  // hold, and every connection destroyed under it is deleted outside it.
  VESK::detail::reclaimKept();
  VESK::detail::endWrite();
  pthread_rwlock_unlock(&impl_->lock);
  VESK::detail::deleteDestroyed();
  if (std::exchange(VESK::detail::keptForOtherThreads, false)) {
    lookAgainAtKept(*this);
  }
}

}  // namespace TOLB
