// Reader marks: the read side of the global connection lock, and the list
// of connections that each thread's running emissions hold.
//
// Emissions read-lock the global connection lock very often and connecting
// and cutting write-lock it rarely, so the cost is moved to the writers. A
// reader raises a mark of its own thread (a plain store, no read-modify-
// write) and then looks whether a writer is waiting; a writer first takes
// the POSIX lock (which excludes other writers and readers on the slow
// path), says that it is waiting, forces a full fence on every running
// thread of the process (Linux membarrier) and waits until every mark is
// down: a short spin, then asleep on a futex word that a reader lowering its
// mark wakes. Either the writer sees a reader's mark, or the reader sees the
// writer waiting and steps back to the slow path, a shared acquisition of
// the POSIX lock, which blocks until the writer is done. New readers thus
// never starve a writer. Where membarrier is not available (and under
// ThreadSanitizer, which does not know it), both sides use sequentially
// consistent stores and loads instead. Should membarrier start failing
// after registration (a seccomp filter installed later, a checkpoint and
// restore), readers switch to that path too and every later writer forces
// the fence another way (a TLB shootdown of a page of our own) for readers
// that chose the fast path before the switch.
//
// Held connections: an emission delivered wholly on the sending thread
// pushes the connections it collected on its thread's held list, under the
// read hold, and pops them when it ends; nesting levels stack. A writer
// that destroys a connection looks at every thread's held list: one that no
// emission holds is deleted at once, after the write hold, on the writing
// thread; one that an emission holds stays linked on the listener's side
// (as a connection with a queued packet would) on the kept list, and the
// holding thread is told to look at the kept list once its emission ends.
// What is kept is thus bounded by what running emissions hold.
//
// Thread-safety: a mark's fields are written only by its own thread, except
// `mustReclaim` (set by writers under the write hold) and the reset of a
// forked child. The list of marks only grows (a mark of an ended thread is
// reused by a new one). The kept list is guarded by the global lock's write
// side; each thread's list of connections to delete is its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "tolb/thread_annotations.h"
#include "vesk/connection.h"

namespace VESK::detail {

// How readers and writers order a mark against the writer's flag.
enum class FenceMode : std::uint8_t {
  SequentiallyConsistent,  // seq_cst on both sides, no system call
  Membarrier,              // plain on the readers' side, membarrier writes
  // membarrier failed after registration: readers use seq_cst again and
  // writers force a fence on every thread another way, for readers that
  // chose the plain path before the switch.
  Degraded,
};

struct alignas(64) ReaderMark {
  // Read holds taken on the fast path; written by the owner only.
  std::atomic<unsigned> reading{0};
  // How many entries of `held` belong to running emissions of this thread.
  // The owner raises it under a read hold and lowers it without one.
  std::atomic<unsigned> heldCount{0};
  // Set by a writer that kept a connection this thread holds: the thread
  // reclaims once the emission holding it has ended.
  std::atomic<bool> mustReclaim{false};
  std::atomic<bool> owned{false};
  // Written by the owner under a read hold only (so never while a writer
  // reads it); writers read [0, heldCount) under the write hold.
  Connection** held = nullptr;
  unsigned heldCapacity = 0;
  ReaderMark* next = nullptr;  // set before the mark is published
};

struct ReaderMarks {
  std::atomic<FenceMode> mode{FenceMode::SequentiallyConsistent};
  std::atomic<bool> writerWaiting{false};
  // A futex word: bumped by a reader that lowers its mark while a writer
  // waits, so that a sleeping writer looks again.
  std::atomic<std::uint32_t> marksLowered{0};
  std::atomic<ReaderMark*> head{nullptr};
};

// The one instance, for the global connection lock. `mode` is set when that
// lock is created, before any thread has a mark.
inline constinit ReaderMarks theReaderMarks;
inline ReaderMarks& readerMarks() noexcept { return theReaderMarks; }

// This thread's mark, null until its first slow-path read hold (and again
// once the thread is ending).
inline constinit thread_local ReaderMark* threadMark = nullptr;

// Read holds this thread took on the slow path (the POSIX lock's shared
// side); a write hold asked for meanwhile is refused, as with a fast one.
inline constinit thread_local unsigned slowReadHolds = 0;

// Slow parts, in reader_marks.cpp.
// Claims a mark for this thread; takes no lock, so a failure leaves
// nothing held.
void registerThisThread();
// The global lock's write side, after the POSIX write hold has been taken
// and before it is given back.
void beginWrite();
void endWrite() noexcept TOLB_REQUIRES(GetGlobalConnectionLock());
void enableReaderMarks() noexcept;  // once, before any read hold
// Wakes a writer sleeping until marks go down.
void wakeWriter() noexcept;
// Makes room for `count` more held connections; under a read hold.
void reserveHeld(ReaderMark& mark, unsigned count);
// Under the write hold: whether a running emission holds `connection`; its
// thread is then told to reclaim when the emission ends.
bool heldByAnEmission(const Connection* connection) noexcept
    TOLB_REQUIRES(GetGlobalConnectionLock());
// The end of an emission on a thread that holds no library lock: takes the
// write hold to delete kept connections when this thread was told to.
void reclaimAfterEmission(ReaderMark& mark);
// A full fence on every running thread of the process (and this one).
void fenceEveryThread() noexcept;
// Set by heldByAnEmission when another thread's emission holds what this
// thread's write hold kept: after the hold this thread fences every thread
// and looks again, in case that emission ended unseen meanwhile.
inline constinit thread_local bool keptForOtherThreads = false;

// In connection.cpp, which knows connections.
// Under the write hold, before it ends: deletes (after the hold) every kept
// connection that no emission holds any longer.
void reclaimKept() TOLB_REQUIRES(GetGlobalConnectionLock());
// After a write hold, no library lock held: deletes the connections that
// this thread destroyed under it.
void deleteDestroyed() noexcept;

inline bool readersUsePlainStores(const ReaderMarks& marks) noexcept {
  return marks.mode.load(std::memory_order_relaxed) == FenceMode::Membarrier;
}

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
  if (readersUsePlainStores(marks)) {
    mark->reading.store(1, std::memory_order_relaxed);
    // The writer's membarrier supplies the fence this needs.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!marks.writerWaiting.load(std::memory_order_acquire)) return mark;
  } else {
    mark->reading.store(1, std::memory_order_seq_cst);
    if (!marks.writerWaiting.load(std::memory_order_seq_cst)) return mark;
  }
  mark->reading.store(0, std::memory_order_release);
  if (marks.writerWaiting.load(std::memory_order_seq_cst)) wakeWriter();
  return nullptr;
}

