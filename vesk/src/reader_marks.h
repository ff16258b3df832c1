// Reader marks: the read side of the global connection lock, and the pins
// that keep connections alive across an emission delivered on the sending
// thread.
//
// Emissions read-lock the global connection lock very often and connecting
// and cutting write-lock it rarely, so the cost is moved to the writers. A
// reader raises a mark of its own thread (a plain store, no read-modify-
// write) and then looks whether a writer is waiting; a writer first takes
// the POSIX lock (which excludes other writers and readers on the slow
// path), says that it is waiting, forces a full fence on every running
// thread of the process (Linux membarrier) and waits until every mark is
// down. Either the writer sees a reader's mark, or the reader sees the
// writer waiting and steps back to the slow path, a shared acquisition of
// the POSIX lock, which blocks until the writer is done. New readers thus
// never starve a writer. Where membarrier is not available (and under
// ThreadSanitizer, which does not know it), both sides use sequentially
// consistent stores and loads instead.
//
// A pin is taken under a read hold and outlives it: it says that this
// thread may still use connections it collected. A connection destroyed by
// a writer is retired with the current epoch rather than deleted; it is
// deleted, outside every library lock, once no thread is pinned with an
// epoch up to its own, so no emission that saw it remains.
//
// Thread-safety: marks and pins are written only by their own thread; the
// list of marks only grows (a mark of an ended thread is reused by a new
// one). The retired list is guarded by its own mutex, a leaf lock
// (docs/locking.md).
#pragma once

#include <atomic>
#include <cstdint>

#include "tolb/thread_annotations.h"
#include "vesk/connection.h"

namespace VESK::detail {

struct alignas(64) ReaderMark {
  // Read holds taken on the fast path; written by the owner only.
  std::atomic<unsigned> reading{0};
  // Epoch at the outermost pin, 0 when not pinned; written by the owner.
  std::atomic<std::uint64_t> pinnedAt{0};
  unsigned pinDepth = 0;  // owner only
  std::atomic<bool> owned{false};
  ReaderMark* next = nullptr;  // set before the mark is published
};

struct ReaderMarks {
  // Whether both sides may rely on membarrier (else: seq_cst on both).
  bool asymmetric = false;
  std::atomic<bool> writerWaiting{false};
  std::atomic<ReaderMark*> head{nullptr};
  // Starts at 1 (0 means not pinned); advanced only under the write hold.
  std::atomic<std::uint64_t> epoch{1};
  // Something was retired during the current write hold.
  bool retiredInSection TOLB_GUARDED_BY(GetGlobalConnectionLock()) = false;
  // How many retired objects wait for deletion (changed under its mutex).
  std::atomic<unsigned> retiredCount{0};
};

// The one instance, for the global connection lock. `asymmetric` is set
// when that lock is created, before any thread has a mark.
inline constinit ReaderMarks theReaderMarks;
inline ReaderMarks& readerMarks() noexcept { return theReaderMarks; }

// This thread's mark, null until its first slow-path read hold (and again
// once the thread is ending).
inline constinit thread_local ReaderMark* threadMark = nullptr;

// Read holds this thread took on the slow path (the POSIX lock's shared
// side); a write hold asked for meanwhile is refused, as with a fast one.
inline constinit thread_local unsigned slowReadHolds = 0;

// Slow parts, in reader_marks.cpp.
void registerThisThread();  // requires a read hold of the POSIX lock
// The global lock's write side, after the POSIX write hold has been taken
// and before it is given back.
void beginWrite();
void endWrite() noexcept TOLB_REQUIRES(GetGlobalConnectionLock());
void enableReaderMarks() noexcept;  // once, before any read hold
// Delete what no pinned emission can still use; no library lock held.
// After a write hold, the second also makes sure that a pin ending
// meanwhile is seen.
void reclaimRetired();
void reclaimRetiredAfterWrite();
// Hands `object` to `destroy` once no emission that may have seen it
// remains.
void retire(void* object, void (*destroy)(void*))
    TOLB_REQUIRES(GetGlobalConnectionLock());

// The fast read hold; null when the caller must take the slow path.
inline ReaderMark* tryReadFast() noexcept {
  ReaderMark* mark = threadMark;
  if (!mark) return nullptr;
  const unsigned depth = mark->reading.load(std::memory_order_relaxed);
  ReaderMarks& marks = readerMarks();
  if (depth != 0) {
    // A writer that came later waits for the outer hold already.
    mark->reading.store(depth + 1, std::memory_order_relaxed);
    return mark;
  }
  if (marks.asymmetric) {
    mark->reading.store(1, std::memory_order_relaxed);
    // The writer's membarrier supplies the fence this needs.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!marks.writerWaiting.load(std::memory_order_acquire)) return mark;
  } else {
    mark->reading.store(1, std::memory_order_seq_cst);
    if (!marks.writerWaiting.load(std::memory_order_seq_cst)) return mark;
  }
  mark->reading.store(0, std::memory_order_release);
  return nullptr;
}

inline void endReadFast(ReaderMark& mark) noexcept {
  mark.reading.store(mark.reading.load(std::memory_order_relaxed) - 1,
                     std::memory_order_release);
}

// Under a read hold (fast or slow): pins this thread, or returns null when
// it has no mark (then the caller keeps connections alive another way).
inline ReaderMark* pinThisThread() noexcept {
  ReaderMark* mark = threadMark;
  if (!mark) return nullptr;
  if (mark->pinDepth++ == 0) {
    mark->pinnedAt.store(readerMarks().epoch.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
  }
  return mark;
}

// No library lock held: the end of the pin may delete retired objects.
inline void unpin(ReaderMark& mark) {
  if (--mark.pinDepth != 0) return;
  ReaderMarks& marks = readerMarks();
  if (marks.asymmetric) {
    mark.pinnedAt.store(0, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (marks.retiredCount.load(std::memory_order_relaxed) == 0) return;
  } else {
    mark.pinnedAt.store(0, std::memory_order_seq_cst);
    if (marks.retiredCount.load(std::memory_order_seq_cst) == 0) return;
  }
  reclaimRetired();
}

}  // namespace VESK::detail
