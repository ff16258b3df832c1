// The handle's own checks and the cross-thread sync-call marker. The rest
// of Thread lives with its job: current_thread.cpp (lookup),
// thread_registry.cpp (registration and names), thread_queue.cpp (posting
// and processing).
#include "vesk/thread.h"

#include <stdexcept>

#include "thread_impl.h"

namespace VESK {

ThreadImpl& Thread::record() const {
  if (!impl_) throw std::logic_error("VESK::Thread: empty handle");
  return *impl_;
}

bool Thread::areCrossThreadSyncCallsAllowed() const {
  return record().syncCallBlockers == 0;
}

CrossThreadSyncCallAsserter::CrossThreadSyncCallAsserter(const Thread& thread)
    : thread_(thread) {
  if (thread_.isEmpty()) {
    throw std::logic_error("VESK::CrossThreadSyncCallAsserter: empty handle");
  }
  ++detail::ThreadAccess::record(thread_)->syncCallBlockers;
}

CrossThreadSyncCallAsserter::~CrossThreadSyncCallAsserter() {
  --detail::ThreadAccess::record(thread_)->syncCallBlockers;
}

}  // namespace VESK
