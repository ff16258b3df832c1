// The dispatcher thread as a capability for Clang's lock analysis. State
// that only the dispatcher thread touches (the registries' link lists, the
// trackers' idle and busy waits, the trackers to delete after a request)
// is ACTIVITYTRACK_GUARDED_BY(dispatcherThread), and functions that must
// run there are ACTIVITYTRACK_REQUIRES(dispatcherThread). Code that has
// just learnt it runs there (the thread's own loop, a public operation past
// its "off the dispatcher thread? queue it" test) says so with
// dispatcherThread.assertCurrent(), which debug builds check.
//
// Threading: isCurrent() on any thread. Lock order: docs/locking.md.
#pragma once

#include "thread_annotations.h"

namespace activitytracking::detail {

class ACTIVITYTRACK_CAPABILITY("thread") DispatcherThread {
 public:
  // True on the dispatcher thread.
  static bool isCurrent();
  // The caller runs on the dispatcher thread (asserted in debug builds).
  void assertCurrent() const ACTIVITYTRACK_ASSERT_CAPABILITY(this);
};

inline constexpr DispatcherThread dispatcherThread;

}  // namespace activitytracking::detail
