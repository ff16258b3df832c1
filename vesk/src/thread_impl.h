// ThreadImpl: the record of one message thread, and the process-wide thread
// registry lock that guards every record's name. Records are created on
// demand (current_thread.cpp) and never freed. Lock order: docs/locking.md.
#pragma once

#include <tbb/concurrent_queue.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tolb/atomic_counter.h"
#include "tolb/detail/std_mutex.h"
#include "tolb/read_write_lock.h"
#include "tolb/thread_annotations.h"
#include "vesk/payload.h"
#include "vesk/thread.h"

namespace VESK {

using WakeUp = std::shared_ptr<const std::function<void()>>;

// A queue entry: a packet, or nothing while the entry is the target of a
// pop.
using QueuedPacket = std::optional<ConnectedPacket>;

// Guards every record's name and the registries (thread_registry.cpp).
// Never held together with the global connection lock, nor while a slot or
// wake-up runs. Never destroyed: records and their users live until the
// process ends.
TOLB::ReadWriteLock& threadRegistryLock();

struct ThreadImpl {
  std::string name TOLB_GUARDED_BY(threadRegistryLock()) = "unnamed thread";
  // Next record of the process-wide list of every record ever made; set
  // once, before the record is published.
  ThreadImpl* nextRecord = nullptr;
  // Packets posted to this thread, first in first out. Any thread may push
  // and pop; the capacity is never lowered, so pushing never blocks. Each
  // entry holds its packet by value (one payload and one connection
  // reference, as a shared copy would), so a post allocates nothing of its
  // own beyond the queue's pages. The pages come from the standard
  // allocator, which ThreadSanitizer sees: a page freed by the thread that
  // emptied it and reused by a poster is then known to be handed over, not
  // raced on (oneTBB's own allocator synchronises where it cannot look).
  tbb::concurrent_bounded_queue<QueuedPacket, std::allocator<QueuedPacket>>
      queue;
  // A leaf lock, held only to copy or replace the two fields below.
  // registerThread may replace the wake-up while other threads post: a post
  // copies the pointer under the mutex and runs the callable after
  // releasing it, so a replaced callable is destroyed once its last running
  // call has ended.
  TOLB::detail::StdMutex wakeUpMutex;
  WakeUp wakeUp TOLB_GUARDED_BY(wakeUpMutex);  // run after every post
  // Set once the thread's loop has ended for good (closeThreadRecord): a
  // post then drops what it queued instead of waking anybody. Read by every
  // post after pushing, so either the closing thread's final clear sees the
  // packet or the poster sees the flag.
  bool closed TOLB_GUARDED_BY(wakeUpMutex) = false;

  TOLB::AtomicCounter processingDepth;   // processing calls running now
  TOLB::AtomicCounter syncCallBlockers;  // CrossThreadSyncCallAsserters
};

namespace detail {

// The library's own access to the record behind a handle.
struct ThreadAccess {
  static ThreadImpl* record(const Thread& thread) noexcept {
    return thread.impl_;
  }
};

}  // namespace detail

// Ends the record's life as a message thread: later posts are dropped as
// cleared packets are, what is queued now is dropped, the wake-up callable
// is released and the names that denote the record leave the name registry.
// For a loop that has ended (EventLoopThread); takes no lock of the caller's.
void closeThreadRecord(ThreadImpl& record)
    TOLB_EXCLUDES(threadRegistryLock(), record.wakeUpMutex);

}  // namespace VESK
