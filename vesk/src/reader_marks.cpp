#include "reader_marks.h"

#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "tolb/detail/std_mutex.h"

namespace VESK::detail {
namespace {

bool registerMembarrier() noexcept {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer does not see the fence a membarrier forces on readers.
  return false;
#else
  return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0,
                 0) == 0;
#endif
}

// A full fence on every running thread of the process (and this one).
void fenceEveryThread() noexcept {
  if (readerMarks().asymmetric) {
    syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

// Set once this thread's mark has been given back: the thread is ending,
// and what it still does (other thread-local destructors) takes the slow
// path. Trivially destructible, so it can be read at any point of the end.
thread_local bool markGivenBack = false;

// Gives the mark back when its thread ends, for a new thread to reuse.
struct MarkOwner {
  ~MarkOwner() {
    ReaderMark* mark = std::exchange(threadMark, nullptr);
    markGivenBack = true;
    if (mark) mark->owned.store(false, std::memory_order_release);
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

struct Retired {
  void* object;
  void (*destroy)(void*);
  std::uint64_t epoch;  // the epoch of the write hold that retired it
};

// Objects retired and not yet deleted. Never destroyed: threads may release
// connections after static destruction.
struct RetiredList {
  // A leaf lock: nothing else is taken while it is held.
  TOLB::detail::StdMutex mutex;
  std::vector<Retired> objects TOLB_GUARDED_BY(mutex);
};

RetiredList& retiredList() {
  static auto* const list = new RetiredList;
  return *list;
}

// The oldest epoch any thread is pinned at; 0 when none is pinned.
std::uint64_t oldestPin() noexcept {
  std::uint64_t oldest = 0;
  for (ReaderMark* mark = readerMarks().head.load(std::memory_order_acquire);
       mark; mark = mark->next) {
    const std::uint64_t at = mark->pinnedAt.load(std::memory_order_seq_cst);
    if (at != 0 && (oldest == 0 || at < oldest)) oldest = at;
  }
  return oldest;
}

// Takes out what no pinned emission can still use; true when some
// retired object had to stay.
bool takeReclaimable(std::vector<Retired>& out) {
  RetiredList& list = retiredList();
  TOLB::detail::StdMutexLock lock(list.mutex);
  std::vector<Retired>& retired = list.objects;
  const std::uint64_t oldest = oldestPin();
  std::size_t kept = 0;
  for (Retired& entry : retired) {
    if (oldest == 0 || entry.epoch < oldest) {
      out.push_back(entry);
    } else {
      retired[kept++] = entry;
    }
  }
  retired.resize(kept);
  readerMarks().retiredCount.store(static_cast<unsigned>(kept),
                                   std::memory_order_seq_cst);
  return kept != 0;
}

// Outside every library lock: deleting a connection runs client code.
void destroyAll(const std::vector<Retired>& reclaimable) {
  for (const Retired& entry : reclaimable) entry.destroy(entry.object);
}

}  // namespace

void enableReaderMarks() noexcept {
  readerMarks().asymmetric = registerMembarrier();
}

void registerThisThread() {
  if (threadMark || markGivenBack) return;
  threadMark = claimMark();
  markOwner.owning = true;  // constructed here: its destructor gives it back
}

void beginWrite() {
  ReaderMarks& marks = readerMarks();
  if (marks.asymmetric) {
    marks.writerWaiting.store(true, std::memory_order_relaxed);
  } else {
    marks.writerWaiting.store(true, std::memory_order_seq_cst);
  }
  fenceEveryThread();
  for (ReaderMark* mark = marks.head.load(std::memory_order_acquire); mark;
       mark = mark->next) {
    // Read holds are short (they only copy connection pointers).
    for (int spins = 0; mark->reading.load(std::memory_order_seq_cst) != 0;
         ++spins) {
      if (spins > 64) sched_yield();
    }
  }
}

void endWrite() noexcept {
  ReaderMarks& marks = readerMarks();
  if (marks.retiredInSection) {
    // Pins taken from now on cannot have seen what was retired.
    marks.retiredInSection = false;
    marks.epoch.store(marks.epoch.load(std::memory_order_relaxed) + 1,
                      std::memory_order_relaxed);
  }
  marks.writerWaiting.store(false, std::memory_order_seq_cst);
}

void retire(void* object, void (*destroy)(void*)) {
  ReaderMarks& marks = readerMarks();
  {
    RetiredList& list = retiredList();
    TOLB::detail::StdMutexLock lock(list.mutex);
    list.objects.push_back(
        {object, destroy, marks.epoch.load(std::memory_order_relaxed)});
    marks.retiredCount.store(static_cast<unsigned>(list.objects.size()),
                             std::memory_order_seq_cst);
  }
  marks.retiredInSection = true;
}

void reclaimRetired() {
  std::vector<Retired> reclaimable;
  takeReclaimable(reclaimable);
  destroyAll(reclaimable);
}

void reclaimRetiredAfterWrite() {
  std::vector<Retired> reclaimable;
  if (takeReclaimable(reclaimable)) {
    // A pinned thread may be ending its pin right now and have missed the
    // retired count; once every thread has passed a fence, either its pin
    // shows as ended or it sees the count and reclaims itself.
    fenceEveryThread();
    takeReclaimable(reclaimable);
  }
  destroyAll(reclaimable);
}

}  // namespace VESK::detail
