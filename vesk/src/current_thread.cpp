// The current-thread lookup, plain and engine mode, and the creation of
// thread records.
#include "current_thread.h"

#include <enginequery/enginequery.h>
#include <eventsvc/eventsvc.h>

#include <atomic>
#include <cstdint>

#include "thread_registry.h"

namespace VESK {
namespace {

// Binds each thread to its record. Read and written only by its own thread.
thread_local ThreadImpl* currentThreadSlot = nullptr;

// Every record ever made, newest first. Records are never freed; the list
// keeps them reachable after their threads have ended.
std::atomic<ThreadImpl*> allRecords{nullptr};

ThreadImpl* createRecord() {
  auto* record = new ThreadImpl;
  record->nextRecord = allRecords.load(std::memory_order_relaxed);
  while (!allRecords.compare_exchange_weak(record->nextRecord, record,
                                           std::memory_order_release,
                                           std::memory_order_relaxed)) {
  }
  return record;
}

// The calling thread's own record, made on first use.
ThreadImpl* ownRecord() {
  if (!currentThreadSlot) currentThreadSlot = createRecord();
  return currentThreadSlot;
}

ThreadImpl* plainLookup(IfAbsent ifAbsent) {
  return ifAbsent == IfAbsent::Create ? ownRecord() : currentThreadSlot;
}

// Asked on every lookup, never cached: the process may start hosting the
// engine at any time.
bool engineModeActive() {
  namespace eventmgr = ostra::msg_svc::eventmgr;
  boost::shared_ptr<eventmgr::EventMgr> manager =
      eventmgr::createLocalEventMgr(eventmgr::EmID(1));
  return manager && manager->isEngineHosted();
}

// Whether the engine-mode lookup applies. Until a thread has registered as
// an engine's main thread the engine registry is empty, and the engine-mode
// lookup gives exactly what the plain one gives whenever it may create a
// record (the thread's own record), and null whenever the thread has no
// record yet: in those cases the event-manager probe cannot change the
// answer and is not made.
bool engineLookupApplies(IfAbsent ifAbsent) {
  if (!engineThreadRegistered()) {
    if (ifAbsent == IfAbsent::Create || !currentThreadSlot) return false;
  }
  return engineModeActive();
}

// `registered` when the engine context is active, otherwise null.
ThreadImpl* ifContextActive(ThreadImpl* registered) {
  return registered && enginequery::isEngineContextActive() ? registered
                                                            : nullptr;
}

// The registered main thread of the engine instance whose context is
// active, or null. Only the registry is read under the lock.
ThreadImpl* activeEngineThread() TOLB_EXCLUDES(threadRegistryLock()) {
  const std::uint64_t id = enginequery::engineInstanceId();
  ThreadImpl* registered = nullptr;
  {
    TOLB::ReadLocker lock(threadRegistryLock());
    registered = findEngineThread(id);
  }
  return ifContextActive(registered);
}

// As activeEngineThread, for a caller that holds the registry lock.
ThreadImpl* activeEngineThreadLocked()
    TOLB_REQUIRES_SHARED(threadRegistryLock()) {
  return ifContextActive(findEngineThread(enginequery::engineInstanceId()));
}

// Engine mode for a thread that is not the active engine thread: the record
// in its own slot (made once, then reused, so repeated lookups do not pile
// up records that are never freed).
ThreadImpl* engineModeFallback(IfAbsent ifAbsent) {
  return ifAbsent == IfAbsent::Create ? ownRecord() : nullptr;
}

}  // namespace

ThreadImpl* lookupCurrentThread(IfAbsent ifAbsent) {
  if (!engineLookupApplies(ifAbsent)) return plainLookup(ifAbsent);
  if (ThreadImpl* engineThread = activeEngineThread()) return engineThread;
  return engineModeFallback(ifAbsent);
}

ThreadImpl* lookupCurrentThreadForRegistration() {
  if (!engineLookupApplies(IfAbsent::Create)) return ownRecord();
  if (ThreadImpl* engineThread = activeEngineThreadLocked()) {
    return engineThread;
  }
  return engineModeFallback(IfAbsent::Create);
}

ThreadImpl* lookupSendingThread() {
  if (engineThreadRegistered() && engineModeActive()) {
    if (ThreadImpl* engineThread = activeEngineThread()) return engineThread;
  }
  return currentThreadSlot;
}

Thread Thread::getCurrentThread() {
  return Thread(lookupCurrentThread(IfAbsent::Create));
}

Thread Thread::getCurrentThreadIfRegistered() {
  return Thread(lookupCurrentThread(IfAbsent::ReturnNull));
}

}  // namespace VESK