inline void endReadFast(ReaderMark& mark) noexcept {
  const unsigned depth = mark.reading.load(std::memory_order_relaxed) - 1;
  ReaderMarks& marks = readerMarks();
  if (readersUsePlainStores(marks)) {
    mark.reading.store(depth, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    mark.reading.store(depth, std::memory_order_seq_cst);
  }
  // A writer waiting for this mark may be asleep.
  if (depth == 0 && marks.writerWaiting.load(std::memory_order_seq_cst)) {
    wakeWriter();
  }
}

// Under a read hold: puts `count` connections on this thread's held list
// and returns the list's length before them, or returns false when the
// thread has no mark (then the caller keeps connections alive another way).
// Throws std::bad_alloc when the list cannot grow; nothing is held then.
inline bool holdConnections(ReaderMark*& holder, unsigned& base,
                            Connection* const* connections, unsigned count) {
  ReaderMark* mark = threadMark;
  if (!mark) return false;
  const unsigned used = mark->heldCount.load(std::memory_order_relaxed);
  if (used + count > mark->heldCapacity) reserveHeld(*mark, count);
  for (unsigned i = 0; i < count; ++i) mark->held[used + i] = connections[i];
  // Writers read the entries after the read hold has ended.
  mark->heldCount.store(used + count, std::memory_order_release);
  holder = mark;
  base = used;
  return true;
}

// No library lock held: lets go of what an emission held. Connections cut
// meanwhile that no other emission holds are then deleted, on this thread.
inline void releaseConnections(ReaderMark& mark, unsigned base) {
  ReaderMarks& marks = readerMarks();
  if (readersUsePlainStores(marks)) {
    mark.heldCount.store(base, std::memory_order_release);
    // A writer that kept one of them fences every thread after its hold.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!mark.mustReclaim.load(std::memory_order_relaxed)) return;
  } else {
    mark.heldCount.store(base, std::memory_order_seq_cst);
    if (!mark.mustReclaim.load(std::memory_order_seq_cst)) return;
  }
  reclaimAfterEmission(mark);
}

}  // namespace VESK::detail
