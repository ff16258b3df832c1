#include "event_dispatcher.h"

#include <cassert>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "library_log.h"
#include "tracker_access.h"

namespace activitytracking::detail {
namespace {

// The dispatcher lives in static storage and is never destroyed: a tracker
// or a timer handler that outlives the library's teardown still finds a
// valid (stopped) dispatcher to talk to.
alignas(
    EventDispatcher) unsigned char dispatcherStorage[sizeof(EventDispatcher)];
constinit std::atomic<EventDispatcher*> dispatcherInstance{nullptr};

thread_local bool isDispatcherThread = false;
thread_local int requestDepth = 0;

// Creates the dispatcher at its first use and stops its thread at exit or
// unload, in reverse order of creation with the timer service.
struct DispatcherLifetime {
  DispatcherLifetime() {
    auto* created = new (dispatcherStorage) EventDispatcher();
    dispatcherInstance.store(created, std::memory_order_release);
  }
  ~DispatcherLifetime() {
    dispatcherInstance.load(std::memory_order_acquire)->shutDown();
  }
};

}  // namespace

bool DispatcherThread::isCurrent() { return isDispatcherThread; }

void DispatcherThread::assertCurrent() const {
  assert(isDispatcherThread && "must run on the dispatcher thread");
}

EventDispatcher& EventDispatcher::instance() {
  if (auto* dispatcher = dispatcherInstance.load(std::memory_order_acquire)) {
    return *dispatcher;
  }
  static DispatcherLifetime lifetime;
  return *dispatcherInstance.load(std::memory_order_acquire);
}

EventDispatcher* EventDispatcher::existing() {
  return dispatcherInstance.load(std::memory_order_acquire);
}

bool offDispatcherThread() { return !isDispatcherThread; }

bool EventDispatcher::handlingRequest() {
  return isDispatcherThread && requestDepth > 0;
}

EventDispatcher::EventDispatcher() {
  thread = std::make_unique<std::thread>([this] { run(); });
}

bool EventDispatcher::post(DispatcherEvent&& event) {
  bool wake = false;
  {
    MutexLock lock(mutex);
    if (stopping) return false;  // `event` is released by the caller
    queue.push(std::move(event));
    // Only a waiting dispatcher needs a wake-up; one is enough until it
    // waits again.
    wake = consumerWaiting;
    consumerWaiting = false;
  }
  // The dispatcher is never freed, so signalling after unlocking is safe.
  if (wake) condition.notify_one();
  return true;
}

void EventDispatcher::cutOff(TrackerLink& link) {
  MutexLock lock(requestMutex);
  // A request that begins from now on sees the tracker as gone (it reads
  // `live` after taking requestMutex in beginRequest); only the one being
  // handled may still be acting on it.
  link.live.store(false, std::memory_order_release);
  if (!handling) return;
  const std::uint64_t current = requestsBegun;
  ++cutOffsWaiting;
  while (handling && requestsBegun == current) lock.wait(requestEnded);
  --cutOffsWaiting;
}

void EventDispatcher::beginRequest() {
  MutexLock lock(requestMutex);
  handling = true;
  ++requestsBegun;
}

void EventDispatcher::endRequest() {
  MutexLock lock(requestMutex);
  handling = false;
  if (cutOffsWaiting > 0) requestEnded.notify_all();
}

void EventDispatcher::deleteLater(ActivityTracker* tracker) {
  dispatcherThread.assertCurrent();
  doomed.push_back(tracker);
}

void EventDispatcher::releaseLater(std::shared_ptr<ActivityTracker> tracker) {
  dispatcherThread.assertCurrent();
  held.push_back(std::move(tracker));
}

void EventDispatcher::run() {
  isDispatcherThread = true;
  dispatcherThread.assertCurrent();
  // Requests are taken from the queue a whole backlog at a time, in order;
  // each is handled exactly as if it had been taken alone, and every
  // drained block goes back to the queue at once.
  bool running = true;
  while (running) {
    Queue::Chain taken = takeQueued();
    while (running && !taken.empty()) {
      std::unique_ptr<Queue::Block> block = taken.popFront();
      running = handleBlock(*block);
      // Destroyed here, outside the lock: what dropped requests still hold.
      block->items.clear();
      recycle(std::move(block));
    }
    // Requests left at a stop are dropped unhandled.
    taken.clear();
    deleteDoomed();
  }
}

EventDispatcher::Queue::Chain EventDispatcher::takeQueued() {
  MutexLock lock(mutex);
  while (queue.empty()) {
    consumerWaiting = true;
    lock.wait(condition);
  }
  consumerWaiting = false;
  return queue.takeAll();
}

void EventDispatcher::recycle(std::unique_ptr<Queue::Block> block) {
  MutexLock lock(mutex);
  queue.recycle(std::move(block));
}

bool EventDispatcher::handleBlock(Queue::Block& block) {
  for (DispatcherEvent& slot : block.items) {
    if (stopRequested.load(std::memory_order_acquire)) return false;
    DispatcherEvent event = std::move(slot);
    if (event.type == Stop) return false;
    handleSafely(event);
    // `event` is released here, outside the request: a tracker whose
    // last owner was the request is destroyed now.
  }
  return true;
}

void EventDispatcher::handleSafely(DispatcherEvent& event) {
  beginRequest();
  ++requestDepth;
  try {
    handle(event);
  } catch (...) {
    logFailure(std::current_exception());
  }
  --requestDepth;
  endRequest();
  releaseHeld();
  deleteDoomed();
}

void EventDispatcher::releaseHeld() {
  // One by one: a tracker that goes may let go of others (a composite's
  // components), which go at once, as no request is running.
  while (!held.empty()) {
    std::shared_ptr<ActivityTracker> last = std::move(held.back());
    held.pop_back();
  }
}

void EventDispatcher::deleteDoomed() {
  // Deleting one may release others (a composite's components): those are
  // deleted at once, as no request is running.
  while (!doomed.empty()) {
    ActivityTracker* tracker = doomed.back();
    doomed.pop_back();
    delete tracker;
  }
}

void EventDispatcher::handle(DispatcherEvent& event) {
  switch (event.type) {
    case UIEvent:
      UIActivityTracker::recordUIEvent();
      break;
    case ExecutionStart:
      ExecutionActivityTracker::recordExecutionStart();
      break;
    case ExecutionStop:
      ExecutionActivityTracker::recordExecutionStop();
      break;
    case SimulationStart:
      SimulationActivityTracker::recordSimulationStart();
      break;
    case SimulationStop:
      SimulationActivityTracker::recordSimulationStop();
      break;
    case ModelCompilationStart:
      ModelCompilationActivityTracker::recordModelCompilationStart();
      break;
    case ModelCompilationStop:
      ModelCompilationActivityTracker::recordModelCompilationStop();
      break;
    case SetState:
      if (event.link()) {
        TrackerAccess::applyExpiry(*event.link(), event.state,
                                   event.generation());
      }
      break;
    case SetIdleTimeout:
      if (auto* timed =
              dynamic_cast<EventActivityTracker*>(event.trackerRef())) {
        timed->setIdleTimeout(event.timeout());
      }
      break;
    case SetBusyTimeout:
      if (auto* interval =
              dynamic_cast<IntervalActivityTracker*>(event.trackerRef())) {
        interval->setBusyTimeout(event.timeout());
      }
      break;
    case AddTracker:
      if (event.link()) TrackerAccess::enlistNow(*event.link());
      break;
    case RemoveTracker:
      if (event.link()) TrackerAccess::retireNow(*event.link());
      break;
    case Call:
      if (event.link()) {
        TrackerAccess::applyCall(*event.link(), event.call(), event.state,
                                 event.timeout());
      }
      break;
    case Stop:
    default:
      break;
  }
}

void EventDispatcher::shutDown() {
  Queue::Chain dropped;
  bool wake = false;
  {
    MutexLock lock(mutex);
    if (stopping) return;
    stopping = true;
    stopRequested.store(true, std::memory_order_release);
    dropped = queue.takeAll();
    queue.push(DispatcherEvent(Stop));
    wake = consumerWaiting;
    consumerWaiting = false;
  }
  if (wake) condition.notify_one();
  if (DispatcherThread::isCurrent()) {
    // Exit was called from a listener: this thread cannot wait for itself.
    // It is the dispatcher thread, so nothing else acts on trackers now.
    thread->detach();
  } else if (thread->joinable()) {
    try {
      thread->join();
    } catch (const std::system_error&) {
      // Nothing more can be done at exit than saying so; the channel's
      // logger outlives the dispatcher.
      logFailure(std::current_exception());
    }
  }
  // Released only now, once no request can be running: dropping a record
  // may destroy the tracker it kept alive.
  dropped.clear();
}

void postCall(TrackerLink& link, TrackerCall call, State state,
              unsigned int seconds) {
  DispatcherEvent request(Call);
  request.state = state;
  request.details().call = call;
  request.details().timeout = seconds;
  request.details().link = link.shared_from_this();
  EventDispatcher::instance().post(std::move(request));
}

void postReport(DispatcherEventType type) {
  EventDispatcher::instance().post(DispatcherEvent(type));
}

void releaseAfterRequest(std::shared_ptr<ActivityTracker>&& tracker) noexcept {
  if (!EventDispatcher::handlingRequest()) {
    tracker.reset();
    return;
  }
  dispatcherThread.assertCurrent();
  try {
    EventDispatcher::existing()->releaseLater(std::move(tracker));
  } catch (const std::bad_alloc&) {
    // The call that held it is over and has released its lock: letting go
    // here is still safe for the library's own callers.
    tracker.reset();
  }
}

}  // namespace activitytracking::detail
