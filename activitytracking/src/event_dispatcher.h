// EventDispatcher: the library's one worker thread. Every change the library
// makes to trackers (process-wide reports, timer expiries, time-out changes,
// registrations) is queued here as a DispatcherEvent and carried out on this
// thread in queue order, one at a time. Reporting threads only queue.
//
// Threading: post() from any thread; everything else the dispatcher does
// runs on its own thread. The queue is guarded by `mutex`, the record of
// the request being handled by `requestMutex`; neither is held while a
// request runs, and neither is taken while holding the other. The
// process-wide lock order is in docs/locking.md.
//
// Lifetime: created on first use and never freed; at exit or library unload
// its thread is stopped (the request being handled completes, the queued
// ones are dropped) and later posts are dropped at once, so trackers that
// outlive the thread can still be destroyed safely. A tracker being
// destroyed is cut off at once (cutOff): the requests still queued for it
// do nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "activitytracking/trackers.h"
#include "block_queue.h"
#include "dispatcher_thread.h"
#include "thread_annotations.h"
#include "tracker_link.h"

namespace activitytracking::detail {

enum DispatcherEventType : std::int32_t {
  UIEvent = 0,
  ExecutionStart = 1,
  ExecutionStop = 2,
  SimulationStart = 3,
  SimulationStop = 4,
  ModelCompilationStart = 5,
  ModelCompilationStop = 6,
  SetState = 7,        // link, state, generation: a timer's expiry
  SetIdleTimeout = 8,  // trackerRef, timeout
  SetBusyTimeout = 9,  // trackerRef, timeout
  Stop = 10,
  AddTracker = 11,     // link (tracker and registry)
  RemoveTracker = 12,  // link: takes the tracker off its registry
  // 13 to 19 are ignored.
  Call = 20,  // link, call, state, timeout: a public operation called off
              // the dispatcher thread
};

// One request. Owned by the queue from post() on; destroyed once handled or
// dropped, which releases what it holds.
//
// Reports (codes 0-6), by far the most frequent requests, carry nothing but
// their code: a queued report takes 16 bytes, so reporting threads that
// queue many of them touch few cache lines. The fields of the rarer requests
// live in `details`, made by details() on first use.
struct DispatcherEvent {
  struct Details {
    unsigned int timeout = 0;
    TrackerCall call = TrackerCall::SetState;
    std::uint64_t generation = 0;
    // Keeps the tracker of a time-out request alive while it waits.
    std::shared_ptr<ActivityTracker> trackerRef;
    // The tracker a SetState, AddTracker, RemoveTracker or Call names.
    std::shared_ptr<TrackerLink> link;
  };

  explicit DispatcherEvent(DispatcherEventType eventType) : type(eventType) {}

  // The further fields, made on first use.
  Details& details() {
    if (!more) more = std::make_unique<Details>();
    return *more;
  }
  // The time-out of a SetIdleTimeout, SetBusyTimeout or Call request.
  unsigned int timeout() const { return more ? more->timeout : 0; }
  TrackerCall call() const { return more ? more->call : TrackerCall::SetState; }
  std::uint64_t generation() const { return more ? more->generation : 0; }
  ActivityTracker* trackerRef() const {
    return more ? more->trackerRef.get() : nullptr;
  }
  TrackerLink* link() const { return more ? more->link.get() : nullptr; }

  DispatcherEventType type;
  State state = Idle;  // SetState, Call
  std::unique_ptr<Details> more;
};

class EventDispatcher {
 public:
  // The process's dispatcher, created (with its thread) on the first call.
  static EventDispatcher& instance();
  // The dispatcher if it was created, else null.
  static EventDispatcher* existing();
  // True on the dispatcher thread while it handles a request.
  static bool handlingRequest();

  // Queues `event` at the back. Returns false, dropping it, once the
  // dispatcher is stopping. Takes the same time whatever the backlog.
  bool post(DispatcherEvent&& event) ACTIVITYTRACK_EXCLUDES(mutex);

