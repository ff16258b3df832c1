#include "reader_marks.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <new>
#include <utility>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESK_UNDER_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VESK_UNDER_THREAD_SANITIZER 1
#endif

namespace VESK::detail {
namespace {

bool registerMembarrier() noexcept {
#if defined(VESK_UNDER_THREAD_SANITIZER)
  // ThreadSanitizer does not see the fence a membarrier forces on readers.
  return false;
#else
  return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0,
                 0) == 0;
#endif
}

// A page whose protection a writer changes to force a fence on every
// thread when membarrier has stopped working: taking write access away
// from a dirty page makes the kernel flush it from the TLB of every CPU
// that runs a thread of the process, by interrupting them. Made up front so
// that the fallback itself needs no allocation.
void* fallbackPage = MAP_FAILED;

void prepareFallbackFence() noexcept {
  fallbackPage =
      mmap(nullptr, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)),
           PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (fallbackPage != MAP_FAILED) {
    mlock(fallbackPage, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
  }
}

[[maybe_unused]] bool shootDownFallbackPage() noexcept {
  if (fallbackPage == MAP_FAILED) return false;
  const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (mprotect(fallbackPage, size, PROT_READ | PROT_WRITE) != 0) return false;
  // Dirty, so that the kernel cannot skip the flush.
  static_cast<std::atomic<unsigned char>*>(fallbackPage)
      ->fetch_add(1, std::memory_order_seq_cst);
  return mprotect(fallbackPage, size, PROT_READ) == 0;
}

// A fence on every thread without the registered membarrier: the global
// command needs no registration (it waits for a scheduler round on every
// CPU, so it is slow, but this is the rare case); where it is refused too,
// the shootdown of a page of our own, which interrupts the CPUs that run
// threads of the process, a full fence on x86.
void fenceEveryThreadWithoutRegistration() noexcept {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0) == 0) return;
#if defined(__x86_64__) || defined(__i386__)
  if (shootDownFallbackPage()) return;
#endif
  // Nothing left that reaches other threads: a reader that chose the plain
  // path before the switch has had two scheduler rounds to make its mark
  // visible, far longer than a store buffer holds a store.
  sched_yield();
  sched_yield();
}

// Set once this thread's mark has been given back: the thread is ending,
// and what it still does (other thread-local destructors) takes the slow
// path. Trivially destructible, so it can be read at any point of the end.
thread_local bool markGivenBack = false;

// Whether this thread holds the write side (for the fork handler).
thread_local bool writing = false;

// A mark whose thread is gone: whatever it held, read or pinned, ends with
// it (a thread that calls exit() from a slot never returns to that slot).
void resetMark(ReaderMark& mark) noexcept {
  mark.reading.store(0, std::memory_order_seq_cst);
  mark.heldCount.store(0, std::memory_order_seq_cst);
  mark.mustReclaim.store(false, std::memory_order_relaxed);
}

// Gives the mark back when its thread ends, for a new thread to reuse.
struct MarkOwner {
  ~MarkOwner() {
    ReaderMark* mark = std::exchange(threadMark, nullptr);
    markGivenBack = true;
    if (!mark) return;
    resetMark(*mark);
    if (readerMarks().writerWaiting.load(std::memory_order_seq_cst)) {
      wakeWriter();
    }
    mark->owned.store(false, std::memory_order_release);
  }
  bool owning = false;
};
thread_local MarkOwner markOwner;

ReaderMark* claimMark() {
  ReaderMarks& marks = readerMarks();
  for (ReaderMark* mark = marks.head.load(std::memory_order_acquire); mark;
       mark = mark->next) {
    bool free = false;
    if (mark->owned.compare_exchange_strong(free, true)) return mark;
  }
  auto* mark = new ReaderMark;
  mark->owned.store(true, std::memory_order_relaxed);
  mark->next = marks.head.load(std::memory_order_relaxed);
  while (!marks.head.compare_exchange_weak(
      mark->next, mark, std::memory_order_release, std::memory_order_relaxed)) {
  }
  return mark;
}

// In a forked child only the forking thread exists: the marks of the
// others would keep a writer waiting, and their held lists connections
// kept, for ever.
void resetOtherThreadsInChild() noexcept {
  ReaderMarks& marks = readerMarks();
  for (ReaderMark* mark = marks.head.load(std::memory_order_acquire); mark;
       mark = mark->next) {
    if (mark == threadMark) continue;
    resetMark(*mark);
    mark->owned.store(false, std::memory_order_release);
  }
  if (!writing) marks.writerWaiting.store(false, std::memory_order_seq_cst);
}

long futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
               const timespec& timeout) noexcept {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
                 FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

// Waits until `mark` is down: a short spin (read holds only copy connection
// pointers), then asleep until a reader lowers its mark. The sleep is
// bounded so that a wake-up lost to a reader that chose its path just
// before the writer came costs at most that long.
void waitForMark(const ReaderMark& mark) noexcept {
  ReaderMarks& marks = readerMarks();
  for (int spins = 0; spins < 100; ++spins) {
    if (mark.reading.load(std::memory_order_seq_cst) == 0) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  constexpr timespec kNap{0, 50'000'000};
  for (;;) {
    const std::uint32_t lowered =
        marks.marksLowered.load(std::memory_order_seq_cst);
    if (mark.reading.load(std::memory_order_seq_cst) == 0) return;
    futexWait(marks.marksLowered, lowered, kNap);
  }
}

}  // namespace

void enableReaderMarks() noexcept {
  prepareFallbackFence();
  readerMarks().mode.store(registerMembarrier()
                               ? FenceMode::Membarrier
                               : FenceMode::SequentiallyConsistent,
                           std::memory_order_seq_cst);
  pthread_atfork(nullptr, nullptr, resetOtherThreadsInChild);
}

void fenceEveryThread() noexcept {
  ReaderMarks& marks = readerMarks();
  switch (marks.mode.load(std::memory_order_seq_cst)) {
    case FenceMode::SequentiallyConsistent:
      std::atomic_thread_fence(std::memory_order_seq_cst);
      return;
    case FenceMode::Membarrier:
      if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) ==
          0) {
        return;
      }
      // Refused after registration: new readers take the seq_cst path from
      // now on; those that chose the plain one before still need the fence.
      marks.mode.store(FenceMode::Degraded, std::memory_order_seq_cst);
      [[fallthrough]];
    case FenceMode::Degraded:
      fenceEveryThreadWithoutRegistration();
      return;
  }
}

void wakeWriter() noexcept {
  ReaderMarks& marks = readerMarks();
  marks.marksLowered.fetch_add(1, std::memory_order_seq_cst);
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&marks.marksLowered),
          FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void registerThisThread() {
  if (threadMark || markGivenBack) return;
  threadMark = claimMark();
  markOwner.owning = true;  // constructed here: its destructor gives it back
}

void beginWrite() {
  ReaderMarks& marks = readerMarks();
  writing = true;
  marks.writerWaiting.store(true, std::memory_order_seq_cst);
  fenceEveryThread();
  for (ReaderMark* mark = marks.head.load(std::memory_order_acquire); mark;
       mark = mark->next) {
    waitForMark(*mark);
  }
}

void endWrite() noexcept {
  readerMarks().writerWaiting.store(false, std::memory_order_seq_cst);
  writing = false;
}

void reserveHeld(ReaderMark& mark, unsigned count) {
  const unsigned used = mark.heldCount.load(std::memory_order_relaxed);
  unsigned capacity = mark.heldCapacity < 8 ? 8 : mark.heldCapacity * 2;
  while (capacity < used + count) capacity *= 2;
  auto* grown = new Connection*[capacity];
  for (unsigned i = 0; i < used; ++i) grown[i] = mark.held[i];
  // Under a read hold: no writer reads the old list now.
  delete[] std::exchange(mark.held, grown);
  mark.heldCapacity = capacity;
}

bool heldByAnEmission(const Connection* connection) noexcept {
  for (ReaderMark* mark = readerMarks().head.load(std::memory_order_acquire);
       mark; mark = mark->next) {
    const unsigned count = mark->heldCount.load(std::memory_order_seq_cst);
    for (unsigned i = 0; i < count; ++i) {
      if (mark->held[i] != connection) continue;
      // A holder told before sees it (the writer that told it made sure);
      // one told now may be ending its emission unseen: look again after.
      if (!mark->mustReclaim.exchange(true, std::memory_order_seq_cst) &&
          mark != threadMark) {
        keptForOtherThreads = true;
      }
      return true;
    }
  }
  return false;
}

void reclaimAfterEmission(ReaderMark& mark) {
  // A thread inside a read hold of its own cannot take the write side; the
  // next write hold anywhere, or this thread's next emission, reclaims.
  if (slowReadHolds != 0 || mark.reading.load(std::memory_order_relaxed)) {
    return;
  }
  mark.mustReclaim.store(false, std::memory_order_relaxed);
  TOLB::ReadWriteLock& lock = *GetGlobalConnectionLock();
  lock.writeLock();
  lock.unlockWrite();  // reclaims what no emission holds any longer
}

}  // namespace VESK::detail