  // Off the dispatcher thread: puts `link`'s tracker out of the
  // dispatcher's reach. Returns once no request can act on it any more,
  // which is at once unless a request is being handled: then it waits for
  // that one request (not for those queued behind it).
  void cutOff(TrackerLink& link) ACTIVITYTRACK_EXCLUDES(requestMutex);

  // Deletes `tracker` once the current request is done.
  void deleteLater(ActivityTracker* tracker)
      ACTIVITYTRACK_REQUIRES(dispatcherThread);
  // Releases `tracker` once the current request is done.
  void releaseLater(std::shared_ptr<ActivityTracker> tracker)
      ACTIVITYTRACK_REQUIRES(dispatcherThread);

  // Stops the thread: the request being handled completes, queued ones are
  // dropped. Called once, at exit or unload.
  void shutDown() ACTIVITYTRACK_EXCLUDES(mutex);

  EventDispatcher();
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

 private:
  using Queue = BlockQueue<DispatcherEvent>;

  void run() ACTIVITYTRACK_EXCLUDES(mutex);
  // Waits for requests and takes every one queued.
  Queue::Chain takeQueued() ACTIVITYTRACK_EXCLUDES(mutex);
  // Gives a drained block back to the queue.
  void recycle(std::unique_ptr<Queue::Block> block)
      ACTIVITYTRACK_EXCLUDES(mutex);
  // Handles the requests of one block; false once told to stop.
  bool handleBlock(Queue::Block& block)
      ACTIVITYTRACK_REQUIRES(dispatcherThread);
  void handle(DispatcherEvent& event) ACTIVITYTRACK_REQUIRES(dispatcherThread);
  void handleSafely(DispatcherEvent& event)
      ACTIVITYTRACK_REQUIRES(dispatcherThread);
  void beginRequest() ACTIVITYTRACK_EXCLUDES(requestMutex);
  void endRequest() ACTIVITYTRACK_EXCLUDES(requestMutex);
  void deleteDoomed() ACTIVITYTRACK_REQUIRES(dispatcherThread);
  void releaseHeld() ACTIVITYTRACK_REQUIRES(dispatcherThread);

  Mutex mutex;
  Queue queue ACTIVITYTRACK_GUARDED_BY(mutex);
  bool consumerWaiting ACTIVITYTRACK_GUARDED_BY(mutex) = false;
  bool stopping ACTIVITYTRACK_GUARDED_BY(mutex) = false;
  std::condition_variable condition;  // a request was queued
  // Set with `stopping`; read by the dispatcher thread between requests.
  std::atomic<bool> stopRequested{false};

  // What cutOff() waits on: whether a request is being handled, and how
  // many have begun.
  Mutex requestMutex;
  std::condition_variable requestEnded;
  bool handling ACTIVITYTRACK_GUARDED_BY(requestMutex) = false;
  std::uint64_t requestsBegun ACTIVITYTRACK_GUARDED_BY(requestMutex) = 0;
  int cutOffsWaiting ACTIVITYTRACK_GUARDED_BY(requestMutex) = 0;

  // Trackers to delete after the current request.
  std::vector<ActivityTracker*> doomed
      ACTIVITYTRACK_GUARDED_BY(dispatcherThread);
  // References held by trackers' own calls, released after the current
  // request.
  std::vector<std::shared_ptr<ActivityTracker>> held
      ACTIVITYTRACK_GUARDED_BY(dispatcherThread);
  std::unique_ptr<std::thread> thread;
};

// Queues `call` for the tracker of `link`; used by public operations called
// off the dispatcher thread.
void postCall(TrackerLink& link, TrackerCall call, State state = Idle,
              unsigned int seconds = 0);

// Queues a process-wide report.
void postReport(DispatcherEventType type);

// Lets go of a reference that held a tracker through one of its own calls:
// at once, or on the dispatcher thread inside a request once the request
// is done.
void releaseAfterRequest(std::shared_ptr<ActivityTracker>&& tracker) noexcept;

// True on any thread but the dispatcher's: public operations meant for the
// dispatcher thread queue themselves there instead.
bool offDispatcherThread();

}  // namespace activitytracking::detail
